// Message boxes behind one replaceable object, so that an unattended run or
// a test never waits for a user. The window layer installs a real dialog;
// without one, messages go to standard error.
#pragma once

#include <memory>
#include <string>

namespace lumbro {

enum class TMsgIcon { Information, Warning, Error };

class TMessageBoxes {
 public:
  virtual ~TMessageBoxes() = default;
  virtual void Show(const std::string& text, const std::string& caption, TMsgIcon icon) = 0;
};

// The current implementation (never null).
TMessageBoxes& MessageBoxes();
// Installs an implementation; returns the previous one.
std::unique_ptr<TMessageBoxes> SetMessageBoxes(std::unique_ptr<TMessageBoxes> boxes);

// ShowMessage-like shortcut: caption "Lumbro", information icon.
void ShowMessage(const std::string& text);

}  // namespace lumbro
