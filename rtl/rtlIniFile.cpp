#include "rtl/rtlIniFile.h"

#include <fstream>
#include <sstream>

#include "rtl/rtlText.h"

namespace lumbro {

std::vector<TIniFile::Section> TIniFile::Load() const {
  std::vector<Section> sections;
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) return sections;
  std::string line;
  Section* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte-order mark that an editor put in front must not hide the first
    // section.
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    const std::string t = TrimLeft(line);
    // Only ';' starts a comment: "#77" is a key (a job name) like any other.
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = nullptr;
      for (auto& s : sections) {
        if (SameText(s.name, name)) current = &s;
      }
      if (current == nullptr) {
        sections.push_back(Section{name, {}});
        current = &sections.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    if (key.empty()) continue;
    const std::string value = TrimLeft(t.substr(eq + 1));
    bool seen = false;
    for (const auto& e : current->entries) seen = seen || SameText(e.key, key);
    if (!seen) current->entries.push_back(Entry{key, value});
  }
  return sections;
}

std::optional<std::string> TIniFile::Find(const std::string& section, const std::string& key) const {
  for (const auto& s : Load()) {
    if (!SameText(s.name, section)) continue;
    for (const auto& e : s.entries) {
      if (SameText(e.key, key)) return e.value;
    }
  }
  return std::nullopt;
}

bool TIniFile::SectionExists(const std::string& section) const {
  for (const auto& s : Load()) {
    if (SameText(s.name, section)) return true;
  }
  return false;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Find(section, key).has_value();
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  auto v = Find(section, key);
  return v ? *v : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  auto v = Find(section, key);
  if (!v || v->empty()) return def;
  return StrToIntDef(*v, def);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  for (const auto& s : Load()) {
    if (!SameText(s.name, section)) continue;
    for (const auto& e : s.entries) keys.push_back(e.key);
  }
  return keys;
}

}  // namespace lumbro
