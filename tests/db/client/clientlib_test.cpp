// The client library binding and the session base's error handling against
// a stand-in library (fakeClient.c): what a real client cannot be made to do.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "db/client/IB_ClientLib.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "platform/plPaths.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

// Libraries and sessions go only through Free, the deleter or their owner.
static_assert(!std::is_destructible_v<TIB_ClientLib>);
static_assert(!std::is_destructible_v<TIB_SessionBase>);

using LibPtr = std::unique_ptr<TIB_ClientLib, TComponentDeleter>;
using SessionPtr = std::unique_ptr<TIB_SessionBase, TComponentDeleter>;

// The stand-in's script, reached through the library the binding loaded.
struct FakeScript {
  // Opens with RTLD_NOLOAD, so it only finds a library the binding has already loaded and throws
  // if none is loaded. It must therefore be built after Open. The dlsym results are not checked
  // before reset() is called, and reset() starts each script from its initial state.
  explicit FakeScript(const char* path) {
    handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) throw std::runtime_error("fake client not loaded");
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_reset"));
    setSqlInfo = reinterpret_cast<void (*)(const char*, int, ISC_STATUS)>(::dlsym(handle, "fake_set_sql_info"));
    setMessages =
        reinterpret_cast<void (*)(const char**, int, long, const char*)>(::dlsym(handle, "fake_set_messages"));
    detachCount = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_detach_count"));
    reset();
  }
  // Drops only the reference this object's dlopen added, so the binding's own load of the library
  // stays in place.
  ~FakeScript() { ::dlclose(handle); }
  // The pointer array is moved into kept before its data() is passed on, so the array outlives
  // this call. The strings it points to must still outlive their use, as the literals and the long
  // line in the tests do.
  void Messages(std::vector<const char*> lines, long sqlcode = 0, const char* sqlText = "") {
    kept = std::move(lines);
    setMessages(kept.data(), static_cast<int>(kept.size()), sqlcode, sqlText);
  }

  void* handle = nullptr;
  void (*reset)() = nullptr;
  void (*setSqlInfo)(const char*, int, ISC_STATUS) = nullptr;
  void (*setMessages)(const char**, int, long, const char*) = nullptr;
  int (*detachCount)() = nullptr;
  // Holds the message pointers last handed to setMessages; it is replaced on each call to
  // Messages.
  std::vector<const char*> kept;
};

// Open throws when loading fails, so a returned library is always loaded. The nullptr argument
// leaves the library without an owner, and the LibPtr deleter frees it.
LibPtr OpenFake(const char* path) {
  LibPtr lib(new TIB_ClientLib(nullptr));
  lib->SetFilename(path);
  lib->Open();
  return lib;
}

// rfind gives npos when there is no slash, and substr(0, npos) then returns the whole path. For
// example, "/a/b/lib.so" gives "/a/b".
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
// With no slash, npos + 1 wraps to 0 and the whole string comes back. For example, "/a/b/lib.so"
// gives "lib.so".
std::string FileOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

using test::ScopedEnv;

// ---- Loading and binding ----------------------------------------------------------

TEST(ClientLibTest, LoadsAndBindsEveryEntry) {
  LibPtr lib = OpenFake(LUMBRO_FAKE_CLIENT);
  EXPECT_TRUE(lib->IsLoaded());
  // The name reported back is the file name exactly as it was set, with no resolving.
  EXPECT_EQ(lib->GDS_LibName(), LUMBRO_FAKE_CLIENT);
  EXPECT_NE(lib->Fdll_attach_database, nullptr);
  EXPECT_NE(lib->Fdll_release_request, nullptr);
  EXPECT_NE(lib->Fdll_fb_interpret, nullptr);
  EXPECT_EQ(lib->Fdll_rollback_retaining, nullptr);  // optional, not exported
  EXPECT_EQ(lib->Fdll_service_attach, nullptr);
  // Close both unloads the library and clears every bound entry, as the null check on the next
  // lines shows.
  lib->Close();
  EXPECT_FALSE(lib->IsLoaded());
  EXPECT_EQ(lib->Fdll_attach_database, nullptr);
}

// The file set here lacks a required import, so Open must fail partway through binding.
TEST(ClientLibTest, MissingRequiredImportUnloadsAndRaises) {
  LibPtr lib(new TIB_ClientLib(nullptr));
  lib->SetFilename(LUMBRO_FAKE_CLIENT_NOPREPARE);
  try {
    lib->Open();
    FAIL() << "no exception";
  } catch (const EIB_Error& e) {
    // The message names the missing symbol, and the library itself is the error's sender.
    EXPECT_STREQ(e.what(), "Unable to locate DLL import isc_dsql_prepare");
    EXPECT_EQ(e.Sender, lib.get());
  }
  // Nothing half-bound stays behind.
  EXPECT_FALSE(lib->IsLoaded());
  // After the failure, entries other than the missing one also read null, not only the entry that
  // failed to bind.
  EXPECT_EQ(lib->Fdll_array_gen_sdl, nullptr);
  EXPECT_EQ(lib->Fdll_attach_database, nullptr);
  // A session on it meets the same error instead of calling nothing.
  SessionPtr session(new TIB_SessionBase(nullptr));
  session->SetIB_ClientLib(lib.get());
  ISC_STATUS_ARRAY status = {};
  isc_db_handle db = 0;
  // A call through an unloaded library raises EIB_Error rather than jumping through a null entry.
  EXPECT_THROW(session->isc_attach_database(status, 0, "x", &db, 0, nullptr), EIB_Error);
}

// fb_interpret is optional, so its absence does not stop the load, and the older interprete entry
// is still bound.
TEST(ClientLibTest, LibraryWithoutFbInterpretLoads) {
  LibPtr lib = OpenFake(LUMBRO_FAKE_CLIENT_NOFBINTERPRET);
  EXPECT_EQ(lib->Fdll_fb_interpret, nullptr);
  EXPECT_NE(lib->Fdll_interprete, nullptr);
}

// Checks that a $(NAME) reference in the file name is expanded from the environment, and that the
// load fails cleanly once the variable is unset.
TEST(ClientLibTest, FileNameWithEnvironmentReference) {
  const std::string path = LUMBRO_FAKE_CLIENT;
  const std::string folder = FolderOf(path);
  const std::string name = "$(LUMBRO_FAKE_FBDIR)/" + FileOf(path);
  {
    ScopedEnv dir("LUMBRO_FAKE_FBDIR", folder.c_str());
    // PATH is pinned to a known value so the exact text of the updated PATH can be checked below.
    ScopedEnv searchPath("PATH", "/usr/bin:/bin");
    LibPtr lib = OpenFake(name.c_str());
    EXPECT_TRUE(lib->IsLoaded());
    EXPECT_EQ(lib->GDS_LibName(), path);
    // Loading puts the library's folder in front of the existing PATH.
    EXPECT_EQ(GetEnvVariable("PATH"), folder + ":/usr/bin:/bin");
  }
  // With the variable unset, the name cannot be resolved. The error then carries the unexpanded
  // name.
  ScopedEnv dir("LUMBRO_FAKE_FBDIR", nullptr);
  LibPtr lib(new TIB_ClientLib(nullptr));
  lib->SetFilename(name);
  try {
    lib->Open();
    FAIL() << "no exception";
  } catch (const EIB_Error&) {
    // EIB_Error is caught first so that the failure is shown to be a plain runtime_error, not the
    // import error class.
    FAIL() << "wrong class";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to load client library: " + name);
  }
  EXPECT_FALSE(lib->IsLoaded());
}

// A library whose every load fails, recording the names it tried.
class TUnloadableLib : public TIB_ClientLib {
 public:
  using TIB_ClientLib::TIB_ClientLib;
  std::vector<std::string> tried;

 protected:
  // Records every candidate and always fails, so Open walks the whole search list and then raises.
  bool OpenClientLibrary(const std::string& name) override {
    tried.push_back(name);
    return false;
  }
};

// No file name is set, so Open falls back to its built-in list of candidate names.
TEST(ClientLibTest, SearchOrderWithNothingLoadable) {
  std::unique_ptr<TUnloadableLib, TComponentDeleter> lib(new TUnloadableLib(nullptr));
  try {
    lib->Open();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to load client library: libfbclient.so.2 or libfbembed.so or libgds.so or libibtogo.so");
  }
  // This code is linked into the program: the program's folder, then the
  // system's search path.
  const std::string dir = AppendPathDelim(ExecutableDir());
  // The program's folder is tried with one order of names, then the bare names go to the system
  // search in another order.
  const std::vector<std::string> expected = {
      dir + "libfbembed.so", dir + "libibtogo.so", dir + "libfbclient.so.2", dir + "libgds.so",
      "libfbclient.so.2",    "libfbembed.so",    "libgds.so",              "libibtogo.so"};
  EXPECT_EQ(lib->tried, expected);
  EXPECT_FALSE(lib->IsLoaded());
}

// A session that counts the library's closing notices.
class TCountingSession : public TIB_SessionBase {
 public:
  using TIB_SessionBase::TIB_SessionBase;
  std::vector<std::string>* log = nullptr;
  // log is dereferenced without a check, so it must be set before the library can send a closing
  // notice.
  void DoClientLibClosing() override { log->push_back("closing " + Name()); }
};

TEST(ClientLibTest, EventsAndClosingNotices) {
  std::vector<std::string> log;
  LibPtr lib(new TIB_ClientLib(nullptr));
  lib->SetFilename(LUMBRO_FAKE_CLIENT);
  lib->BeforeClientLibOpen = [&](TIB_ClientLib&) { log.push_back("before open"); };
  lib->AfterClientLibOpen = [&](TIB_ClientLib& l) { log.push_back(l.IsLoaded() ? "after open" : "?"); };
  lib->BeforeClientLibClose = [&](TIB_ClientLib&) { log.push_back("before close"); };
  lib->AfterClientLibClose = [&](TIB_ClientLib& l) { log.push_back(l.IsLoaded() ? "?" : "after close"); };
  std::unique_ptr<TCountingSession, TComponentDeleter> a(new TCountingSession(nullptr)), b(new TCountingSession(nullptr)),
      other(new TCountingSession(nullptr));
  a->SetName("a");
  b->SetName("b");
  // other shares the log but is never attached, so no closing line for it may appear.
  a->log = b->log = other->log = &log;
  a->SetIB_ClientLib(lib.get());
  b->SetIB_ClientLib(lib.get());
  lib->Open();
  // A second Open on a loaded library fires no events, so only one "before open" pair shows in the
  // log.
  lib->Open();  // already loaded: nothing
  lib->Close();
  // Closing notices come between the two close events and reach attached sessions in reverse order
  // of attaching: b, then a.
  const std::vector<std::string> expected = {"before open", "after open", "before close", "closing b", "closing a",
                                             "after close"};
  EXPECT_EQ(log, expected);
  // Another file name unloads; a destroyed library leaves no dangling pointer.
  lib->Open();
  // Setting a new file name on a loaded library unloads it.
  lib->SetFilename(LUMBRO_FAKE_CLIENT_NOFBINTERPRET);
  EXPECT_FALSE(lib->IsLoaded());
  lib.reset();
  // Destroying the library clears the library pointer in each session attached to it.
  EXPECT_EQ(a->IB_ClientLib(), nullptr);
}

TEST(ClientLibTest, RegistryAndDefaultInstance) {
  LibPtr lib(new TIB_ClientLib(nullptr));
  ASSERT_NE(ClientLib_List(), nullptr);
  EXPECT_TRUE(ClientLib_List()->Contains(lib.get()));
  TIB_ClientLib* def = GetDefaultClientLib();
  ASSERT_NE(def, nullptr);
  // The default library is created once; later calls return the same instance.
  EXPECT_EQ(GetDefaultClientLib(), def);
  EXPECT_TRUE(ClientLib_List()->Contains(def));
  TIB_ClientLib* raw = lib.get();
  lib.reset();
  // A library leaves the registry when it is destroyed, while the default stays available.
  EXPECT_FALSE(ClientLib_List()->Contains(raw));
  EXPECT_NE(GetDefaultClientLib(), nullptr);
}

// ---- Rows affected -------------------------------------------------------------------

TEST(RowsAffectedTest, AnswersOfTheServer) {
  LibPtr lib = OpenFake(LUMBRO_FAKE_CLIENT);
  // Built after OpenFake, because FakeScript only finds an already loaded library.
  FakeScript fake(LUMBRO_FAKE_CLIENT);
  // A nonzero statement handle makes GetRowsAffected actually query the library.
  isc_stmt_handle stmt = 7;

  // Expected counts for each answer; -1 marks a count the answer did not supply.
  struct Case {
    const char* name;
    std::string answer;
    ISC_STATUS result;
    int32_t select, insert, update, del;
  } cases[] = {
      {"update only", std::string("\x17\x08\x00\x0f\x04\x00\x05\x00\x00\x00\x01", 11), 0, -1, -1, 5, -1},
      {"all four",
       std::string("\x17\x1d\x00\x0d\x04\x00\x01\x00\x00\x00\x0e\x04\x00\x02\x00\x00\x00"
                   "\x0f\x04\x00\x03\x00\x00\x00\x10\x04\x00\x04\x01\x00\x00\x01",
                   32),
       0, 1, 2, 3, 260},
      {"no records item", std::string("\x01", 1), 0, -1, -1, -1, -1},
      {"failed call", std::string("\x17\x08\x00\x0f\x04\x00\x05\x00\x00\x00\x01", 11), 335544569, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // Sets both the reply bytes and the status result the info call will return for the next
    // query.
    fake.setSqlInfo(c.answer.data(), static_cast<int>(c.answer.size()), c.result);
    const TIB_RowsAffected r = lib->GetRowsAffected(&stmt);
    EXPECT_EQ(r.SelectCount, c.select) << c.name;
    EXPECT_EQ(r.InsertCount, c.insert) << c.name;
    EXPECT_EQ(r.UpdateCount, c.update) << c.name;
    EXPECT_EQ(r.DeleteCount, c.del) << c.name;
  }

  // No statement: no call, all -1.
  isc_stmt_handle none = 0;
  // A zero handle and a null pointer both skip the query and leave every count at -1.
  EXPECT_EQ(lib->GetRowsAffected(&none).UpdateCount, -1);
  EXPECT_EQ(lib->GetRowsAffected(nullptr).UpdateCount, -1);
}

// Each malformed reply must raise EIB_Error with the same message, with the library as sender.
TEST(RowsAffectedTest, BadAnswersRaise) {
  LibPtr lib = OpenFake(LUMBRO_FAKE_CLIENT);
  FakeScript fake(LUMBRO_FAKE_CLIENT);
  isc_stmt_handle stmt = 7;

  const std::string item("\x0f\x04\x00\x01\x00\x00\x00", 7);  // update count 1
  // Items without a closing isc_info_end, up to the end of the buffer.
  std::string unterminated("\x17\xff\x00", 3);
  while (unterminated.size() < 256) unterminated += item;
  // The loop builds 3 + 37 × 7 = 262 bytes and the resize cuts them to 256, so the last item is
  // cut short and no end marker follows.
  unterminated.resize(256);
  // Items up to byte 248, then one whose announced length reaches past 256.
  std::string pastEnd("\x17\xfc\x00", 3);
  // 3 + 35 × 7 = 248 bytes, which matches the "byte 248" in the comment above.
  for (int i = 0; i < 35; ++i) pastEnd += item;
  pastEnd += std::string("\x0f\x10\x00", 3);
  // The last header makes 251 bytes; the zero padding fills the buffer out to 256.
  pastEnd.resize(256, '\x00');

  // Items that fill the buffer to its last byte, without isc_info_end.
  std::string exactFill("\x17\xfd\x00", 3);
  for (int i = 0; i < 35; ++i) exactFill += item;
  // 3 + 35 × 7 + 8 = 256, so the items end exactly on the buffer's last byte.
  exactFill += std::string("\x0f\x01\x00\x01\x10\x01\x00\x02", 8);

  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"buffer filled exactly", exactFill},
      {"length over 255", std::string("\x17\x2c\x01\x01", 4)},
      {"unknown item", std::string("\x17\x08\x00\x63\x04\x00\x05\x00\x00\x00\x01", 11)},
      {"no isc_info_end", unterminated},
      {"item past the buffer", pastEnd},
  };
  for (const auto& c : cases) {
    fake.setSqlInfo(c.answer.data(), static_cast<int>(c.answer.size()), 0);
    try {
      lib->GetRowsAffected(&stmt);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EIB_Error& e) {
      EXPECT_STREQ(e.what(), "Invalid RowsAffected buffer") << c.name;
      EXPECT_EQ(e.Sender, lib.get());
    }
  }
}

// ---- Connection pool -----------------------------------------------------------------

// A pooled handle of the stand-in's with the value v.
TIB_PooledAttachmentHandle Pooled(TIB_ClientLib* lib, isc_db_handle v) {
  // The handle is tied to the library, and its value is written directly through Address() rather
  // than by attaching.
  TIB_PooledAttachmentHandle h(lib);
  *h.Address() = v;
  return h;
}

TEST(ConnectionPoolTest, HandsOutOldestFirstByAllKeys) {
  LibPtr lib = OpenFake(LUMBRO_FAKE_CLIENT);
  FakeScript fake(LUMBRO_FAKE_CLIENT);
  // Before anything is saved, the grab returns an empty handle that tests false.
  EXPECT_FALSE(lib->GrabHandleFromConnectionPool("db", "u", "pw", "", "UTF8"));  // no pool yet

  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "", "UTF8", Pooled(lib.get(), 11));
  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "", "UTF8", Pooled(lib.get(), 12));
  // This entry differs from the first two only in its role, so it forms its own key.
  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "ADMIN", "UTF8", Pooled(lib.get(), 13));
  EXPECT_EQ(lib->ConnectionPoolCount(), 3);

  struct Miss {
    const char *db, *user, *pw, *role, *cs;
  } misses[] = {{"db", "u", "PW", "", "UTF8"}, {"db", "u", "pw", "OTHER", "UTF8"}, {"db", "u", "pw", "", "NONE"},
                {"DB", "u", "pw", "", "UTF8"}, {"db", "U", "pw", "", "UTF8"}};
  // A difference in any one of the five keys is a miss, including a difference only in letter case
  // in the database, user or password.
  for (const Miss& m : misses) EXPECT_FALSE(lib->GrabHandleFromConnectionPool(m.db, m.user, m.pw, m.role, m.cs));
  // Misses leave the pool untouched.
  EXPECT_EQ(lib->ConnectionPoolCount(), 3);

  // A handle handed out is the caller's: it is released, not detached.
  std::vector<isc_db_handle> grabbed;
  for (int i = 0; i < 3; ++i) {
    // Release hands the value out of the holder, so the holder has nothing to detach when it goes
    // out of scope.
    TIB_PooledAttachmentHandle h = lib->GrabHandleFromConnectionPool("db", "u", "pw", "", "UTF8");
    grabbed.push_back(h.Release());
  }
  // 11 and 12 come back in the order they were saved. The third grab finds no match, because 13
  // has the role ADMIN, and yields an empty handle holding 0.
  EXPECT_EQ(grabbed, (std::vector<isc_db_handle>{11, 12, 0}));
  EXPECT_EQ(fake.detachCount(), 0);

  // One handed out and dropped unused is detached by its holder.
  lib->GrabHandleFromConnectionPool("db", "u", "pw", "ADMIN", "UTF8");
  EXPECT_EQ(fake.detachCount(), 1);

  // What is still pooled is detached when the pool goes.
  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "", "UTF8", Pooled(lib.get(), 14));
  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "", "UTF8", Pooled(lib.get(), 16));
  lib->ClearConnectionPool();
  // 1 + 2 = 3: both pooled handles, 14 and 16, are detached.
  EXPECT_EQ(fake.detachCount(), 3);
  EXPECT_EQ(lib->ConnectionPoolCount(), 0);
  lib->SaveHandleIntoConnectionPool("db", "u", "pw", "", "UTF8", Pooled(lib.get(), 15));
  // Close also empties the pool, detaching handle 15 and bringing the count to 4.
  lib->Close();
  EXPECT_EQ(fake.detachCount(), 4);
}

// ---- Error handling -------------------------------------------------------------------

class HandleExceptionTest : public ::testing::Test {
 protected:
  // CheckClientLib(true) must leave the library loaded, because the FakeScript built right after
  // it requires a loaded library.
  void SetUp() override {
    lib.reset(new TIB_ClientLib(nullptr));
    lib->SetFilename(LUMBRO_FAKE_CLIENT);
    session.reset(new TIB_SessionBase(nullptr));
    session->SetIB_ClientLib(lib.get());
    session->CheckClientLib(true);
    fake = std::make_unique<FakeScript>(LUMBRO_FAKE_CLIENT);
    // The status vector holds two error codes, each tagged isc_arg_gds, and ends with isc_arg_end.
    status[0] = isc_arg_gds;
    status[1] = 335544517;  // isc_except
    status[2] = isc_arg_gds;
    status[3] = 335544382;
    status[4] = isc_arg_end;
  }

  // Runs HandleException and returns the raised error (or fails).
  EIB_ISCError Raise(ISC_STATUS code) {
    try {
      // The session is passed as its own sender, with raising requested.
      session->HandleException(session.get(), code, status, true);
    } catch (const EIB_ISCError& e) {
      return e;
    }
    ADD_FAILURE() << "no exception";
    // A placeholder is returned after recording the failure, so the calling test keeps running.
    return EIB_ISCError("");
  }

  LibPtr lib;
  SessionPtr session;
  std::unique_ptr<FakeScript> fake;
  ISC_STATUS_ARRAY status = {};
};

TEST_F(HandleExceptionTest, UserExceptionShowsItsOwnMessage) {
  fake->Messages({"exception 1", "EX_FAILED", "Custom failure text", "At procedure 'P' line: 3, col: 5"}, -836,
                 "exception");
  EIB_ISCError e = Raise(335544517);
  // The message has seven lines, three header lines plus four from the script, so what() is the
  // user text at index 5 rather than the whole message.
  EXPECT_STREQ(e.what(), "Custom failure text");
  ASSERT_EQ(e.ErrorMessage().Count(), 7);
  EXPECT_EQ(e.ErrorMessage()[0], "ISC ERROR CODE:335544517");
  EXPECT_EQ(e.ErrorMessage()[1], "");
  EXPECT_EQ(e.ErrorMessage()[2], "ISC ERROR MESSAGE:");
  EXPECT_EQ(e.ErrorMessage()[3], "exception 1");
  EXPECT_EQ(e.ErrCode(), 335544517);
  EXPECT_EQ(e.SQLCode(), -836);
  // The sender given to HandleException is carried into the error.
  EXPECT_EQ(e.Sender, session.get());
  EXPECT_EQ(e.Status()[1], 335544517);
  EXPECT_EQ(e.ErrorCodes().Count(), 4);
  EXPECT_EQ(e.ErrorCodes()[0], "335544517");
  ASSERT_EQ(e.SQLMessage().Count(), 4);
  EXPECT_EQ(e.SQLMessage()[0], "SQL ERROR CODE:-836");
  EXPECT_EQ(e.SQLMessage()[1], "");
  EXPECT_EQ(e.SQLMessage()[2], "SQL ERROR MESSAGE:");
  EXPECT_EQ(e.SQLMessage()[3], "exception");
  EXPECT_EQ(e.SQL().Count(), 0);
  // The session keeps the last error and SQL codes after the raise.
  EXPECT_EQ(session->LastErrCode, 335544517);
  EXPECT_EQ(session->LastSQLCode, -836);
  EXPECT_EQ(session->SQLCode(), -836);
}

TEST_F(HandleExceptionTest, UserExceptionLineByLayout) {
  const std::string whole3 = "ISC ERROR CODE:335544517\r\n\r\nISC ERROR MESSAGE:";
  const struct {
    std::vector<const char*> lines;
    std::string message;
  } cases[] = {
      {{"exception 1", "EX_FAILED"}, "EX_FAILED"},                                      // five lines: line 4
      {{"exception 1", "EX_FAILED", "", "tail"}, whole3 + "\r\nexception 1\r\nEX_FAILED\r\n\r\ntail"},  // line 5 empty
      {{}, whole3},                                                                     // three lines: all of it
      {{"exception 1"}, whole3 + "\r\nexception 1"},                                    // four lines: all of it
  };
  for (const auto& c : cases) {
    fake->Messages(c.lines, -836, "");
    EXPECT_EQ(Raise(335544517).what(), c.message);
  }
}

// Only adjacent repeats collapse: "same, same" becomes one line, while the later "same" after
// "other" stays.
TEST_F(HandleExceptionTest, RepeatedLinesAreTakenOnce) {
  fake->Messages({"same", "same", "other", "same"}, -803, "");
  EIB_ISCError e = Raise(335544349);
  const std::vector<std::string> lines = {"ISC ERROR CODE:335544349", "", "ISC ERROR MESSAGE:", "same", "other",
                                          "same"};
  ASSERT_EQ(e.ErrorMessage().Count(), static_cast<int>(lines.size()));
  for (int i = 0; i < e.ErrorMessage().Count(); ++i) EXPECT_EQ(e.ErrorMessage()[i], lines[static_cast<size_t>(i)]);
  EXPECT_EQ(e.ErrorCodes().Count(), 4);
  EXPECT_EQ(e.SQLMessage().Count(), 0);  // empty SQL text: no SQL message
}

// Changing the file name unloads the library, and CheckClientLib(true) loads the library without
// fb_interpret in its place.
TEST_F(HandleExceptionTest, InterpretsWithTheOldCallWhenFbInterpretIsMissing) {
  lib->SetFilename(LUMBRO_FAKE_CLIENT_NOFBINTERPRET);
  session->CheckClientLib(true);
  // The script has to be reached through the library now loaded, since the fixture's script
  // belongs to the other file.
  FakeScript old(LUMBRO_FAKE_CLIENT_NOFBINTERPRET);
  old.Messages({"first", "second"}, -901, "  sql text  ");
  EIB_ISCError e = Raise(335544382);
  EXPECT_EQ(e.ErrorMessage().Count(), 5);
  EXPECT_EQ(e.ErrorMessage()[4], "second");
  // The SQL message line is trimmed of its surrounding spaces.
  EXPECT_EQ(e.SQLMessage()[3], "sql text");
}

// what() is capped at 255 characters: the first 250, then "(...)". ErrorMessage keeps the full
// text.
TEST_F(HandleExceptionTest, LongMessagesAreCutInTheExceptionOnly) {
  const std::string longLine(300, 'x');
  fake->Messages({longLine.c_str()}, 0, "");
  EIB_ISCError e = Raise(335544382);
  const std::string what = e.what();
  EXPECT_EQ(what.size(), 255u);
  EXPECT_EQ(what.substr(250), "(...)");
  EXPECT_EQ(e.ErrorMessage()[3], longLine);

  EIB_ISCError direct(longLine);
  EXPECT_EQ(std::string(direct.what()), std::string(250, 'x') + "(...)");
  EXPECT_EQ(direct.ErrorMessage()[0], longLine);
  // Text of exactly 255 characters is left uncut.
  EIB_ISCError exact(std::string(255, 'y'));
  EXPECT_EQ(std::string(exact.what()), std::string(255, 'y'));
}

// OnErrorEx runs before OnError. Its setting of raise to false reaches OnError and stops the
// throw.
TEST_F(HandleExceptionTest, EventsMaySuppress) {
  std::vector<std::string> calls;
  session->OnErrorEx = [&](TObject* sender, int32_t code, const TIB_StatusVector& st, TStringList& msg, TStringList&,
                           int32_t, TStringList&, TStringList&, bool& raise) {
    EXPECT_EQ(sender, session.get());
    EXPECT_EQ(st[1], 335544517);
    // msg[0] is the first header line, not the library's own text.
    calls.push_back("ex " + std::to_string(code) + " " + msg[0]);
    raise = false;
  };
  session->OnError = [&](TObject*, int32_t, TStringList&, TStringList&, int32_t, TStringList&, TStringList&,
                         bool& raise) { calls.push_back(raise ? "error raise" : "error quiet"); };
  fake->Messages({"boom"}, 0, "");
  EXPECT_NO_THROW(session->HandleException(session.get(), 335544517, status, true));
  const std::vector<std::string> expected = {"ex 335544517 ISC ERROR CODE:335544517", "error quiet"};
  EXPECT_EQ(calls, expected);
}

TEST_F(HandleExceptionTest, WarningsAndSoftFailures) {
  int events = 0;
  session->OnError = [&](TObject*, int32_t, TStringList&, TStringList&, int32_t, TStringList&, TStringList&,
                         bool&) { ++events; };
  fake->Messages({"warning"}, 0, "");
  // Below the first client error code: offered to the events, not raised.
  EXPECT_NO_THROW(session->HandleException(session.get(), 100, status, true));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(session->LastErrCode, 100);

  // Not to be raised, with soft exceptions ignored: not even looked at.
  fake->Messages({"soft"}, 0, "");
  // With raising off and soft exceptions ignored (the default), no event runs and LastErrCode
  // keeps 100.
  EXPECT_NO_THROW(session->HandleException(session.get(), 335544517, status, false));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(session->LastErrCode, 100);

  // With soft exceptions examined: events, but no exception.
  session->SetIgnoreSoftExceptions(false);
  // Once soft exceptions are examined, the events run and the code is recorded, but nothing is
  // thrown.
  EXPECT_NO_THROW(session->HandleException(session.get(), 335544517, status, false));
  EXPECT_EQ(events, 2);
  EXPECT_EQ(session->LastErrCode, 335544517);
}

TEST_F(HandleExceptionTest, MissingOptionalEntryIsAnAssertionNotACrash) {
  ISC_STATUS_ARRAY st = {};
  isc_tr_handle tr = 0;
  // rollback_retaining is not exported by this library, so calling it raises std::logic_error.
  EXPECT_THROW(session->isc_rollback_retaining(st, &tr), std::logic_error);
}

// The client monitor's lines, while a trace hook is set for one scope.
std::vector<std::string> g_traced;
struct ScopedTrace {
  ScopedTrace() {
    g_traced.clear();
    monitor_ClientTrace = [](const std::string& line) { g_traced.push_back(line); };
  }
  // Both hooks are cleared on exit, including the attach hook set inside the test, so later tests
  // run untraced.
  ~ScopedTrace() {
    monitor_ClientTrace = nullptr;
    monitor_attach_database = nullptr;
  }
};

TEST_F(HandleExceptionTest, ClientMonitorGetsTheLoadAndTheError) {
  ScopedTrace trace;
  // With the trace hook set, the session reports that the client monitor hooks are active.
  EXPECT_TRUE(session->ClientMonitorHooksIn());
  lib->Close();
  lib->Open();
  // Reopening the library traces exactly one line, which names the library's file.
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_EQ(g_traced[0], std::string("ClientLib = ") + LUMBRO_FAKE_CLIENT);

  FakeScript reloaded(LUMBRO_FAKE_CLIENT);
  reloaded.Messages({"first"}, -901, "  sql text  ");
  g_traced.clear();
  // The whole error goes out as one traced line: an ERROR section and a SQL MESSAGE section,
  // joined by \r\n, with the SQL text trimmed.
  EXPECT_THROW(session->HandleException(session.get(), 335544382, status, true), EIB_ISCError);
  ASSERT_EQ(g_traced.size(), 1u);
  EXPECT_EQ(g_traced[0],
            "//>>> ERROR <<<//\r\nISC ERROR CODE:335544382\r\n\r\nISC ERROR MESSAGE:\r\nfirst\r\n\r\n"
            "//>>> SQL MESSAGE <<<//\r\nSQL ERROR CODE:-901\r\n\r\nSQL ERROR MESSAGE:\r\nsql text");

  // A traced call goes to its hook instead of the library.
  monitor_attach_database = [](TIB_ClientLib* l, ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle* h, short,
                               const ISC_SCHAR*) -> ISC_STATUS {
    *h = l ? 77 : 0;
    return 0;
  };
  ISC_STATUS_ARRAY st = {};
  isc_db_handle db = 0;
  EXPECT_EQ(session->isc_attach_database(st, 0, "x", &db, 0, nullptr), 0);
  EXPECT_EQ(db, 77u);
}

TEST(SessionBaseTest, RegistryAndDefaults) {
  SessionPtr session(new TIB_SessionBase(nullptr));
  ASSERT_NE(Session_List(), nullptr);
  EXPECT_TRUE(Session_List()->Contains(session.get()));
  // A new session ignores soft exceptions and does not check for reserved tokens.
  EXPECT_TRUE(session->IgnoreSoftExceptions());
  EXPECT_FALSE(session->CheckForReservedTokens());
  EXPECT_EQ(session->IB_ClientLib(), nullptr);
  session->CheckClientLib(false);  // takes the default without loading it
  EXPECT_EQ(session->IB_ClientLib(), GetDefaultClientLib());
  TIB_SessionBase* raw = session.get();
  session.reset();
  // A session leaves the registry when it is destroyed.
  EXPECT_FALSE(Session_List()->Contains(raw));
  EXPECT_NE(AttachCS(), nullptr);
  // The attach section and the global section are distinct objects.
  EXPECT_NE(GlobalCS(), AttachCS());
  EXPECT_TRUE(IsConnectionLostError(335544721));
  EXPECT_TRUE(IsConnectionLostError(335544648));
  // Only some codes count as a lost connection; 335544349 does not.
  EXPECT_FALSE(IsConnectionLostError(335544349));
}

}  // namespace
}  // namespace lumbro
