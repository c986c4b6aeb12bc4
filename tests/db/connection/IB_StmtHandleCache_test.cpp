// The statement-handle cache's order and slots.
#include "db/connection/IB_StmtHandleCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumbro {
namespace {

TEST(StmtHandleCache, LastRetiredIsTakenFirst) {
  TIB_StmtHandleCache cache;
  for (isc_stmt_handle h : {11u, 12u, 13u}) cache.Retire(h);
  isc_stmt_handle h = 0;
  ASSERT_TRUE(cache.Acquire(h));
  EXPECT_EQ(h, 13u);
  ASSERT_TRUE(cache.Acquire(h));
  EXPECT_EQ(h, 12u);
  EXPECT_EQ(cache.Count(), 1);
}

TEST(StmtHandleCache, EmptyCacheGivesNothing) {
  TIB_StmtHandleCache cache;
  isc_stmt_handle h = 5;
  EXPECT_FALSE(cache.Acquire(h));
  EXPECT_EQ(h, 5u);
}

TEST(StmtHandleCache, SlotsGrowAndShrinkInStepsOfTen) {
  TIB_StmtHandleCache cache;
  cache.Retire(1);
  EXPECT_EQ(cache.Capacity(), 10);
  for (isc_stmt_handle h = 2; h <= 12; ++h) cache.Retire(h);
  EXPECT_EQ(cache.Capacity(), 20);
  std::vector<int> capacities;
  isc_stmt_handle h = 0;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(cache.Acquire(h));
    capacities.push_back(cache.Capacity());
  }
  // The count plus 10 first falls below 20 at count 9.
  EXPECT_EQ(capacities, (std::vector<int>{20, 20, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  EXPECT_EQ(h, 2u);
}

TEST(StmtHandleCache, FreeAboveDropsTheLastFirstAndClampsKeep) {
  TIB_StmtHandleCache cache;
  for (isc_stmt_handle h = 1; h <= 5; ++h) cache.Retire(h);
  std::vector<isc_stmt_handle> dropped;
  const auto drop = [&](isc_stmt_handle& h) { dropped.push_back(h); };
  cache.FreeAbove(7, drop);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(cache.Count(), 5);
  cache.FreeAbove(3, drop);
  EXPECT_EQ(dropped, (std::vector<isc_stmt_handle>{5, 4}));
  EXPECT_EQ(cache.Capacity(), 3);
  cache.FreeAbove(-1, drop);
  EXPECT_EQ(dropped, (std::vector<isc_stmt_handle>{5, 4, 3, 2, 1}));
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.Capacity(), 0);
  cache.Retire(9);
  EXPECT_EQ(cache.Capacity(), 10);
}

}  // namespace
}  // namespace lumbro
