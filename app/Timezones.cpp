// Rule-based conversion from UTC to a time zone's local time, and the list of time zones.
#include "app/Timezones.h"

#include <cmath>
#include <string_view>

#include "app/ESBDates.h"

namespace lumbro {

// ---- comparisons ----

bool DateEQ(TDateTime a, TDateTime b) { return std::fabs(a - b) < 1.0 / 864000000.0; }

// Fields are compared in the order of the array, so the first field that differs decides the sign;
// day of week comes before day, and callers here only test for 0.
int CompareSysTime(const TSystemTime& a, const TSystemTime& b) {
  const uint16_t TSystemTime::*fields[] = {&TSystemTime::wYear,   &TSystemTime::wMonth,  &TSystemTime::wDayOfWeek,
                                           &TSystemTime::wDay,    &TSystemTime::wHour,   &TSystemTime::wMinute,
                                           &TSystemTime::wSecond, &TSystemTime::wMilliseconds};
  for (auto f : fields) {
    if (a.*f < b.*f) return -1;
    if (a.*f > b.*f) return 1;
  }
  return 0;
}

namespace {

// A name of the record: up to its terminating zero, at most all 32 units.
std::u16string_view NameOf(const char16_t (&name)[32]) {
  // An unterminated name counts all 32 units, so the view never reads past the array.
  size_t n = 0;
  while (n < 32 && name[n] != 0) ++n;
  return {name, n};
}

}  // namespace

// Names compare only up to their terminating zero, so whatever follows the zero in the arrays does
// not affect equality.
bool IsEqualTZ(const TTimeZoneInformation& a, const TTimeZoneInformation& b) {
  return a.Bias == b.Bias && a.StandardBias == b.StandardBias && a.DaylightBias == b.DaylightBias &&
         CompareSysTime(a.StandardDate, b.StandardDate) == 0 && CompareSysTime(a.DaylightDate, b.DaylightDate) == 0 &&
         NameOf(a.StandardName) == NameOf(b.StandardName) && NameOf(a.DaylightName) == NameOf(b.DaylightName);
}

// ---- transitions ----

TDateTime DayOfMonth2Date(int year, int month, int week, int dow) {
  // Returns 0 both for an unencodable first of month and for a week outside 1..5, so 0 always
  // means no date.
  TDateTime first = 0;
  if (!TryEncodeDate(year, month, 1, first)) return 0;
  int day = 0;
  if (week >= 1 && week <= 4) {
    // Example: the 1st is weekday 4 and dow is 1, so day = 1 - 4 + 1 = -2, which becomes 5; week 2
    // then gives 12.
    day = dow - DayOfWeek(first) + 1;
    if (day < 1) day += 7;
    day += (week - 1) * 7;
  } else if (week == 5) {
    const int n = DaysInMonth(first);
    const int last = DayOfWeek(first + n - 1);
    // Counts back from the month's last day. Example: n = 30 and the last day is weekday 2; dow 1
    // gives 29, while dow 3 gives 31, which is above n and becomes 24.
    day = n + dow - last;
    if (day > n) day -= 7;
  } else {
    return 0;
  }
  TDateTime result = 0;
  return TryEncodeDate(year, month, day, result) ? result : 0;
}

TDateTime DSTDate2Date(const TSystemTime& d, int year) {
  // A month of 0 marks a record with no transition.
  if (d.wMonth == 0) return 0;
  TDateTime time = 0;
  if (!TryEncodeTime(d.wHour, d.wMinute, d.wSecond, d.wMilliseconds, time)) return 0;
  // Year 0 marks a yearly rule: wDay is the week (1..5), and wDayOfWeek counts from 0, so it is
  // moved to the 1-based dow.
  if (d.wYear == 0) {
    const TDateTime day = DayOfMonth2Date(year, d.wMonth, d.wDay, d.wDayOfWeek + 1);
    return day == 0 ? 0 : day + time;  // a record without a valid day has no transition
  }
  // A record with an explicit year yields a date only in that same year.
  if (d.wYear != year) return 0;
  TDateTime day = 0;
  return TryEncodeDate(d.wYear, d.wMonth, d.wDay, day) ? day + time : 0;
}

bool GetTZDaylightSavingInfoForYear(const TTimeZoneInformation& zone, int year, TDateTime& daylightStart,
                                    TDateTime& standardStart, int32_t& daylightBias, int32_t& standardBias) {
  // Both records need a month, otherwise the zone is treated as having no daylight saving.
  if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0) return false;
  daylightStart = DSTDate2Date(zone.DaylightDate, year);
  standardStart = DSTDate2Date(zone.StandardDate, year);
  // Both returned biases are totals in minutes, base bias included.
  daylightBias = zone.Bias + zone.DaylightBias;
  standardBias = zone.Bias + zone.StandardBias;
  return daylightStart != 0 && standardStart != 0;
}

TDateTime UTCToTZLocalTime(const TTimeZoneInformation& zone, TDateTime utc) {
  TDateTime daylightStart = 0, standardStart = 0;
  int32_t daylightBias = 0, standardBias = 0;
  if (!GetTZDaylightSavingInfoForYear(zone, Date2Year(utc), daylightStart, standardStart, daylightBias,
                                      standardBias)) {
    // Bias is in minutes and 1440 minutes make a day; local = UTC - bias, so a bias of -60 adds
    // one hour.
    return utc - zone.Bias / 1440.0;
  }
  // Both starts are given in the local time that is in force before them.
  const TDateTime dstStart = daylightStart + (zone.Bias + zone.StandardBias) / 1440.0;
  const TDateTime stdStart = standardStart + (zone.Bias + zone.DaylightBias) / 1440.0;
  // The start is inclusive and the end exclusive, both within DateEQ's 0.1 ms tolerance.
  const auto atOrAfter = [&](TDateTime t) { return utc > t || DateEQ(utc, t); };
  const auto before = [&](TDateTime t) { return utc < t && !DateEQ(utc, t); };
  const TDateTime daylight = utc - (zone.Bias + zone.DaylightBias) / 1440.0;
  const TDateTime standard = utc - (zone.Bias + zone.StandardBias) / 1440.0;
  // When daylight starts first in the year, daylight lies between the two starts; otherwise (the
  // year wraps) standard lies between them and daylight outside.
  if (dstStart < stdStart) return (atOrAfter(dstStart) && before(stdStart)) ? daylight : standard;
  return (atOrAfter(stdStart) && before(dstStart)) ? standard : daylight;
}

// ---- registry list ----

namespace {

std::u16string Utf8To16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length (1..4); 0 means the byte cannot start one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    for (size_t k = 1; len != 0 && k < len; ++k) {
      // A missing or non-continuation follow byte voids the sequence, so only the lead byte is
      // taken.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) len = 0;
    }
    if (len == 0) {  // not UTF-8: take the byte as Latin-1
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // Example: U+1F600 gives 0xF600 after the subtraction, then D83D and DE00.
    if (v >= 0x10000) {
      v -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(v);
    }
    i += len;
  }
  return out;
}

std::string Utf16To8(const char16_t* s, size_t max) {
  std::string out;
  // Stops at a zero unit or after max units.
  for (size_t i = 0; i < max && s[i] != 0; ++i) {
    char32_t c = s[i];
    // A high surrogate combines only with a low one that follows inside max; a lone surrogate is
    // written as a three-byte sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void PutName(const std::string& text, char16_t (&out)[32]) {
  const std::u16string wide = Utf8To16(text);
  size_t i = 0;
  // At most 31 units are copied, so the array always keeps a terminating zero.
  for (; i < wide.size() && i < 31; ++i) out[i] = wide[i];
  // Only when the text was cut: a high surrogate left last is removed so no half pair remains; the
  // rest is zero-filled.
  if (i == 31 && i < wide.size() && out[30] >= 0xD800 && out[30] < 0xDC00) out[--i] = 0;  // no half pair
  for (; i < 32; ++i) out[i] = 0;
}

}  // namespace

std::string TimeZoneRegKey() { return "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones"; }

bool GetTZFromRegistry(TRegistry& reg, std::string& displayName, TTimeZoneInformation& tz) {
  // tz and displayName stay untouched when this fails.
  if (reg.GetDataType("TZI") != TRegDataType::rdBinary || reg.GetDataSize("TZI") != sizeof(TRegTZI)) return false;
  TRegTZI tzi{};
  reg.ReadBinaryData("TZI", &tzi, sizeof tzi);
  const auto text = [&](const char* name) {
    // A missing value, or one that is not a string, reads as empty.
    return reg.GetDataType(name) == TRegDataType::rdString ? reg.ReadString(name) : std::string();
  };
  displayName = text("Display");
  TTimeZoneInformation out;
  PutName(text("Std"), out.StandardName);
  PutName(text("Dlt"), out.DaylightName);
  out.Bias = tzi.Bias;
  out.StandardBias = tzi.StandardBias;
  out.DaylightBias = tzi.DaylightBias;
  out.StandardDate = tzi.StandardDate;
  out.DaylightDate = tzi.DaylightDate;
  tz = out;
  return true;
}

void PutTZToRegistry(TRegistry& reg, const std::string& displayName, const TTimeZoneInformation& tz) {
  reg.WriteString("Display", displayName);
  reg.WriteString("Std", Utf16To8(tz.StandardName, 32));
  reg.WriteString("Dlt", Utf16To8(tz.DaylightName, 32));
  // Brace order follows TRegTZI's field order.
  TRegTZI tzi{tz.Bias, tz.StandardBias, tz.DaylightBias, tz.StandardDate, tz.DaylightDate};
  reg.WriteBinaryData("TZI", &tzi, sizeof tzi);
}

void TQzRegistryTimeZone::Changed(bool differs) {
  // Modified is set on every setter call that reaches here, even when the value did not change.
  rtzModified = true;
  if (!differs || rtzOwner == nullptr) return;
  try {
    // The owner rewrites the registry; if that throws, Modified is cleared and the error
    // propagates.
    rtzOwner->Update(this);
  } catch (...) {
    rtzModified = false;
    throw;
  }
}

void TQzRegistryTimeZone::SetDisplayName(const std::string& value) {
  // The difference is taken before the assignment, which would otherwise always make it false.
  const bool differs = value != rtzDisplayName;
  rtzDisplayName = value;
  Changed(differs);
}

void TQzRegistryTimeZone::SetEnglishName(const std::string& value) {
  const bool differs = value != rtzEnglishName;
  rtzEnglishName = value;
  Changed(differs);
}

void TQzRegistryTimeZone::SetTimeZone(const TTimeZoneInformation& value) {
  // An equal value returns before Changed, so it neither marks Modified nor writes.
  if (IsEqualTZ(value, rtzTimeZone)) return;
  rtzTimeZone = value;
  Changed(true);
}

TQzRegistryTimeZones::TQzRegistryTimeZones(std::shared_ptr<TRegistryStore> store) : rtzStore(std::move(store)) {
  Reload();
}

TQzRegistryTimeZones::~TQzRegistryTimeZones() = default;

TRegistry TQzRegistryTimeZones::NewRegistry() const {
  // Each call makes a fresh TRegistry on the given store, or on the local-machine root when none
  // was given.
  return rtzStore ? TRegistry(rtzStore) : TRegistry(TRegRootKey::rkLocalMachine);
}

void TQzRegistryTimeZones::Clear() { rtzList.clear(); }

void TQzRegistryTimeZones::Reload() {
  // Clearing destroys every listed zone, so pointers from Items are invalid after a reload.
  Clear();
  TRegistry reg = NewRegistry();
  // A missing root key leaves the list empty.
  if (!reg.OpenKeyReadOnly(TimeZoneRegKey())) return;
  for (const std::string& name : reg.GetKeyNames()) {
    TRegistry sub = NewRegistry();
    // Subkeys that do not open, or lack a valid TZI, are skipped.
    if (!sub.OpenKeyReadOnly(TimeZoneRegKey() + "\\" + name)) continue;
    std::string display;
    TTimeZoneInformation tz;
    if (!GetTZFromRegistry(sub, display, tz)) continue;
    auto zone = std::make_unique<TQzRegistryTimeZone>();
    // With no owner yet, these setters never write to the registry, but each loaded zone ends with
    // Modified set.
    zone->SetTimeZone(tz);
    zone->SetEnglishName(name);
    zone->SetDisplayName(display);
    zone->SetRegistryKey(name);
    TQzRegistryTimeZone* item = zone.get();
    rtzList.push_back(std::move(zone));
    item->SetOwner(this);  // only now, so loading writes nothing
  }
}

void TQzRegistryTimeZones::CheckForWriteAccess() const {
  // Every write path checks this first; nothing is changed before the throw.
  if (!rtzFullAccess) throw std::runtime_error("TQzRegistryTimeZones: WriteAccess not set.");
}

void TQzRegistryTimeZones::Add(TQzRegistryTimeZone* zone) {
  CheckForWriteAccess();
  // The key is always the English name; an existing key of that name is overwritten.
  zone->rtzRegistryKey = zone->rtzEnglishName;
  TRegistry reg = NewRegistry();
  if (!reg.OpenKey(TimeZoneRegKey() + "\\" + zone->rtzRegistryKey, true)) {
    throw ERegistryException("Cannot open the registry key of time zone " + zone->rtzEnglishName);
  }
  PutTZToRegistry(reg, zone->rtzDisplayName, zone->rtzTimeZone);
  if (zone->rtzOwner != nullptr) return;  // in this list, or owned by another one: written only
  // The list takes ownership through unique_ptr, so the zone must be heap-allocated and not
  // deleted by the caller.
  rtzList.emplace_back(zone);
  zone->SetOwner(this);
}

void TQzRegistryTimeZones::Update(TQzRegistryTimeZone* zone) {
  CheckForWriteAccess();
  // When the English name changed, the old key is renamed first, and Add then rewrites the values
  // under the new name.
  if (!zone->rtzRegistryKey.empty() && zone->rtzRegistryKey != zone->rtzEnglishName) {
    TRegistry reg = NewRegistry();
    reg.RenameKey(TimeZoneRegKey() + "\\" + zone->rtzRegistryKey, zone->rtzEnglishName);
  }
  Add(zone);
}

TQzRegistryTimeZones& RegistryTimeZones() {
  // Constructed and loaded on first call, over the local-machine root.
  static TQzRegistryTimeZones zones;
  return zones;
}

}  // namespace lumbro
