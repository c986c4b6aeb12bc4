// Text searched without case in a buffered dataset on the server: a
// case-insensitive locate of the last row, the same as a partial locate,
// many locates in a small buffer, and a case-insensitive in-memory filter,
// over plain ASCII names and over names with Latin-1 letters, on an
// ISO8859_1 connection. Every row is fetched before the counted work, so
// the figures are the comparisons of the buffer search and the filter.
//
// The values differ from the rows in the case of their ASCII letters only:
// the same rows then match in every build measured side by side, also in
// those that folded Latin-1 letters by another rule.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"
#include "bench/dbLumbroSetup.h"
#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro::bench {
namespace {

enum TextKind { kAscii, kLatin1 };

// The name of row ID: in the server's UTF-8 for the SQL that fills the
// table, or as the program holds it over ISO8859_1 (Latin-1 bytes).
std::string NamePrefix(TextKind kind, bool utf8) {
  if (kind == kAscii) return "Row ";
  return utf8 ? "\xC3\x96lfa\xC3\x9F \xC3\x88re " : "\xD6lfa\xDF \xC8re ";  // "Ölfaß Ère "
}

// The name of row id with its ASCII letters upper-cased: what is searched.
std::string SearchedName(TextKind kind, int64_t id) {
  std::string name = NamePrefix(kind, false) + std::to_string(id);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name;
}

std::string TableOf(TextKind kind, int64_t rows) {
  return std::string("nocase_") + (kind == kAscii ? "ascii_" : "latin1_") + std::to_string(rows);
}

// The table of the kind with rows 1..n, made once per run.
void FillNames(TextKind kind, int64_t n) {
  static std::vector<std::string> made;
  const std::string table = TableOf(kind, n);
  for (const std::string& t : made)
    if (t == table) return;
  TBenchDatabase& db = TBenchDatabase::Get();
  db.Execute("CREATE TABLE " + table +
             " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(24) CHARACTER SET ISO8859_1)");
  db.Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) + ") DO BEGIN "
             "INSERT INTO " + table + " (ID, NAME) VALUES (:i, _UTF8 '" + NamePrefix(kind, true) +
             "' || :i); i = i + 1; END END");
  made.push_back(table);
}

// The dataset over the table on an ISO8859_1 connection, every row fetched.
class TNameRows {
 public:
  TNameRows(TextKind kind, int64_t rows) {
    FillNames(kind, rows);
    db_.con->Disconnect();
    db_.con->SetCharSet("ISO8859_1");
    db_.con->Connect();
    ds = db_.New<TIB_BDataset>("SELECT ID, NAME FROM " + TableOf(kind, rows) + " ORDER BY ID");
    ds->KeyLinks().SetText("ID");
    ds->Open();
    ds->Last();
    if (ds->RowNum() != rows) throw std::runtime_error("Not every row was fetched");
  }

  int64_t Id() { return ds->Fields().ByName("ID")->AsInt64(); }

  TIB_BDataset* ds = nullptr;

 private:
  TLumbroSetup db_;
};

// A case-insensitive locate of the last row (with partial, as a prefix).
template <TextKind Kind, bool Partial>
void BM_NoCase_Locate(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t rows = state.range(0);
    TNameRows names(Kind, rows);
    const Variant value(SearchedName(Kind, rows));
    const TIB_LocateOptions options = lopCaseInsensitive | (Partial ? lopPartialKey : 0);
    for (auto _ : state) {
      state.PauseTiming();
      names.ds->First();
      state.ResumeTiming();
      bool found = false;
      {
        const TCountedScope counted;
        found = names.ds->Locate("NAME", value, options);
      }
      if (!found || names.Id() != rows) throw std::runtime_error("The locate missed the last row");
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

// Three locates a row of a small buffer, spread over it.
template <TextKind Kind>
void BM_NoCase_Locates(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t rows = state.range(0);
    TNameRows names(Kind, rows);
    std::vector<std::pair<int64_t, Variant>> sought;
    for (int64_t k = 0; k < 3 * rows; ++k) {
      const int64_t id = k * 337 % rows + 1;
      sought.emplace_back(id, Variant(SearchedName(Kind, id)));
    }
    for (auto _ : state) {
      const TCountedScope counted;
      for (const auto& [id, value] : sought)
        if (!names.ds->Locate("NAME", value, lopCaseInsensitive) || names.Id() != id)
          throw std::runtime_error("A locate missed its row");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sought.size()));
  });
}

// A case-insensitive filter in memory over every buffered row, showing one:
// the last row and the one before it in turn.
template <TextKind Kind>
void BM_NoCase_Filter(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t rows = state.range(0);
    TNameRows names(Kind, rows);
    names.ds->SetFilterOptions(foCaseInsensitive);
    names.ds->SetFiltered(true);
    int64_t turn = 0;
    for (auto _ : state) {
      const int64_t id = rows - turn++ % 2;
      const std::string filter = "NAME = '" + SearchedName(Kind, id) + "'";
      {
        const TCountedScope counted;
        names.ds->SetFilterInMemText(filter);
        names.ds->First();
      }
      if (names.ds->Eof() || names.Id() != id) throw std::runtime_error("The filter hid its row");
      names.ds->Next();
      if (!names.ds->Eof()) throw std::runtime_error("The filter showed more than its row");
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterTextCase) {
  const int64_t rows = Smoke() ? 1000 : 100000;
  Register("NoCaseLocate/ascii", BM_NoCase_Locate<kAscii, false>, {rows});
  Register("NoCaseLocate/latin1", BM_NoCase_Locate<kLatin1, false>, {rows});
  Register("NoCasePartial/ascii", BM_NoCase_Locate<kAscii, true>, {rows});
  Register("NoCasePartial/latin1", BM_NoCase_Locate<kLatin1, true>, {rows});
  Register("NoCaseFilter/ascii", BM_NoCase_Filter<kAscii>, {rows});
  Register("NoCaseFilter/latin1", BM_NoCase_Filter<kLatin1>, {rows});
  Register("NoCaseLocates/ascii", BM_NoCase_Locates<kAscii>, {1000});
  Register("NoCaseLocates/latin1", BM_NoCase_Locates<kLatin1>, {1000});
}

}  // namespace lumbro::bench
