// Small helpers the test folders share.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace lumbro::test {

// The converter's table as the tests create it (the defaults), and its
// unique index over job, channel and time (what makes a value a duplicate).
// jobLength: m_job is VARCHAR(jobLength); strict: m_id is the primary key
// and every column but m_value NOT NULL; valueCheck: a CHECK on m_value
// ("m_value < 50"), "" for none.
std::string MeasuresTableDDL(int jobLength = 32, bool strict = true, const std::string& valueCheck = "");
inline constexpr const char* MeasuresIndexDDL =
    "CREATE UNIQUE INDEX measures_job_channel_time ON measures (m_job, m_channel_nr, m_time)";

// The whole file as bytes ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// Runs f and returns the message it raised ("" when nothing was raised).
template <typename F>
std::string RaisedBy(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A full disk for one scope: no file of this process grows past limit bytes
// (RLIMIT_FSIZE; a write beyond it fails with EFBIG instead of raising
// SIGXFSZ).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

// A file that no write reaches, not even root's, for one scope: the
// immutable attribute (what `chattr +i` sets: an archiver's or an
// administrator's lock), or, where the file system has none, the file's
// folder mounted again read-only. Both go with it.
class ScopedUnwritableFile {
 public:
  explicit ScopedUnwritableFile(const std::filesystem::path& file);
  ~ScopedUnwritableFile() { Release(); }
  ScopedUnwritableFile(const ScopedUnwritableFile&) = delete;
  ScopedUnwritableFile& operator=(const ScopedUnwritableFile&) = delete;

  // "immutable", "read-only mount", or "" when neither way is there
  // (missing() tells why).
  const std::string& how() const { return how_; }
  const std::string& missing() const { return missing_; }
  // The file can be written again.
  void Release();

 private:
  std::filesystem::path file_;
  std::string how_, missing_;
};

}  // namespace lumbro::test
