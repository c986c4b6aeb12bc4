// The blob callback tests of the dataset and the buffered dataset: what a
// statement's OnBlobCallback saw during blob transfers, the segment size it
// sets on the init stages, the checks of one transfer's stages, and the
// fixture and case run both dataset kinds share. Header only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro::test {

// Segment size that the handler leaves as the transfer offers it.
inline constexpr int32_t KeepSegment = -1;

// One blob transfer's cases: the size written, the segment sizes the
// handler sets on writing and reading, and what the server and the
// callbacks then show.
struct BlobSegmentCase {
  int32_t size;
  int32_t putSegment;        // set on bcsInitPut, or KeepSegment
  int32_t getSegment;        // set on bcsInitGet, or KeepSegment
  int putSegments;           // bcsRefreshPut calls
  int32_t serverMaxSegment;  // the segment size bcsInitGet offers: the server's largest
  int getSegments;           // bcsRefreshGet calls
};

// The table both dataset kinds run: the declared segment size of the
// tests' blob column is 80.
inline const std::vector<BlobSegmentCase>& BlobSegmentCases() {
  static const std::vector<BlobSegmentCase> cases = {
      // Neither stage touches the size: one segment each way.
      {3500, KeepSegment, KeepSegment, 1, 3500, 1},
      // Written in segments of 700: the server keeps five, read as stored.
      {3500, 700, KeepSegment, 5, 700, 5},
      // Read in halves of the stored segments.
      {3500, 700, 350, 5, 700, 10},
      // A read size above the server's largest segment is not used.
      {3500, 700, 5000, 5, 700, 5},
      // Below 1 on reading: the column's declared size, 80 (44 reads).
      {3500, KeepSegment, 0, 1, 3500, 44},
      // Above the largest write segment: the size as the transfer offered it.
      {3500, 70000, KeepSegment, 1, 3500, 1},
  };
  return cases;
}

struct BlobCallbackLog {
  struct Call {
    TIB_Statement* sender;
    std::string column;
    TIB_BlobCallbackStatus stage;
    int32_t offered;  // the segment size the transfer passed in
    int32_t bytes;
  };
  std::vector<Call> calls;
  int32_t putSegment = KeepSegment;
  int32_t getSegment = KeepSegment;

  TIB_Statement::TIB_BlobCallbackEvent Handler() {
    return [this](TIB_Statement& Sender, const XSQLVAR& Var, TIB_BlobCallbackStatus Status, int32_t& SegmentSize,
                  int32_t Bytes) {
      calls.push_back({&Sender, std::string(Var.sqlname, static_cast<size_t>(Var.sqlname_length)), Status,
                       SegmentSize, Bytes});
      if (Status == bcsInitPut && putSegment != KeepSegment) SegmentSize = putSegment;
      if (Status == bcsInitGet && getSegment != KeepSegment) SegmentSize = getSegment;
    };
  }

  // Checks that the calls are one transfer's stages in order (init with
  // the size, refreshes with a growing count, final with the size), each
  // step no larger than `segment`, and counts the refreshes into
  // `refreshes`.
  ::testing::AssertionResult OneTransfer(bool Put, int32_t Size, int32_t Segment, int& Refreshes) const {
    const TIB_BlobCallbackStatus init = Put ? bcsInitPut : bcsInitGet;
    const TIB_BlobCallbackStatus refresh = Put ? bcsRefreshPut : bcsRefreshGet;
    const TIB_BlobCallbackStatus final = Put ? bcsFinalPut : bcsFinalGet;
    Refreshes = 0;
    if (calls.size() < 2) return ::testing::AssertionFailure() << calls.size() << " calls";
    if (calls.front().stage != init || calls.front().bytes != Size)
      return ::testing::AssertionFailure() << "first call: stage " << calls.front().stage << ", "
                                           << calls.front().bytes << " bytes";
    if (calls.back().stage != final || calls.back().bytes != Size)
      return ::testing::AssertionFailure() << "last call: stage " << calls.back().stage << ", " << calls.back().bytes
                                           << " bytes";
    int32_t done = 0;
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
      const Call& c = calls[i];
      if (c.stage != refresh) return ::testing::AssertionFailure() << "call " << i << ": stage " << c.stage;
      if (c.bytes <= done || c.bytes - done > Segment)
        return ::testing::AssertionFailure() << "call " << i << ": " << c.bytes << " bytes after " << done;
      done = c.bytes;
      ++Refreshes;
    }
    if (done != Size) return ::testing::AssertionFailure() << "the refreshes moved " << done << " bytes";
    return ::testing::AssertionSuccess();
  }
};

// A text of `n` bytes that changes with every byte, so a piece out of place
// shows.
inline std::string BlobPattern(int32_t n, char seed) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int32_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(seed + i % 61 + (i / 61) % 7);
  return s;
}

// A scratch database with table B (ID, DATA a blob of declared segment
// size 80) and a row without a blob for each of BlobSegmentCases(), and two
// live datasets of the set-up over it: `ds` writes, `reader` reads (the
// writer keeps the blobs it wrote, so only another dataset reads them from
// the server).
template <class Dataset>
class BlobCallbackFixture : public ::testing::TestWithParam<DatasetSetup> {
 protected:
  void SetUp() override {
    if (!Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = Firebird();
    const std::string file = ScratchFileName("blobcb");
    scratch = std::make_unique<FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, "
                               "DATA BLOB SUB_TYPE 0 SEGMENT SIZE 80)"),
              "");
    for (size_t i = 1; i <= BlobSegmentCases().size(); ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO B (ID) VALUES (" + std::to_string(i) + ")"), "");
    session = new TIB_Session(nullptr);
    connection = NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    ds.reset(NewDataset("DS"));
    reader.reset(NewDataset("READER"));
  }

  void TearDown() override {
    ds.reset();
    reader.reset();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  Dataset* NewDataset(const std::string& name) {
    auto* d = new Dataset(nullptr);
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText("SELECT ID, DATA FROM B ORDER BY ID");
    ApplyKeyLinks(d, GetParam().keyLinks, "ID");
    // A buffered dataset fetches whole rows or keys only by the set-up.
    if constexpr (requires { d->SetFetchWholeRows(true); }) d->SetFetchWholeRows(GetParam().wholeRows);
    d->SetRequestLive(true);
    return d;
  }

  static void GoTo(Dataset& d, int id) {
    d.First();
    while (!d.Eof() && d.FieldByName("ID")->AsInteger() != id) d.Next();
    ASSERT_FALSE(d.Eof()) << id;
  }

  // Each case of BlobSegmentCases(): ds writes the blob and reader reads
  // it back, both with the handler of one log; the stages come in order,
  // the counts add up to the size, the segment sizes set are the ones used,
  // and each call names the column and comes from the dataset at work.
  void CheckBlobSegmentCases() {
    BlobCallbackLog log;
    ds->OnBlobCallback = log.Handler();
    reader->OnBlobCallback = log.Handler();
    const auto& cases = BlobSegmentCases();
    for (size_t i = 0; i < cases.size(); ++i) {
      const BlobSegmentCase& c = cases[i];
      const int id = static_cast<int>(i) + 1;
      SCOPED_TRACE("row " + std::to_string(id));
      const std::string bytes = BlobPattern(c.size, static_cast<char>('A' + i));

      log.calls.clear();
      log.putSegment = c.putSegment;
      ds->Open();
      GoTo(*ds, id);
      ds->Edit();
      ds->FieldByName("DATA")->SetAsString(bytes);
      ds->Post();
      int refreshes = 0;
      EXPECT_TRUE(log.OneTransfer(true, c.size, (c.size + c.putSegments - 1) / c.putSegments, refreshes));
      EXPECT_EQ(refreshes, c.putSegments);
      for (const auto& call : log.calls) {
        EXPECT_EQ(call.sender, ds.get());
        EXPECT_EQ(call.column, "DATA");
      }
      transaction->Commit();

      log.calls.clear();
      log.getSegment = c.getSegment;
      reader->Open();
      GoTo(*reader, id);
      EXPECT_TRUE(reader->FieldByName("DATA")->AsString() == bytes);
      EXPECT_TRUE(log.OneTransfer(false, c.size, (c.size + c.getSegments - 1) / c.getSegments, refreshes));
      EXPECT_EQ(refreshes, c.getSegments);
      ASSERT_FALSE(log.calls.empty());
      EXPECT_EQ(log.calls.front().offered, c.serverMaxSegment) << "the server's largest segment";
      for (const auto& call : log.calls) EXPECT_EQ(call.sender, reader.get());
      reader->Close();
      transaction->Commit();
    }
  }

  FbClient api;
  std::unique_ptr<FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<Dataset, TComponentDeleter> ds, reader;
};

}  // namespace lumbro::test
