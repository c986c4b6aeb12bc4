// The export record: what a TOA5 export is about to do to a job's file,
// written whole and flushed (through a temporary file and a rename) before
// the export touches the file, and removed once the export's marks are
// committed. One record per job, in the folder "exports" beside the
// executable; the export owns it from before its write to after its commit.
// An export that finds its job's record knows what the unfinished export
// before it wrote: the file, where its bytes start and end, what lets it
// find them there again (the bytes of an append, hashes), and the ids of
// the values it marks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbro {

enum class TExportMode { Append, Create, Replace };

struct TExportRecord {
  std::string job;
  std::string file;
  TExportMode mode = TExportMode::Append;
  uint64_t start = 0;  // append: the file's size before the write; otherwise 0
  uint64_t end = 0;    // the file's size with the write in whole
  uint64_t hash = 0;   // ContentHash of the bytes the write puts at [start, end)
  // Append: ContentHash of the last bytes before start in their LF form
  // (WithLFEnds of at most BeforeBytes), and how many bytes that form has.
  uint64_t before = 0;
  uint64_t window = 0;
  // Append: the hashes of the last lines before start (at most LastLines),
  // each in its LF form with its LF; the last without one where the file
  // did not end with a line end. One of them ends right before the write
  // when the file has changed before it.
  std::vector<uint64_t> lastLines;
  // Create and replace: the write in its LF form, its length and hash.
  uint64_t lfEnd = 0;
  uint64_t lfHash = 0;
  std::string written;  // append: the write's bytes
  // Values that a file holds already (written by an unfinished export before
  // this one, and found whole): marked with the rest, not written again.
  std::vector<int64_t> held;
  std::vector<int64_t> ids;  // every id the export marks, held ones included; sorted
};

enum class TRecordRead { None, Read, Damaged };

// The record's file for the job: <executable's folder>/exports/<job>.pending,
// the job's name with every byte but letters, digits, "-" and "_" as %XX.
std::string ExportRecordFile(const std::string& job);

// Reads the record at path; Damaged (why says what) when it is not a whole
// record of this form: cut, changed, or of another kind.
TRecordRead ReadExportRecord(const std::string& path, TExportRecord& record, std::string& why);

// Writes the record through "<path>.tmp", flushed, renamed over path, and the
// folder flushed: once it returns, the record is on the disk. Raises on
// failure; path is then as it was.
void WriteExportRecord(const std::string& path, const TExportRecord& record);

// Removes the record; 0 or the errno of a failed removal (a missing record
// is no failure).
int RemoveExportRecord(const std::string& path) noexcept;

// A 64-bit hash of the bytes, to recognise a write in a file again.
uint64_t ContentHash(std::string_view data);

// The text with every CR that goes before an LF left out: its lines as an
// editor that saves LF line ends leaves them.
std::string WithLFEnds(std::string_view text);

// How many of the bytes before an append the record's check covers.
constexpr uint64_t BeforeBytes = 4096;
constexpr size_t LastLines = 8;

// The line of the LF form text that ends at its offset end: from the LF
// before it (the one at end - 1 left aside) on.
std::string_view LineBefore(std::string_view text, size_t end);

// Sorted ids as text: runs of an even step as "first:last:step" (":step"
// left out for 1), others one by one, separated by blanks.
std::string EncodeIds(const std::vector<int64_t>& sorted);
// The ids of EncodeIds' text; false when it is not of that form.
bool DecodeIds(std::string_view text, std::vector<int64_t>& ids);

}  // namespace lumbro
