// Array elements and whole slices as variants.
#include "db/statement/IB_ArrayVariant.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "db/client/IB_ColumnConvert.h"
#include "db/client/IB_Memory.h"
#include "db/client/IB_Utils.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// Thrown for any variant kind or element type that the conversions below do not handle.
[[noreturn]] void Unsupported() { throw std::runtime_error("Unsupported array variant conversion"); }

// The dimension count is clamped to 0..16, so a negative count acts as zero dimensions.
int Dims(const ISC_ARRAY_DESC& d) { return std::clamp<int>(d.array_desc_dimensions, 0, 16); }

// Bounds are inclusive: lower 1 and upper 3 give 3 elements, and an upper bound below the lower
// one gives 0 rather than a negative count.
int Extent(const ISC_ARRAY_DESC& d, int dim) {
  const ISC_ARRAY_BOUND& b = d.array_desc_bounds[dim];
  return std::max(0, b.array_bound_upper - b.array_bound_lower + 1);
}

// Reads a variant as a number: booleans give 1 or 0, dates give their day value, and text that is
// blank after trimming gives 0 instead of failing to parse. Any other kind throws.
long double VarNumber(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Boolean: return v.AsBool() ? 1 : 0;
    case Variant::Kind::Integer:
    case Variant::Kind::Int64: return static_cast<long double>(v.AsInt());
    case Variant::Kind::Double:
    case Variant::Kind::Date: return v.AsDouble();
    case Variant::Kind::Text: return Trim(v.AsText()).empty() ? 0 : StrToFloat(Trim(v.AsText()));
    default: Unsupported();
  }
}

// The text an element of a text type takes from a variant.
std::string VarText(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Text:
    case Variant::Kind::Bytes: return v.AsText();
    // Booleans become the words TRUE and FALSE, not digits.
    case Variant::Kind::Boolean: return v.AsBool() ? "TRUE" : "FALSE";
    case Variant::Kind::Integer:
    case Variant::Kind::Int64: return std::to_string(v.AsInt());
    case Variant::Kind::Double: return FloatToStr(v.AsDouble());
    case Variant::Kind::Date: return DateTimeToStr(v.AsDouble());
    default: Unsupported();
  }
}

// Returns v unchanged when it lies within lo..hi inclusive, so callers can narrow the result with
// a plain cast.
int64_t CheckedRange(int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) throw std::runtime_error("Value out of range");
  return v;
}

}  // namespace

// Turns one element into a variant by its descriptor type. When the scale is nonzero, integer
// elements are scaled through ScaleExtended and returned as a double. Unscaled ones stay integers.
Variant SysGetElementVar(const void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar) {
  const int type = Desc.array_desc_dtype;
  const int scale = SysGetElementScale(Desc);
  auto number = [scale](int64_t v) -> Variant {
    if (scale == 0) return Variant(v);
    return Variant(static_cast<double>(ScaleExtended(static_cast<long double>(v), scale)));
  };
  switch (type) {
    // An unscaled 16-bit element is widened to a 32-bit integer variant.
    case 7: return scale == 0 ? Variant(int32_t{Load<int16_t>(Element)}) : number(Load<int16_t>(Element));
    case 8: return scale == 0 ? Variant(Load<int32_t>(Element)) : number(Load<int32_t>(Element));
    case 16: return number(Load<int64_t>(Element));
    case 10: return Variant(static_cast<double>(Load<float>(Element)));
    case 11:
    case 27: return Variant(Load<double>(Element));
    // Stored day numbers are shifted by ServerDateOffset. SysPutElementVar adds the same offset
    // back.
    case 12: return Variant::FromDate(Load<int32_t>(Element) - ServerDateOffset);
    // The element holds only a time, so ServerDateOffset is paired with it as the day before
    // decoding.
    case 13: return Variant::FromDate(isc_decode_TDateTime(ISC_TIMESTAMP{ServerDateOffset, Load<ISC_TIME>(Element)}));
    case 35: return Variant::FromDate(isc_decode_TDateTime(Load<ISC_TIMESTAMP>(Element)));
    case 14:
    case 15:
    case 37:
    case 38:
    case 40:
    case 41: return Variant(SysGetElementStr(Element, Desc, CharId, PadChar));
    case 17:
    case 21:
    case 23: {
      // Type 17 reads two bytes and types 21 and 23 read one. A 1 gives true, a 0 gives false, and
      // any other value gives an empty variant.
      const int v = type == 17 ? Load<int16_t>(Element) : Load<uint8_t>(Element);
      return v == 1 ? Variant(true) : v == 0 ? Variant(false) : Variant();
    }
    default: Unsupported();
  }
}

// Writes Value into Element by the descriptor type, the reverse of SysGetElementVar.
void SysPutElementVar(const Variant& Value, void* Element, const ISC_ARRAY_DESC& Desc, int CharId, char PadChar) {
  const int type = Desc.array_desc_dtype;
  const int scale = SysGetElementScale(Desc);
  // With a scale, the number is multiplied out through ExtendedToInt64 with the negated scale.
  // Unscaled integers pass through, and text is parsed as a 64-bit integer, with blank text giving
  // 0. Other kinds are rounded, and NaN fails the range test because both comparisons are false.
  auto whole = [&]() -> int64_t {
    if (scale != 0) return ExtendedToInt64(VarNumber(Value), -scale);
    switch (Value.kind()) {
      case Variant::Kind::Integer:
      case Variant::Kind::Int64: return Value.AsInt();
      case Variant::Kind::Text: return Trim(Value.AsText()).empty() ? 0 : StrToInt64(Trim(Value.AsText()));
      default: {
        const long double v = std::round(VarNumber(Value));
        if (!(v >= static_cast<long double>(INT64_MIN) && v <= static_cast<long double>(INT64_MAX)))
          throw std::runtime_error("Value out of range");
        return static_cast<int64_t>(v);
      }
    }
  };
  switch (type) {
    // Narrowing is checked before the cast, so 40000 into a 16-bit element throws instead of
    // wrapping.
    case 7: Store(Element, static_cast<int16_t>(CheckedRange(whole(), INT16_MIN, INT16_MAX))); return;
    case 8: Store(Element, static_cast<int32_t>(CheckedRange(whole(), INT32_MIN, INT32_MAX))); return;
    // No check beyond whole() is needed, since the element is already 64 bits.
    case 16: Store(Element, whole()); return;
    case 10: Store(Element, static_cast<float>(VarNumber(Value))); return;
    case 11:
    case 27: Store(Element, static_cast<double>(VarNumber(Value))); return;
    case 12:
    case 13:
    case 35: {
      // Text aimed at a date element is handed to the string path to be parsed there.
      if (Value.kind() == Variant::Kind::Text) {
        SysPutElementStr(Value.AsText(), Element, Desc, CharId, PadChar);
        return;
      }
      if (Value.kind() != Variant::Kind::Date && Value.kind() != Variant::Kind::Double) Unsupported();
      const TDateTime v = Value.AsDouble();
      ISC_TIMESTAMP ts;
      isc_encode_TDateTime(v, ts);
      // Only the whole day is kept: a day value of 1.75 stores 1 plus ServerDateOffset, and the
      // time of day is dropped.
      if (type == 12) Store(Element, static_cast<int32_t>(std::floor(v)) + ServerDateOffset);
      else if (type == 13) Store(Element, ts.timestamp_time);
      else Store(Element, ts);
      return;
    }
    case 14:
    case 15:
    case 37:
    case 38:
    case 40:
    case 41: SysPutElementStr(VarText(Value), Element, Desc, CharId, PadChar); return;
    case 17:
    case 21:
    case 23: {
      int v;
      switch (Value.kind()) {
        case Variant::Kind::Boolean: v = Value.AsBool() ? 1 : 0; break;
        case Variant::Kind::Integer:
        case Variant::Kind::Int64: v = Value.AsInt() != 0 ? 1 : 0; break;
        case Variant::Kind::Double: v = Value.AsDouble() != 0 ? 1 : 0; break;
        // Boolean text goes through the string path rather than being read as a number here.
        case Variant::Kind::Text: SysPutElementStr(Value.AsText(), Element, Desc, CharId, PadChar); return;
        default: throw std::runtime_error("Invalid boolean variant");
      }
      if (type == 17) Store(Element, static_cast<int16_t>(v));
      else Store(Element, static_cast<uint8_t>(v));
      return;
    }
    default: Unsupported();
  }
}

namespace {

std::vector<char> ElementBuffer(const ISC_ARRAY_DESC& Desc) {
  // At least 8 bytes are allocated, so 8-byte loads and stores fit even when the reported element
  // length is smaller.
  return std::vector<char>(static_cast<std::size_t>(std::max(SysGetElementByteLen(Desc), 8)));
}

// Recurses over the dimensions in order, so the last dimension varies fastest. Reader is called
// exactly once per element in that order, and the shared buffer is zeroed before each read.
Variant GetLevel(const ISC_ARRAY_DESC& Desc, int Dim, const TIB_ArrayReader& Reader, std::vector<char>& Element,
                 int CharId, char PadChar) {
  std::vector<Variant> items;
  const int n = Extent(Desc, Dim);
  items.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (Dim + 1 < Dims(Desc)) {
      items.push_back(GetLevel(Desc, Dim + 1, Reader, Element, CharId, PadChar));
    } else {
      std::fill(Element.begin(), Element.end(), '\0');
      Reader(Element.data());
      items.push_back(SysGetElementVar(Element.data(), Desc, CharId, PadChar));
    }
  }
  return Variant::FromArray(std::move(items));
}

// Follows only the first element at each level. For example, [[1,2],[3,4]] gives 2, an empty array
// gives 1, and a scalar gives 0.
int Depth(const Variant& v) {
  int depth = 0;
  for (const Variant* p = &v; p->IsArray(); p = &p->AsArray().front()) {
    ++depth;
    if (p->AsArray().empty()) break;
  }
  return depth;
}

// Each level must hold exactly its dimension's extent. Elements reach Writer in the same order in
// which GetLevel reads them.
void PutLevel(const ISC_ARRAY_DESC& Desc, int Dim, const TIB_ArrayWriter& Writer, const Variant& Value,
              std::vector<char>& Element, int CharId, char PadChar) {
  if (!Value.IsArray()) throw std::runtime_error("Dimensions are different");
  const std::vector<Variant>& items = Value.AsArray();
  if (static_cast<int>(items.size()) != Extent(Desc, Dim))
    throw std::runtime_error("Dimension has different number of elements");
  for (const Variant& item : items) {
    if (Dim + 1 < Dims(Desc)) {
      PutLevel(Desc, Dim + 1, Writer, item, Element, CharId, PadChar);
    } else {
      // Depth only checks the first branch, so uneven nesting elsewhere is caught here and by the
      // array check at the top.
      if (item.IsArray()) throw std::runtime_error("Dimensions are different");
      std::fill(Element.begin(), Element.end(), '\0');
      SysPutElementVar(item, Element.data(), Desc, CharId, PadChar);
      Writer(Element.data());
    }
  }
}

}  // namespace

Variant SysGetSliceArrayVar(const ISC_ARRAY_DESC& Desc, const TIB_ArrayReader& Reader, int CharId, char PadChar) {
  // With no dimensions, an empty array is returned without calling Reader.
  if (Dims(Desc) == 0) return Variant::FromArray({});
  std::vector<char> element = ElementBuffer(Desc);
  return GetLevel(Desc, 0, Reader, element, CharId, PadChar);
}

void SysPutSliceArrayVar(const ISC_ARRAY_DESC& Desc, const TIB_ArrayWriter& Writer, const Variant& Value,
                         int CharId, char PadChar) {
  // The nesting depth is checked against the descriptor before any element is written, so a shape
  // mismatch writes nothing.
  if (Depth(Value) != Dims(Desc)) throw std::runtime_error("Dimensions are different");
  std::vector<char> element = ElementBuffer(Desc);
  PutLevel(Desc, 0, Writer, Value, element, CharId, PadChar);
}

}  // namespace lumbro
