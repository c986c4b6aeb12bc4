// Variant: a value of one of the kinds a column hands out through AsVariant
// (unassigned, null, boolean, 32- and 64-bit integers, double, text, date,
// bytes). A plain value type; copying copies the value.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "rtl/rtlDateTime.h"

namespace lumbro {

class Variant {
 public:
  enum class Kind { Unassigned, Null, Boolean, Integer, Int64, Double, Text, Date, Bytes, Array };

  Variant() = default;
  static Variant Null() { return Variant(Kind::Null); }
  static Variant FromDate(TDateTime v) {
    Variant r(Kind::Date);
    r.value_ = v;
    return r;
  }
  static Variant FromBytes(std::string bytes) {
    Variant r(Kind::Bytes);
    r.value_ = std::move(bytes);
    return r;
  }
  // A one-dimensional array with the bounds 0 .. n-1.
  static Variant FromArray(std::vector<Variant> items) {
    Variant r(Kind::Array);
    r.value_ = std::move(items);
    return r;
  }
  Variant(bool v) : kind_(Kind::Boolean), value_(v) {}
  Variant(int32_t v) : kind_(Kind::Integer), value_(int64_t{v}) {}
  Variant(int64_t v) : kind_(Kind::Int64), value_(v) {}
  Variant(double v) : kind_(Kind::Double), value_(v) {}
  Variant(std::string v) : kind_(Kind::Text), value_(std::move(v)) {}
  Variant(const char* v) : Variant(std::string(v)) {}

  Kind kind() const { return kind_; }
  bool IsUnassigned() const { return kind_ == Kind::Unassigned; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsEmptyOrNull() const { return IsUnassigned() || IsNull(); }

  bool AsBool() const { return std::get<bool>(value_); }
  int64_t AsInt() const { return std::get<int64_t>(value_); }
  // Double and date kinds.
  double AsDouble() const { return std::get<double>(value_); }
  // Text and bytes kinds.
  const std::string& AsText() const { return std::get<std::string>(value_); }
  const std::vector<Variant>& AsArray() const { return std::get<std::vector<Variant>>(value_); }
  bool IsArray() const { return kind_ == Kind::Array; }

  bool operator==(const Variant& o) const { return kind_ == o.kind_ && value_ == o.value_; }

 private:
  explicit Variant(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Unassigned;
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<Variant>> value_;
};

}  // namespace lumbro
