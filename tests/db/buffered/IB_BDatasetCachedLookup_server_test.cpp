// Pending cached changes seen from lookups and searches, against the real Firebird server, on keyed
// tables and on tables without a key: a cancel, apply or refresh of a lookup or of the orders it
// follows never writes the lookup's key into the orders; a key hidden by a pending delete leaves the
// lookup on no row, as a key without a customer does; Locate and Lookup find a row by the values the
// dataset holds for it; an applied new row is edited and applied again. Every expectation about what
// is stored is read from a second attachment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_CharCase.h"
#include "db/client/IB_CharSetText.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

using Table = test::CachedTable;
// Customers and their orders, with a primary key on ID or without.
struct TablePair {
  Table customers;
  Table orders;
};
constexpr TablePair kPairs[] = {{{"C", true}, {"O", true}}, {{"CU", false}, {"OU", false}}};

// What is done to one of the two datasets once the lookup follows the orders.
struct SideStep {
  const char* name;
  bool onLookup;  // else on the orders
  std::function<void(TIB_BDataset*)> step;
};
const SideStep kSteps[] = {
    {"the lookup's CancelUpdates", true, [](TIB_BDataset* d) { d->CancelUpdates(); }},
    {"the lookup's ApplyUpdates", true, [](TIB_BDataset* d) { d->ApplyUpdates(); }},
    {"the lookup's Refresh", true, [](TIB_BDataset* d) { d->Refresh(); }},
    {"the lookup's Close and Open", true,
     [](TIB_BDataset* d) {
       d->Close();
       d->Open();
     }},
    {"the orders' CancelUpdates", false, [](TIB_BDataset* d) { d->CancelUpdates(); }},
    {"the orders' ApplyUpdates", false, [](TIB_BDataset* d) { d->ApplyUpdates(); }},
    {"the orders' Refresh", false, [](TIB_BDataset* d) { d->Refresh(); }},
};

// Tables of more rows than a dataset fetches at first, with text beyond ASCII.
constexpr Table kLongTables[] = {{"KL", true}, {"UL", false}};

class BDatasetCachedLookupTest : public test::CachedRowsTest {
 protected:
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql;
    for (const Table& t : test::kKeyedAndUnkeyed)
      sql.push_back(std::string("CREATE TABLE ") + t.name + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", NAME VARCHAR(20))");
    for (const Table& t : kLongTables)
      sql.push_back(std::string("CREATE TABLE ") + t.name + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", NAME VARCHAR(20) CHARACTER SET UTF8)");
    for (const TablePair& p : kPairs) {
      sql.push_back(std::string("CREATE TABLE ") + p.customers.name + " (ID INTEGER" +
                    (p.customers.keyed ? " NOT NULL PRIMARY KEY" : "") + ", NAME VARCHAR(20))");
      sql.push_back(std::string("CREATE TABLE ") + p.orders.name + " (ID INTEGER" +
                    (p.orders.keyed ? " NOT NULL PRIMARY KEY" : "") + ", CUST_ID INTEGER, NOTE VARCHAR(20))");
    }
    return sql;
  }

  void Exec(const std::string& sql) { ASSERT_EQ(scratch->Execute(sql), "") << sql; }

  // Customers 1..4; orders 1..4 of customers 1, 2, 3 and 9 (who does not exist).
  void Reset(const TablePair& p) {
    if (transaction->Started()) transaction->Commit();
    const std::string c = p.customers.name, o = p.orders.name;
    Exec("DELETE FROM " + c);
    Exec("DELETE FROM " + o);
    Exec("INSERT INTO " + c + " SELECT 1, 'Acme' FROM RDB$DATABASE UNION ALL SELECT 2, 'Bolt' FROM RDB$DATABASE "
         "UNION ALL SELECT 3, 'Core' FROM RDB$DATABASE UNION ALL SELECT 4, 'Dyna' FROM RDB$DATABASE");
    Exec("INSERT INTO " + o + " SELECT 1, 1, 'n1' FROM RDB$DATABASE UNION ALL SELECT 2, 2, 'n2' FROM RDB$DATABASE "
         "UNION ALL SELECT 3, 3, 'n3' FROM RDB$DATABASE UNION ALL SELECT 4, 9, 'n4' FROM RDB$DATABASE");
  }

  // Rows 1..5 named n1..n5.
  void ResetNamed(const Table& t) {
    if (transaction->Started()) transaction->Commit();
    Exec(std::string("DELETE FROM ") + t.name);
    Exec(std::string("INSERT INTO ") + t.name + " SELECT 1, 'n1' FROM RDB$DATABASE UNION ALL SELECT 2, 'n2' FROM "
         "RDB$DATABASE UNION ALL SELECT 3, 'n3' FROM RDB$DATABASE UNION ALL SELECT 4, 'n4' FROM RDB$DATABASE "
         "UNION ALL SELECT 5, 'n5' FROM RDB$DATABASE");
  }
  TIB_BDataset* CachedNamed(const Table& t) {
    return LiveCached(std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID", KeyOf(t), caRefresh);
  }

  // The orders, cached and live, keyed by the set-up; with order 1's note changed, pending.
  TIB_BDataset* Orders(const TablePair& p) {
    TIB_BDataset* orders = LiveCached(std::string("SELECT ID, CUST_ID, NOTE FROM ") + p.orders.name + " ORDER BY ID",
                                      KeyOf(p.orders), caRefresh);
    orders->Open();
    GoTo(orders, 1);
    orders->Edit();
    orders->FieldByName("NOTE")->SetAsString("x1");
    orders->Post();
    return orders;
  }

  // The customers, cached and live, keyed on ID=CUST_ID, open.
  TIB_BDataset* Customers(const TablePair& p, bool seeking) {
    TIB_BDataset* custs = NewDataset(std::string("SELECT ID, NAME FROM ") + p.customers.name + " ORDER BY ID",
                                     "ID=CUST_ID", GetParam().wholeRows);
    custs->SetRequestLive(true);
    custs->SetCachedUpdates(true);
    custs->SetKeySeeking(seeking);
    custs->Open();
    return custs;
  }
  // The customers become a lookup of the orders' customer.
  void Follow(TIB_BDataset* custs, TIB_BDataset* orders) {
    auto* source = new TIB_DataSource(session);
    source->SetDataset(orders);
    custs->SetKeySource(source);
  }
  // The customers with customer 3's delete pending, a lookup of the orders' customer.
  TIB_BDataset* Lookup(const TablePair& p, TIB_BDataset* orders, bool seeking) {
    TIB_BDataset* custs = Customers(p, seeking);
    GoTo(custs, 3);
    custs->Delete();
    Follow(custs, orders);
    return custs;
  }

  static void GoTo(TIB_BDataset* ds, int id) { ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{id}), 0)) << id; }
  // Row `edited` renamed, row `deleted` deleted and row `id` inserted with `name`, all pending; no
  // edit or delete for 0.
  static void ThreeChanges(TIB_BDataset* ds, int edited, const char* rename, int deleted, int id, const char* name) {
    if (edited != 0) {
      GoTo(ds, edited);
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString(rename);
      ds->Post();
    }
    if (deleted != 0) {
      GoTo(ds, deleted);
      ds->Delete();
    }
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(id);
    ds->FieldByName("NAME")->SetAsString(name);
    ds->Post();
  }

  // The customer the lookup shows (its current row when it seeks, else its buffer row); 0 for none.
  static int Shown(TIB_BDataset* custs) {
    TIB_Row& row = custs->KeySeeking() ? custs->Fields() : custs->BufferFields();
    return row.RowState() == rsNone ? 0 : row.ByName("ID")->AsInteger();
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetCachedLookupTest);

// The orders stand on an order whose customer is hidden by the lookup's pending delete, or on an
// order whose customer does not exist; a cancel, apply or refresh of either side leaves the order
// as it is (not in edit, its customer unchanged), the lookup on that customer when it shows again
// and on no row otherwise, and what is committed is the orders' own change only.
TEST_P(BDatasetCachedLookupTest, ACancelApplyOrRefreshNeverWritesTheLookupsKeySource) {
  for (const TablePair& p : kPairs) {
    for (const bool seeking : {true, false}) {
      for (const int order : {3, 4}) {
        for (const SideStep& s : kSteps) {
          SCOPED_TRACE(std::string(p.customers.name) + (seeking ? ", seeking" : ", buffer row") + ", order " +
                       std::to_string(order) + ", " + s.name);
          Reset(p);
          TIB_BDataset* orders = Orders(p);
          GoTo(orders, order);
          TIB_BDataset* custs = Lookup(p, orders, seeking);
          const int customer = order == 3 ? 3 : 9;
          EXPECT_EQ(Shown(custs), 0);
          s.step(s.onLookup ? custs : orders);
          EXPECT_EQ(orders->State(), dssBrowse);
          EXPECT_EQ(orders->FieldByName("ID")->AsInteger(), order);
          EXPECT_EQ(orders->FieldByName("CUST_ID")->AsInteger(), customer);
          // Customer 3 shows again once its delete is cancelled.
          const bool restored = s.onLookup && std::string(s.name).find("Cancel") != std::string::npos;
          EXPECT_EQ(Shown(custs), restored && customer == 3 ? 3 : 0);
          orders->First();
          orders->ApplyUpdates();
          custs->ApplyUpdates();
          transaction->Commit();
          const bool ordersCancelled = !s.onLookup && std::string(s.name).find("Cancel") != std::string::npos;
          EXPECT_EQ(ServerRows(p.orders.name, "CUST_ID"), "1=1,2=2,3=3,4=9");
          EXPECT_EQ(ServerRows(p.orders.name, "NOTE"), std::string(ordersCancelled ? "1=n1" : "1=x1") + ",2=n2,3=n3,4=n4");
          EXPECT_EQ(ServerRows(p.customers.name), restored ? "1=Acme,2=Bolt,3=Core,4=Dyna" : "1=Acme,2=Bolt,4=Dyna");
          custs->SetKeySource(nullptr);
          custs->Close();
          orders->Close();
        }
      }
    }
  }
}

// The orders walk their rows: the lookup shows each order's customer, and no row for the customer
// its pending delete hides as for the one who does not exist; also after a cancel, apply or
// refresh of either side.
TEST_P(BDatasetCachedLookupTest, AKeyAPendingDeleteHidesLeavesTheLookupOnNoRow) {
  for (const TablePair& p : kPairs) {
    for (const bool seeking : {true, false}) {
      for (const SideStep& s : kSteps) {
        SCOPED_TRACE(std::string(p.customers.name) + (seeking ? ", seeking" : ", buffer row") + ", " + s.name);
        Reset(p);
        TIB_BDataset* orders = Orders(p);
        TIB_BDataset* custs = Lookup(p, orders, seeking);
        const auto walk = [&](int hidden) {
          constexpr std::pair<int, int> kWalk[] = {{1, 1}, {2, 2}, {3, 3}, {2, 2}, {4, 9}, {1, 1}};
          for (const auto& [order, customer] : kWalk) {
            GoTo(orders, order);
            EXPECT_EQ(Shown(custs), customer == hidden || customer == 9 ? 0 : customer) << "order " << order;
            EXPECT_EQ(orders->State(), dssBrowse);
          }
        };
        walk(3);
        s.step(s.onLookup ? custs : orders);
        const bool back = s.onLookup && std::string(s.name).find("Cancel") != std::string::npos;
        walk(back ? 0 : 3);
        orders->ApplyUpdates();
        custs->ApplyUpdates();
        transaction->Commit();
        EXPECT_EQ(ServerRows(p.orders.name, "CUST_ID"), "1=1,2=2,3=3,4=9");
        custs->SetKeySource(nullptr);
        custs->Close();
        orders->Close();
      }
    }
  }
}

// The lookup holds a pending new customer (9) besides an edit and a delete, or the new customer
// alone; the orders stand on an order of customer 4 or on one of customer 9. The lookup's
// CancelUpdates stands on each new row it drops, and none of these moves reaches the orders: the
// order stays in browse with its customer, the lookup stands on customer 4 again (or on no row
// for customer 9, who is gone), and the commit stores the orders' own change only.
TEST_P(BDatasetCachedLookupTest, ACancelOfAPendingNewRowNeverWritesTheLookupsKeySource) {
  for (const TablePair& p : kPairs) {
    for (const bool seeking : {true, false}) {
      for (const bool alone : {true, false}) {
        for (const int order : {4, 5}) {
          SCOPED_TRACE(std::string(p.customers.name) + (seeking ? ", seeking" : ", buffer row") +
                       (alone ? ", the new customer alone" : ", with an edit and a delete") + ", order " +
                       std::to_string(order));
          Reset(p);
          Exec(std::string("UPDATE ") + p.orders.name + " SET CUST_ID = 4 WHERE ID = 4");
          Exec(std::string("INSERT INTO ") + p.orders.name + " VALUES (5, 9, 'n5')");
          TIB_BDataset* orders = Orders(p);
          TIB_BDataset* custs = Customers(p, seeking);
          ThreeChanges(custs, alone ? 0 : 2, "Bolté", alone ? 0 : 4, 9, "Neuß €");
          GoTo(orders, order);
          Follow(custs, orders);
          const int customer = order == 4 ? 4 : 9;
          EXPECT_EQ(Shown(custs), alone || customer == 9 ? customer : 0);
          custs->CancelUpdates();
          EXPECT_EQ(orders->State(), dssBrowse);
          EXPECT_EQ(orders->FieldByName("ID")->AsInteger(), order);
          EXPECT_EQ(orders->FieldByName("CUST_ID")->AsInteger(), customer);
          EXPECT_EQ(Shown(custs), customer == 4 ? 4 : 0);
          orders->First();
          orders->ApplyUpdates();
          custs->ApplyUpdates();
          transaction->Commit();
          EXPECT_EQ(ServerRows(p.orders.name, "CUST_ID"), "1=1,2=2,3=3,4=4,5=9");
          EXPECT_EQ(ServerRows(p.orders.name, "NOTE"), "1=x1,2=n2,3=n3,4=n4,5=n5");
          EXPECT_EQ(ServerRows(p.customers.name), "1=Acme,2=Bolt,3=Core,4=Dyna");
          custs->SetKeySource(nullptr);
          custs->Close();
          orders->Close();
        }
      }
    }
  }
}

// Row 2 renamed, row 4 deleted and row 6 inserted, pending: Lookup and Locate (with and without
// asking the server, before and after a refresh) find each row by the values the dataset holds
// for it, never by the server's values a pending change replaced.
TEST_P(BDatasetCachedLookupTest, ARowIsFoundByTheValuesTheDatasetHoldsForIt) {
  for (const Table& t : test::kKeyedAndUnkeyed) {
    for (const TIB_LocateOptions options : {TIB_LocateOptions{0}, TIB_LocateOptions{lopCheckOnServer}}) {
      for (const bool refresh : {false, true}) {
        SCOPED_TRACE(std::string(t.name) + (options ? ", checked on the server" : "") + (refresh ? ", refreshed" : ""));
        ResetNamed(t);
        TIB_BDataset* ds = CachedNamed(t);
        ds->Open();
        ThreeChanges(ds, 2, "e2", 4, 6, "i6");
        if (refresh) ds->Refresh();
        // Name -> the row that holds it (0 for none).
        const std::pair<const char*, int> held[] = {{"n2", 0}, {"e2", 2}, {"n4", 0}, {"i6", 6}, {"n3", 3}};
        for (const auto& [name, id] : held) {
          SCOPED_TRACE(name);
          ds->First();
          const Variant looked = ds->Lookup("NAME", Variant(name), "ID");
          ASSERT_EQ(looked.IsEmptyOrNull(), id == 0);
          if (id != 0) {
            EXPECT_EQ(looked.AsInt(), id);
          }
          EXPECT_EQ(ds->RowNum(), 1);
          EXPECT_EQ(ds->Locate("NAME", Variant(name), options), id != 0);
          if (id != 0) {
            EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), id);
            EXPECT_EQ(ds->FieldByName("NAME")->AsString(), name);
          }
        }
        EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
        ds->ApplyUpdates();
        transaction->Commit();
        EXPECT_EQ(ServerRows(t.name), "1=n1,2=e2,3=n3,5=n5,6=i6");
        ds->Close();
      }
    }
  }
}

// 600 rows named "Näme<id>"; row 503 renamed to a value beyond ASCII and a new row inserted, both
// pending; a refresh, First: Lookup and Locate (also asking the server, and case-insensitive over two
// columns) find row 503 by the value the dataset holds for it, and the server's old value in no row.
TEST_P(BDatasetCachedLookupTest, APendingEditIsFoundBesideAPendingInsertAmongManyRows) {
  const std::string strasse = "Stra\xC3\x9F" "e2";  // Straße2
  connection->SetCharSet("UTF8");
  for (const Table& t : kLongTables) {
    for (const std::string& name : {std::string("Kirsche"), strasse}) {
      for (const bool insert : {true, false}) {
        SCOPED_TRACE(std::string(t.name) + ", " + name + (insert ? ", with a pending insert" : ""));
        if (transaction->Started()) transaction->Commit();
        Exec(std::string("DELETE FROM ") + t.name);
        Exec(std::string("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 600) DO BEGIN INSERT INTO ") +
             t.name + " VALUES (:I, _UTF8 'N\xC3\xA4me' || :I); I = I + 1; END END");
        TIB_BDataset* ds = LiveCached(std::string("SELECT ID, NAME FROM ") + t.name + " ORDER BY ID", KeyOf(t), caRefresh);
        ds->Open();
        GoTo(ds, 503);
        ds->Edit();
        ds->FieldByName("NAME")->SetAsString(name);
        ds->Post();
        if (insert) {
          ds->Insert();
          ds->FieldByName("ID")->SetAsInteger(700);
          ds->FieldByName("NAME")->SetAsString("Neu");
          ds->Post();
        }
        ds->Refresh();
        struct Search {
          const char* what;
          std::string fields;
          Variant values;
          TIB_LocateOptions options;
          int id;  // the row to find, 0 for none
        };
        const Search searches[] = {
            {"the edit's value", "NAME", Variant(name), 0, 503},
            {"the edit's value, checked on the server", "NAME", Variant(name), lopCheckOnServer, 503},
            {"the edit's value in upper case with the key", "ID;NAME",
             Variant::FromArray({Variant(int32_t{503}), Variant(UnicodeUpperCaseText(name, kCpUtf8))}),
             lopCaseInsensitive, 503},
            {"the same, checked on the server", "ID;NAME",
             Variant::FromArray({Variant(int32_t{503}), Variant(UnicodeUpperCaseText(name, kCpUtf8))}),
             lopCaseInsensitive | lopCheckOnServer, 503},
            {"the replaced value", "NAME", Variant("N\xC3\xA4me503"), 0, 0},
            {"the replaced value, checked on the server", "NAME", Variant("N\xC3\xA4me503"), lopCheckOnServer, 0},
            {"a later row's value", "NAME", Variant("N\xC3\xA4me599"), 0, 599},
        };
        for (const Search& s : searches) {
          SCOPED_TRACE(s.what);
          ds->First();
          if (s.options == 0 && s.fields == "NAME") {
            const Variant looked = ds->Lookup(s.fields, s.values, "ID");
            ASSERT_EQ(looked.IsEmptyOrNull(), s.id == 0);
            if (s.id != 0) {
              EXPECT_EQ(looked.AsInt(), s.id);
            }
            EXPECT_EQ(ds->RowNum(), 1);
          }
          EXPECT_EQ(ds->Locate(s.fields, s.values, s.options), s.id != 0);
          if (s.id != 0) {
            EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), s.id);
          }
        }
        ds->CancelUpdates();
        ds->Close();
        EXPECT_EQ(ServerText(std::string("SELECT NAME FROM ") + t.name + " WHERE ID = 503"), "N\xC3\xA4me503");
      }
    }
  }
}

// A new row applied is edited and applied again, before the commit, after it and after a refresh
// too, then deleted: each change reaches that row and no other.
TEST_P(BDatasetCachedLookupTest, AnAppliedNewRowIsSavedAgain) {
  for (const Table& t : test::kKeyedAndUnkeyed) {
    for (const int after : {0, 1, 2}) {
      SCOPED_TRACE(std::string(t.name) + (after == 0 ? ", before the commit" : after == 1 ? ", after the commit" : ", after the commit and a refresh"));
      ResetNamed(t);
      TIB_BDataset* ds = CachedNamed(t);
      ds->Open();
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(6);
      ds->FieldByName("NAME")->SetAsString("i6");
      ds->Post();
      ds->ApplyUpdates();
      if (after >= 1) transaction->Commit();
      if (after >= 2) ds->Refresh();
      GoTo(ds, 6);
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString("e6");
      ds->Post();
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5,6=e6");
      GoTo(ds, 6);
      ds->Edit();
      ds->FieldByName("NAME")->SetAsString("f6");
      ds->Post();
      ds->ApplyUpdates();
      GoTo(ds, 6);
      ds->Delete();
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(t.name), "1=n1,2=n2,3=n3,4=n4,5=n5");
      ds->Close();
    }
  }
}

}  // namespace
}  // namespace lumbro
