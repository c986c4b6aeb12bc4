// Qt's SQL module with the QIBASE driver as the contender: a prepared
// QSqlQuery with bound values for the inserts, a forward-only query for
// the fetch.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"

namespace lumbro::bench {
namespace {

void Check(bool ok, const QSqlError& e) {
  // A failed call becomes an exception carrying the driver's error text, taken right after the
  // call it belongs to.
  if (!ok) throw std::runtime_error(e.text().toStdString());
}

// An open connection, removed again afterwards.
class TQtConnection {
 public:
  // Registers a QIBASE connection under the fixed name kName, fills in the run's database address,
  // port, path and credentials, and opens it; a failed open throws.
  explicit TQtConnection(bool local = false) {
    // The driver is a plugin: an application object lets Qt find it.
    NeedQtApplication();
    auto& db = TBenchDatabase::Get(local);
    QSqlDatabase d = QSqlDatabase::addDatabase("QIBASE", kName);
    d.setHostName(QString::fromStdString(db.Address()));
    d.setPort(db.Port());
    d.setDatabaseName(QString::fromStdString(db.Path()));
    d.setUserName(QString::fromStdString(db.User()));
    d.setPassword(QString::fromStdString(db.Password()));
    Check(d.open(), d.lastError());
  }
  ~TQtConnection() {
    { QSqlDatabase::database(kName, false).close(); }
    QSqlDatabase::removeDatabase(kName);
  }
  TQtConnection(const TQtConnection&) = delete;
  TQtConnection& operator=(const TQtConnection&) = delete;
  // database() is called without opening, since the constructor has already opened the connection.
  QSqlDatabase Db() const { return QSqlDatabase::database(kName, false); }

 private:
  static constexpr const char* kName = "bench";
};

QDateTime ToQDateTime(double t) {
  // t counts days from 1899-12-30, and its fraction is the time of day. For example, t = 2.75
  // gives 1900-01-01, and 0.75 × 86400000 = 64800000 ms, which is 18:00. Because floor is used, a
  // negative t such as -0.25 lands on 1899-12-29 at 18:00.
  const double days = std::floor(t);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  const QTime time = QTime(0, 0).addMSecs(static_cast<int>(std::lround((t - days) * 86400000.0)));
  return QDateTime(date, time);
}

void BM_Insert_Qt(benchmark::State& state) {
  Guarded(state, [&] {
    TQtConnection con;
    QSqlDatabase db = con.Db();
    const TInsertInputs in(state.range(0));
    std::vector<QDateTime> times;
    // The conversion to QDateTime happens before the timing, so only binding and execution are
    // measured.
    for (double t : in.time) times.push_back(ToQDateTime(t));
    for (auto _ : state) {
      Check(db.transaction(), db.lastError());
      {
        // The query is made and prepared anew in every iteration, inside the timing, and is
        // destroyed before the commit. The job is bound once, and the other three values are bound
        // for each row.
        QSqlQuery q(db);
        Check(q.prepare(QString::fromStdString(InsertSQL(false))), q.lastError());
        q.bindValue(0, QString::fromStdString(NextJob()));
        for (size_t i = 0; i < in.channel.size(); ++i) {
          q.bindValue(1, in.channel[i]);
          q.bindValue(2, times[i]);
          q.bindValue(3, in.value[i]);
          Check(q.exec(), q.lastError());
        }
      }
      Check(db.commit(), db.lastError());
      state.PauseTiming();
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

template <bool Local>
void BM_Fetch_Qt(benchmark::State& state) {
  Guarded(state, [&] {
    TQtConnection con(Local);
    QSqlDatabase db = con.Db();
    int64_t rows = 0;
    // One transaction spans all passes. The forward-only query lets the driver hand out rows
    // without keeping them for scrolling back.
    Check(db.transaction(), db.lastError());
    {
      QSqlQuery q(db);
      q.setForwardOnly(true);
      Check(q.prepare(QString::fromStdString(FetchSQL())), q.lastError());
      for (auto _ : state) {
        const TCountedScope counted;
        Check(q.exec(), q.lastError());
        while (q.next()) {
          const int id = q.value(0).toInt();
          const QString job = q.value(1).toString();
          const int channel = q.value(2).toInt();
          const QDateTime time = q.value(3).toDateTime();
          const double value = q.value(4).toDouble();
          const int flag = q.value(5).toInt();
          benchmark::DoNotOptimize(id + channel + flag);
          benchmark::DoNotOptimize(value);
          benchmark::DoNotOptimize(time.isValid());
          benchmark::DoNotOptimize(job.data());
          ++rows;
        }
        // finish releases the result set so the next exec of the same prepared query starts fresh.
        q.finish();
      }
    }
    Check(db.commit(), db.lastError());
    state.SetItemsProcessed(rows);
  });
}

}  // namespace

// Qt registers the insert and the two fetch variants but no import benchmark.
LUMBRO_BENCHMARKS(RegisterQt) {
  Register("Insert/qt", BM_Insert_Qt, {Smoke() ? 100 : 20000});
  Register("Fetch/qt", BM_Fetch_Qt<false>, {FetchRows()});
  Register("FetchLocal/qt", BM_Fetch_Qt<true>, {FetchRows()});
}

}  // namespace lumbro::bench
