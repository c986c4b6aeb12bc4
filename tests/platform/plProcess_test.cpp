/*
 * Tests the process listing: snapshot entries found by pid, program image paths, and image name
 * matching. Copies of /bin/sleep are started as child processes under chosen names or paths, or
 * through a loader, and then looked up. ExpectFoundAs polls until the image path shows the
 * expected file before taking a snapshot. Matching accepts the file name in any case or the whole
 * path, but never part of a name. Failed lookups return errno values and leave the output
 * untouched.
 */
#include "platform/plProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

// Linear search by pid; returns nullptr when the pid is absent.
const TProcessEntry* Find(const std::vector<TProcessEntry>& list, pid_t pid) {
  for (const auto& p : list) {
    if (p.Pid == pid) return &p;
  }
  return nullptr;
}

// Any nonzero result gives an empty string, so the waits simply keep polling.
std::string ImagePathOf(pid_t pid) {
  std::string path;
  return ProcessImagePath(pid, path) == 0 ? path : std::string();
}

// The process shows image as its program image and matches name.
void ExpectFoundAs(pid_t pid, const fs::path& image, const char* name) {
  // Polls first, so the snapshot is not taken before the child shows the image.
  ASSERT_TRUE(test::WaitUntil([&] { return ImagePathOf(pid) == image.string(); }));
  const auto list = ProcessSnapshot();
  const TProcessEntry* p = Find(list, pid);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(ProcessMatchesImage(*p, name));
}

TEST(ProcessList, RenamedProgramIsFoundByItsImageName) {
  // Every test here that starts a zpkagent.exe image takes this same lock name.
  test::ExclusiveTestLock lock("zpkagent");
  test::TempDir dir;
  const fs::path exe = dir.path() / "zpkagent.exe";
  // A copy of sleep under a new name. The argument 1000 keeps it running through the checks.
  fs::copy_file("/bin/sleep", exe);
  test::ChildProcess child(exe.string(), {exe.string(), "1000"});
  ASSERT_TRUE(test::WaitUntil([&] { return ImagePathOf(child.pid()) == exe.string(); }));

  const auto list = ProcessSnapshot();
  const TProcessEntry* p = Find(list, child.pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name, "zpkagent.exe");
  EXPECT_EQ(p->ExePath, exe.string());
  // Three spellings of the file name match, so case is ignored.
  for (const char* name : {"zpkagent.exe", "ZPKAGENT.EXE", "ZpkAgent.Exe"}) {
    EXPECT_TRUE(ProcessMatchesImage(*p, name)) << name;
  }
  EXPECT_TRUE(ProcessMatchesImage(*p, exe.string()));  // the whole image name
  // A truncated name, a name cut at the front, and an empty name all fail: only the whole file
  // name matches.
  for (const char* name : {"zpkagent", "zpkagent.ex", "pkagent.exe", ""}) {
    EXPECT_FALSE(ProcessMatchesImage(*p, name)) << name;
  }
}

TEST(ProcessList, WindowsProgramUnderWineIsFoundThroughItsPrefix) {
  // Wine shows the Windows path of the program as the command name; the
  // prefix's drive links give its folder.
  test::ExclusiveTestLock lock("zpkagent");
  test::TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c" / "Program Files" / "ZPK");
  // A relative link makes C: resolve to the prefix's drive_c folder.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const fs::path image = prefix / "drive_c" / "Program Files" / "ZPK" / "ZPKAgent.exe";
  fs::copy_file("/bin/sleep", image);

  // The running binary is /bin/sleep, yet the expected image is the copy under the prefix. The
  // process is found through its first argument and WINEPREFIX, not through its executable.
  test::ChildProcess child("/bin/sleep", {"C:\\Program Files\\ZPK\\ZPKAgent.exe", "1000"},
                           {"WINEPREFIX=" + prefix.string()});
  ExpectFoundAs(child.pid(), image, "zpkagent.exe");
}

TEST(ProcessList, ProgramRunByALoaderIsFoundInItsMappings) {
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  if (!fs::exists(loader)) GTEST_SKIP() << "no " << loader << " on this platform";
  test::ExclusiveTestLock lock("zpkagent");
  test::TempDir dir;
  const fs::path image = dir.path() / "zpkagent.exe";
  fs::copy_file("/bin/sleep", image);
  // The loader is the executable and the image is its argument. The upper-case name passed to
  // ExpectFoundAs again shows that case is ignored.
  test::ChildProcess child(loader, {"zpkagent.exe", image.string(), "1000"});
  ExpectFoundAs(child.pid(), image, "ZPKAGENT.EXE");
}

TEST(ProcessList, ProcessesThatCannotBeLookedAt) {
  std::string path = "unchanged";
  // Pid 0 gives ESRCH, and a killed child gives ENOENT. path stays unchanged in both cases.
  EXPECT_EQ(ProcessImagePath(0, path), ESRCH);
  test::ChildProcess child("/bin/sleep", {"sleep", "1000"});
  const pid_t gone = child.pid();
  child.Kill();
  EXPECT_EQ(ProcessImagePath(gone, path), ENOENT);
  EXPECT_EQ(path, "unchanged");
}

TEST(ProcessList, SnapshotHoldsThisProcess) {
  const auto list = ProcessSnapshot();
  const TProcessEntry* self = Find(list, ::getpid());
  ASSERT_NE(self, nullptr);
  // Compared with the link text as read, not a canonical path.
  EXPECT_EQ(self->ExePath, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(ImagePathOf(::getpid()), self->ExePath);
}

// Keeps the text after the last '\' or '/'; a bare name comes back unchanged.
TEST(ProcessList, ImageFileName) {
  EXPECT_EQ(ImageFileName("C:\\ZPK\\zpkagent.exe"), "zpkagent.exe");
  EXPECT_EQ(ImageFileName("/opt/zpk/zpkagent.exe"), "zpkagent.exe");
  EXPECT_EQ(ImageFileName("zpkagent.exe"), "zpkagent.exe");
}

}  // namespace
}  // namespace lumbro
