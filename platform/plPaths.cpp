#include "plPaths.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace lumbro {

namespace {
std::mutex g_mutex;
std::string g_override;
}  // namespace

std::string ExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  return std::filesystem::path(ExecutablePath()).parent_path().string();
}

std::string ExecutableSibling(const std::string& ext) {
  std::filesystem::path p(ExecutablePath());
  p.replace_extension(ext);
  return p.string();
}

void OverrideExecutablePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = path;
}

}  // namespace lumbro
