// Adds to the string lists in random order, beside a plain sort of the
// same entries.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "db/client/IB_StringList.h"
#include "rtl/rtlStringList.h"
#include "rtl/rtlText.h"

namespace lumbro::bench {
namespace {

// n distinct entries in random order (the same for every run).
std::vector<std::string> Entries(int64_t n, bool links) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const std::string name = "RELATION_" + std::to_string(i % 97) + ".COLUMN_" + std::to_string(i);
    entries.push_back(links ? name + "=value " + std::to_string(i) : name);
  }
  std::shuffle(entries.begin(), entries.end(), std::mt19937(15));
  return entries;
}

// A sorted TStringList (case-insensitive, duplicates ignored).
void BM_StringList_SortedAdd(benchmark::State& state) {
  const auto entries = Entries(state.range(0), false);
  for (auto _ : state) {
    TStringList list;
    list.SetSorted(true);
    for (const auto& s : entries) list.Add(s);
    benchmark::DoNotOptimize(list.Count());
  }
}

// The schema cache's list: sorted links with server identifier names.
void BM_StringCache_Add(benchmark::State& state) {
  const auto entries = Entries(state.range(0), true);
  for (auto _ : state) {
    TIB_StringCache list;
    for (const auto& s : entries) list.Add(s);
    benchmark::DoNotOptimize(list.Count());
  }
}

// A list property filled entry by entry, without an update bracket.
void BM_StringProperty_Add(benchmark::State& state) {
  const auto entries = Entries(state.range(0), true);
  for (auto _ : state) {
    TIB_StringProperty list;
    for (const auto& s : entries) list.Add(s);
    benchmark::DoNotOptimize(list.Count());
  }
}

// Baseline: the same entries in a vector, sorted once.
void BM_Baseline_Sort(benchmark::State& state) {
  const auto entries = Entries(state.range(0), false);
  for (auto _ : state) {
    std::vector<std::string> v(entries.begin(), entries.end());
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterStringListBenchmarks) {
  Register("StringList/SortedAdd", BM_StringList_SortedAdd, {1000, 100000});
  Register("StringCache/Add", BM_StringCache_Add, {1000, 100000});
  Register("StringProperty/Add", BM_StringProperty_Add, {1000, 10000, 100000});
  Register("Baseline/Sort", BM_Baseline_Sort, {1000, 100000});
}

}  // namespace lumbro::bench
