// Writing files so that a full disk or another failure never leaves a file
// emptied or cut off in the middle of what was written.
#pragma once

#include <string>
#include <string_view>

namespace lumbro {

enum class TReplaceStep { Done, Create, Write, Rename };

struct TReplaceResult {
  TReplaceStep step = TReplaceStep::Done;  // the step that failed, or Done
  int error = 0;                           // its errno
  explicit operator bool() const { return step == TReplaceStep::Done; }
};

// Writes data to a new temporary file beside fileName (its name followed by
// ".XXXXXX"), flushes it to the disk and renames it over fileName. On failure
// the temporary file is removed and fileName is left as it was. The new file
// gets the permission bits mode.
TReplaceResult ReplaceFileContents(const std::string& fileName, std::string_view data, unsigned mode) noexcept;

// Appends data to fileName (created when missing, 0666 less the umask) in one piece:
// when it cannot be written completely, the file is cut back to its former
// length. False then, or when the file cannot be opened.
bool AppendWhole(const std::string& fileName, std::string_view data) noexcept;

}  // namespace lumbro
