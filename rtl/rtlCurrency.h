// Fixed-point money value: a 64-bit integer with four implied decimals
// (1.2345 is held as 12345).
#pragma once

#include <compare>
#include <cstdint>

namespace lumbro {

class Currency {
 public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  constexpr int64_t Raw() const { return raw_; }
  long double ToExtended() const { return static_cast<long double>(raw_) / Scale; }

  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr auto operator<=>(Currency, Currency) = default;

 private:
  int64_t raw_ = 0;
};

}  // namespace lumbro
