// What the database benchmarks share: one database on the test server
// (from the environment scripts/services.sh prints), made anew for the run
// and dropped at its end, with two tables shaped like the converter's
// `measures`: one filled once for the fetches, one emptied after every
// round of inserts. Every contender runs on this database and server.
#pragma once

#include <ibase.h>

#include <benchmark/benchmark.h>

#include "app/decoder/klLogList.h"
#include "app/klCycle.h"
#include "app/klSettings.h"
#include "tools/tlGSM2Encoder.h"

#include <cstdint>
#include <memory>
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
  // The same on the server host ("address" or "address/port"); with an
  // empty host a file the embedded engine opens. Kept, one that is there
  // already is used as it is, and stays when this goes (Made() tells
  // whether it was made now).
  TBenchDatabase(const std::string& host, const std::string& path, bool keep = false);
  bool Made() const { return made_; }
  TBenchDatabase(const TBenchDatabase&) = delete;
  TBenchDatabase& operator=(const TBenchDatabase&) = delete;

  // The server's folder for the databases of the tests and benchmarks.
  static std::string ServerFolder();

  // The server as a connection string names it: "address/port", or only
  // the address for the standard port 3050 ("" for a local file).
  const std::string& Host() const { return host_; }
  const std::string& Address() const { return address_; }
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Path() const { return path_; }  // on the server
  bool Local() const { return host_.empty(); }
  std::string Target() const { return Local() ? path_ : host_ + ":" + path_; }
  // A database parameter block with user and password.
  std::string Dpb() const;

  // Lets the database go, so that another process's embedded engine can
  // open it; the next statement attaches again.
  void Detach();
  // Runs one statement in a transaction of its own.
  void Execute(const std::string& sql);
  // Reads the whole table in a later transaction, which lets the server
  // collect the record versions that updates and deletes left behind.
  void Collect(const std::string& table);
  // Empties a table of columns (ID, GRP, NAME), lets the server collect the
  // old rows and fills it with n rows: ID i, GRP i mod 13, NAME 'row ' || i
  // (i from 0).
  void RefillRows(const std::string& table, int64_t n);
  // The single value of a select of one integer column.
  int64_t QueryInt(const std::string& sql);
  // Empties the insert table and lets the server collect the old rows, so
  // that each round of inserts finds the same table.
  void ResetInsertTable();

  ~TBenchDatabase();

 private:
  explicit TBenchDatabase(bool local);
  void Create();
  void Attach();
  std::string address_;
  int port_ = 3050;
  std::string host_, user_, password_, path_;
  bool keep_ = false;
  bool made_ = true;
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

// The converter's own database: "Lumbro.fdb" in a folder of its own with
// table measures as scripts/run.sh defines it (the open-values index
// measures_open optional), and a settings file naming it with the active
// jobs 1001 to 1010 (type GSM2, four channels), their TOA5 files in a
// temporary folder. On the server, in a folder of the server's, or local,
// opened by the embedded engine in this process. A kept folder (on the
// server) stays with its database for the next run.
class TConverterSetup {
 public:
  TConverterSetup(bool local, bool openIndex, const std::string& keptFolder = std::string());
  ~TConverterSetup();
  TConverterSetup(const TConverterSetup&) = delete;
  TConverterSetup& operator=(const TConverterSetup&) = delete;

  TBenchDatabase& Db() { return *db_; }
  const std::string& IniFile() const { return iniFile_; }
  std::string Toa5File(const std::string& job) const;

 private:
  std::string folder_, toa5Folder_, iniFile_;
  bool kept_ = false;
  std::unique_ptr<TLocalFolder> local_;
  std::unique_ptr<TBenchDatabase> db_;
};

// A mail of the cycle and the values it carries.
struct TCycleMail {
  std::string job;
  std::string subject, from, body;
  std::vector<TSampleValue> values;
};
// n mails of the jobs 1001 to 1010 in turn, 3 to 24 pages each, values
// of four channels every ten minutes, each job's times going on from mail
// to mail; every twentieth mail is the job's mail before it again (all its
// values duplicates).
const std::vector<TCycleMail>& CycleMails(int64_t n);

// The cycle's objects around the importer and the exporter: settings, log
// and the default factory's data module, attached (as the cycle leaves it
// before its first mail).
struct TCycleParts {
  explicit TCycleParts(const std::string& iniFile);
  ~TCycleParts();
  TCycleParts(const TCycleParts&) = delete;
  TCycleParts& operator=(const TCycleParts&) = delete;

  void Connect();
  std::string LastLine() const;

  TMemoryLogList log;
  TSettings settings;
  std::unique_ptr<TCycleFactory> factory;
  std::unique_ptr<TCycleDataModule> module;
};

// The database of the cycle's import (with the open-values index), on the
// server or local; made once for the run.
TConverterSetup& ImportCycleSetup(bool local);
// How many mails the cycle's import takes in this run: 1,000, or
// LUMBRO_BENCH_CYCLE_MAILS (a smoke run: 10).
int64_t CycleMailCount();
// The values of the mails, duplicates included.
int64_t CycleValueCount(const std::vector<TCycleMail>& mails);
// After an import of the mails: every distinct value stored; then the
// table emptied and its old rows collected.
void CheckAndEmptyImport(TConverterSetup& setup, const std::vector<TCycleMail>& mails);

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
