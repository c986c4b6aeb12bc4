// The holder of log-file settings and the process's one instance of it.
#include <gtest/gtest.h>

#include <memory>

#include "db/client/IB_LogFiles.h"

namespace lumbro {
namespace {

// An open file object that counts its own end.
struct CountedFile : TObject {
  // Keeps a reference to the caller's counter, which must outlive the object.
  explicit CountedFile(int& freed) : freed_(freed) {}
  ~CountedFile() override { ++freed_; }
  int& freed_;
};

// A holder made directly starts with these settings and no files.
TEST(LogFiles, DefaultsOfANewHolder) {
  TLogFiles log;
  EXPECT_EQ(log.LogDir(), "");
  EXPECT_EQ(log.LogExt(), "log");
  EXPECT_EQ(log.LogFmt(), "\"LOG\"yyyymmddhh");
  EXPECT_EQ(log.ItemFmt(), "[ddd hh:nn:ss.zzzz]");
  EXPECT_EQ(log.SQLSub(), "SQL");
  EXPECT_EQ(log.FileCount(), 0);
  EXPECT_FALSE(log.OnException);
}

// Every call to MyLog returns the same object. That instance differs from a directly made holder
// in having an empty line stamp format.
TEST(LogFiles, TheProcessInstanceStartsWithoutALineStamp) {
  TLogFiles* log = MyLog();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(MyLog(), log) << "one instance for the process";
  EXPECT_EQ(log->ItemFmt(), "");
  EXPECT_EQ(log->LogExt(), "log");
  EXPECT_EQ(log->SQLSub(), "SQL");
}

// ReleaseFiles destroys each added file once and empties the holder, so a second call frees
// nothing. A file added afterwards is destroyed when the holder goes out of scope.
TEST(LogFiles, ReleaseFilesFreesEveryOpenFileOnce) {
  int freed = 0;
  {
    TLogFiles log;
    log.AddFile("a.log", std::make_unique<CountedFile>(freed));
    log.AddFile("b.log", std::make_unique<CountedFile>(freed));
    EXPECT_EQ(log.FileCount(), 2);
    log.ReleaseFiles();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(log.FileCount(), 0);
    log.ReleaseFiles();
    EXPECT_EQ(freed, 2);
    log.AddFile("c.log", std::make_unique<CountedFile>(freed));
  }
  EXPECT_EQ(freed, 3) << "the holder frees what is still open when it goes";
}

}  // namespace
}  // namespace lumbro
