// The statement-handle cache's order and slots, and that it hands its
// handles on by move. Handles without a session stand in for real ones:
// nothing here reaches a client library.
#include "db/connection/IB_StmtHandleCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumbro {
namespace {

TIB_StatementHandle Handle(isc_stmt_handle v) {
  TIB_StatementHandle h;
  *h.Address() = v;
  return h;
}

void RetireAll(TIB_StmtHandleCache& cache, isc_stmt_handle from, isc_stmt_handle to) {
  for (isc_stmt_handle v = from; v <= to; ++v) {
    TIB_StatementHandle h = Handle(v);
    cache.Retire(std::move(h));
    EXPECT_FALSE(h);  // the cache holds it now
  }
}

TEST(StmtHandleCache, LastRetiredIsTakenFirst) {
  TIB_StmtHandleCache cache;
  RetireAll(cache, 11, 13);
  TIB_StatementHandle h;
  ASSERT_TRUE(cache.Acquire(h));
  EXPECT_EQ(h.Get(), 13u);
  EXPECT_EQ(cache.At(2), 0u);  // the slot no longer holds it
  ASSERT_TRUE(cache.Acquire(h));
  EXPECT_EQ(h.Get(), 12u);
  EXPECT_EQ(cache.Count(), 1);
  h.Release();
}

TEST(StmtHandleCache, EmptyCacheGivesNothing) {
  TIB_StmtHandleCache cache;
  TIB_StatementHandle h = Handle(5);
  EXPECT_FALSE(cache.Acquire(h));
  EXPECT_EQ(h.Get(), 5u);
  h.Release();
}

TEST(StmtHandleCache, SlotsGrowAndShrinkInStepsOfTen) {
  TIB_StmtHandleCache cache;
  RetireAll(cache, 1, 1);
  EXPECT_EQ(cache.Capacity(), 10);
  RetireAll(cache, 2, 12);
  EXPECT_EQ(cache.Capacity(), 20);
  std::vector<int> capacities;
  TIB_StatementHandle h;
  for (int i = 0; i < 11; ++i) {
    h.Release();
    ASSERT_TRUE(cache.Acquire(h));
    capacities.push_back(cache.Capacity());
  }
  // The count plus 10 first falls below 20 at count 9.
  EXPECT_EQ(capacities, (std::vector<int>{20, 20, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  EXPECT_EQ(h.Get(), 2u);
  EXPECT_EQ(cache.At(0), 1u);  // what is kept survives the shrinking
}

TEST(StmtHandleCache, FreeAboveDropsTheLastFirstAndClampsKeep) {
  TIB_StmtHandleCache cache;
  RetireAll(cache, 1, 5);
  std::vector<isc_stmt_handle> dropped;
  const auto drop = [&](TIB_StatementHandle& h) { dropped.push_back(h.Release()); };
  cache.FreeAbove(7, drop);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(cache.Count(), 5);
  cache.FreeAbove(3, drop);
  EXPECT_EQ(dropped, (std::vector<isc_stmt_handle>{5, 4}));
  EXPECT_EQ(cache.Capacity(), 3);
  EXPECT_EQ(cache.At(2), 3u);
  cache.FreeAbove(-1, drop);
  EXPECT_EQ(dropped, (std::vector<isc_stmt_handle>{5, 4, 3, 2, 1}));
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.Capacity(), 0);
  RetireAll(cache, 9, 9);
  EXPECT_EQ(cache.Capacity(), 10);
  cache.FreeAbove(0, drop);
}

TEST(StmtHandleCache, AbandonForgetsEveryHandleWithoutDroppingIt) {
  TIB_StmtHandleCache cache;
  RetireAll(cache, 1, 12);
  cache.Abandon();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.Capacity(), 0);
  TIB_StatementHandle h;
  EXPECT_FALSE(cache.Acquire(h));
  RetireAll(cache, 3, 3);
  ASSERT_TRUE(cache.Acquire(h));
  EXPECT_EQ(h.Get(), 3u);
  h.Release();
}

}  // namespace
}  // namespace lumbro
