// The raw client API contender: the same calls a careful user makes by
// hand. Prepare once, bind our own buffers, execute, fetch into them.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/decoder/klMemoryPage.h"
#include "bench/benchSupport.h"
#include "bench/dbBench.h"
#include "db/client/IB_ErrorCodes.h"

namespace lumbro::bench {
namespace {

// Owns an attachment and a transaction handle, sharing one status vector that every call through
// this class or its statements writes into; each call is followed by CheckStatus on that vector.
class TRawConnection {
 public:
  explicit TRawConnection(bool local = false) : TRawConnection(TBenchDatabase::Get(local)) {}
  explicit TRawConnection(TBenchDatabase& db) {
    const std::string target = db.Target();
    const std::string dpb = db.Dpb();
    // The database parameter buffer's length is passed as a short, as the call takes it.
    isc_attach_database(status_, 0, target.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data());
    CheckStatus(status_);
  }
  ~TRawConnection() {
    // A separate status vector keeps cleanup errors out of status_. A successful commit sets tr_
    // back to 0, so a nonzero tr_ here is a transaction still open, for instance after a throw,
    // and it is rolled back.
    ISC_STATUS_ARRAY ignored{};
    if (tr_ != 0) isc_rollback_transaction(ignored, &tr_);
    if (db_ != 0) isc_detach_database(ignored, &db_);
  }
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  void Start() {
    // The transaction covers one database and has no parameter buffer, so the server's default
    // transaction parameters apply.
    isc_start_transaction(status_, &tr_, 1, &db_, 0, nullptr);
    CheckStatus(status_);
  }
  void Commit() {
    isc_commit_transaction(status_, &tr_);
    CheckStatus(status_);
  }
  isc_db_handle* Db() { return &db_; }
  isc_tr_handle* Tr() { return &tr_; }
  ISC_STATUS* Status() { return status_; }

 private:
  ISC_STATUS_ARRAY status_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

// An XSQLDA of n variables.
std::unique_ptr<XSQLDA, void (*)(XSQLDA*)> NewSqlda(int n) {
  // XSQLDA_LENGTH(n) covers the header plus n XSQLVARs. Zeroing leaves every sqldata and sqlind
  // null until Bind fills them, and version and sqln must be set before a prepare or describe
  // writes into the descriptor. The deleter pairs with operator new.
  auto* da = static_cast<XSQLDA*>(::operator new(XSQLDA_LENGTH(n)));
  std::memset(da, 0, XSQLDA_LENGTH(n));
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<ISC_SHORT>(n);
  return {da, [](XSQLDA* p) { ::operator delete(p); }};
}

// A statement with buffers for its parameters and columns.
class TRawStatement {
 public:
  // The order matters: prepare describes the columns into out_, describe_bind describes the
  // parameters into in_, and only then are sqld and each sqllen known for Bind. Both descriptors
  // have room for 8 variables.
  TRawStatement(TRawConnection& con, const std::string& sql) : con_(con), in_(NewSqlda(8)), out_(NewSqlda(8)) {
    ISC_STATUS* st = con.Status();
    isc_dsql_allocate_statement(st, con.Db(), &handle_);
    CheckStatus(st);
    // The prepare takes the transaction handle, so a caller must start a transaction before
    // constructing a statement.
    isc_dsql_prepare(st, con.Tr(), &handle_, 0, sql.c_str(), SQL_DIALECT_V6, out_.get());
    CheckStatus(st);
    isc_dsql_describe_bind(st, &handle_, SQL_DIALECT_V6, in_.get());
    CheckStatus(st);
    Bind(*in_, inBuffer_);
    Bind(*out_, outBuffer_);
  }
  ~TRawStatement() {
    ISC_STATUS_ARRAY ignored{};
    // DSQL_drop frees the statement handle, and errors here are ignored.
    isc_dsql_free_statement(ignored, &handle_, DSQL_drop);
  }
  TRawStatement(const TRawStatement&) = delete;
  TRawStatement& operator=(const TRawStatement&) = delete;

  XSQLVAR& In(int i) { return in_->sqlvar[i]; }
  XSQLVAR& Out(int i) { return out_->sqlvar[i]; }

  void Execute() {
    // No input descriptor is passed when the statement has no parameters.
    isc_dsql_execute(con_.Status(), con_.Tr(), &handle_, SQL_DIALECT_V6, in_->sqld > 0 ? in_.get() : nullptr);
    CheckStatus(con_.Status());
  }
  // The client error code of the execution, 0 when it succeeded.
  ISC_STATUS TryExecute() {
    ISC_STATUS* st = con_.Status();
    // Unlike Execute, this does not check the status: element 1 of the status vector holds the
    // error code, which the caller judges.
    if (isc_dsql_execute(st, con_.Tr(), &handle_, SQL_DIALECT_V6, in_->sqld > 0 ? in_.get() : nullptr) == 0) return 0;
    return st[1];
  }
  // False at the end of the rows.
  bool Fetch() {
    const ISC_STATUS r = isc_dsql_fetch(con_.Status(), &handle_, SQL_DIALECT_V6, out_.get());
    // The end of the rows is recognised before CheckStatus, so reaching it does not count as an
    // error.
    if (IsFetchEnd(r)) return false;
    CheckStatus(con_.Status());
    return true;
  }
  void CloseCursor() {
    // DSQL_close only closes the cursor; the statement stays prepared for the next Execute.
    isc_dsql_free_statement(con_.Status(), &handle_, DSQL_close);
    CheckStatus(con_.Status());
  }

 private:
  // One buffer for all variables, each at an aligned offset, with its
  // null flag behind it.
  static void Bind(XSQLDA& da, std::vector<int64_t>& buffer) {
    // Each variable gets its data, plus 2 bytes of length for VARYING (& ~1 strips the nullable
    // bit), rounded up to 8 bytes, followed by 8 bytes for the null flag. For example, a VARYING
    // of sqllen 10 takes 12, rounded to 16, plus 8, so it covers offsets 0..23 with its flag at
    // 16. A following INTEGER then starts at 24 with its flag at 32, making the size 40.
    size_t size = 0;
    std::vector<size_t> offsets;
    for (int i = 0; i < da.sqld; ++i) {
      offsets.push_back(size);
      size_t len = static_cast<size_t>(da.sqlvar[i].sqllen);
      if ((da.sqlvar[i].sqltype & ~1) == SQL_VARYING) len += 2;
      size += (len + 7) / 8 * 8 + 8;
    }
    // The int64_t elements keep every offset 8-aligned, and the zero fill leaves each null flag at
    // 0, meaning not null. The vector must not be resized afterwards, since sqldata and sqlind
    // point into it.
    buffer.assign(size / 8 + 1, 0);
    auto* base = reinterpret_cast<char*>(buffer.data());
    for (int i = 0; i < da.sqld; ++i) {
      XSQLVAR& v = da.sqlvar[i];
      v.sqldata = base + offsets[i];
      size_t len = static_cast<size_t>(v.sqllen);
      if ((v.sqltype & ~1) == SQL_VARYING) len += 2;
      v.sqlind = reinterpret_cast<ISC_SHORT*>(base + offsets[i] + (len + 7) / 8 * 8);
    }
  }

  TRawConnection& con_;
  isc_stmt_handle handle_ = 0;
  std::unique_ptr<XSQLDA, void (*)(XSQLDA*)> in_, out_;
  std::vector<int64_t> inBuffer_, outBuffer_;
};

template <typename T>
T& As(XSQLVAR& v) {
  // T must match the variable's sqltype and length.
  return *reinterpret_cast<T*>(v.sqldata);
}

void SetVarying(XSQLVAR& v, const std::string& s) {
  // A VARYING holds a 2-byte length followed by the bytes, the layout Bind made room for.
  As<ISC_SHORT>(v) = static_cast<ISC_SHORT>(s.size());
  std::memcpy(v.sqldata + 2, s.data(), s.size());
}

void InsertRows(TRawStatement& s, const std::string& job, const TInsertInputs& in) {
  // The job is written once; only channel, time and value change from row to row.
  SetVarying(s.In(0), job);
  for (size_t i = 0; i < in.channel.size(); ++i) {
    As<ISC_LONG>(s.In(1)) = in.channel[i];
    As<ISC_TIMESTAMP>(s.In(2)) = ToTimestamp(in.time[i]);
    As<double>(s.In(3)) = in.value[i];
    s.Execute();
  }
}

void BM_Insert_Raw(benchmark::State& state) {
  Guarded(state, [&] {
    TRawConnection con;
    const TInsertInputs in(state.range(0));
    con.Start();
    // The statement is prepared in a transaction of its own, committed before the timing loop;
    // each iteration then inserts n rows in one transaction.
    TRawStatement s(con, InsertSQL(false));
    con.Commit();
    for (auto _ : state) {
      con.Start();
      InsertRows(s, NextJob(), in);
      con.Commit();
      state.PauseTiming();
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

template <bool Local>
void BM_Fetch_Raw(benchmark::State& state) {
  Guarded(state, [&] {
    TRawConnection con(Local);
    con.Start();
    // The statement is prepared once, in the transaction that spans all passes and is committed
    // after the last.
    TRawStatement s(con, FetchSQL());
    int64_t rows = 0;
    std::string job;
    for (auto _ : state) {
      const TCountedScope counted;
      s.Execute();
      while (s.Fetch()) {
        const int32_t id = As<ISC_LONG>(s.Out(0));
        const auto& vjob = s.Out(1);
        // The text starts after the 2-byte length at the front of the VARYING buffer.
        job.assign(vjob.sqldata + 2, static_cast<size_t>(As<ISC_SHORT>(s.Out(1))));
        const int32_t channel = As<ISC_LONG>(s.Out(2));
        const double time = FromTimestamp(As<ISC_TIMESTAMP>(s.Out(3)));
        const double value = As<double>(s.Out(4));
        const int32_t flag = As<ISC_SHORT>(s.Out(5));
        benchmark::DoNotOptimize(id + channel + flag);
        benchmark::DoNotOptimize(time + value);
        benchmark::DoNotOptimize(job.data());
        ++rows;
      }
      // Closing the cursor lets the next Execute open it again over the same prepared statement.
      s.CloseCursor();
    }
    con.Commit();
    state.SetItemsProcessed(rows);
  });
}

// The converter's road by hand: each value prepared anew.
void BM_Import_Raw(benchmark::State& state) {
  Guarded(state, [&] {
    TRawConnection con;
    const TInsertInputs in(state.range(0));
    for (auto _ : state) {
      const std::string job = NextJob();
      con.Start();
      for (size_t i = 0; i < in.channel.size(); ++i) {
        // A statement is made per value: it is allocated, prepared, described, bound and executed,
        // then dropped at the end of the loop body, all inside the running transaction the prepare
        // needs.
        TRawStatement s(con, InsertSQL(false));
        SetVarying(s.In(0), job);
        As<ISC_LONG>(s.In(1)) = in.channel[i];
        As<ISC_TIMESTAMP>(s.In(2)) = ToTimestamp(in.time[i]);
        As<double>(s.In(3)) = in.value[i];
        s.Execute();
      }
      con.Commit();
      state.PauseTiming();
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

// The cycle's import by hand: the mails' values (decoded beforehand) with
// one prepared insert, a transaction per mail, duplicates told by the
// unique index's error, a mail with another error rolled back.
template <bool Local>
void BM_ImportCycle_Raw(benchmark::State& state) {
  Guarded(state, [&] {
    TConverterSetup& setup = ImportCycleSetup(Local);
    const std::vector<TCycleMail>& mails = CycleMails(state.range(0));
    struct TValue {
      int32_t channel;
      ISC_TIMESTAMP time;
      double value;
    };
    std::vector<std::vector<TValue>> values;
    // Timestamps are converted before the timing, so the loop only copies them into the bound
    // buffers.
    for (const TCycleMail& m : mails) {
      auto& v = values.emplace_back();
      for (const TSampleValue& s : m.values) {
        v.push_back({s.fChannel, ToTimestamp(TMemoryData::GsmTimeToDateTime(s.fGsmTime)), s.fValue});
      }
    }
    TRawConnection con(setup.Db());
    for (auto _ : state) {
      {
        const TCountedScope counted;
        con.Start();
        // The prepare is counted and runs in a transaction of its own; each mail then gets its own
        // transaction.
        TRawStatement s(con, "INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES (?, ?, ?, ?)");
        con.Commit();
        for (size_t m = 0; m < mails.size(); ++m) {
          con.Start();
          SetVarying(s.In(0), mails[m].job);
          bool failed = false;
          for (const TValue& v : values[m]) {
            As<ISC_LONG>(s.In(1)) = v.channel;
            As<ISC_TIMESTAMP>(s.In(2)) = v.time;
            As<double>(s.In(3)) = v.value;
            const ISC_STATUS code = s.TryExecute();
            // isc_no_dup from the unique index means the value is already stored, so it is passed
            // over. Any other code fails the mail once all its values have been tried. The throw
            // leaves the mail's transaction open, and the connection's destructor rolls it back
            // during unwinding.
            if (code != 0 && code != isc_no_dup) failed = true;
          }
          if (failed) throw std::runtime_error("A mail was not stored");
          con.Commit();
        }
      }
      state.PauseTiming();
      // Checking the stored values and emptying the table are kept out of the timing.
      CheckAndEmptyImport(setup, mails);
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CycleValueCount(mails));
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterRaw) {
  Register("Insert/raw", BM_Insert_Raw, {Smoke() ? 100 : 20000});
  Register("Fetch/raw", BM_Fetch_Raw<false>, {FetchRows()});
  Register("FetchLocal/raw", BM_Fetch_Raw<true>, {FetchRows()});
  Register("Import/raw", BM_Import_Raw, {Smoke() ? 100 : 1500});
  // The import cycle runs with CycleMailCount() mails, on the server and on the embedded engine.
  Register("ImportCycle/raw", BM_ImportCycle_Raw<false>, {CycleMailCount()});
  Register("ImportCycleLocal/raw", BM_ImportCycle_Raw<true>, {CycleMailCount()});
}

}  // namespace lumbro::bench
