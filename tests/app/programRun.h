// The real program started in a folder of its own and stopped by a signal,
// on the embedded engine or on the server: what the stop tests share.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/decoder/klMemoryPage.h"
#include "rtl/rtlDateTime.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro::test {

namespace fs = std::filesystem;

// A stop must end the program within this many seconds, whatever it does.
constexpr int StopBound = 5;

// Waits until the program has taken SIGINT, SIGTERM and SIGHUP over from
// their default action, which ends a process that has not reached main yet
// (a SIGHUP ignored from the start stays so).
inline void WaitUntilItTakesStops(ChildProcess& program) {
  WaitUntil([&] {
    std::istringstream status(ReadFile("/proc/" + std::to_string(program.pid()) + "/status"));
    unsigned long long blocked = 0, ignored = 0;
    bool read = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) {
        blocked = std::stoull(line.substr(7), nullptr, 16);
        read = true;
      }
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    if (!read) return program.Ended();
    const unsigned long long stops = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    const unsigned long long hangUp = 1ULL << (SIGHUP - 1);
    return (blocked & stops) == stops && ((blocked | ignored) & hangUp) != 0;
  });
}

// What the shell command writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The command (no single quotes in it) run by bash in the environment that
// the README gives isql-fb and scripts/run.sh gives Lumbro: what
// `scripts/services.sh env` prints.
inline std::string WithRunScriptEnv(const std::string& command) {
  return "bash -c 'eval \"$(bash \"" LUMBRO_SOURCE_DIR "/scripts/services.sh\" env)\" && " + command + "'";
}

// An embedded engine's set-up: its root (FIREBIRD; empty: the one of the
// test's environment) and its lock folder (FIREBIRD_LOCK).
struct EngineSetup {
  std::string root;
  std::string lock;
};

// The set-up of scripts/run.sh; an empty root when the services' folder
// has none.
inline EngineSetup RunScriptEngine() {
  std::istringstream lines(CommandOutput(WithRunScriptEnv("printf \"%s\\n%s\\n\" \"$FIREBIRD\" \"$FIREBIRD_LOCK\"")));
  EngineSetup setup;
  std::getline(lines, setup.root);
  std::getline(lines, setup.lock);
  return setup;
}

// The program started in its own folder (its INI file, logs, TOA5 files),
// with its own instance lock and, for the embedded engine, a lock folder of
// its own: a stuck engine must not hold the machine-wide one. Given an
// engine set-up, the program and isql use that one instead.
class ProgramDir {
 public:
  explicit ProgramDir(const EngineSetup* engine = nullptr) {
    fs::copy_file(LUMBRO_EXE, exe_);
    fs::create_directories(root() / "toa5");
    if (engine) {
      engineRoot_ = engine->root;
      lock_ = engine->lock;
    } else {
      fs::create_directories(lock_);
    }
  }
  const fs::path& root() const { return dir_.path(); }
  const fs::path& lockDir() const { return lock_; }
  // The engine's environment as shell assignments, for a command.
  std::string EngineEnv() const {
    return "FIREBIRD_LOCK='" + lock_.string() + "' " + (engineRoot_.empty() ? "" : "FIREBIRD='" + engineRoot_ + "' ");
  }
  void WriteIni(const std::string& text) const { std::ofstream(root() / "lumbro.ini", std::ios::binary) << text; }

  // Starts the program; fileSizeLimit > 0 caps every file it writes;
  // ignoreHangUp starts it as nohup does.
  std::unique_ptr<ChildProcess> Start(rlim_t fileSizeLimit = 0, bool ignoreHangUp = false) const {
    const std::string exe = exe_.string();
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "TZ=UTC0", "XDG_RUNTIME_DIR=" + root().string(),
                                 "FIREBIRD_LOCK=" + lock_.string()};
    if (!engineRoot_.empty()) env.push_back("FIREBIRD=" + engineRoot_);
    return std::make_unique<ChildProcess>(
        exe, std::vector<std::string>{exe}, env,
        ChildProcess::Options{(root() / "stderr.txt").string(), static_cast<unsigned long>(fileSizeLimit),
                              ignoreHangUp});
  }

  // The memo copy ends with a cycle's "DONE!".
  bool CycleDone() const {
    const std::string memo = ReadFile(root() / "lumbro.log");
    return memo.size() >= 7 && memo.compare(memo.size() - 7, 7, "DONE!\r\n") == 0;
  }

 private:
  TempDir dir_;
  fs::path exe_ = dir_.path() / "lumbro";
  fs::path lock_ = dir_.path() / "fblock";
  std::string engineRoot_;
};

inline const std::string MeasuresDDL = MeasuresTableDDL() + ";\n" + MeasuresIndexDDL + ";\n";

// A stored value: "job|channel|yyyy-mm-dd hh:nn:ss".
using Key = std::string;

// A stored value's key of a sample of the mails below.
inline Key KeyOf(const std::string& job, int channel, uint32_t gsmTime) {
  return job + "|" + std::to_string(channel) + "|" +
         FormatDateTime("yyyy-mm-dd hh:nn:ss", TMemoryData::GsmTimeToDateTime(gsmTime));
}

inline constexpr uint32_t Start2024 = 757382400;  // 2024-01-01 00:00:00 UTC

// A mail in the shared mailbox: its Message-ID's local part and the keys
// of its values.
struct SeededMail {
  std::string id;
  std::vector<Key> keys;
};

// The mail of a run for a job: 12 values on two channels, at times no
// other run uses (the first at run hours after Start2024).
inline SeededMail SeedRunMail(int run, const std::string& job) {
  std::vector<TSampleValue> values;
  SeededMail mail{"run-" + std::to_string(run) + "-" + job, {}};
  const uint32_t first = Start2024 + static_cast<uint32_t>(run) * 3600;
  for (uint32_t i = 0; i < 12; ++i) {
    values.push_back({static_cast<int>(i % 2), first + (i / 2) * 60, static_cast<float>(run) + i / 4.0f});
    mail.keys.push_back(KeyOf(job, static_cast<int>(i % 2), first + (i / 2) * 60));
  }
  SeedMail(Pop3(), "From: GSM-2 unit <gsm2-unit@localhost>\r\nTo: lumbro@localhost\r\nSubject: GSM data job " + job +
                       "\r\nMessage-ID: <" + mail.id + "@lumbro.test>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                       T_GSM2Encoder::DataBody(first, values, TSampleUnitInfo{}));
  return mail;
}

// The ids of the mails still in the maildir.
inline std::set<std::string> MailsOnServer() {
  std::set<std::string> ids;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Pop3().maildir / sub, ec)) {
      const std::string text = ReadFile(e.path());
      const size_t at = text.find("Message-ID: <");
      if (at != std::string::npos) ids.insert(text.substr(at + 13, text.find('@', at) - at - 13));
    }
  }
  return ids;
}


// The database through isql, on the server (the shared one, or the one
// given) or opened by the embedded engine under the program's lock folder.
class Database {
 public:
  // On the test services' server, or on server when one is given.
  Database(const ProgramDir& dir, bool embedded, const FirebirdService* server = nullptr)
      : dir_(dir), embedded_(embedded) {
    const auto& fb = server ? *server : Firebird();
    if (embedded_) {
      folder_ = dir.root() / "db";
      fs::create_directories(folder_);
      server_ = "";
      password_ = "unused";
    } else {
      folder_ = fs::path(fb.dir) / ("stoploop-" + std::to_string(::getpid()));
      fs::create_directories(folder_);
      struct stat owner {};
      if (::stat(fb.dir.c_str(), &owner) == 0) (void)::chown(folder_.c_str(), owner.st_uid, owner.st_gid);
      server_ = fb.host;
      password_ = fb.password;
    }
    file_ = (folder_ / "Lumbro.fdb").string();
    createOutput_ =
        Run("CREATE DATABASE '" + Connection() + "' DEFAULT CHARACTER SET ISO8859_1;\n" + MeasuresDDL + "COMMIT;\n", false);
  }
  ~Database() {
    if (!embedded_) {
      Run("DROP DATABASE;\n", true);
      std::error_code ec;
      fs::remove_all(folder_, ec);
    }
  }
  bool Created() const { return fs::exists(folder_ / "Lumbro.fdb"); }
  const std::string& CreateOutput() const { return createOutput_; }
  const std::string& Server() const { return server_; }
  const fs::path& Folder() const { return folder_; }
  const std::string& Password() const { return password_; }

  // Runs the script in isql, attached to the database; its output.
  std::string Run(const std::string& script) const { return Run(script, true); }

  // Every row: its key and whether it is marked exported.
  std::map<Key, bool> Rows() const {
    std::map<Key, bool> rows;
    const std::string out =
        Run("SET HEADING OFF;\nSELECT m_job || '|' || m_channel_nr || '|' || CAST(m_time AS VARCHAR(24)) || '|' || "
            "exp2toa5 FROM measures;\n",
            true);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t last = line.find_last_not_of(" \t\r");
      if (last == std::string::npos) continue;
      line.erase(last + 1);
      const size_t bar = line.rfind('|');
      const size_t timeStart = line.rfind('|', bar - 1) + 1;
      rows[line.substr(0, timeStart) + line.substr(timeStart, 19)] = line.substr(bar + 1) == "1";
    }
    return rows;
  }

 private:
  std::string Connection() const { return embedded_ ? file_ : server_ + ":" + file_; }

  // Runs the script in isql; its output. An isql that hangs (an engine
  // left waiting by a killed program) is ended after five minutes, and the
  // test then fails on the output it lacks instead of waiting for ever.
  std::string Run(const std::string& script, bool attach) const {
    const fs::path file = dir_.root() / "script.sql";
    std::ofstream(file) << script;
    const std::string command = dir_.EngineEnv() + "ISC_USER=SYSDBA ISC_PASSWORD='" +
                                password_ + "' timeout -k 10 300 isql-fb -q -i '" + file.string() + "'" +
                                (attach ? " '" + Connection() + "'" : "") + " 2>&1";
    return CommandOutput(command);
  }

  const ProgramDir& dir_;
  bool embedded_;
  fs::path folder_;
  std::string server_, password_, file_, createOutput_;
};

// The program's settings for the database and the test mailbox: the given
// jobs, active, of type GSM2 with two channels, their TOA5 files in toa5/.
inline std::string ProgramIni(const ProgramDir& dir, const Database& db, const std::vector<std::string>& jobs) {
  std::ostringstream ini;
  ini << "[DB]\nServer=" << db.Server() << "\nPath=" << db.Folder().string() << "\nPassword=" << db.Password()
      << "\n[Mail]\nPOP3 Server=" << Pop3().host << "\nUsername=" << Pop3().user << "\nPassword=" << Pop3().password
      << "\nDeleteImportedEMail=Yes\n[Jobs]\n";
  for (const std::string& job : jobs) ini << job << "=\n";
  for (const std::string& job : jobs) {
    ini << "[" << job << "]\nActive=Yes\nType=GSM2\nToa5FileName=" << (dir.root() / "toa5" / job).string() << ".dat\n";
  }
  ini << "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
  return ini.str();
}

// The values a TOA5 file holds, with how often each is there.
inline std::map<Key, int> ValuesInFile(const fs::path& file, const std::string& job) {
  std::map<Key, int> values;
  std::istringstream lines(ReadFile(file));
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (++number <= 4 || line.size() < 22) continue;
    const std::string time = line.substr(1, 19);
    std::istringstream cells(line.substr(22));
    std::string cell;
    std::getline(cells, cell, ',');  // the record number
    for (int channel = 0; std::getline(cells, cell, ','); ++channel) {
      if (cell.rfind("\"NAN\"", 0) != 0) ++values[job + "|" + std::to_string(channel) + "|" + time];
    }
  }
  return values;
}

// Every data line of a TOA5 file of two channels is whole: its time, its
// number and two cells (a cut line has fewer). Lines that do not start
// with a quote (a user's) are not data lines. The text ends with a line end.
inline bool WholeDataLines(const std::string& text) {
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    if (++number <= 4 || line.empty() || line[0] != '"') continue;
    if (std::count(line.begin(), line.end(), ',') != 3) return false;
  }
  return text.empty() || text.back() == '\n';
}

}  // namespace lumbro::test
