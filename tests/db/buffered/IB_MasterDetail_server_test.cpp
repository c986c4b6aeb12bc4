// Master-detail links, key links and search mode against the real Firebird
// server, on customers and their orders: a detail that follows its
// master's rows, a detail whose re-execute fails once, a lookup that
// follows its key source, searching with and without matches, and a
// master search that keeps the masters with matching details.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// A dataset that scrolls both ways, as a buffered dataset does: what it
// does when a search finds nothing differs from a forward-only one.
class ScrollableDataset : public TIB_Dataset {
 public:
  using TIB_Dataset::TIB_Dataset;
  bool Unidirectional() const override { return false; }

 protected:
  ~ScrollableDataset() override = default;
};

// A cursor whose rows may be edited, as the editing layer's datasets say.
class EditableCursor : public TIB_Cursor {
 public:
  using TIB_Cursor::TIB_Cursor;
  bool CanModify() const override { return true; }

 protected:
  ~EditableCursor() override = default;
};

class MasterDetailServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("mdl");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE customers (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), "
                               "divisor INTEGER)"),
              "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE orders (id INTEGER NOT NULL PRIMARY KEY, cust_id INTEGER, "
                               "amount INTEGER)"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO customers SELECT 1, 'Acme', 1 FROM rdb$database UNION ALL "
                               "SELECT 2, 'Bolt', 0 FROM rdb$database UNION ALL "
                               "SELECT 3, 'Core', 1 FROM rdb$database UNION ALL "
                               "SELECT 4, 'Dyna', 1 FROM rdb$database"),
              "");
    // Customer 3 has no orders; amounts above 100 for customers 1 and 4.
    ASSERT_EQ(scratch->Execute("INSERT INTO orders SELECT 1, 1, 50 FROM rdb$database UNION ALL "
                               "SELECT 2, 1, 150 FROM rdb$database UNION ALL "
                               "SELECT 3, 2, 20 FROM rdb$database UNION ALL "
                               "SELECT 4, 4, 500 FROM rdb$database UNION ALL "
                               "SELECT 5, 4, 5 FROM rdb$database"),
              "");
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SetName("trLinks");
    transaction->SysAddConnection(connection);
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  template <class T = TIB_Cursor>
  T* Dataset(const std::string& name, const std::string& sql) {
    auto* d = new T(session);
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText(sql);
    return d;
  }

  TIB_DataSource* Source(TIB_Dataset* d) {
    auto* s = new TIB_DataSource(session);
    s->SetDataset(d);
    return s;
  }

  // The detail's order ids from its current row to its end.
  static std::vector<int> RestOf(TIB_Dataset* d) {
    std::vector<int> ids;
    while (d->Active() && !d->RowAtEof()) {
      if (d->Fields().RowState() != rsNone) ids.push_back(d->FieldByName("ID")->AsInteger());
      d->Next();
    }
    return ids;
  }

  TIB_Cursor* Orders(TIB_DataSource* master, const std::string& sql = "SELECT id, cust_id, amount FROM orders "
                                                                       "ORDER BY id") {
    TIB_Cursor* orders = Dataset("qryOrders", sql);
    TIB_StringList links;
    links.Add("CUST_ID=ID");
    orders->SetMasterLinks(links);
    orders->SetMasterSource(master);
    return orders;
  }

  // How BufferedPair() keys both tables on their ID; a fixture run under
  // both set-ups answers its parameter.
  virtual test::KeyLinksBy KeyLinksSetup() const { return test::KeyLinksBy::Automatic; }

  // Buffered customers and their orders as a detail, both on their first
  // row; with cached updates both are live and keep their changes.
  std::pair<TIB_BDataset*, TIB_BDataset*> BufferedPair(bool cachedUpdates) {
    auto* customers = Dataset<TIB_BDataset>("qryCustomers", "SELECT id, name FROM customers ORDER BY id");
    auto* orders = Dataset<TIB_BDataset>("qryOrders", "SELECT id, cust_id, amount FROM orders ORDER BY id");
    for (TIB_BDataset* d : {customers, orders}) {
      test::ApplyKeyLinks(d, KeyLinksSetup(), "ID");
      d->SetRequestLive(cachedUpdates);
      d->SetCachedUpdates(cachedUpdates);
    }
    TIB_StringList links;
    links.Add("CUST_ID=ID");
    orders->SetMasterLinks(links);
    orders->SetMasterSource(Source(customers));
    customers->First();
    orders->First();
    return {customers, orders};
  }

  // The customers as a lookup of the source's row through the one key link.
  TIB_Cursor* Lookup(TIB_Dataset* source, const std::string& link) {
    TIB_Cursor* lookup = Dataset("qryCustomers", "SELECT id, name FROM customers ORDER BY id");
    TIB_StringList keys;
    keys.Add(link);
    lookup->SetKeyLinks(keys);
    lookup->SetKeySource(Source(source));
    return lookup;
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
};

TEST_F(MasterDetailServerTest, MovingTheMasterRerunsTheDetailWithItsRows) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* customers = Dataset("qryCustomers", "SELECT id, name FROM customers ORDER BY id");
  TIB_Cursor* orders = Orders(Source(customers));
  customers->First();
  orders->First();
  EXPECT_NE(orders->PreparedSQLList().Text().find("MLNK_CUST_ID_0"), std::string::npos)
      << orders->PreparedSQLList().Text();
  const std::vector<std::vector<int>> expected = {{1, 2}, {3}, {}, {4, 5}};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_FALSE(customers->Eof()) << i;
    EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), static_cast<int>(i) + 1);
    EXPECT_EQ(orders->ParamByName("MLNK_CUST_ID_0")->AsInteger(), static_cast<int>(i) + 1);
    EXPECT_EQ(RestOf(orders), expected[i]) << "customer " << i + 1;
    customers->Next();
  }
  EXPECT_TRUE(customers->Eof());
  EXPECT_EQ(orders->MasterDataChangeLevel(), 0);
}

// The cases on the buffered pair with key links the datasets define and key
// links set by hand.
class MasterDetailKeyLinksTest : public test::UnderKeyLinkSetups<MasterDetailServerTest> {};
LUMBRO_KEY_LINK_SETUPS(MasterDetailKeyLinksTest);

TEST_P(MasterDetailKeyLinksTest, ABufferedDetailFollowsABufferedMasterBothWays) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Plain names, not a structured binding: the lambda below captures them.
  TIB_BDataset* customers = nullptr;
  TIB_BDataset* orders = nullptr;
  std::tie(customers, orders) = BufferedPair(false);
  const std::vector<std::vector<int>> expected = {{1, 2}, {3}, {}, {4, 5}};
  const auto check = [&](int customer) {
    ASSERT_EQ(customers->Fields().ByName("ID")->AsInteger(), customer);
    const std::vector<int>& want = expected[static_cast<size_t>(customer - 1)];
    // The detail stands on its first row, or at its end without rows.
    EXPECT_EQ(orders->Eof(), want.empty()) << "customer " << customer;
    EXPECT_EQ(RestOf(orders), want) << "customer " << customer;
    // Back to its start again: its rows stay buffered.
    if (!want.empty()) {
      orders->First();
      EXPECT_EQ(orders->Fields().ByName("ID")->AsInteger(), want.front());
    }
  };
  for (int customer = 1; customer <= 4; ++customer) {
    check(customer);
    customers->Next();
  }
  EXPECT_TRUE(customers->Eof());
  for (int customer = 4; customer >= 1; --customer) {
    customers->Prior();
    check(customer);
  }
  customers->SetRowNum(4);
  check(4);
  EXPECT_EQ(orders->MasterDataChangeLevel(), 0);
}

TEST_F(MasterDetailServerTest, ADetailWhoseRerunFailsFollowsTheNextMasterRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* customers = Dataset("qryCustomers", "SELECT id, name, divisor FROM customers ORDER BY id");
  // Customer 2's divisor is 0: its orders cannot be read.
  TIB_Cursor* orders =
      Orders(Source(customers), "SELECT id, cust_id, amount FROM orders WHERE 10 / :DIV > 0 ORDER BY id");
  TIB_StringList params;
  params.Add("DIV=DIVISOR");
  orders->SetMasterParamLinks(params);
  customers->First();
  orders->First();
  EXPECT_EQ(RestOf(orders), (std::vector<int>{1, 2}));
  EXPECT_ANY_THROW(customers->Next());
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 2);
  // Nothing of the failed change is left open.
  EXPECT_EQ(orders->MasterDataChangeLevel(), 0);
  EXPECT_EQ(orders->Params().UpdatingCounter(), 0);
  customers->Next();
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(RestOf(orders), (std::vector<int>{}));
  customers->Next();
  EXPECT_EQ(orders->ParamByName("MLNK_CUST_ID_0")->AsInteger(), 4);
  EXPECT_EQ(RestOf(orders), (std::vector<int>{4, 5}));
}

TEST_F(MasterDetailServerTest, ALookupFollowsItsKeySource) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* orders = Dataset("qryOrders", "SELECT id, cust_id FROM orders ORDER BY id");
  TIB_Cursor* lookup = Lookup(orders, "ID=CUST_ID");
  lookup->First();
  orders->First();
  const std::vector<std::pair<int, std::string>> expected = {{1, "Acme"}, {1, "Acme"}, {2, "Bolt"}, {4, "Dyna"},
                                                             {4, "Dyna"}};
  for (const auto& [cust, name] : expected) {
    ASSERT_FALSE(orders->Eof());
    // The source's row is read, never written.
    EXPECT_EQ(orders->FieldByName("CUST_ID")->AsInteger(), cust);
    ASSERT_FALSE(lookup->Eof()) << name;
    EXPECT_EQ(lookup->FieldByName("NAME")->AsString(), name);
    orders->Next();
  }
  EXPECT_EQ(lookup->KeyChildUpdatingLevel(), 0);
  EXPECT_EQ(lookup->KeyDataFreezeLevel(), 0);
  // The key row holds the key link's column.
  ASSERT_EQ(lookup->CursorKeyFields().ColumnCount(), 1);
  EXPECT_EQ(lookup->CursorKeyFields().GetColumns(0)->FieldName(), "ID");
}

TEST_F(MasterDetailServerTest, SearchingWithAndWithoutMatches) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* customers = Dataset("qryCustomers", "SELECT id, name FROM customers ORDER BY id");
  auto* criteria = new TIB_DataLink(session);
  criteria->SetDataSource(Source(customers));
  customers->Search();
  EXPECT_EQ(customers->State(), dssSearch);
  criteria->SetAdvSearchWhere("name STARTING WITH 'B' OR name = 'Dyna'");
  customers->PostSearch();
  EXPECT_EQ(customers->State(), dssBrowse);
  EXPECT_EQ(RestOf(customers), (std::vector<int>{2, 4}));

  auto* scrollable = Dataset<ScrollableDataset>("qryScroll", "SELECT id, name FROM customers ORDER BY id");
  auto* none = new TIB_DataLink(session);
  none->SetDataSource(Source(scrollable));
  scrollable->Search();
  none->SetAdvSearchWhere("name = 'Nobody'");
  try {
    scrollable->PostSearch();
    FAIL() << "a search without matches was posted";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "No records found");
  }
  EXPECT_EQ(scrollable->State(), dssSearch);
  EXPECT_EQ(none->AdvSearchWhere(), "name = 'Nobody'");
  // The kept criteria can be changed and posted.
  none->SetAdvSearchWhere("name = 'Core'");
  scrollable->PostSearch();
  EXPECT_EQ(scrollable->State(), dssBrowse);
  EXPECT_EQ(scrollable->FieldByName("ID")->AsInteger(), 3);

  // Rows a search brought go back to the search when they are closed;
  // rows opened plainly do not, nor do searched rows that are refreshed.
  int searches = 0;
  scrollable->AfterSearch = [&](TIB_Dataset&) { ++searches; };
  scrollable->Close();
  EXPECT_EQ(scrollable->State(), dssSearch);
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(none->AdvSearchWhere(), "name = 'Core'");
  scrollable->PostSearch();
  scrollable->Refresh();
  EXPECT_EQ(scrollable->State(), dssBrowse);
  scrollable->Close();
  EXPECT_EQ(scrollable->State(), dssSearch);
  scrollable->CancelSearch();
  EXPECT_EQ(scrollable->State(), dssPrepared);
  EXPECT_EQ(none->AdvSearchWhere(), "");
  scrollable->Open();
  scrollable->Close();
  EXPECT_EQ(scrollable->State(), dssPrepared);
  EXPECT_EQ(searches, 2);

  // Unpreparing drops the criteria, and the saved copy with them.
  none->SetAdvSearchWhere("name = 'Acme'");
  scrollable->SaveSearch();
  scrollable->Unprepare();
  EXPECT_EQ(none->AdvSearchWhere(), "");
  scrollable->RecallSearch();
  EXPECT_EQ(none->AdvSearchWhere(), "");
}

TEST_F(MasterDetailServerTest, AMasterSearchKeepsTheMastersWithMatchingDetails) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* customers = Dataset("qryCustomers", "SELECT customers.id, customers.name FROM customers ORDER BY id");
  TIB_Cursor* orders = Dataset("qryOrders", "SELECT orders.id, orders.amount FROM orders ORDER BY id");
  TIB_StringList links;
  links.Add("ORDERS.CUST_ID=CUSTOMERS.ID");
  orders->SetMasterLinks(links);
  orders->SetMasterSearch(true);
  // The detail's search takes its master along.
  orders->SetMasterSearchFlags(msfOpenMasterOnOpen | msfSearchMasterOnSearch);
  orders->SetMasterSource(Source(customers));
  auto* criteria = new TIB_DataLink(session);
  criteria->SetDataSource(Source(orders));

  orders->Search();
  EXPECT_EQ(customers->State(), dssSearch);
  criteria->SetAdvSearchWhere("orders.amount > 100");
  customers->PostSearch();
  const std::string masterSQL = customers->PreparedSQLList().Text();
  EXPECT_NE(masterSQL.find("EXISTS ( "), std::string::npos) << masterSQL;
  EXPECT_EQ(customers->State(), dssBrowse);
  EXPECT_EQ(orders->State(), dssBrowse);
  std::vector<int> masters;
  std::vector<std::vector<int>> details;
  while (!customers->Eof()) {
    masters.push_back(customers->FieldByName("ID")->AsInteger());
    details.push_back(RestOf(orders));
    customers->Next();
  }
  EXPECT_EQ(masters, (std::vector<int>{1, 4}));
  EXPECT_EQ(details, (std::vector<std::vector<int>>{{2}, {4}}));

  // Opening the searching detail itself posts the master's search first.
  orders->Search();
  ASSERT_EQ(customers->State(), dssSearch);
  criteria->SetAdvSearchWhere("orders.amount < 30");
  orders->Open();
  EXPECT_EQ(customers->State(), dssBrowse);
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(RestOf(orders), (std::vector<int>{3}));

  // Searching with its master, the detail counts the master's rows: the
  // customers with an order of 50 or more, not those orders.
  orders->Search();
  ASSERT_EQ(customers->State(), dssSearch);
  criteria->SetAdvSearchWhere("orders.amount >= 50");
  EXPECT_EQ(orders->RecordCount(), 2);
}

TEST_F(MasterDetailServerTest, AppendOnABufferedDatasetInsertsAfterItsLastRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* customers = Dataset<TIB_BDataset>("qryCustomers", "SELECT id, name FROM customers ORDER BY id");
  customers->SetRequestLive(true);
  auto* link = new TIB_DataLink(session);
  link->SetDataSource(Source(customers));
  customers->First();
  ASSERT_EQ(customers->RowNum(), 1);
  int32_t insertedAfter = 0;
  bool allFetched = false;
  customers->BeforeInsert = [&](TIB_Dataset&) {
    insertedAfter = customers->RowNum();
    allFetched = customers->BufferHasEof();
  };
  link->Append();
  EXPECT_EQ(customers->State(), dssInsert);
  EXPECT_EQ(insertedAfter, 4);
  EXPECT_TRUE(allFetched);
  customers->Cancel();
}

TEST_F(MasterDetailServerTest, ALookupScrollsOnItsOwnOnlyIntoAModifiableSource) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_Cursor* orders = Dataset("qryOrders", "SELECT id, cust_id FROM orders ORDER BY id");
  TIB_Cursor* lookup = Lookup(orders, "ID=CUST_ID");
  lookup->First();
  orders->First();
  try {
    lookup->Next();
    FAIL() << "a lookup of a read-only source moved";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Dataset cannot scroll");
  }
  // Following the source it still moves.
  orders->Next();
  orders->Next();
  EXPECT_EQ(lookup->FieldByName("NAME")->AsString(), "Bolt");
}

TEST_F(MasterDetailServerTest, AFailedWriteBackToTheKeySourceLeavesNoFreeze) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* orders = Dataset<EditableCursor>("qryOrders", "SELECT id, cust_id FROM orders ORDER BY id");
  // A name cannot go into the source's integer column.
  TIB_Cursor* lookup = Lookup(orders, "NAME=CUST_ID");
  orders->First();
  EXPECT_ANY_THROW(lookup->First());
  EXPECT_EQ(lookup->KeyDataFreezeLevel(), 0);
  EXPECT_EQ(lookup->KeyChildUpdatingLevel(), 0);
  EXPECT_EQ(orders->Fields().UpdatingCounter(), 0);
  EXPECT_EQ(orders->FieldByName("CUST_ID")->AsInteger(), 1);
}

TEST_F(MasterDetailServerTest, KeyLinksDefinedFromThePrimaryKeyOrTheDBKey) {
  LUMBRO_REQUIRE_FIREBIRD();
  ASSERT_EQ(scratch->Execute("CREATE TABLE notes (txt VARCHAR(20))"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO notes VALUES ('a')"), "");
  TIB_Cursor* keyed = Dataset("qryKeyed", "SELECT id, name FROM customers ORDER BY id");
  keyed->SetKeyLinksAutoDefine(true);
  keyed->Prepare();
  EXPECT_EQ(keyed->KeyLinks().Text(), "CUSTOMERS.ID\r\n");
  EXPECT_TRUE(keyed->KeyLinksAutoDefined());
  EXPECT_FALSE(keyed->KeyLinksAreDBKEY());
  // Without a primary or unique key the DB_KEY is the key, never nothing.
  TIB_Cursor* plain = Dataset("qryNotes", "SELECT txt, rdb$db_key FROM notes");
  plain->SetKeyLinksAutoDefine(true);
  plain->Prepare();
  EXPECT_EQ(plain->KeyLinks().Text(), "NOTES.RDB$DB_KEY\r\n");
  EXPECT_TRUE(plain->KeyLinksAreDBKEY());
  ASSERT_EQ(plain->CursorKeyFields().ColumnCount(), 1);
  plain->First();
  TIB_Column* key = plain->KeyFields().GetColumns(0);
  EXPECT_TRUE(key->IsNotNull());
  EXPECT_EQ(key->ColData(), plain->FieldByName("DB_KEY")->ColData());
  // The key's column not selected: the row number stands in.
  TIB_Cursor* partial = Dataset("qryNames", "SELECT name FROM customers");
  partial->SetKeyLinksAutoDefine(true);
  partial->Prepare();
  EXPECT_TRUE(partial->KeyLinksAreDBKEY());
  ASSERT_EQ(partial->CursorKeyFields().ColumnCount(), 1);
  EXPECT_EQ(partial->CursorKeyFields().GetColumns(0)->FieldName(), "KEYROWNUM");
  // The links go again with the prepare.
  partial->Unprepare();
  EXPECT_EQ(partial->KeyLinks().Count(), 0);
}

TEST_F(MasterDetailServerTest, APostInALookupRefreshesItsBufferedKeyDataset) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* orders = Dataset<TIB_BDataset>(
      "qryOrders",
      "SELECT o.id, o.cust_id, (SELECT c.name FROM customers c WHERE c.id = o.cust_id) AS cname FROM orders o "
      "ORDER BY o.id");
  TIB_Cursor* lookup = Lookup(orders, "ID=CUST_ID");
  lookup->SetRequestLive(true);
  orders->First();
  lookup->First();
  ASSERT_EQ(orders->FieldByName("CNAME")->AsString(), "Acme");
  ASSERT_EQ(lookup->FieldByName("NAME")->AsString(), "Acme");
  lookup->FieldByName("NAME")->SetAsString("Acme two");
  lookup->Post();
  EXPECT_EQ(lookup->State(), dssBrowse);
  EXPECT_EQ(orders->State(), dssBrowse);
  // Its buffered rows were read again (where it stands after the refresh is
  // its refresh action's business).
  orders->First();
  EXPECT_EQ(orders->FieldByName("CNAME")->AsString(), "Acme two");
  transaction->Commit();
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM customers WHERE id = 1 AND name = 'Acme two'", rows, value), "");
  EXPECT_EQ(value, 1);
}

TEST_F(MasterDetailServerTest, KeyDescriptionsComeFromTheBufferedLookups) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Order 6's customer does not exist; order 7 has none.
  ASSERT_EQ(scratch->Execute("INSERT INTO orders VALUES (6, 9, 1)"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO orders VALUES (7, NULL, 1)"), "");
  auto* orders = Dataset<TIB_BDataset>(
      "qryOrders", "SELECT o.id, o.cust_id, CAST(NULL AS VARCHAR(40)) AS cname FROM orders o ORDER BY o.id");
  TIB_DataSource* source = Source(orders);
  TIB_StringList keys, descriptions;
  keys.Add("ID=CUST_ID");
  descriptions.Add("NAME=CNAME");
  auto* names = Dataset<TIB_BDataset>("qryNames", "SELECT id, name FROM customers ORDER BY id");
  names->SetKeyLinks(keys);
  names->SetKeyDescLinks(descriptions);
  names->SetKeySource(source);
  // Neither a lookup without descriptions nor an unbuffered one is asked.
  auto* plain = Dataset<TIB_BDataset>("qryPlain", "SELECT id, 'plain' AS name FROM customers ORDER BY id");
  plain->SetKeyLinks(keys);
  plain->SetKeySource(source);
  TIB_Cursor* cursor = Dataset("qryCursor", "SELECT id, 'cursor' AS name FROM customers ORDER BY id");
  cursor->SetKeyLinks(keys);
  cursor->SetKeyDescLinks(descriptions);
  cursor->SetKeySource(source);

  // Following its source by its buffer row only, its current row is its own.
  names->SetKeySeeking(false);
  orders->First();
  const int32_t namesRow = names->RowNum();
  const std::vector<std::pair<int, std::string>> expected = {{1, "Acme"}, {2, "Acme"}, {3, "Bolt"}, {4, "Dyna"},
                                                             {5, "Dyna"}, {6, ""},     {7, ""}};
  for (const auto& [order, name] : expected) {
    ASSERT_FALSE(orders->Eof()) << order;
    ASSERT_EQ(orders->FieldByName("ID")->AsInteger(), order);
    orders->KeyToChildAction(0, &orders->Fields());
    EXPECT_EQ(orders->FieldByName("CNAME")->AsString(), name) << "order " << order;
    EXPECT_EQ(orders->FieldByName("CNAME")->IsNull(), name.empty()) << "order " << order;
    orders->Fields().CancelBuffers();
    orders->Next();
  }
  // The lookup's own current row stays where it was.
  EXPECT_EQ(names->RowNum(), namesRow);
}

// ---- Cached updates of a detail and its master row ------------------------------------------------------

class CachedMasterDetailServerTest : public MasterDetailServerTest {
 public:
  void OpenPair() { std::tie(customers, orders) = BufferedPair(true); }

  void InsertCustomer(int id, const std::string& name) {
    customers->Insert();
    customers->FieldByName("ID")->SetAsInteger(id);
    customers->FieldByName("NAME")->SetAsString(name);
    customers->Post();
  }

  void TypeOrders(const std::vector<int>& ids) {
    for (int id : ids) {
      orders->Insert();
      ASSERT_EQ(orders->State(), dssInsert);
      orders->FieldByName("ID")->SetAsInteger(id);
      orders->FieldByName("AMOUNT")->SetAsInteger(id * 10);
      orders->Post();
    }
  }

  void GoToCustomer(int id) {
    customers->First();
    while (!customers->Eof() && customers->FieldByName("ID")->AsInteger() != id) customers->Next();
    ASSERT_FALSE(customers->Eof()) << id;
  }

  // The detail's order ids with their customer, from its first row.
  std::vector<std::pair<int, int>> Details() {
    std::vector<std::pair<int, int>> rows;
    orders->First();
    while (orders->Active() && !orders->Eof()) {
      rows.emplace_back(orders->FieldByName("ID")->AsInteger(), orders->FieldByName("CUST_ID")->AsInteger());
      orders->Next();
    }
    return rows;
  }

  TIB_BDataset* customers = nullptr;
  TIB_BDataset* orders = nullptr;
};

// What the master does next to its new row (a cached insert with two
// orders typed for it), and whether those orders stay: only a deleted row
// or a cancelled insert takes them away.
struct MasterStep {
  const char* name;
  std::function<void(CachedMasterDetailServerTest&)> step;
  bool ordersKept;
};

void PrintTo(const MasterStep& s, std::ostream* os) { *os << s.name; }

class CachedMasterStepTest : public CachedMasterDetailServerTest,
                             public ::testing::WithParamInterface<std::tuple<MasterStep, test::DatasetSetup>> {
 protected:
  test::KeyLinksBy KeyLinksSetup() const override { return std::get<1>(GetParam()).keyLinks; }
  const MasterStep& Step() const { return std::get<0>(GetParam()); }
};

TEST_P(CachedMasterStepTest, OrdersTypedForANewMasterRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  // An order needs its customer on the server before it.
  ASSERT_EQ(scratch->Execute("ALTER TABLE orders ADD CONSTRAINT fk_orders_cust FOREIGN KEY (cust_id) "
                             "REFERENCES customers (id)"),
            "");
  OpenPair();
  InsertCustomer(10, "Zeta");
  ASSERT_TRUE(customers->CurrentRowIsCachedInsert());
  EXPECT_EQ(Details(), (std::vector<std::pair<int, int>>{}));
  TypeOrders({100, 101});
  // The master row keeps its key; the orders take it.
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(customers->State(), dssBrowse);
  const std::vector<std::pair<int, int>> typed = {{101, 10}, {100, 10}};
  EXPECT_EQ(Details(), typed);
  ASSERT_EQ(orders->CachedInsertCount(), 2);

  Step().step(*this);
  EXPECT_EQ(orders->CachedInsertCount(), Step().ordersKept ? 2 : 0);
  if (Step().ordersKept) {
    GoToCustomer(10);
    EXPECT_EQ(Details(), typed);
  }
  // Whatever stayed reaches the server, the master's rows first.
  transaction->ApplyUpdates({customers, orders});
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders WHERE cust_id = 10", rows, value), "");
  EXPECT_EQ(value, Step().ordersKept ? 2 : 0);
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders", rows, value), "");
  EXPECT_EQ(value, Step().ordersKept ? 7 : 5);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CachedMasterStepTest,
    ::testing::Combine(::testing::Values(
        MasterStep{"ScrollAwayAndBack",
                   [](CachedMasterDetailServerTest& t) {
                     t.GoToCustomer(4);
                     EXPECT_EQ(t.Details(), (std::vector<std::pair<int, int>>{{4, 4}, {5, 4}}));
                     t.GoToCustomer(10);
                   },
                   true},
        MasterStep{"AnotherNewMasterRow",
                   [](CachedMasterDetailServerTest& t) {
                     t.InsertCustomer(11, "Omega");
                     EXPECT_EQ(t.Details(), (std::vector<std::pair<int, int>>{}));
                   },
                   true},
        MasterStep{"EditTheNewMasterRow",
                   [](CachedMasterDetailServerTest& t) {
                     t.customers->FieldByName("NAME")->SetAsString("Zeta two");
                     t.customers->Post();
                   },
                   true},
        MasterStep{"ChangeTheNewMasterRowsKey",
                   [](CachedMasterDetailServerTest& t) {
                     t.customers->FieldByName("ID")->SetAsInteger(11);
                     t.customers->Post();
                     EXPECT_EQ(t.Details(), (std::vector<std::pair<int, int>>{{101, 11}, {100, 11}}));
                     t.customers->FieldByName("ID")->SetAsInteger(10);
                     t.customers->Post();
                   },
                   true},
        MasterStep{"RevertTheMastersInsert", [](CachedMasterDetailServerTest& t) { t.customers->RevertRecord(); },
                   false},
        MasterStep{"DeleteTheNewMasterRow", [](CachedMasterDetailServerTest& t) { t.customers->Delete(); }, false},
        MasterStep{"CancelTheMastersUpdates", [](CachedMasterDetailServerTest& t) { t.customers->CancelUpdates(); },
                   false},
        MasterStep{"CancelTheMastersUpdatesFromAnotherRow",
                   [](CachedMasterDetailServerTest& t) {
                     t.GoToCustomer(2);
                     t.customers->CancelUpdates();
                     EXPECT_EQ(t.customers->FieldByName("ID")->AsInteger(), 2);
                     EXPECT_EQ(t.Details(), (std::vector<std::pair<int, int>>{{3, 2}}));
                   },
                   false}),
                       test::KeyLinkSetups()),
    [](const ::testing::TestParamInfo<std::tuple<MasterStep, test::DatasetSetup>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             test::DatasetSetupName({std::get<1>(info.param), info.index});
    });

// The other cases on the cached pair with both key-link set-ups.
class CachedMasterDetailKeyLinksTest : public test::UnderKeyLinkSetups<CachedMasterDetailServerTest> {};
LUMBRO_KEY_LINK_SETUPS(CachedMasterDetailKeyLinksTest);

TEST_P(CachedMasterDetailKeyLinksTest, CancellingAnUnpostedMasterInsertDropsItsOrders) {
  LUMBRO_REQUIRE_FIREBIRD();
  OpenPair();
  customers->Insert();
  customers->FieldByName("ID")->SetAsInteger(12);
  customers->FieldByName("NAME")->SetAsString("Nova");
  TypeOrders({120});
  ASSERT_EQ(customers->State(), dssInsert);
  ASSERT_EQ(orders->CachedInsertCount(), 1);
  customers->Cancel();
  EXPECT_EQ(orders->CachedInsertCount(), 0);
  EXPECT_FALSE(orders->UpdatesPending());
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(Details(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
}

TEST_P(CachedMasterDetailKeyLinksTest, CancellingAMastersEditKeepsItsOrdersChanges) {
  LUMBRO_REQUIRE_FIREBIRD();
  OpenPair();
  customers->FieldByName("NAME")->SetAsString("Acme two");
  customers->Post();
  orders->First();
  orders->FieldByName("AMOUNT")->SetAsInteger(99);
  orders->Post();
  // A new master row with an order of its own goes with the cancel.
  InsertCustomer(10, "Zeta");
  TypeOrders({100});
  ASSERT_EQ(customers->CachedEditCount(), 1);
  ASSERT_EQ(orders->CachedInsertCount(), 1);
  customers->CancelUpdates();
  EXPECT_FALSE(customers->UpdatesPending());
  EXPECT_EQ(orders->CachedInsertCount(), 0);
  EXPECT_EQ(orders->CachedEditCount(), 1);
  GoToCustomer(1);
  EXPECT_EQ(customers->FieldByName("NAME")->AsString(), "Acme");
  orders->First();
  EXPECT_EQ(orders->FieldByName("AMOUNT")->AsInteger(), 99);
  transaction->ApplyUpdates({customers, orders});
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT amount FROM orders WHERE id = 1", rows, value), "");
  EXPECT_EQ(value, 99);
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders", rows, value), "");
  EXPECT_EQ(value, 5);
}

TEST_P(CachedMasterDetailKeyLinksTest, DeletingAMasterRowRevertsItsOrdersOnly) {
  LUMBRO_REQUIRE_FIREBIRD();
  OpenPair();
  // Customer 4's changed orders belong to another master row: they stay.
  GoToCustomer(4);
  orders->First();
  orders->FieldByName("AMOUNT")->SetAsInteger(444);
  orders->Post();
  ASSERT_EQ(orders->CachedEditCount(), 1);
  GoToCustomer(1);
  ASSERT_EQ(orders->CachedEditCount(), 1);
  orders->First();
  orders->FieldByName("AMOUNT")->SetAsInteger(99);
  orders->Post();
  orders->Last();
  orders->Delete();
  TypeOrders({102});
  EXPECT_EQ(orders->CachedEditCount(), 2);
  EXPECT_EQ(orders->CachedDeleteCount(), 1);
  EXPECT_EQ(orders->CachedInsertCount(), 1);
  customers->Delete();
  // The edit and the new order go with the master row; the delete the user
  // asked for stays.
  EXPECT_EQ(orders->CachedEditCount(), 1);
  EXPECT_EQ(orders->CachedDeleteCount(), 1);
  EXPECT_EQ(orders->CachedInsertCount(), 0);
  EXPECT_EQ(customers->CachedDeleteCount(), 1);
  EXPECT_EQ(customers->FieldByName("ID")->AsInteger(), 2);
  transaction->ApplyUpdates({customers, orders});
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM customers WHERE id = 1", rows, value), "");
  EXPECT_EQ(value, 0);
  // Customer 1's first order as it was, its second deleted; customer 4's
  // edit applied.
  ASSERT_EQ(scratch->Query("SELECT SUM(amount) FROM orders WHERE cust_id = 1", rows, value), "");
  EXPECT_EQ(value, 50);
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders WHERE id = 102", rows, value), "");
  EXPECT_EQ(value, 0);
  ASSERT_EQ(scratch->Query("SELECT amount FROM orders WHERE id = 4", rows, value), "");
  EXPECT_EQ(value, 444);
}

// An earlier new master row and its orders reached the server (applied and
// committed, the cached updates committed or not); a second new master row
// whose updates are cancelled takes the orders typed for it along.
class CachedMasterSecondRoundTest : public CachedMasterDetailServerTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(CachedMasterSecondRoundTest, CancellingTheMastersUpdatesDropsTheOrdersOfItsNewRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  const bool commitUpdates = GetParam();
  ASSERT_EQ(scratch->Execute("ALTER TABLE orders ADD CONSTRAINT fk_orders_cust FOREIGN KEY (cust_id) "
                             "REFERENCES customers (id)"),
            "");
  OpenPair();
  InsertCustomer(10, "Zeta");
  TypeOrders({100});
  customers->ApplyUpdates();
  orders->ApplyUpdates();
  if (commitUpdates) {
    customers->CommitUpdates();
    orders->CommitUpdates();
  }
  transaction->Commit();
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders WHERE cust_id = 10", rows, value), "");
  ASSERT_EQ(value, 1);

  if (!customers->Active()) customers->Open();
  const int ordersBefore = orders->CachedInsertCount();
  InsertCustomer(11, "Omega");
  TypeOrders({110, 111});
  ASSERT_EQ(orders->CachedInsertCount(), ordersBefore + 2);
  customers->CancelUpdates();
  // The commit settled the first round's rows, CommitUpdates or not.
  EXPECT_EQ(customers->CachedInsertCount(), 0);
  EXPECT_EQ(orders->CachedInsertCount(), ordersBefore);
  // Nothing is left that needs customer 11.
  customers->ApplyUpdates();
  EXPECT_NO_THROW(orders->ApplyUpdates());
  transaction->Commit();
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders", rows, value), "");
  EXPECT_EQ(value, 6);
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM customers", rows, value), "");
  EXPECT_EQ(value, 5);
}

INSTANTIATE_TEST_SUITE_P(Rounds, CachedMasterSecondRoundTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UpdatesCommitted" : "UpdatesNotCommitted");
                         });

// Round 1: a new master row and a detail row typed for it (its id from a
// generator, its customer through a qualified master link) are applied,
// committed (which closes both) and their cached updates committed. Round 2,
// typed into the closed pair: a second new master row with a detail row of
// its own; the master's CancelUpdates takes that detail row along, whether
// the detail is open or closed at the time.
class CachedMasterCancelRoundTest
    : public CachedMasterDetailServerTest,
      public ::testing::WithParamInterface<std::tuple<bool, test::DatasetSetup>> {
 protected:
  test::KeyLinksBy KeyLinksSetup() const override { return std::get<1>(GetParam()).keyLinks; }
};

TEST_P(CachedMasterCancelRoundTest, CancellingTheMastersUpdatesCancelsTheDetailsRowsUnderIt) {
  LUMBRO_REQUIRE_FIREBIRD();
  const bool detailOpen = std::get<0>(GetParam());
  // The master's key and the detail's link column share a name.
  for (const char* sql :
       {"DROP TABLE orders", "DROP TABLE customers",
        "CREATE TABLE customers (cust_id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), city VARCHAR(40), "
        "credit NUMERIC(12, 2))",
        "CREATE TABLE orders (order_id INTEGER NOT NULL PRIMARY KEY, "
        "cust_id INTEGER REFERENCES customers (cust_id), item VARCHAR(40), qty INTEGER)",
        "CREATE SEQUENCE gen_orders START WITH 100", "INSERT INTO customers VALUES (1, 'Acme', 'Rome', 10)",
        "INSERT INTO orders VALUES (1, 1, 'bolt', 3)"})
    ASSERT_EQ(scratch->Execute(sql), "") << sql;
  customers = Dataset<TIB_BDataset>("qryCustomers", "SELECT cust_id, name, city, credit FROM customers ORDER BY cust_id");
  orders = Dataset<TIB_BDataset>("qryOrders", "SELECT order_id, cust_id, item, qty FROM orders ORDER BY order_id");
  test::ApplyKeyLinks(customers, KeyLinksSetup(), "CUST_ID");
  test::ApplyKeyLinks(orders, KeyLinksSetup(), "ORDER_ID");
  for (TIB_BDataset* d : {customers, orders}) {
    d->SetRequestLive(true);
    d->SetCachedUpdates(true);
  }
  orders->MasterLinks().SetText("ORDERS.CUST_ID=CUST_ID");
  orders->GeneratorLinks().SetText("ORDER_ID=gen_orders");
  orders->SetMasterSource(Source(customers));
  customers->Open();
  orders->Open();
  const auto round = [&](int custId) {
    customers->Insert();
    customers->FieldByName("CUST_ID")->SetAsInteger(custId);
    customers->FieldByName("NAME")->SetAsString("Round");
    customers->Post();
    orders->Insert();
    ASSERT_EQ(orders->State(), dssInsert);
    orders->FieldByName("ITEM")->SetAsString("nut");
    orders->FieldByName("QTY")->SetAsInteger(7);
    orders->Post();
    ASSERT_EQ(orders->FieldByName("CUST_ID")->AsInteger(), custId);
    ASSERT_EQ(orders->CachedInsertCount(), 1);
  };
  round(50);
  customers->ApplyUpdates();
  orders->ApplyUpdates();
  transaction->Commit();
  customers->CommitUpdates();
  orders->CommitUpdates();
  int64_t rows = 0, value = -1;
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders WHERE cust_id = 50", rows, value), "");
  ASSERT_EQ(value, 1);

  // The commit closed both; the second round types into them as they are.
  round(51);
  if (detailOpen && !orders->Active()) orders->Open();
  if (!detailOpen && orders->Active()) orders->Close();
  ASSERT_EQ(orders->Active(), detailOpen);
  customers->CancelUpdates();
  EXPECT_EQ(customers->CachedInsertCount(), 0);
  EXPECT_EQ(orders->CachedInsertCount(), 0);
  EXPECT_FALSE(orders->UpdatesPending());
  EXPECT_NO_THROW(orders->ApplyUpdates());
  transaction->Commit();
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM orders", rows, value), "");
  EXPECT_EQ(value, 2);
  ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM customers WHERE cust_id = 51", rows, value), "");
  EXPECT_EQ(value, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, CachedMasterCancelRoundTest, ::testing::Combine(::testing::Bool(), test::KeyLinkSetups()),
    [](const ::testing::TestParamInfo<std::tuple<bool, test::DatasetSetup>>& info) {
      return std::string(std::get<0>(info.param) ? "DetailOpen_" : "DetailClosed_") +
             test::DatasetSetupName({std::get<1>(info.param), info.index});
    });

// ---- Searching through a detail ------------------------------------------------------------------------

// By default a detail's search stays its own; the master's search takes the
// detail along, and the detail's criteria narrow the master's rows.
TEST_F(MasterDetailServerTest, ByDefaultOnlyTheMastersSearchTakesTheDetailAlong) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* customers = Dataset<TIB_BDataset>("qryCustomers", "SELECT customers.id, customers.name FROM customers ORDER BY id");
  auto* orders = Dataset<TIB_BDataset>("qryOrders", "SELECT orders.id, orders.amount FROM orders ORDER BY id");
  EXPECT_EQ(orders->MasterSearchFlags(), msfOpenMasterOnOpen | msfSearchAppliesToMasterOnly);
  TIB_StringList links;
  links.Add("ORDERS.CUST_ID=CUSTOMERS.ID");
  orders->SetMasterLinks(links);
  orders->SetMasterSearch(true);
  orders->SetMasterSource(Source(customers));
  auto* criteria = new TIB_DataLink(session);
  criteria->SetDataSource(Source(orders));
  customers->Open();
  orders->Search();
  EXPECT_EQ(orders->State(), dssSearch);
  EXPECT_EQ(customers->State(), dssBrowse);
  orders->CancelSearch();

  customers->Search();
  ASSERT_EQ(orders->State(), dssSearch);
  criteria->SetAdvSearchWhere("orders.amount > 100");
  customers->PostSearch();
  EXPECT_EQ(customers->State(), dssBrowse);
  std::vector<int> masters;
  for (customers->First(); !customers->Eof(); customers->Next()) masters.push_back(customers->FieldByName("ID")->AsInteger());
  EXPECT_EQ(masters, (std::vector<int>{1, 4}));
}

// A master selected under an alias searches with a subquery in its WHERE,
// whether its own criteria or a detail's bring it; its key links stay its
// table's primary key.
TEST_F(MasterDetailServerTest, AMasterUnderAnAliasSearchesWithASubquery) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (const bool throughDetail : {false, true}) {
    SCOPED_TRACE(throughDetail ? "the detail's criteria" : "the master's own criteria");
    const std::string round = throughDetail ? "2" : "1";
    auto* customers = Dataset<TIB_BDataset>("qryCustomers" + round, "SELECT c.id, c.name FROM customers c ORDER BY c.id");
    customers->Open();
    std::vector<int> all;
    for (customers->First(); !customers->Eof(); customers->Next()) all.push_back(customers->FieldByName("ID")->AsInteger());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(customers->KeyLinks().Text(), "CUSTOMERS.ID\r\n");
    auto* own = new TIB_DataLink(session);
    own->SetDataSource(Source(customers));
    TIB_DataLink* criteria = own;
    if (throughDetail) {
      auto* orders = Dataset<TIB_BDataset>("qryOrders" + round, "SELECT orders.id, orders.amount FROM orders ORDER BY id");
      TIB_StringList links;
      links.Add("ORDERS.CUST_ID=C.ID");
      orders->SetMasterLinks(links);
      orders->SetMasterSearch(true);
      orders->SetMasterSource(Source(customers));
      criteria = new TIB_DataLink(session);
      criteria->SetDataSource(Source(orders));
    }
    customers->Search();
    criteria->SetAdvSearchWhere(throughDetail ? "orders.amount > 100"
                                              : "EXISTS (SELECT 1 FROM orders o WHERE o.cust_id = c.id AND o.amount > 100)");
    customers->PostSearch();
    EXPECT_EQ(customers->State(), dssBrowse);
    EXPECT_EQ(customers->KeyLinks().Text(), "CUSTOMERS.ID\r\n");
    std::vector<int> masters;
    for (customers->First(); !customers->Eof(); customers->Next()) masters.push_back(customers->FieldByName("ID")->AsInteger());
    EXPECT_EQ(masters, (std::vector<int>{1, 4}));
  }
}

}  // namespace
}  // namespace lumbro
