// Array elements and whole slices as text.
#include "db/client/IB_ArraySlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

bool IsTextType(int t) { return t == 14 || t == 15 || t == 37 || t == 38 || t == 40 || t == 41; }
bool IsDateType(int t) { return t == 12 || t == 13 || t == 35; }

[[noreturn]] void Unsupported() { throw std::runtime_error("Unsupported array variant conversion"); }

[[noreturn]] void SliceError(const char* what) { throw std::runtime_error(std::string("Invalid Slice Value: ") + what); }

int Dims(const ISC_ARRAY_DESC& d) { return std::clamp<int>(d.array_desc_dimensions, 0, 16); }

}  // namespace

int SysGetElementScale(const ISC_ARRAY_DESC& Desc) {
  const auto b = static_cast<uint8_t>(Desc.array_desc_scale);
  // The scale is a signed byte read as unsigned: a byte of 254 gives -2, and zero stays 0.
  return b == 0 ? 0 : b - 256;
}

int32_t SysGetElementByteLen(const ISC_ARRAY_DESC& Desc) {
  int32_t len = Desc.array_desc_length;
  // Type codes 37 and 38 take two bytes more than the declared length.
  if (Desc.array_desc_dtype == 37 || Desc.array_desc_dtype == 38) len += 2;
  return len;
}

int32_t SysGetElementCount(const ISC_ARRAY_DESC& Desc) {
  int64_t n = 1;
  // The count is the product of the extents of the first up to 16 dimensions: bounds [1..3] and
  // [0..4] give 15, and an empty extent gives 0.
  for (int i = 0; i < Dims(Desc); ++i) {
    const ISC_ARRAY_BOUND& b = Desc.array_desc_bounds[i];
    n *= std::max(0, b.array_bound_upper - b.array_bound_lower + 1);
  }
  // Clamped rather than wrapped when the product exceeds the 32-bit range.
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

int32_t SysGetElementNo(const ISC_ARRAY_DESC& Desc, const std::vector<int>& Indexes) {
  int64_t number = 0;
  int64_t later = 1;
  // Numbers elements with the last dimension varying fastest, starting at 1; missing indexes take
  // the lower bound and any index out of bounds gives 0. Bounds [1..3] and [0..4] with indexes (2,
  // 3) give 3 + 1*5 + 1 = 9.
  for (int d = Dims(Desc) - 1; d >= 0; --d) {
    const ISC_ARRAY_BOUND& b = Desc.array_desc_bounds[d];
    const int index = d < static_cast<int>(Indexes.size()) ? Indexes[static_cast<std::size_t>(d)] : b.array_bound_lower;
    if (index < b.array_bound_lower || index > b.array_bound_upper) return 0;
    number += (index - b.array_bound_lower) * later;
    later *= b.array_bound_upper - b.array_bound_lower + 1;
  }
  return static_cast<int32_t>(number + 1);
}

bool IncrementCurEle(int Dims, int Dim, const std::vector<int>& Upper, const std::vector<int>& Lower,
                     std::vector<int>& Cur) {
  // Steps like an odometer from dimension Dim outward, resetting each dimension that has reached
  // its upper bound; false after every dimension wraps, leaving Cur at the lower bounds.
  for (int d = Dim; d >= 0 && d < Dims; --d) {
    const auto i = static_cast<std::size_t>(d);
    if (Cur[i] < Upper[i]) {
      ++Cur[i];
      return true;
    }
    Cur[i] = Lower[i];
  }
  return false;
}

std::string SysGetElementStr(const void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar) {
  const int type = Desc.array_desc_dtype;
  const int scale = SysGetElementScale(Desc);
  auto number = [scale](long double v) { return FloatToStr(static_cast<double>(ScaleExtended(v, scale))); };
  switch (type) {
    case 7: return number(Load<int16_t>(Element));
    case 8: return number(Load<int32_t>(Element));
    case 16: return number(static_cast<long double>(Load<int64_t>(Element)));
    case 10: return FloatToStr(Load<float>(Element));
    case 11:
    case 27: return FloatToStr(Load<double>(Element));
    // Dates are stored shifted by ServerDateOffset, the inverse of the shift SysPutElementStr
    // adds.
    case 12: return DateToStr(Load<int32_t>(Element) - ServerDateOffset);
    case 13: {
      // A time alone gets ServerDateOffset as its date, so decoding yields that day plus the time.
      ISC_TIMESTAMP ts{ServerDateOffset, Load<ISC_TIME>(Element)};
      return TimeToStr(isc_decode_TDateTime(ts));
    }
    case 35: return DateTimeToStr(isc_decode_TDateTime(Load<ISC_TIMESTAMP>(Element)));
    case 14:
    case 15:
    case 37:
    case 38:
    case 40:
    case 41: {
      const int32_t len = SysGetElementByteLen(Desc);
      std::string bytes(static_cast<const char*>(Element), static_cast<std::size_t>(len));
      if (type == 14 || type == 15 || type == 40 || type == 41) {
        // Trailing zero bytes of a fixed element read as the pad character.
        if (PadChar != '\0') {
          // With a pad character, trailing zero bytes become padding; without one they are
          // dropped, and an all-zero element becomes an empty string.
          for (auto i = bytes.size(); i > 0 && bytes[i - 1] == '\0'; --i) bytes[i - 1] = PadChar;
        } else {
          bytes.erase(bytes.find_last_not_of('\0') + 1);
        }
        // Codes 40 and 41 are additionally cut at their first zero byte, like the other text codes
        // below.
        if (type == 40 || type == 41) bytes.erase(std::min(bytes.find('\0'), bytes.size()));
      } else {
        bytes.erase(std::min(bytes.find('\0'), bytes.size()));
      }
      return zurDecodeA(CharId, bytes);
    }
    case 17: {
      const int16_t v = Load<int16_t>(Element);
      // Any value other than 1 or 0 reads as UNKNOWN.
      return v == 1 ? "TRUE" : v == 0 ? "FALSE" : "UNKNOWN";
    }
    case 21:
    case 23: {
      const auto v = Load<uint8_t>(Element);
      return v == 1 ? "TRUE" : v == 0 ? "FALSE" : "UNKNOWN";
    }
    default: Unsupported();
  }
}

void SysPutElementStr(const std::string& Text, void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar) {
  const int type = Desc.array_desc_dtype;
  const int scale = SysGetElementScale(Desc);
  const std::string t = Trim(Text);
  auto scaled = [&]() -> int64_t {
    // Blank text stores zero; a non-zero scale converts the decimal text to an integer scaled by
    // -scale.
    if (t.empty()) return 0;
    if (scale == 0) return StrToInt64(t);
    return ExtendedToInt64(StrToFloat(t), -scale);
  };
  auto checked = [&](int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v > hi) throw std::runtime_error("Value out of range");
    return v;
  };
  switch (type) {
    // Values out of the 16- or 32-bit range raise rather than wrap.
    case 7: Store(Element, static_cast<int16_t>(checked(scaled(), INT16_MIN, INT16_MAX))); return;
    case 8: Store(Element, static_cast<int32_t>(checked(scaled(), INT32_MIN, INT32_MAX))); return;
    case 16: Store(Element, scaled()); return;
    case 10: Store(Element, t.empty() ? 0.0f : static_cast<float>(StrToFloat(t))); return;
    case 11:
    case 27: Store(Element, t.empty() ? 0.0 : StrToFloat(t)); return;
    case 12:
    case 13:
    case 35: {
      if (t.empty()) {
        // Blank text clears the element: eight bytes for code 35 and four for the other date
        // codes.
        std::memset(Element, 0, type == 35 ? 8 : 4);
        return;
      }
      ISC_TIMESTAMP ts;
      isc_encode_TDateTime(type == 13 ? StrToTime(t) : StrToDateTime(t), ts);
      // A date keeps only the whole-day part of the date-time, shifted by ServerDateOffset.
      if (type == 12) Store(Element, static_cast<int32_t>(std::trunc(StrToDateTime(t))) + ServerDateOffset);
      else if (type == 13) Store(Element, ts.timestamp_time);
      else Store(Element, ts);
      return;
    }
    case 14:
    case 15:
    case 37:
    case 38:
    case 40:
    case 41: {
      // The untrimmed text is encoded, so blanks written by the user are kept in text elements.
      const std::string bytes = zurEncodeA(CharId, Text);
      const auto len = static_cast<std::size_t>(SysGetElementByteLen(Desc));
      // Zero-terminated forms keep room for their terminator.
      const std::size_t room = type == 14 || type == 15 ? len : len > 0 ? len - 1 : 0;
      if (bytes.size() > room) throw std::runtime_error("String truncation: " + Text);
      const bool fixed = type == 14 || type == 15;
      // Fixed forms fill the remainder with the pad character, the others with zero bytes.
      std::memset(Element, fixed ? PadChar : '\0', len);
      std::memcpy(Element, bytes.data(), bytes.size());
      return;
    }
    case 17:
    case 21:
    case 23: {
      const std::string u = AnsiUpperCase(t);
      int v;
      // Comparison follows upper-casing of the trimmed text, so "true", " y " and "1" all give 1.
      if (u == "TRUE" || u == "T" || u == "Y" || u == "1") v = 1;
      else if (u == "FALSE" || u == "F" || u == "N" || u == "0") v = 0;
      else throw std::runtime_error("Unresolved boolean value: " + Text);
      if (type == 17) Store(Element, static_cast<int16_t>(v));
      else Store(Element, static_cast<uint8_t>(v));
      return;
    }
    default: Unsupported();
  }
}

namespace {

// Visits every element position in the same last-dimension-fastest order as SysGetElementNo,
// starting at the lower bounds.
struct Walk {
  explicit Walk(const ISC_ARRAY_DESC& d) : dims(Dims(d)) {
    for (int i = 0; i < dims; ++i) {
      lower.push_back(d.array_desc_bounds[i].array_bound_lower);
      upper.push_back(d.array_desc_bounds[i].array_bound_upper);
    }
    cur = lower;
  }
  bool AtLower(int d) const { return cur[static_cast<std::size_t>(d)] == lower[static_cast<std::size_t>(d)]; }
  bool AtUpper(int d) const { return cur[static_cast<std::size_t>(d)] == upper[static_cast<std::size_t>(d)]; }
  bool Next() { return IncrementCurEle(dims, dims - 1, upper, lower, cur); }

  int dims;
  std::vector<int> lower, upper, cur;
};

}  // namespace

std::string SysGetSliceArrayStr(const ISC_ARRAY_DESC& Desc, const TIB_ArrayReader& Reader, int CharId,
                                char PadChar) {
  Walk w(Desc);
  if (w.dims == 0 || SysGetElementCount(Desc) == 0) return std::string();
  // At least eight bytes, so numeric and date loads never read past the buffer even for a short
  // declared length.
  std::vector<char> element(static_cast<std::size_t>(std::max(SysGetElementByteLen(Desc), 8)));
  const bool literal = IsTextType(Desc.array_desc_dtype) || IsDateType(Desc.array_desc_dtype);
  const int last = w.dims - 1;
  std::string text;
  bool first = true;
  do {
    std::fill(element.begin(), element.end(), '\0');
    Reader(element.data());
    std::string s = SysGetElementStr(element.data(), Desc, CharId, PadChar);
    // Text and date elements go through cvLitCriteria with '#', and SysPutSliceArrayStr reads them
    // back through stLitCriteria with the same character.
    if (literal) s = cvLitCriteria(s, '#');
    std::string opening;
    // For bounds [1..2] and [1..2] holding a, b, c, d, the walk writes "((a, b), ", a line break,
    // then " (c, d))": a row opens with one bracket per dimension still at its lower bound and
    // blanks for the rest.
    if (w.AtLower(last)) {
      if (!first) text += "\r\n";
      bool off = false;
      for (int d = last; d >= 0; --d) {
        if (w.AtLower(d) && !off) {
          opening.insert(0, "(");
        } else {
          off = off || !w.AtLower(d);
          opening.insert(0, " ");
        }
      }
    }
    std::string closing;
    // Closes one bracket per dimension at its upper bound, from the last outward, then a comma for
    // the first dimension that is not yet at its upper bound.
    for (int d = last; d >= 0; --d) {
      if (!w.AtUpper(d)) {
        closing += ", ";
        break;
      }
      closing += ")";
    }
    text += opening + s + closing;
    first = false;
  } while (w.Next());
  return text;
}

void SysPutSliceArrayStr(const ISC_ARRAY_DESC& Desc, const TIB_ArrayWriter& Writer, const std::string& Text,
                         int CharId, char PadChar) {
  Walk w(Desc);
  if (w.dims == 0 || SysGetElementCount(Desc) == 0) return;
  std::vector<char> element(static_cast<std::size_t>(std::max(SysGetElementByteLen(Desc), 8)));
  const bool literal = IsTextType(Desc.array_desc_dtype) || IsDateType(Desc.array_desc_dtype);
  const int last = w.dims - 1;
  std::size_t pos = 0;
  auto skip = [&] {
    while (pos < Text.size() && static_cast<unsigned char>(Text[pos]) <= 32) ++pos;
  };
  auto need = [&](char c, const char* what) {
    skip();
    if (pos >= Text.size()) SliceError("Too short");
    if (Text[pos] != c) SliceError(what);
    ++pos;
    skip();
  };
  skip();
  bool more = true;
  while (more) {
    if (w.AtLower(last)) {
      // Expects the same opening brackets that SysGetSliceArrayStr writes at the start of each
      // innermost row.
      for (int d = last; d >= 0 && w.AtLower(d); --d) need('(', "Missing open bracket");
    }
    skip();
    if (pos >= Text.size()) SliceError("Too short");
    const char stop = w.AtUpper(last) ? ')' : ',';
    // The element runs up to a ')' at the end of a row, otherwise up to a ','; the position is
    // 1-based and 0 means no such separator outside literals.
    const int at = getLitSafePos(stop, Text, static_cast<int>(pos) + 1, false, true);
    if (at == 0) SliceError("Missing separator");
    std::string run = Trim(Text.substr(pos, static_cast<std::size_t>(at - 1) - pos));
    if (run.empty()) SliceError("Missing separator");
    if (literal) run = stLitCriteria(run, '#', true);
    std::fill(element.begin(), element.end(), '\0');
    SysPutElementStr(run, element.data(), Desc, CharId, PadChar);
    Writer(element.data());
    // Rewinds to the separator itself so the loop below consumes it together with any further
    // closing brackets.
    pos = static_cast<std::size_t>(at - 1);
    for (int d = last; d >= 0; --d) {
      if (w.AtUpper(d)) {
        need(')', "Missing close bracket");
      } else {
        need(',', "Missing separator");
        break;
      }
    }
    more = w.Next();
  }
  skip();
  // Anything but white space after the last element is rejected.
  if (pos < Text.size()) SliceError("String truncation");
}

}  // namespace lumbro
