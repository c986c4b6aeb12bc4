// Reading the daily log in the app tests.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/testUtil.h"
#include "app/decoder/utLog.h"

namespace lumbro::test {

// Today's daily log file of a program whose executable lies in dir ("" when
// there is none).
inline std::string TodaysDailyLog(const std::filesystem::path& dir) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ReadFile(dir / "log" / LogFileName(local));
}

}  // namespace lumbro::test
