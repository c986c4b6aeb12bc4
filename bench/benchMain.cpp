// The benchmark program's entry and its smoke-run switch.
#include <cstring>

#include "bench/benchSupport.h"

namespace lumbro::bench {

namespace {
bool g_smoke = false;
}

bool Smoke() { return g_smoke; }

std::vector<void (*)()>& Registrars() {
  static std::vector<void (*)()> registrars;
  return registrars;
}

TRegistrar::TRegistrar(void (*fn)()) { Registrars().push_back(fn); }

void Register(const std::string& name, void (*fn)(benchmark::State&), const std::vector<int64_t>& sizes,
              benchmark::TimeUnit unit) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(unit);
  if (g_smoke) {
    b->Arg(sizes.front())->Iterations(1);
    return;
  }
  for (const int64_t size : sizes) b->Arg(size);
}

}  // namespace lumbro::bench

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lumbro_smoke") == 0) {
      lumbro::bench::g_smoke = true;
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
