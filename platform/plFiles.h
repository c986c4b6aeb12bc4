// Writing files so that a full disk or another failure never leaves a file
// emptied or cut off in the middle of what was written: the one way to
// append to a file whole and to replace one by rename.
#pragma once

#include <string>
#include <string_view>

namespace lumbro {

enum class TReplaceStep { Done, Create, Write, Rename };

struct TReplaceResult {
  TReplaceStep step = TReplaceStep::Done;  // the step that failed, or Done
  int error = 0;                           // its errno
  int removeError = 0;                     // errno when the temporary file could not be removed after it
  explicit operator bool() const { return step == TReplaceStep::Done; }
};

// Writes data to a new temporary file beside fileName (its name followed by
// ".XXXXXX"), flushes it to the disk and renames it over fileName. On failure
// the temporary file is removed and fileName is left as it was. The new file
// gets the permission bits mode.
TReplaceResult ReplaceFileContents(const std::string& fileName, std::string_view data, unsigned mode) noexcept;

// The same through the temporary file tempName of the caller's choice
// (created, or emptied when it is there): a new file gets the permission
// bits of any new file (0666 less the umask).
TReplaceResult ReplaceFileContents(const std::string& fileName, const std::string& tempName,
                                   std::string_view data) noexcept;

enum class TAppendStep { Done, Open, Write };

struct TAppendResult {
  TAppendStep step = TAppendStep::Done;  // the step that failed, or Done
  int error = 0;                         // its errno
  explicit operator bool() const { return step == TAppendStep::Done; }
};

// Appends data to fileName in one piece: when it cannot be written
// completely, the file is cut back to its former length. A missing file is
// created (0666 less the umask) when create, else the Open step fails. With
// flush, the data is written only once it is flushed to the disk (a flush
// that fails cuts it back too).
TAppendResult AppendWhole(const std::string& fileName, std::string_view data, bool create = true,
                          bool flush = false) noexcept;

}  // namespace lumbro
