// Recovery from an export that ended before its commit: what its record
// (app/klExportRecord.h) proves of the bytes it wrote, and what that asks of
// the next export. The TOA5 writer (app/klTOA5.h) writes; this decides which
// bytes of a file are an unfinished export's own, cuts them, and which of its
// values a file holds already.
//
// Jobs may share a file. An unfinished append is proven only as the file's
// end, or whole with other bytes after it: a cut append that another job's
// append follows could no longer be told from a change by hand. So the
// records of the files that a cycle writes are settled before any job of
// the cycle appends to them (SettleBeforeTheAppends).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/klExportRecord.h"

namespace lumbro {

using TRecoveryLog = std::function<void(const std::string&)>;

// The job's record as its export read it.
struct TRecordState {
  std::string path;       // the record's file
  TRecordRead read = TRecordRead::None;
  std::string damage;     // why it is damaged
  TExportRecord record;   // as read
};

// What the record of an unfinished export asks of the next export of its job.
struct TSettled {
  std::vector<int64_t> held;  // ids whose values a file holds already
  std::string cutFile;        // a file to cut back to cutTo bytes ("" none)
  uint64_t cutTo = 0;
  std::string cutLine;        // the line that tells of the cut, once it is made
  // The unfinished append was proven to be the end of its file (whole or
  // cut by a kill inside it): the file ends at end once cutFile is cut.
  bool atTheEnd = false;
  uint64_t end = 0;
};

// The two names are of one file: the same text, or the same file on the
// disk (another text of its path: "./", a relative path, a folder reached
// through a symbolic link; a hard link), or, where it is not there, the
// same path once "." and ".." and the links of the folders that are there
// are resolved.
bool SameFile(const std::string& a, const std::string& b);

// What the job's record says of its export and what that asks of the
// job's export this cycle, which writes to jobsFile; open is how many of the
// record's ids are still open. Logs what it finds, but for the cut, which
// CutUnfinished makes and then logs.
TSettled SettleRecord(const TRecordState& state, const std::string& job, size_t open, const std::string& jobsFile,
                      const TRecoveryLog& log);

// Cuts off the unfinished bytes that the settle found (none: nothing), and
// logs the cut once it is made. Raises when the file cannot be cut; the
// record then still tells the cut.
void CutUnfinished(const TSettled& settled, const TRecoveryLog& log);

// Settles the record (read, of its job, every id of it open) of an
// unfinished export before another job appends to its file: an append
// proven as the file's end is cut off, and the record replaced by one that
// tells only what the file keeps of it (its held values, proven by the
// bytes before the end), or removed when it keeps none. Any other record
// is left as it is: what it proves, other appends leave as it is. Raises
// when the cut or the record's replacement fails; a kill at any step leaves
// a record that settles the same again.
void SettleBeforeTheAppends(const std::string& path, const TExportRecord& record, const TRecoveryLog& log);

// Fills what lets the next export find an append to file (of size bytes)
// where it went: the hash of the bytes before it and of the last lines.
// False (errno set) when the file cannot be read. before is the raw bytes
// read, at most BeforeBytes of the file's end.
bool NoteBytesBefore(TExportRecord& record, const std::string& file, uint64_t size, std::string& before);

// Where an append of a record is in its file: nowhere to be proven, as the
// file's end (whole or a prefix of it), or whole with other bytes after it.
struct TFound {
  enum TWhere { Nowhere, End, Followed } where = Nowhere;
  uint64_t at = 0;  // the file's offset where it starts
};

// Looks for the record's append in its file of size bytes.
TFound FindAppend(const TExportRecord& r, uint64_t size);

// A new or replaced file of the record holds its write.
bool HoldsNewFile(const TExportRecord& r, uint64_t size);

// Where the record's append left a line cut short with other bytes after
// it: the bytes before the append those the record saw, then a part of the
// write that ends inside a line. at: the cut line's offset; line: its
// number from 1.
bool CutLineLeft(const TExportRecord& r, uint64_t size, uint64_t& at, uint64_t& line);

}  // namespace lumbro
