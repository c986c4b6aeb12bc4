// Fuzzes the whole road of a data mail's body: cleaning, commands, variables,
// Base64, pages and records, with the checks that every measurement must
// pass. The same bytes also go straight to the page decoder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/decoder/klGSM2Body.h"
#include "app/decoder/klLogList.h"
#include "app/decoder/klMemoryPage.h"

using namespace lumbro;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckMeasurement(const TMemoryData& r) {
  Check(r.fDataType == mdMeasurement);
  Check(r.fChannel >= 0 && r.fChannel <= 14);
  Check(std::isfinite(r.fValue));
  Check(r.fValue == TMemoryData::BadValue || std::fabs(r.fValue) < 1e19);
  // From 2000-01-01: at most 2^32 s of page time (49711 days) plus 14
  // steps of at most 2^24 s (195 days each).
  Check(r.fAbsTime >= 36526.0 && r.fAbsTime < 36526.0 + 49711.0 + 14 * 195.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  TMemoryLogList log;
  T_GSM2Body decoder(&log);
  int measurements = 0;
  decoder.OnMeasurement = [&](const TMemoryData& r) {
    CheckMeasurement(r);
    ++measurements;
  };
  decoder.processBody(body);
  Check(measurements == decoder.fMeasurements);
  for (const std::string& line : log.Lines()) Check(!line.empty());

  Check(T_GSM2Body::DecodeBase64(body).size() <= size / 4 * 3);

  const auto records = TMemoryPage::parseRecord(std::span<const uint8_t>(data, size));
  Check(static_cast<size_t>(records->Count()) <= size / 4);
  for (int i = 0; i < records->Count(); ++i) {
    const auto& r = *static_cast<const TMemoryData*>(records->Objects(i));
    Check(r.fDataType >= mdUnknown && r.fDataType <= mdEndOfPage);
    if (r.fDataType == mdMeasurement) CheckMeasurement(r);
  }
  // The decoder's walk without lists gives the same measurements.
  const std::span<const uint8_t> block(data, size);
  int next = 0;
  TMemoryPage::forEachMeasurement(block, [&](const TMemoryData& r) {
    while (next < records->Count() && static_cast<const TMemoryData*>(records->Objects(next))->fDataType != mdMeasurement)
      ++next;
    Check(next < records->Count());
    const auto& listed = *static_cast<const TMemoryData*>(records->Objects(next++));
    Check(r.fChannel == listed.fChannel && r.fAbsTime == listed.fAbsTime && r.fValue == listed.fValue);
  });
  int listedMeasurements = 0;
  for (int i = 0; i < records->Count(); ++i)
    listedMeasurements += static_cast<const TMemoryData*>(records->Objects(i))->fDataType == mdMeasurement;
  Check(listedMeasurements + TMemoryPage::countNonMeasurements(block) == records->Count());
  Check(TMemoryPage::forEachMeasurementOf(block, [](const TMemoryData&) {}) ==
        TMemoryPage::countNonMeasurements(block));
  return 0;
}
