// Message boxes behind one replaceable object.
#include "platform/plMessageBox.h"

#include <cstdio>
#include <mutex>

namespace lumbro {

namespace {

// Fallback boxes: the icon is dropped and each message becomes one line "caption: text" on
// standard error, so nothing waits for a user.
class TStderrMessageBoxes final : public TMessageBoxes {
 public:
  void Show(const std::string& text, const std::string& caption, TMsgIcon) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  }
};

std::mutex g_mutex;
// The pointer lives in a function-local static, so it is built on first use, whichever caller
// comes first; g_mutex guards swapping it.
std::unique_ptr<TMessageBoxes>& Current() {
  static std::unique_ptr<TMessageBoxes> current = std::make_unique<TStderrMessageBoxes>();
  return current;
}

}  // namespace

TMessageBoxes& MessageBoxes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return *Current();
}

std::unique_ptr<TMessageBoxes> SetMessageBoxes(std::unique_ptr<TMessageBoxes> boxes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Installing null puts the standard-error boxes back, so Current() never holds null.
  if (!boxes) boxes = std::make_unique<TStderrMessageBoxes>();
  std::swap(Current(), boxes);
  return boxes;
}

void ShowMessage(const std::string& text) { MessageBoxes().Show(text, "Lumbro", TMsgIcon::Information); }

}  // namespace lumbro
