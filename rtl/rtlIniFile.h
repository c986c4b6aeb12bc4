// INI file reader. An edited file takes effect at the next read: the parsed
// file is kept and parsed again when the file's identity, size, or change
// times differ from the ones it was read with (or when it was read so soon
// after a change that a second change in the same clock tick could hide).
// Section and key names match without regard to case. A value is the text
// after the first "=", leading blanks removed and trailing ones kept.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumbro {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return fileName_; }
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Key names of a section in file order (first spelling of each key).
  std::vector<std::string> ReadSection(const std::string& section) const;

  // While a hold lasts, reads take the file as it was at the first read
  // inside it, without looking at the file again: a group of reads sees one
  // state of the file. Holds nest.
  class THold {
   public:
    explicit THold(const TIniFile& ini) : ini_(ini) {
      if (ini_.holds_++ == 0) ini_.heldChecked_ = false;
    }
    ~THold() { --ini_.holds_; }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    const TIniFile& ini_;
  };

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> index;  // upper-case key -> entry
  };
  struct Parsed {
    std::vector<Section> sections;
    std::unordered_map<std::string, size_t> index;  // upper-case name -> section
  };
  // What a parse was made from.
  struct Stamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& o) const;
  };

  static Parsed Parse(const std::string& fileName);
  static Stamp StampOf(const std::string& fileName);
  // The current parse of the file.
  const Parsed& Load() const;
  const Section* FindSection(const std::string& section) const;
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;

  std::string fileName_;
  mutable std::unique_ptr<Parsed> parsed_;
  mutable Stamp stamp_;
  mutable bool trusted_ = false;  // the stamp tells a later change for sure
  mutable int holds_ = 0;
  mutable bool heldChecked_ = false;  // the file was looked at in this hold
};

}  // namespace lumbro
