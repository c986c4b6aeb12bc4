// Time-zone records filled from the system's rules.
#include "platform/plTimeZone.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace lumbro {

namespace {

using namespace std::chrono;

// Folder for zone names when TZDIR is unset or empty.
constexpr const char* kDefaultZoneDir = "/usr/share/zoneinfo";

// One transition of a POSIX rule.
struct TPosixDate {
  char kind = 'M';  // 'M' month.week.day, 'J' 1..365 without Feb 29, 'N' 0..365
  int month = 0, week = 0, weekday = 0, number = 0;
  long seconds = 7200;  // local time of the transition, default 02:00
};

// A cursor over rule text. On failure a method may leave the position mid-token, so callers give
// up on the whole text after any failed read.
class TRuleReader {
 public:
  explicit TRuleReader(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ >= s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  // The bracketed form takes any characters up to '>' (such as "<+03>"), the bare form only
  // letters. Either needs at least three characters, and a missing '>' fails.
  std::optional<std::string> Name() {
    std::string name;
    if (Take('<')) {
      while (pos_ < s_.size() && s_[pos_] != '>') name += s_[pos_++];
      if (!Take('>') || name.size() < 3) return std::nullopt;
      return name;
    }
    while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) name += s_[pos_++];
    if (name.size() < 3) return std::nullopt;
    return name;
  }

  // Stops as soon as the value passes max, so long digit runs cannot overflow: Number(12) on "13"
  // fails at the second digit.
  std::optional<long> Number(long max) {
    if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) return std::nullopt;
    long v = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
      v = v * 10 + (s_[pos_++] - '0');
      if (v > max) return std::nullopt;
    }
    return v;
  }

  // [+-]hh[:mm[:ss]] in seconds.
  std::optional<long> Time(long maxHours) {
    // The sign applies to the whole value: "-1:30" gives -5400 seconds.
    long sign = 1;
    if (Take('-')) sign = -1;
    else Take('+');
    const auto h = Number(maxHours);
    if (!h) return std::nullopt;
    // For example "5:30" gives 5 * 3600 + 30 * 60 = 19800.
    long v = *h * 3600;
    if (Take(':')) {
      const auto m = Number(59);
      if (!m) return std::nullopt;
      v += *m * 60;
      if (Take(':')) {
        const auto sec = Number(59);
        if (!sec) return std::nullopt;
        v += *sec;
      }
    }
    return sign * v;
  }

  std::optional<TPosixDate> Date() {
    TPosixDate d;
    if (Take('M')) {
      const auto m = Number(12);
      // The month must be 1..12 and the week 1..5, and the weekday 0..6 with 0 = Sunday.
      if (!m || *m < 1 || !Take('.')) return std::nullopt;
      const auto w = Number(5);
      if (!w || *w < 1 || !Take('.')) return std::nullopt;
      const auto wd = Number(6);
      if (!wd) return std::nullopt;
      d.month = static_cast<int>(*m);
      d.week = static_cast<int>(*w);
      d.weekday = static_cast<int>(*wd);
    } else if (Take('J')) {
      const auto n = Number(365);
      if (!n || *n < 1) return std::nullopt;
      d.kind = 'J';
      d.number = static_cast<int>(*n);
    } else {
      // A bare number is a zero-based day that counts Feb 29, so 0..365.
      const auto n = Number(365);
      if (!n) return std::nullopt;
      d.kind = 'N';
      d.number = static_cast<int>(*n);
    }
    if (Take('/')) {
      // Hours up to 167 with a sign are accepted, so the moment can fall days away from its
      // nominal day; ToRecord then gives an absolute date.
      const auto t = Time(167);
      if (!t) return std::nullopt;
      d.seconds = *t;
    }
    return d;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Each byte of up to 31 becomes one code unit, and the rest is zero-filled, so the name always
// ends in 0.
void CopyName(const std::string& name, char16_t (&out)[32]) {
  size_t i = 0;
  for (; i < name.size() && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
  for (; i < 32; ++i) out[i] = 0;
}

// The day of the transition in the given year.
sys_days DayOf(const TPosixDate& d, int y) {
  const year yr{y};
  // 'N' is zero-based from Jan 1. 'J' is one-based and skips Feb 29, so in a leap year days from
  // 60 move on by one: J60 in 2024 is Mar 1.
  if (d.kind == 'N') return sys_days{yr / January / 1} + days{d.number};
  if (d.kind == 'J') {
    const int extra = (yr.is_leap() && d.number >= 60) ? 1 : 0;
    return sys_days{yr / January / 1} + days{d.number - 1 + extra};
  }
  const month mo{static_cast<unsigned>(d.month)};
  const weekday wd{static_cast<unsigned>(d.weekday)};
  // Week 5 is the last such weekday of the month: M3.5.0 in 2024 is Sunday Mar 31.
  if (d.week == 5) return sys_days{yr / mo / wd[last]};
  return sys_days{yr / mo / wd[static_cast<unsigned>(d.week)]};
}

TSystemTime ToRecord(const TPosixDate& d, int y) {
  TSystemTime r;
  // Only Mm.w.d with a time inside the day fits a year-0 record. Here wDay holds the week number
  // and wYear stays 0.
  if (d.kind == 'M' && d.seconds >= 0 && d.seconds < 86400) {
    r.wMonth = static_cast<uint16_t>(d.month);
    r.wDay = static_cast<uint16_t>(d.week);
    r.wDayOfWeek = static_cast<uint16_t>(d.weekday);
    r.wHour = static_cast<uint16_t>(d.seconds / 3600);
    r.wMinute = static_cast<uint16_t>(d.seconds / 60 % 60);
    r.wSecond = static_cast<uint16_t>(d.seconds % 60);
    return r;
  }
  // The seconds may cross day or year bounds: J365/25 in 2023 becomes Jan 1 2024 at 01:00, with
  // wYear 2024.
  const sys_seconds at = DayOf(d, y) + seconds{d.seconds};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{at - day};
  r.wYear = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  r.wMonth = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  r.wDay = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  // c_encoding gives 0 = Sunday, as the record expects.
  r.wDayOfWeek = static_cast<uint16_t>(weekday{day}.c_encoding());
  r.wHour = static_cast<uint16_t>(tod.hours().count());
  r.wMinute = static_cast<uint16_t>(tod.minutes().count());
  r.wSecond = static_cast<uint16_t>(tod.seconds().count());
  return r;
}

std::string ZoneDir() {
  const char* dir = std::getenv("TZDIR");
  return (dir != nullptr && *dir != '\0') ? dir : kDefaultZoneDir;
}

// Holds the last rule with the TZ value, path and file status that produced it. A zeroed status
// (inode 0) means no file was found.
struct TRuleCache {
  std::mutex lock;
  std::string tzEnv;
  bool tzSet = false;
  std::string path;
  struct stat st {};
  bool valid = false;
  std::string rule;
};

// A file replaced, or rewritten with a new size or modification time, no longer matches, so the
// cache reads it again.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool ParsePosixTZ(std::string_view text, int y, TTimeZoneInformation& tzi) {
  TRuleReader r(text);
  const auto stdName = r.Name();
  if (!stdName) return false;
  const auto stdOffset = r.Time(24);
  if (!stdOffset) return false;
  TTimeZoneInformation out;
  // POSIX offsets are positive west of UTC, as Bias is: "CET-1" gives Bias -60. Leftover seconds
  // are truncated.
  out.Bias = static_cast<int32_t>(*stdOffset / 60);
  CopyName(*stdName, out.StandardName);
  // Name and offset only: no daylight saving, so DaylightDate keeps month 0.
  if (r.AtEnd()) {
    tzi = out;
    return true;
  }
  const auto dstName = r.Name();
  if (!dstName) return false;
  // Without its own offset, daylight time is one hour ahead of standard time.
  long dstOffset = *stdOffset - 3600;
  if (!r.AtEnd() && !r.Peek(',')) {
    const auto t = r.Time(24);
    if (!t) return false;
    dstOffset = *t;
  }
  TPosixDate start, end;
  if (r.Take(',')) {
    const auto s = r.Date();
    if (!s || !r.Take(',')) return false;
    const auto e = r.Date();
    if (!e) return false;
    start = *s;
    end = *e;
  } else {
    // No rule given: the customary default of US rules.
    start.month = 3, start.week = 2, start.weekday = 0;
    end.month = 11, end.week = 1, end.weekday = 0;
  }
  // Trailing text makes the whole rule invalid.
  if (!r.AtEnd()) return false;
  CopyName(*dstName, out.DaylightName);
  out.StandardBias = 0;
  // For CET-1CEST the offsets are -3600 and -7200, giving -60, so Bias + DaylightBias = -120.
  out.DaylightBias = static_cast<int32_t>((dstOffset - *stdOffset) / 60);
  out.DaylightDate = ToRecord(start, y);
  out.StandardDate = ToRecord(end, y);
  tzi = out;
  return true;
}

std::string ReadTZifRule(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size check needs at least the 44-byte header plus the footer's two newlines, and the
  // version byte must be '2' or later.
  if (data.size() < 46 || data.compare(0, 4, "TZif") != 0 || data[4] < '2') return {};
  if (data.back() != '\n') return {};
  // Searching from size - 2 skips the final newline. The rule lies between the last two newlines,
  // and an empty footer yields "".
  const size_t open = data.rfind('\n', data.size() - 2);
  if (open == std::string::npos) return {};
  return data.substr(open + 1, data.size() - open - 2);
}

std::string SystemTZRule() {
  static TRuleCache cache;
  const char* env = std::getenv("TZ");
  std::string path;
  std::string tz;
  if (env != nullptr && *env == '\0') return "UTC0";  // set but empty: UTC, as the C library has it
  if (env != nullptr) {
    tz = env;
    // A leading ':' is dropped. An absolute name is used as it is, otherwise it is looked up in
    // the zone folder.
    std::string name = tz[0] == ':' ? tz.substr(1) : tz;
    path = (!name.empty() && name[0] == '/') ? name : ZoneDir() + "/" + name;
  } else {
    path = "/etc/localtime";
  }
  struct stat st {};
  // Only a regular file counts, and a name that exists as a file wins over reading TZ as a rule.
  const bool haveFile = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  std::lock_guard<std::mutex> guard(cache.lock);
  // A hit needs the same TZ presence and text, the same path, and either the same file or still no
  // file.
  if (cache.valid && cache.tzSet == (env != nullptr) && cache.tzEnv == tz && cache.path == path &&
      (haveFile ? SameFile(cache.st, st) : cache.st.st_ino == 0)) {
    return cache.rule;
  }
  std::string rule = haveFile ? ReadTZifRule(path) : std::string();
  TTimeZoneInformation probe;
  // TZ is tried as a rule only when no file gave one. Year 2000 serves just to validate it, and a
  // ':' name is never a rule.
  if (rule.empty() && !tz.empty() && tz[0] != ':' && ParsePosixTZ(tz, 2000, probe)) rule = tz;
  if (rule.empty()) rule = "UTC0";
  cache.valid = true;
  cache.tzSet = env != nullptr;
  cache.tzEnv = tz;
  cache.path = path;
  // The zeroed status records that no file was found, for the check above.
  cache.st = haveFile ? st : (struct stat){};
  cache.rule = rule;
  return rule;
}

bool GetTimeZoneInformationForYear(int y, TTimeZoneInformation& tzi) {
  if (ParsePosixTZ(SystemTZRule(), y, tzi)) return true;
  tzi = TTimeZoneInformation{};
  CopyName("UTC", tzi.StandardName);
  return false;
}

bool GetTimeZoneInformation(TTimeZoneInformation& tzi) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The current local year picks the year for any absolute transition dates.
  localtime_r(&now, &local);
  return GetTimeZoneInformationForYear(local.tm_year + 1900, tzi);
}

}  // namespace lumbro
