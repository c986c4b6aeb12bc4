// Rule-based conversion from UTC to a time zone's local time, and the list
// of time zones kept under the local-machine registry root.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plRegistry.h"
#include "platform/plTimeZone.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// The "TZI" value of a registry time zone: 44 bytes, little-endian.
#pragma pack(push, 1)
struct TRegTZI {
  int32_t Bias;
  int32_t StandardBias;
  int32_t DaylightBias;
  TSystemTime StandardDate;
  TSystemTime DaylightDate;
};
#pragma pack(pop)
static_assert(sizeof(TRegTZI) == 44, "TZI value is 44 bytes");

// Equal within 0.1 ms.
bool DateEQ(TDateTime a, TDateTime b);
// -1, 0 or 1 over year, month, day of week, day, hour, minute, second, ms.
int CompareSysTime(const TSystemTime& a, const TSystemTime& b);
// Equal biases, transition records and names.
bool IsEqualTZ(const TTimeZoneInformation& a, const TTimeZoneInformation& b);

// The week-th (1..4, 5 = last) day of week dow (1 = Sunday) of the month;
// 0 for any other week.
TDateTime DayOfMonth2Date(int year, int month, int week, int dow);
// The transition of a record in the given year; 0 when it has none there.
TDateTime DSTDate2Date(const TSystemTime& date, int year);
// Daylight and standard start (local) and the biases of both periods; false
// when the zone has no daylight saving or its rules do not apply to the year.
bool GetTZDaylightSavingInfoForYear(const TTimeZoneInformation& zone, int year, TDateTime& daylightStart,
                                    TDateTime& standardStart, int32_t& daylightBias, int32_t& standardBias);
TDateTime UTCToTZLocalTime(const TTimeZoneInformation& zone, TDateTime utc);

class TQzRegistryTimeZones;

class TQzRegistryTimeZone {
 public:
  TQzRegistryTimeZone() = default;

  const std::string& DisplayName() const { return rtzDisplayName; }
  const std::string& EnglishName() const { return rtzEnglishName; }
  const std::string& RegistryKey() const { return rtzRegistryKey; }
  const TTimeZoneInformation& TimeZone() const { return rtzTimeZone; }
  bool Modified() const { return rtzModified; }
  TQzRegistryTimeZones* Owner() const { return rtzOwner; }

  void SetDisplayName(const std::string& value);
  void SetEnglishName(const std::string& value);
  void SetTimeZone(const TTimeZoneInformation& value);
  void SetOwner(TQzRegistryTimeZones* value) { rtzOwner = value; }
  void SetRegistryKey(const std::string& value) { rtzRegistryKey = value; }

 private:
  friend class TQzRegistryTimeZones;
  void Changed(bool differs);

  std::string rtzDisplayName;
  std::string rtzEnglishName;
  bool rtzModified = false;
  TQzRegistryTimeZones* rtzOwner = nullptr;
  std::string rtzRegistryKey;
  TTimeZoneInformation rtzTimeZone;
};

class TQzRegistryTimeZones {
 public:
  // The list over the local-machine root's store (or a given one); loads it.
  explicit TQzRegistryTimeZones(std::shared_ptr<TRegistryStore> store = nullptr);
  ~TQzRegistryTimeZones();
  TQzRegistryTimeZones(const TQzRegistryTimeZones&) = delete;
  TQzRegistryTimeZones& operator=(const TQzRegistryTimeZones&) = delete;

  void Clear();
  void Reload();
  // Writes the zone; a zone without owner is taken into the list, which then
  // owns it.
  void Add(TQzRegistryTimeZone* zone);
  void Update(TQzRegistryTimeZone* zone);
  void CheckForWriteAccess() const;

  int Count() const { return static_cast<int>(rtzList.size()); }
  TQzRegistryTimeZone* Items(int index) const { return rtzList.at(static_cast<size_t>(index)).get(); }
  bool FullAccess() const { return rtzFullAccess; }
  void SetFullAccess(bool value) { rtzFullAccess = value; }

 private:
  TRegistry NewRegistry() const;

  std::shared_ptr<TRegistryStore> rtzStore;
  std::vector<std::unique_ptr<TQzRegistryTimeZone>> rtzList;
  bool rtzFullAccess = false;
};

// "\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones".
std::string TimeZoneRegKey();
// Reads the open key's "Display", "Std", "Dlt" and "TZI"; false when "TZI" is
// not exactly 44 bytes.
bool GetTZFromRegistry(TRegistry& reg, std::string& displayName, TTimeZoneInformation& tz);
void PutTZToRegistry(TRegistry& reg, const std::string& displayName, const TTimeZoneInformation& tz);

// The process-wide zone list, loaded on first use.
TQzRegistryTimeZones& RegistryTimeZones();

}  // namespace lumbro
