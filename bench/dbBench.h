// What the database benchmarks share: one database on the test server
// (from the environment scripts/services.sh prints), made anew for the run
// and dropped at its end, with two tables shaped like the converter's
// `measures`: one filled once for the fetches, one emptied after every
// round of inserts. Every contender runs on this database and server.
#pragma once

#include <ibase.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumbro::bench {

// The statements every contender runs (its own parameter markers aside).
constexpr const char* kInsertTable = "measures_ins";
std::string InsertSQL(bool named);  // into kInsertTable
std::string FetchSQL();             // the whole fetch table in key order

// How many rows the fetch table holds (and a fetch reads).
int64_t FetchRows();

// The values of n inserted rows, as a caller holds them before it hands
// them to a library: channel, time (days since 1899-12-30) and value.
struct TInsertInputs {
  explicit TInsertInputs(int64_t n);
  std::vector<int32_t> channel;
  std::vector<double> time;
  std::vector<double> value;
};

// The raw client API's status check: throws with the server's message.
void CheckStatus(const ISC_STATUS* status);

// A day number and time of day from our date-time value, and back.
ISC_TIMESTAMP ToTimestamp(double t);
double FromTimestamp(const ISC_TIMESTAMP& ts);

class TBenchDatabase {
 public:
  // The database of this run on the server (throws when the server is not
  // reachable), or with local a file of its own that the embedded engine
  // opens in this process.
  static TBenchDatabase& Get(bool local = false);
  // An empty database at this path on the server, made anew (one left
  // there by an interrupted run goes first) and dropped when this goes.
  explicit TBenchDatabase(const std::string& path);
  // The same with an empty host: a file the embedded engine opens.
  TBenchDatabase(const std::string& host, const std::string& path);
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  // The server's folder for the databases of the tests and benchmarks.
  static std::string ServerFolder();

  const std::string& Host() const { return host_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Path() const { return path_; }  // on the server
  bool Local() const { return host_.empty(); }
  std::string Target() const { return Local() ? path_ : host_ + ":" + path_; }
  // A database parameter block with user and password.
  std::string Dpb() const;

  // Runs one statement in a transaction of its own.
  void Execute(const std::string& sql);
  // Reads the whole table in a later transaction, which lets the server
  // collect the record versions that updates and deletes left behind.
  void Collect(const std::string& table);
  // The single value of a select of one integer column.
  int64_t QueryInt(const std::string& sql);
  // Empties the insert table and lets the server collect the old rows, so
  // that each round of inserts finds the same table.
  void ResetInsertTable();

  ~TBenchDatabase();

 private:
  explicit TBenchDatabase(bool local);
  void Create();
  std::string host_, user_, password_, path_;
  isc_db_handle db_ = 0;
};

// A folder of its own for local databases, removed with what it holds when
// this goes.
class TLocalFolder {
 public:
  TLocalFolder();
  ~TLocalFolder();
  TLocalFolder(const TLocalFolder&) = delete;
  TLocalFolder& operator=(const TLocalFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A fresh job name for each round of inserts.
std::string NextJob();

// Runs fn and reports an exception as the benchmark's error.
template <typename Fn>
void Guarded(benchmark::State& state, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace lumbro::bench
