// The whole cycle of the real program as a user runs it: the lumbro
// executable, offscreen, its first cycle fetching the generated mails from
// the checkout's Dovecot, storing them on the server or the embedded
// engine, deleting them and exporting the values to TOA5 files, its memo
// shown and copied, its daily log written. ImportCycle/raw (dbRaw_bench)
// stores the same values through the raw client API, one transaction per
// mail, for comparison.
//
// The time is the wall time from the program's start until its memo copy
// ends with the cycle's "DONE!": the program's start and its first tick
// (1 s after the window is made) are in it, and Program/<who>/0 (an empty
// mailbox) measures them alone. child_cpu_ms is the program's own CPU time
// (user and system) from start to end, its shutdown included. With
// LUMBRO_BENCH_CALLGRIND_OUT set, the program runs under callgrind, which
// counts the instructions of its cycle (TfrmMain::GetNewLogData) into that
// file (scripts/bench.sh does so when it counts).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"

extern char** environ;

namespace lumbro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    throw std::runtime_error(std::string(name) + " is not set (eval \"$(bash scripts/services.sh start)\")");
  }
  return v;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The checkout's mailbox: its maildir, emptied and filled with the mails.
// The mailbox tests share the account; a file lock takes turns with them.
class TMailbox {
 public:
  TMailbox() : maildir_(Env("LUMBRO_TEST_MAILDIR")) {
    const fs::path lock = fs::temp_directory_path() / "lumbro-mailbox-tests.lock";
    lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) {
      while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TMailbox() {
    Clear();
    if (lock_ >= 0) ::close(lock_);
  }
  TMailbox(const TMailbox&) = delete;
  TMailbox& operator=(const TMailbox&) = delete;

  void Clear() {
    std::error_code ec;
    for (const char* sub : {"new", "cur", "tmp"}) {
      for (const auto& e : fs::directory_iterator(maildir_ / sub, ec)) fs::remove(e.path(), ec);
    }
    // Dovecot's index and uid list would otherwise remember removed mails.
    for (const auto& e : fs::directory_iterator(maildir_, ec)) {
      if (e.path().filename().string().rfind("dovecot", 0) == 0) fs::remove_all(e.path(), ec);
    }
  }

  // The mails in this order (maildir names sort by time, then by number).
  void Fill(const std::vector<TCycleMail>& mails) {
    Clear();
    struct stat owner {};
    ::stat(maildir_.c_str(), &owner);
    const long long start = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    for (size_t i = 0; i < mails.size(); ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%lld.M%zuP%d.lumbrobench", start + static_cast<long long>(i), i,
                    static_cast<int>(::getpid()));
      const fs::path tmp = maildir_ / "tmp" / name;
      // Maildir files hold LF line ends; the server sends CR LF.
      std::string text = "From: " + mails[i].from + "\nTo: lumbro@localhost\nSubject: " + mails[i].subject +
                         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
      for (size_t k = 0; k < mails[i].body.size(); ++k) {
        if (mails[i].body[k] == '\r' && k + 1 < mails[i].body.size() && mails[i].body[k + 1] == '\n') continue;
        text += mails[i].body[k];
      }
      std::ofstream(tmp, std::ios::binary) << text;
      ::chmod(tmp.c_str(), 0666);
      if (::chown(tmp.c_str(), owner.st_uid, owner.st_gid) != 0) {
        // Not root: the file stays ours, which is fine when we own the maildir.
      }
      fs::rename(tmp, maildir_ / "new" / name);
    }
  }

  size_t Count() const {
    size_t n = 0;
    std::error_code ec;
    for (const char* sub : {"new", "cur"}) {
      for (const auto& e : fs::directory_iterator(maildir_ / sub, ec)) n += e.is_regular_file() ? 1 : 0;
    }
    return n;
  }

 private:
  fs::path maildir_;
  int lock_ = -1;
};

// The program's folder: a copy of the executable, its settings (the
// converter's database and jobs, the mailbox's account, imported mails
// deleted), its logs and memo copy.
class TProgramFolder {
 public:
  explicit TProgramFolder(const std::string& iniFile) {
    std::string tmpl = (fs::temp_directory_path() / "lumbro-bench-program-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("Cannot make a temporary folder");
    root_ = tmpl;
    fs::copy_file(LUMBRO_EXE, root_ / "lumbro");
    std::ofstream(root_ / "lumbro.ini", std::ios::binary)
        << ReadFile(iniFile) << "[Mail]\nPOP3 Server=" << Env("LUMBRO_TEST_POP3_HOST")
        << "\nUsername=" << Env("LUMBRO_TEST_POP3_USER") << "\nPassword=" << Env("LUMBRO_TEST_POP3_PASSWORD")
        << "\nDeleteImportedEMail=Yes\n";
    AgeSettingsFile((root_ / "lumbro.ini").string());
  }
  ~TProgramFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TProgramFolder(const TProgramFolder&) = delete;
  TProgramFolder& operator=(const TProgramFolder&) = delete;

  const fs::path& Root() const { return root_; }
  void Reset() const {
    std::error_code ec;
    fs::remove(root_ / "lumbro.log", ec);
    fs::remove_all(root_ / "log", ec);
  }
  // The memo copy ends with the cycle's "DONE!".
  bool CycleDone() const {
    const std::string memo = ReadFile(root_ / "lumbro.log");
    return memo.size() >= 7 && memo.compare(memo.size() - 7, 7, "DONE!\r\n") == 0;
  }

 private:
  fs::path root_;
};

// One run of the program: started, its first cycle waited for, stopped.
struct TProgramRun {
  double wallSeconds = 0;  // start to "DONE!"
  double cpuSeconds = 0;   // the whole process
};

TProgramRun RunProgram(const TProgramFolder& folder) {
  std::vector<std::string> args;
  const std::string exe = (folder.Root() / "lumbro").string();
  if (const char* out = std::getenv("LUMBRO_BENCH_CALLGRIND_OUT"); out && *out) {
    args = {"valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=*TfrmMain::GetNewLogData*",
            std::string("--callgrind-out-file=") + out};
  }
  args.push_back(exe);
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder.Root().string()};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("Cannot start the program");
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  TProgramRun run;
  int status = 0;
  rusage usage{};
  bool ended = false;
  // A cycle of many mails under callgrind takes long.
  const Clock::time_point limit = start + std::chrono::hours(2);
  while (!folder.CycleDone()) {
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
      ended = true;
      break;
    }
    if (Clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ended) {
    ::kill(pid, SIGTERM);
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!folder.CycleDone()) throw std::runtime_error("The program ended without its cycle's DONE!");
  return run;
}

template <bool Local>
void BM_Program(benchmark::State& state) {
  Guarded(state, [&] {
    TConverterSetup& setup = ImportCycleSetup(Local);
    const std::vector<TCycleMail>& mails = CycleMails(state.range(0));
    TMailbox mailbox;
    TProgramFolder folder(setup.IniFile());
    double cpu = 0;
    for (auto _ : state) {
      mailbox.Fill(mails);
      folder.Reset();
      // The program's embedded engine needs the database to itself.
      setup.Db().Detach();
      const TProgramRun run = RunProgram(folder);
      state.SetIterationTime(run.wallSeconds);
      cpu += run.cpuSeconds;
      if (mailbox.Count() != 0) throw std::runtime_error("The program left mails in the mailbox");
      if (!mails.empty()) CheckAndEmptyImport(setup, mails);
      std::error_code ec;
      for (int job = 1001; job <= 1010; ++job) fs::remove(setup.Toa5File(std::to_string(job)), ec);
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * CycleValueCount(mails));
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterProgram) {
  // Each size on its own (the first is the smoke run's), the empty mailbox
  // last: the program's start and first tick alone.
  for (const int64_t mails : {CycleMailCount(), int64_t{0}}) {
    Register("Program/lumbro", BM_Program<false>, {mails}, benchmark::kMillisecond, true);
    Register("ProgramLocal/lumbro", BM_Program<true>, {mails}, benchmark::kMillisecond, true);
  }
}

}  // namespace lumbro::bench
