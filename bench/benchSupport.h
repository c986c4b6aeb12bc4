// What the benchmark files share: the sizes they run at and their
// registration. A full run measures at the sizes a user meets; a smoke run
// (--lumbro_smoke, what CI does) runs every benchmark once at a small size,
// so that the benchmarks keep building and running.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumbro::bench {

// True in a smoke run.
bool Smoke();
// The process's one application object, a QApplication (offscreen unless
// QT_QPA_PLATFORM names another platform); made on first use and kept
// until the process ends, since Qt's own objects go before static ones.
void NeedQtApplication();
// Dates a settings file an hour back, as a user's settings are: a file
// written within the last seconds is read anew at each use (its time
// cannot tell a change made within the same tick).
void AgeSettingsFile(const std::string& path);
// True in a run that counts instructions (--lumbro_count): every benchmark
// once; the fetch and the import at their full sizes, the buffered walks at
// smaller ones.
bool Counting();

// Counts the instructions of the work inside its scope when the program
// runs under callgrind started with --collect-atstart=no (scripts/bench.sh
// does so for its instruction counts); a few instructions otherwise.
class TCountedScope {
 public:
  TCountedScope();
  ~TCountedScope();
  TCountedScope(const TCountedScope&) = delete;
  TCountedScope& operator=(const TCountedScope&) = delete;
};

// Registers a benchmark over the given sizes (the first one only in a smoke
// run, and then for a single iteration; one iteration of each when
// counting). With manualTime the benchmark sets each iteration's time.
void Register(const std::string& name, void (*fn)(benchmark::State&), const std::vector<int64_t>& sizes,
              benchmark::TimeUnit unit = benchmark::kMillisecond, bool manualTime = false);

// Registration from a benchmark file: LUMBRO_BENCHMARKS(fn) { Register(...); }
struct TRegistrar {
  explicit TRegistrar(void (*fn)());
};
std::vector<void (*)()>& Registrars();

}  // namespace lumbro::bench

#define LUMBRO_BENCH_CAT2(a, b) a##b
#define LUMBRO_BENCH_CAT(a, b) LUMBRO_BENCH_CAT2(a, b)
#define LUMBRO_BENCHMARKS(fn)                                                      \
  static void fn();                                                                \
  static const ::lumbro::bench::TRegistrar LUMBRO_BENCH_CAT(fn, _registrar){&fn}; \
  static void fn()
