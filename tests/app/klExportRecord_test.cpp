// The export record's text: ids as runs and back, a record written and read
// again, and a record cut or changed read as damaged.
#include "app/klExportRecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/plPaths.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

TEST(ExportRecord, IdsAsRunsAndBack) {
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  };
  // Runs of three or more ids with one step become start:end, adding :step when the step is not 1.
  // Shorter stretches stay single ids, so 5 6 stay apart, and 301 stands alone because 100:300:100
  // already took 300.
  const Case cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{7, 8}, "7 8"},
      {{7, 8, 9}, "7:9"},
      {{1, 3, 5, 7, 20, 21, 22, 23, 30}, "1:7:2 20:23 30"},
      {{5, 6, 100, 200, 300, 301}, "5 6 100:300:100 301"},
      {{9000000000, 9000000001, 9000000002}, "9000000000:9000000002"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeIds(c.ids), c.text);
    // Seeded with 42 so that the empty case shows DecodeIds replaces the vector rather than
    // appending to it.
    std::vector<int64_t> back{42};
    EXPECT_TRUE(DecodeIds(c.text, back)) << c.text;
    EXPECT_EQ(back, c.ids) << c.text;
  }
  std::vector<int64_t> ids;
  // Each is rejected: a non-digit, falling order, a reversed run, an end the step never reaches
  // (1, 3, 5 skips 4), a zero step, a repeated id, a doubled space, a bare minus.
  for (const char* bad : {"x", "3 2", "3:1", "1:4:2", "1:5:0", "1 1", "1  2", "-"}) {
    EXPECT_FALSE(DecodeIds(bad, ids)) << bad;
  }
}

class ExportRecordFileTest : public ::testing::Test {
 protected:
  // Points the executable path into the temporary directory so that record files land under its
  // exports folder; TearDown undoes the override.
  void SetUp() override { OverrideExecutablePath((dir_.path() / "lumbro").string()); }
  void TearDown() override { OverrideExecutablePath(""); }

  test::TempDir dir_;
};

TEST_F(ExportRecordFileTest, WrittenAndReadAgain) {
  // The job name is percent-encoded byte by byte: / as %2F, space as %20, é as its UTF-8 bytes
  // %C3%A9.
  EXPECT_EQ(ExportRecordFile("47/1 1é"), (dir_.path() / "exports" / "47%2F1%201%C3%A9.pending").string());
  TExportRecord record;
  record.job = "47'11 é";
  record.file = "/data/toa5 files/€ 4711.dat\nsecond line";
  record.mode = TExportMode::Replace;
  record.start = 0;
  record.end = 123456789012;
  record.hash = ContentHash("the bytes");
  record.before = ContentHash("before");
  record.window = 6;
  record.lastLines = {ContentHash("a\n"), ContentHash("b")};
  record.lfEnd = 4;
  record.lfHash = ContentHash("abc\n");
  record.written = "\r\n\"2024-01-15 12:00:00\",0,1.5%,\"NAN\"\r\n\t\x7f";
  record.held = {1, 2, 3};
  record.ids = {1, 2, 3, 10, 12, 14};
  const std::string path = ExportRecordFile(record.job);
  TExportRecord read;
  std::string why;
  EXPECT_EQ(ReadExportRecord(path, read, why), TRecordRead::None);
  WriteExportRecord(path, record);
  // No temporary file may stay beside the record after a write.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_EQ(ReadExportRecord(path, read, why), TRecordRead::Read) << why;
  EXPECT_EQ(read.job, record.job);
  EXPECT_EQ(read.file, record.file);
  EXPECT_EQ(read.mode, record.mode);
  EXPECT_EQ(read.end, record.end);
  EXPECT_EQ(read.hash, record.hash);
  EXPECT_EQ(read.before, record.before);
  EXPECT_EQ(read.window, record.window);
  EXPECT_EQ(read.lastLines, record.lastLines);
  EXPECT_EQ(read.lfEnd, record.lfEnd);
  EXPECT_EQ(read.lfHash, record.lfHash);
  EXPECT_EQ(read.written, record.written);
  EXPECT_EQ(read.held, record.held);
  EXPECT_EQ(read.ids, record.ids);

  // Cut at any length, or one byte changed: damaged.
  const std::string text = test::ReadFile(path);
  const auto readAs = [&](const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return ReadExportRecord(path, read, why);
  };
  // Every proper prefix, down to the empty file, must read as Damaged and never as a shorter valid
  // record.
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_EQ(readAs(text.substr(0, length)), TRecordRead::Damaged) << length;
  }
  for (size_t at = 0; at < text.size(); at += 7) {
    std::string changed = text;
    // Flipping the low bit of every seventh byte keeps the length, so only the content check can
    // catch it.
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_EQ(readAs(changed), TRecordRead::Damaged) << at;
  }
  // The untouched text still reads, so the failures above came from the changes alone.
  EXPECT_EQ(readAs(text), TRecordRead::Read);
  // A record without lines before its write or held ids reads as well.
  record.lastLines.clear();
  record.held.clear();
  record.written.clear();
  WriteExportRecord(path, record);
  ASSERT_EQ(ReadExportRecord(path, read, why), TRecordRead::Read) << why;
  EXPECT_TRUE(read.lastLines.empty() && read.held.empty() && read.written.empty());
  EXPECT_EQ(RemoveExportRecord(path), 0);
  // Removing a record that is already gone also returns 0.
  EXPECT_EQ(RemoveExportRecord(path), 0);
  EXPECT_EQ(ReadExportRecord(path, read, why), TRecordRead::None);
}

// The LF form of a text, and the line before an offset of it.
TEST(ExportRecord, LFFormAndTheLineBefore) {
  // Only CR LF pairs turn into LF. A lone CR stays, and in CR CR LF only the last CR pairs with
  // the LF.
  EXPECT_EQ(WithLFEnds("a\r\nb\rc\r\r\n\n\r"), "a\nb\rc\r\n\n\r");
  const std::string_view text = "one\ntwo\nthree";
  EXPECT_EQ(LineBefore(text, 0), "");
  EXPECT_EQ(LineBefore(text, 2), "on");
  // An offset just past an LF gives the whole line before it with its LF. An offset inside a line
  // gives that line up to it, and the end gives the unterminated last line.
  EXPECT_EQ(LineBefore(text, 4), "one\n");
  EXPECT_EQ(LineBefore(text, 8), "two\n");
  EXPECT_EQ(LineBefore(text, text.size()), "three");
}

}  // namespace
}  // namespace lumbro
