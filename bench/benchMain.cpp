// The benchmark program's entry and its smoke-run switch.
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/benchSupport.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define LUMBRO_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define LUMBRO_TOGGLE_COLLECT() ((void)0)
#endif

namespace lumbro::bench {

namespace {
bool g_smoke = false;
bool g_count = false;
}

bool Smoke() { return g_smoke; }
bool Counting() { return g_count; }

TCountedScope::TCountedScope() { LUMBRO_TOGGLE_COLLECT(); }
TCountedScope::~TCountedScope() { LUMBRO_TOGGLE_COLLECT(); }

std::vector<void (*)()>& Registrars() {
  static std::vector<void (*)()> registrars;
  return registrars;
}

TRegistrar::TRegistrar(void (*fn)()) { Registrars().push_back(fn); }

void Register(const std::string& name, void (*fn)(benchmark::State&), const std::vector<int64_t>& sizes,
              benchmark::TimeUnit unit, bool manualTime) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(unit);
  if (manualTime) b->UseManualTime();
  if (g_smoke) {
    b->Arg(sizes.front())->Iterations(1);
    return;
  }
  for (const int64_t size : sizes) b->Arg(size);
  if (g_count) b->Iterations(1);
}

void NeedQtApplication() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "lumbro_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

void AgeSettingsFile(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace lumbro::bench

int main(int argc, char** argv) {
  // Our own flags go before Google Benchmark sees the rest: --lumbro_smoke
  // (each benchmark once at its smallest size), --lumbro_count (each once:
  // the fetch and the import at their full sizes, the buffered walks at
  // smaller ones).
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lumbro_smoke") == 0) {
      lumbro::bench::g_smoke = true;
    } else if (std::strcmp(argv[i], "--lumbro_count") == 0) {
      lumbro::bench::g_count = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  for (auto* registrar : lumbro::bench::Registrars()) registrar();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
