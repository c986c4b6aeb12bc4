/*
 * Checks the registry layer: a `TRegistry` opens keys by backslash path on a shared
 * `TRegistryStore`, reads and writes typed values, and lists, creates, renames and deletes
 * subkeys. The parameterised suite runs the same checks against the in-memory store and the file
 * store. A value written through one `TRegistry` shows through any other on the same store. The
 * file tests cover the per-root folders and their permission bits, a store set for a root taking
 * precedence over its folder, damaged and CRLF files, and how the default folders come from the
 * environment.
 */
#include "platform/plRegistry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// Takes the vector by value and sorts the copy, so comparisons of key and value names do not
// depend on the order a store lists them in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The same behaviour from both kinds of store.
class RegistryStores : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store: true gives a file store, false an in-memory one. Each test gets
  // a fresh store, so keys never carry over between tests.
  void SetUp() override {
    if (GetParam()) {
      // The "sub" folder does not exist beforehand, so the file store's first write has to create
      // the missing folders on the way to the file.
      store_ = std::make_shared<TFileRegistryStore>((dir_.path() / "sub" / "registry").string());
    } else {
      store_ = std::make_shared<TMemoryRegistryStore>();
    }
  }
  test::TempDir dir_;
  // Shared so that several `TRegistry` objects in one test work on the same data.
  std::shared_ptr<TRegistryStore> store_;
};

TEST_P(RegistryStores, KeysAndValues) {
  TRegistry reg(store_);
  // Opening without create fails on a key that is not there yet. The same call with create true
  // then makes it.
  EXPECT_FALSE(reg.OpenKey("\\Software\\RUD\\ZUR\\Security", false));
  ASSERT_TRUE(reg.OpenKey("\\Software\\RUD\\ZUR\\Security", true));
  // The current path is kept without its leading backslash.
  EXPECT_EQ(reg.CurrentPath(), "Software\\RUD\\ZUR\\Security");

  // The string has an explicit length of 9 because it holds a NUL byte. The NUL, CR/LF, blanks,
  // quote, percent and equals bytes all have to survive the store's encoding unchanged.
  const std::string bytes("\x00\x01\xff\r\n \"%=", 9);
  reg.WriteString("Key", "a b=c\r\nd \xe4");
  reg.WriteBinary("Bin", bytes);
  reg.WriteInteger("Level", -7);
  reg.WriteString("", "default");

  // A second object on the same store sees what the first wrote, with no flush or close in
  // between.
  TRegistry again(store_);
  ASSERT_TRUE(again.OpenKeyReadOnly("\\SOFTWARE\\rud\\zur\\security"));  // names ignore case
  EXPECT_EQ(again.ReadString("KEY"), "a b=c\r\nd \xe4");
  EXPECT_EQ(again.ReadBinary("bin"), bytes);
  EXPECT_EQ(again.ReadInteger("Level"), -7);
  EXPECT_EQ(again.ReadString(""), "default");
  // A binary value's size counts every byte, the NUL included. An integer takes 4 bytes, and a
  // missing value reports -1 instead of throwing.
  EXPECT_EQ(again.GetDataSize("Bin"), 9);
  EXPECT_EQ(again.GetDataSize("Level"), 4);
  EXPECT_EQ(again.GetDataSize("missing"), -1);
  EXPECT_EQ(again.GetDataType("Key"), TRegDataType::rdString);
  EXPECT_EQ(again.ReadString("missing"), "");
  EXPECT_EQ(Sorted(again.GetValueNames()), (std::vector<std::string>{"", "Bin", "Key", "Level"}));

  // A buffer smaller than the stored data makes the read throw rather than truncate. Reading a
  // value as the wrong type throws too.
  char small[4];
  EXPECT_THROW(again.ReadBinaryData("Bin", small, sizeof small), ERegistryException);
  EXPECT_THROW(again.ReadString("Bin"), ERegistryException);
  EXPECT_THROW(again.ReadInteger("Key"), ERegistryException);
  // `again` was opened with `OpenKeyReadOnly`, so writes and deletes through it throw, even though
  // the same key is writable through `reg`.
  EXPECT_THROW(again.WriteString("Key", "x"), ERegistryException);  // read-only
  EXPECT_THROW(again.DeleteValue("Key"), ERegistryException);

  // `reg` still has the key open for writing. `DeleteValue` returns true only when a value was
  // actually removed, and the removal shows at once through `again`.
  EXPECT_TRUE(reg.ValueExists("key"));
  EXPECT_TRUE(reg.DeleteValue("Key"));
  EXPECT_FALSE(reg.DeleteValue("Key"));
  EXPECT_FALSE(again.ValueExists("Key"));
}

TEST_P(RegistryStores, SubkeysListCreateRenameDelete) {
  TRegistry reg(store_);
  ASSERT_TRUE(reg.OpenKey("\\Zones", true));
  // Three ways to name the new key: a name relative to the open key, a relative path whose missing
  // parent is created as well, and an absolute path.
  EXPECT_TRUE(reg.CreateKey("Alpha"));        // relative to the open key
  EXPECT_TRUE(reg.CreateKey("Beta\\Inner"));  // with its parent
  EXPECT_TRUE(reg.CreateKey("\\Zones\\Gamma"));
  // Only direct children are listed: Beta appears, its child Inner does not.
  EXPECT_EQ(Sorted(reg.GetKeyNames()), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  // A relative path here resolves against the currently open key, \Zones.
  ASSERT_TRUE(reg.OpenKey("Beta\\Inner", false));
  reg.WriteString("v", "1");
  reg.CloseKey();

  EXPECT_TRUE(reg.KeyExists("\\Zones\\Beta\\Inner"));
  // Renaming onto an existing sibling, or renaming a key that is missing, returns false and
  // changes nothing.
  EXPECT_FALSE(reg.RenameKey("\\Zones\\Beta", "Alpha"));  // taken
  EXPECT_FALSE(reg.RenameKey("\\Zones\\Missing", "Delta"));
  EXPECT_TRUE(reg.RenameKey("\\Zones\\Beta", "Delta"));
  EXPECT_TRUE(reg.RenameKey("\\Zones\\Delta", "DELTA"));  // a new spelling of the same name
  EXPECT_FALSE(reg.KeyExists("\\Zones\\Beta"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Zones\\Delta\\Inner"));
  EXPECT_EQ(reg.ReadString("v"), "1");
  ASSERT_TRUE(reg.OpenKey("\\Zones", false));
  // After the rename to a new case spelling, the list shows the new spelling "DELTA".
  EXPECT_EQ(Sorted(reg.GetKeyNames()), (std::vector<std::string>{"Alpha", "DELTA", "Gamma"}));

  // Deleting a key removes its whole subtree, so Inner and its value go with it. A second delete
  // of the same key returns false.
  EXPECT_TRUE(reg.DeleteKey("DELTA"));
  EXPECT_FALSE(reg.DeleteKey("DELTA"));
  EXPECT_FALSE(reg.KeyExists("\\Zones\\Delta\\Inner"));
  EXPECT_EQ(Sorted(reg.GetKeyNames()), (std::vector<std::string>{"Alpha", "Gamma"}));
}

// Runs every `RegistryStores` test twice: false selects the memory store and true the file store.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, RegistryStores, ::testing::Values(false, true));

TEST(RegistryFiles, OwnerOnlyAndSharedBetweenObjects) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "machine").string();
  // Each root key maps to its own folder. The machine and user roots are pointed at separate
  // temporary folders.
  SetRegistryFolder(TRegRootKey::rkLocalMachine, folder);
  SetRegistryFolder(TRegRootKey::rkCurrentUser, (dir.path() / "user").string());
  {
    TRegistry machine(TRegRootKey::rkLocalMachine);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Test", true));
    machine.WriteString("Secret", "s");
    TRegistry user(TRegRootKey::rkCurrentUser);
    EXPECT_FALSE(user.KeyExists("\\Software\\Test"));  // roots are apart
  }
  // After the objects are gone, the folder must be owner-only (0700) and the file inside it owner
  // read/write only (0600).
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new object opened later reads from the same file, so the data outlives the objects that
  // wrote it.
  TRegistry reader(TRegRootKey::rkLocalMachine);
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Test"));
  EXPECT_EQ(reader.ReadString("Secret"), "s");

  // A store set for a root wins over its folder.
  SetRegistryStore(TRegRootKey::rkLocalMachine, std::make_shared<TMemoryRegistryStore>());
  // While a memory store is set for the root, the file's key is invisible. Setting the store back
  // to nullptr returns the root to its folder file, where the key still exists.
  EXPECT_FALSE(TRegistry(TRegRootKey::rkLocalMachine).KeyExists("\\Software\\Test"));
  SetRegistryStore(TRegRootKey::rkLocalMachine, nullptr);
  EXPECT_TRUE(TRegistry(TRegRootKey::rkLocalMachine).KeyExists("\\Software\\Test"));

  // Clears both folder settings so that later tests in the same process do not use this test's
  // temporary folder, which is removed when `dir` goes out of scope.
  SetRegistryFolder(TRegRootKey::rkLocalMachine, "");
  SetRegistryFolder(TRegRootKey::rkCurrentUser, "");
}

TEST(RegistryFiles, DamagedFileIsAnError) {
  test::TempDir dir;
  const std::string file = (dir.path() / "registry").string();
  // A file without the expected first line is refused by reads and writes alike, with an exception
  // rather than being treated as empty or overwritten.
  std::ofstream(file) << "something else\n";
  TRegistry reg(std::make_shared<TFileRegistryStore>(file));
  EXPECT_THROW(reg.KeyExists("\\A"), ERegistryException);
  EXPECT_THROW(reg.CreateKey("\\A"), ERegistryException);
  // A file with a valid header but a malformed value line is refused as well.
  std::ofstream(file) << "LumbroRegistry 1\nK =A\nS =x =%4\n";
  EXPECT_THROW(reg.KeyExists("\\A"), ERegistryException);
}

TEST(RegistryFiles, CrLfLineEndsReadTheSame) {
  test::TempDir dir;
  const std::string file = (dir.path() / "registry").string();
  {
    TRegistry reg(std::make_shared<TFileRegistryStore>(file));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
    reg.WriteString("Name", "a value");
  }
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    // Turns every LF in the file the store wrote into CR LF. The store must still read the result
    // as the same keys and values.
    for (char c; in.get(c);) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  TRegistry reg(std::make_shared<TFileRegistryStore>(file));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Test"));
  EXPECT_EQ(reg.ReadString("Name"), "a value");
}

TEST(RegistryFiles, AWiderFolderIsTightened) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "open").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // `mkdir` is subject to the umask, so the wider mode is set by `chmod` afterwards. The store
  // must narrow the folder back to 0700 when it writes.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  TRegistry reg(std::make_shared<TFileRegistryStore>(folder + "/registry"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
  reg.WriteString("Secret", "s");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Default folders: the user root uses `$XDG_CONFIG_HOME`, then `$HOME/.config`, then the account's
// home folder from the password database, each followed by "/lumbro". The machine root uses
// `LUMBRO_MACHINE_REGISTRY_DIR`, or else /etc/lumbro.
TEST(RegistryFiles, DefaultFolders) {
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(RegistryFolder(TRegRootKey::rkCurrentUser), "/tmp/cfg/lumbro");
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(RegistryFolder(TRegRootKey::rkCurrentUser), std::string(std::getenv("HOME")) + "/.config/lumbro");
    // Without $HOME (services, cron) the account's home folder, not the root folder.
    const passwd* account = ::getpwuid(::getuid());
    // The home folder is looked up before `HOME` is unset, so the expected path does not depend on
    // the variable being tested.
    ASSERT_NE(account, nullptr);
    test::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(RegistryFolder(TRegRootKey::rkCurrentUser), std::string(account->pw_dir) + "/.config/lumbro");
  }
  {
    test::ScopedEnv machine("LUMBRO_MACHINE_REGISTRY_DIR", "/tmp/m");
    EXPECT_EQ(RegistryFolder(TRegRootKey::rkLocalMachine), "/tmp/m");
  }
  test::ScopedEnv machine("LUMBRO_MACHINE_REGISTRY_DIR", nullptr);
  EXPECT_EQ(RegistryFolder(TRegRootKey::rkLocalMachine), "/etc/lumbro");
}

}  // namespace
}  // namespace lumbro
