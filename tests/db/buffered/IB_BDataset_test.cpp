// The buffered dataset without a server: what a new one holds.
#include <gtest/gtest.h>

#include <memory>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "rtl/rtlComponent.h"

namespace lumbro {
namespace {

// A new dataset with no owner and no connection is checked against every default it starts with,
// so later code that relies on one of them will fail here if it changes.
TEST(BDataset, ConstructionDefaults) {
  // The dataset is held with TComponentDeleter, so it is released through that deleter when the
  // test ends.
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds(new TIB_BDataset(nullptr));
  EXPECT_EQ(ds->CurBufferTimeout(), 1000u);
  EXPECT_EQ(ds->IncSearchKeyInt(), 3500u);
  EXPECT_EQ(ds->IncSearchSeekInt(), 180000u);
  EXPECT_TRUE(ds->FetchWholeRows());
  EXPECT_FALSE(ds->SuppressDupRecs());
  EXPECT_FALSE(ds->CursorIsKeyFields());
  EXPECT_EQ(ds->RefreshAction(), raKeepRowNum);
  EXPECT_TRUE(ds->RefreshOnParamChange());
  EXPECT_TRUE(ds->KeyLinksAutoDefine());
  EXPECT_TRUE(ds->KeySeeking());
  EXPECT_EQ(ds->UpdateModeEdit(), umAllWhereKey);
  EXPECT_EQ(ds->UpdateModeDelete(), umAllWhereKey);
  EXPECT_EQ(ds->UpdateModeInsert(), umAllWhereKey);
  EXPECT_EQ(ds->RefineZone(), rzTop);
  EXPECT_EQ(ds->LastAllocatedKeyVal(), 0);
  EXPECT_TRUE(ds->IsBuffered());
  EXPECT_FALSE(ds->Unidirectional());
  EXPECT_EQ(ds->Bookmark(), "");
  EXPECT_EQ(ds->BufferRowCount(), 0);
  // A new dataset holds no rows, so it is at its beginning and its end at once: RowFlags is
  // exactly rfBof and rfEof.
  EXPECT_EQ(ds->RowFlags(), (TIB_RowFlagSet{rfBof, rfEof}));
  ASSERT_NE(ds->FieldsCursor(), nullptr);
  ASSERT_NE(ds->BufferCursor(), nullptr);
  EXPECT_TRUE(ds->FieldsCursor()->IsBindingCursor());
  EXPECT_TRUE(ds->FieldsCursor()->QuickFetchAutoClose());
  // Nothing is prepared yet, and the bind buffer offset stays at -1 with it.
  EXPECT_FALSE(ds->FieldsCursor()->HavePrepare());
  EXPECT_EQ(ds->FieldsCursor()->BindBufferOffset(), -1);
  // No fetch ran: a key locate or a row move has nothing to fetch from.
  EXPECT_THROW(ds->FieldsCursor()->QuickFetch(nullptr, true, false), EIB_DatasetError);
}

}  // namespace
}  // namespace lumbro
