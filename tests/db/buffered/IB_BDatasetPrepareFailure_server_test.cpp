// A prepare that the server refuses, against the real Firebird server: the
// server's own reason reaches the caller as an EIB_ISCError and the error
// handlers, whether the refused text is the user's select, a select whose
// filter is written into it while it is prepared, or a locate cursor's
// select (whose link list changes while it is prepared); and nothing is
// left looking prepared.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_ISCError.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

class BDatasetPrepareFailureTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  int Rows() const override { return 2000; }

  // What the handlers of a dataset saw.
  struct Seen {
    std::vector<TObject*> exSenders;
    std::vector<std::string> exMessages;
    int plain = 0;
  };

  static void Watch(TIB_BDataset* ds, Seen& seen) {
    ds->SetOnErrorEx([&seen](TObject* Sender, int32_t, const TIB_StatusVector&, TStringList& ErrorMessage,
                             TStringList&, int32_t, TStringList&, TStringList&, bool&) {
      seen.exSenders.push_back(Sender);
      seen.exMessages.push_back(ErrorMessage.Text());
    });
    ds->SetOnError([&seen](TObject*, int32_t, TStringList&, TStringList&, int32_t, TStringList&, TStringList&,
                           bool&) { ++seen.plain; });
  }

  // Runs `step`, which must raise the server's error naming `word`.
  static void ExpectServerError(const std::function<void()>& step, const std::string& word) {
    try {
      step();
      ADD_FAILURE() << "no error raised";
    } catch (const EIB_ISCError& e) {
      EXPECT_NE(e.ErrorMessage().Text().find(word), std::string::npos) << e.ErrorMessage().Text();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the server's error: " << e.what();
    }
  }
};

LUMBRO_KEY_LINK_SETUPS(BDatasetPrepareFailureTest);

// The user's select names a table that does not exist; with a filter part
// for the server the WHERE is written during the prepare, which used to
// leave the refusal unreported.
TEST_P(BDatasetPrepareFailureTest, TheServersReasonIsRaisedAndHandledForEveryPrepare) {
  struct Case {
    const char* name;
    const char* sqlFilter;  // empty: no filter
  };
  const std::vector<Case> cases = {{"plain select", ""}, {"a filter for the server", "1 = 1"},
                                   {"a filter with a condition", "ID > 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole rows" : "keys only");
      TIB_BDataset* ds = Keyed("SELECT ID, NAME FROM NOPE", whole);
      ds->SetRequestLive(true);
      if (*c.sqlFilter) {
        ds->SetFilterInSQLText(c.sqlFilter);
        ds->SetFiltered(true);
      }
      Seen seen;
      Watch(ds, seen);
      ExpectServerError([&] { ds->Prepare(); }, "NOPE");
      EXPECT_FALSE(ds->Prepared());
      ASSERT_EQ(seen.exSenders.size(), 1u);
      EXPECT_EQ(seen.exSenders[0], ds);
      EXPECT_NE(seen.exMessages[0].find("NOPE"), std::string::npos) << seen.exMessages[0];
      EXPECT_EQ(seen.plain, 1);
      // An open meets the same reason, not a bare "failed to prepare".
      ExpectServerError([&] { ds->Open(); }, "NOPE");
      EXPECT_FALSE(ds->Prepared());
      EXPECT_FALSE(ds->Active());
      EXPECT_EQ(seen.exSenders.size(), 2u);
      // A handler that keeps the error back gets a dataset that says it is
      // not prepared, and no exception.
      ds->SetOnErrorEx([](TObject*, int32_t, const TIB_StatusVector&, TStringList&, TStringList&, int32_t,
                          TStringList&, TStringList&, bool& Raise) { Raise = false; });
      EXPECT_NO_THROW(ds->Prepare());
      EXPECT_FALSE(ds->Prepared());
    }
  }
}

// The same filtered dataset over a table that exists prepares and filters.
TEST_P(BDatasetPrepareFailureTest, AFilterWrittenDuringThePrepareStillApplies) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->SetFilterInSQLText("GRP = 3");
  ds->SetFiltered(true);
  ds->Prepare();
  EXPECT_TRUE(ds->Prepared());
  EXPECT_NE(ds->PreparedSQLList().Text().find("GRP = 3"), std::string::npos) << ds->PreparedSQLList().Text();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), static_cast<int>(Plain("SELECT ID, GRP, NAME FROM PK WHERE GRP = 3").size()));
}

// A locate beyond the fetched rows goes to the server through the locate
// cursor; a shadow column for case-insensitive compares that the table
// lacks makes the server refuse its select. The refusal reaches the
// dataset's handlers from the locate cursor and the caller as it is; the
// locate cursor is left for a fresh start, and the dataset goes on.
TEST_P(BDatasetPrepareFailureTest, ALocateCursorsRefusedSelectReportsTheServersReason) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->ColumnAttributes().SetText("PK.NAME=NOCASE=NAME_SHADOW");
  Seen seen;
  Watch(ds, seen);
  ds->Open();
  ASSERT_LT(ds->BufferRowCount(), 100);
  ExpectServerError([&] { ds->Locate("NAME", Variant("nAME1999"), 0); }, "NAME_SHADOW");
  ASSERT_NE(ds->LocateCursor(), nullptr);
  ASSERT_EQ(seen.exSenders.size(), 1u);
  EXPECT_EQ(seen.exSenders[0], ds->LocateCursor());
  EXPECT_NE(seen.exMessages[0].find("NAME_SHADOW"), std::string::npos) << seen.exMessages[0];
  EXPECT_EQ(seen.plain, 1);
  EXPECT_FALSE(ds->LocateCursor()->Prepared());
  EXPECT_TRUE(ds->Active());
  // A locate of a column without the attribute still uses the server.
  EXPECT_TRUE(ds->Locate("GRP", Variant(int32_t{1999 % 13}), lopCheckOnServer));
  EXPECT_EQ(seen.exSenders.size(), 1u);
}

}  // namespace
}  // namespace lumbro
