// A locate by a text key in a buffered dataset on the server, every row
// fetched beforehand and the dataset's first locate made (neither
// counted): a key that no row has, under the column's own binary collation
// (the buffer answers alone) and under one that ignores case and accents
// (only the server can answer), and the key of the row in the middle,
// found in the buffer. The keys are "Key <id>" in a VARCHAR primary key over UTF8; the
// missing key sorts among them.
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

enum KeyCollation { kBinary, kNoCase };

std::string TableOf(KeyCollation collation, int64_t rows) {
  return std::string("keyloc_") + (collation == kBinary ? "bin_" : "ci_") + std::to_string(rows);
}

// The table of the collation with rows 1..n, made once per run.
void FillKeys(KeyCollation collation, int64_t n) {
  static std::vector<std::string> made;
  const std::string table = TableOf(collation, n);
  for (const std::string& t : made)
    if (t == table) return;
  TBenchDatabase& db = TBenchDatabase::Get();
  db.Execute("CREATE TABLE " + table + " (K VARCHAR(24) CHARACTER SET UTF8 NOT NULL PRIMARY KEY" +
             (collation == kNoCase ? " COLLATE UNICODE_CI_AI" : "") + ", ID INTEGER)");
  db.Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(n) + ") DO BEGIN "
             "INSERT INTO " + table + " (K, ID) VALUES ('Key ' || :i, :i); i = i + 1; END END");
  made.push_back(table);
}

// The dataset over the table on a UTF8 connection, every row fetched.
class TKeyRows {
 public:
  TKeyRows(KeyCollation collation, int64_t rows) {
    FillKeys(collation, rows);
    db_.con->Disconnect();
    db_.con->SetCharSet("UTF8");
    db_.con->Connect();
    ds = db_.New<TIB_BDataset>("SELECT K, ID FROM " + TableOf(collation, rows) + " ORDER BY ID");
    ds->KeyLinks().SetText("K");
    ds->Open();
    ds->Last();
    if (ds->RowNum() != rows) throw std::runtime_error("Not every row was fetched");
  }

  TIB_BDataset* ds = nullptr;

 private:
  TLumbroSetup db_;
};

// A locate from the first row: of a key that no row has ("Key 0"), or
// (Hit) of the key of the row in the middle.
template <KeyCollation Collation, bool Hit>
void BM_KeyLocate(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t rows = state.range(0);
    TKeyRows keys(Collation, rows);
    const int64_t middle = rows / 2;
    const Variant value("Key " + std::to_string(Hit ? middle : 0));
    const auto check = [&](bool found) {
      if (found != Hit || (Hit && keys.ds->Fields().ByName("ID")->AsInt64() != middle))
        throw std::runtime_error(Hit ? "The locate missed its row" : "The locate found a key that no row has");
    };
    // The dataset's first locate makes what a locate keeps for the next (a
    // row found would stay the buffer's: a miss only).
    if (!Hit) check(keys.ds->Locate("K", value, 0));
    for (auto _ : state) {
      state.PauseTiming();
      keys.ds->First();
      state.ResumeTiming();
      bool found = false;
      {
        const TCountedScope counted;
        found = keys.ds->Locate("K", value, 0);
      }
      check(found);
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterKeyLocate) {
  Register("KeyLocateMiss/binary", BM_KeyLocate<kBinary, false>, {1000, 100000}, benchmark::kMicrosecond);
  Register("KeyLocateMiss/nocase", BM_KeyLocate<kNoCase, false>, {1000}, benchmark::kMicrosecond);
  Register("KeyLocateHit/binary", BM_KeyLocate<kBinary, true>, {1000, 100000}, benchmark::kMicrosecond);
}

}  // namespace lumbro::bench
