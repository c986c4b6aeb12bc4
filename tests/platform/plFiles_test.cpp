#include "platform/plFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in dir, to see that no temporary file is left.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// What write gives with room for only that many bytes in any file.
template <typename F>
auto OnAFullDisk(rlim_t room, F write) {
  test::ScopedFileSizeLimit full(room);
  return write();
}

TEST(ReplaceFileContents, ReplacesTheFileWithTheGivenMode) {
  test::TempDir dir;
  const auto file = dir.path() / "copy.log";
  Write(file, "old\r\n");
  ASSERT_TRUE(ReplaceFileContents(file.string(), "new\r\nlines\r\n", 0640));
  EXPECT_EQ(test::ReadFile(file), "new\r\nlines\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"copy.log"});
  // A missing file is created.
  ASSERT_TRUE(ReplaceFileContents((dir.path() / "fresh").string(), "", 0644));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fresh"));
}

// Through a temporary file of its own or one the caller names.
TEST(ReplaceFileContents, AFullDiskKeepsTheOldFile) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "own temporary file");
    test::TempDir dir;
    const auto file = dir.path() / "copy.log";
    Write(file, "the last copy\r\n");
    const std::string data(100, 'x');
    const TReplaceResult result = OnAFullDisk(8, [&] {
      return named ? ReplaceFileContents(file.string(), (dir.path() / "copy.tmp").string(), data)
                   : ReplaceFileContents(file.string(), data, 0644);
    });
    EXPECT_EQ(result.step, TReplaceStep::Write);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_EQ(result.removeError, 0);
    EXPECT_EQ(test::ReadFile(file), "the last copy\r\n");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"copy.log"});
  }
}

TEST(ReplaceFileContents, FailingStepsAreReported) {
  test::TempDir dir;
  // A folder in the file's place cannot be replaced.
  std::filesystem::create_directory(dir.path() / "taken");
  const TReplaceResult rename = ReplaceFileContents((dir.path() / "taken").string(), "x", 0644);
  EXPECT_EQ(rename.step, TReplaceStep::Rename);
  EXPECT_EQ(rename.error, EISDIR);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
  // No folder to put the temporary file in.
  const TReplaceResult create = ReplaceFileContents((dir.path() / "no" / "file").string(), "x", 0644);
  EXPECT_EQ(create.step, TReplaceStep::Create);
  EXPECT_EQ(create.error, ENOENT);
}

// Through a temporary file the caller names: a leftover of an earlier run
// under that name is overwritten, and the new file gets the bits any new
// file gets.
TEST(ReplaceFileContents, ThroughANamedTemporaryFile) {
  test::TempDir dir;
  const auto file = dir.path() / "4711.dat";
  const auto temp = dir.path() / "4711.tmp";
  Write(file, "old\r\n");
  Write(temp, "left over from a run that broke off, longer than the new text\r\n");
  ASSERT_TRUE(ReplaceFileContents(file.string(), temp.string(), "new\r\n"));
  EXPECT_EQ(test::ReadFile(file), "new\r\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"4711.dat"});
  Write(dir.path() / "plain", "");
  struct stat made {}, plain {};
  ASSERT_EQ(::stat(file.c_str(), &made), 0);
  ASSERT_EQ(::stat((dir.path() / "plain").c_str(), &plain), 0);
  EXPECT_EQ(made.st_mode & 0777, plain.st_mode & 0777);

  const TReplaceResult create =
      ReplaceFileContents(file.string(), (dir.path() / "no" / "4711.tmp").string(), "x");
  EXPECT_EQ(create.step, TReplaceStep::Create);
  EXPECT_EQ(create.error, ENOENT);
}

TEST(AppendWhole, AppendsAndCreates) {
  test::TempDir dir;
  const auto file = dir.path() / "daily.log";
  EXPECT_TRUE(AppendWhole(file.string(), "one\r\n"));
  EXPECT_TRUE(AppendWhole(file.string(), "two\r\n"));
  // Flushed to the disk before it counts as written (the TOA5 writer's).
  EXPECT_TRUE(AppendWhole(file.string(), "three\r\n", false, true));
  EXPECT_EQ(test::ReadFile(file), "one\r\ntwo\r\nthree\r\n");
  EXPECT_FALSE(AppendWhole((dir.path() / "no" / "file").string(), "x"));
  // Told not to create, a missing file stays missing.
  const TAppendResult missing = AppendWhole((dir.path() / "gone.log").string(), "x", false);
  EXPECT_EQ(missing.step, TAppendStep::Open);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone.log"));
}

TEST(AppendWhole, ALineThatDoesNotFitIsTakenOutAgain) {
  test::TempDir dir;
  const auto file = dir.path() / "daily.log";
  Write(file, "one\r\n");
  // Room for part of the line only.
  const TAppendResult result = OnAFullDisk(9, [&] { return AppendWhole(file.string(), "a longer line\r\n"); });
  EXPECT_EQ(result.step, TAppendStep::Write);
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_EQ(test::ReadFile(file), "one\r\n");
  EXPECT_TRUE(AppendWhole(file.string(), "two\r\n"));
  EXPECT_EQ(test::ReadFile(file), "one\r\ntwo\r\n");
}

}  // namespace
}  // namespace lumbro
