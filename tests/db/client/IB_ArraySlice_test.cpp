// Array slices as text: element numbering, element texts, the bracketed
// form both ways and its errors.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "db/client/IB_ArraySlice.h"

namespace lumbro {
namespace {

// Builds a descriptor whose dimension count comes from the number of bound pairs, so the first
// pair is the first dimension.
ISC_ARRAY_DESC Desc(unsigned char type, unsigned short len, std::initializer_list<std::pair<short, short>> bounds,
                    signed char scale = 0) {
  ISC_ARRAY_DESC d{};
  d.array_desc_dtype = type;
  d.array_desc_length = len;
  d.array_desc_scale = scale;
  d.array_desc_dimensions = static_cast<short>(bounds.size());
  int i = 0;
  for (auto [lo, hi] : bounds) d.array_desc_bounds[i++] = ISC_ARRAY_BOUND{lo, hi};
  return d;
}

// A slice buffer with a reader and a writer that walk it element by element.
struct Slice {
  // The buffer holds one zero-filled slot per element: Desc(8, 4, {{1, 2}, {1, 3}}) has 6 elements
  // of 4 bytes, so 24 bytes.
  explicit Slice(const ISC_ARRAY_DESC& d)
      : elem(SysGetElementByteLen(d)), bytes(static_cast<size_t>(elem * SysGetElementCount(d)), '\0') {}
  // Each reader or writer restarts at the first slot and shares pos with the other, so only one
  // walk may run at a time; the lambda holds this, so the Slice must outlive it.
  TIB_ArrayReader Reader() {
    pos = 0;
    return [this](void* e) {
      std::memcpy(e, bytes.data() + pos, static_cast<size_t>(elem));
      pos += static_cast<size_t>(elem);
    };
  }
  TIB_ArrayWriter Writer() {
    pos = 0;
    return [this](const void* e) {
      std::memcpy(bytes.data() + pos, e, static_cast<size_t>(elem));
      pos += static_cast<size_t>(elem);
    };
  }
  int32_t elem;
  std::string bytes;
  size_t pos = 0;
};

// Elements count from 1 in row order: {2, 1} in a 2 by 3 array is (2 - 1) * 3 + 1 = 4, and an
// index past a bound, such as 3 where the first dimension ends at 2, answers 0.
TEST(ArraySlice, Numbering) {
  const ISC_ARRAY_DESC d = Desc(8, 4, {{1, 2}, {1, 3}});
  EXPECT_EQ(SysGetElementCount(d), 6);
  EXPECT_EQ(SysGetElementNo(d, {2, 1}), 4);
  EXPECT_EQ(SysGetElementNo(d, {1, 1}), 1);
  EXPECT_EQ(SysGetElementNo(d, {3, 1}), 0);
  EXPECT_EQ(SysGetElementByteLen(Desc(37, 5, {{1, 3}})), 7);
  EXPECT_EQ(SysGetElementByteLen(Desc(14, 5, {{1, 3}})), 5);
  EXPECT_EQ(SysGetElementScale(Desc(8, 4, {{1, 3}}, -2)), -2);
}

TEST(ArraySlice, IntegerTexts) {
  const ISC_ARRAY_DESC one = Desc(8, 4, {{1, 3}});
  Slice s(one);
  SysPutSliceArrayStr(one, s.Writer(), "(7, 8, 9)", 0, '\0');
  EXPECT_EQ(SysGetSliceArrayStr(one, s.Reader(), 0, '\0'), "(7, 8, 9)");

  const ISC_ARRAY_DESC two = Desc(8, 4, {{1, 2}, {1, 3}});
  Slice t(two);
  // The text that is read back separates rows with ", \r\n ", so only text in exactly this form
  // round-trips unchanged.
  const std::string text = "((1, 2, 3), \r\n (4, 5, 6))";
  SysPutSliceArrayStr(two, t.Writer(), text, 0, '\0');
  int32_t fourth;
  // The fourth element begins at byte 12, three 4-byte slots in, which shows the writer fills the
  // slice in row order.
  std::memcpy(&fourth, t.bytes.data() + 12, 4);
  EXPECT_EQ(fourth, 4);
  EXPECT_EQ(SysGetSliceArrayStr(two, t.Reader(), 0, '\0'), text);
}

TEST(ArraySlice, TextAndScaledElements) {
  const ISC_ARRAY_DESC v = Desc(37, 5, {{1, 2}});
  Slice s(v);
  SysPutSliceArrayStr(v, s.Writer(), "('ab', 'a'#13'b')", 0, '\0');
  EXPECT_EQ(s.bytes.substr(0, 3), std::string("ab\0", 3)) << "zero-terminated in its slot";
  EXPECT_EQ(SysGetSliceArrayStr(v, s.Reader(), 0, '\0'), "('ab', 'a'#13'b')");

  // With scale -2, 1.25 is stored scaled and read back unchanged, and the whole number -3 comes
  // back with no decimals.
  const ISC_ARRAY_DESC n = Desc(8, 4, {{0, 1}}, -2);
  Slice m(n);
  SysPutSliceArrayStr(n, m.Writer(), "(1.25, -3)", 0, '\0');
  EXPECT_EQ(SysGetSliceArrayStr(n, m.Reader(), 0, '\0'), "(1.25, -3)");
}

TEST(ArraySlice, Elements) {
  char e[8] = {};
  const ISC_ARRAY_DESC b = Desc(17, 2, {{1, 1}});
  // "y" is taken as a boolean and reads back as "TRUE"; a word the parser does not know throws.
  SysPutElementStr("y", e, b, 0, '\0');
  EXPECT_EQ(SysGetElementStr(e, b, 0, '\0'), "TRUE");
  try {
    SysPutElementStr("maybe", e, b, 0, '\0');
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Unresolved boolean value: maybe");
  }
  const ISC_ARRAY_DESC c = Desc(14, 4, {{1, 1}});
  // Text shorter than the element is padded with the given pad character ' '; longer text throws.
  SysPutElementStr("ab", e, c, 0, ' ');
  EXPECT_EQ(std::string(e, 4), "ab  ");
  EXPECT_THROW(SysPutElementStr("abcde", e, c, 0, ' '), std::runtime_error) << "longer than the element";
  const ISC_ARRAY_DESC v = Desc(37, 3, {{1, 1}});
  EXPECT_THROW(SysPutElementStr("abcde", e, v, 0, '\0'), std::runtime_error);
  EXPECT_THROW(SysGetElementStr(e, Desc(99, 4, {{1, 1}}), 0, '\0'), std::runtime_error);
}

TEST(ArraySlice, TextErrors) {
  const ISC_ARRAY_DESC one = Desc(8, 4, {{1, 3}});
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"(7, 8", "Invalid Slice Value: Missing separator"},
      {"(7, 8, 9) 10", "Invalid Slice Value: String truncation"},
      {"7, 8, 9)", "Invalid Slice Value: Missing open bracket"},
      {"(7, , 9)", "Invalid Slice Value: Missing separator"},
      {"(", "Invalid Slice Value: Too short"},
  };
  // Each case gets a fresh slice, so a write that a failing case left part-way cannot affect the
  // next one.
  for (const Case& c : cases) {
    Slice s(one);
    try {
      SysPutSliceArrayStr(one, s.Writer(), c.text, 0, '\0');
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
  const ISC_ARRAY_DESC two = Desc(8, 4, {{1, 2}, {1, 2}});
  Slice t(two);
  // Inner groups not separated by a comma are refused.
  EXPECT_THROW(SysPutSliceArrayStr(two, t.Writer(), "((1, 2) (3, 4))", 0, '\0'), std::runtime_error);
}

}  // namespace
}  // namespace lumbro
