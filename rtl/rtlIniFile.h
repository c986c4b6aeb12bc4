// INI file reader. Every read opens the file again, so an edited file takes
// effect at the next read. Section and key names match without regard to
// case. A value is the text after the first "=", leading blanks removed and
// trailing ones kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumbro {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Key names of a section in file order (first spelling of each key).
  std::vector<std::string> ReadSection(const std::string& section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> Load() const;
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;

  std::string fileName_;
};

}  // namespace lumbro
