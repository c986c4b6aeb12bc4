// The INI file reader and writer.
#include "rtl/rtlIniFile.h"

#include <sys/stat.h>

#include <fstream>

#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// File times come from a clock that ticks more coarsely than the one read
// here (and may come from another machine): a parse made within this
// margin of the file's last change is not trusted for long.
constexpr time_t RacyMarginSeconds = 2;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool TIniFile::Stamp::operator==(const Stamp& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         SameTime(modified, o.modified) && SameTime(changed, o.changed);
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

TIniFile::~TIniFile() = default;

TIniFile::Stamp TIniFile::StampOf(const std::string& fileName) {
  Stamp s;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  s.changed = st.st_ctim;
  return s;
}

TIniFile::Parsed TIniFile::Parse(const std::string& fileName) {
  Parsed parsed;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return parsed;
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
      const auto [it, added] = parsed.index.try_emplace(AnsiUpperCase(name), parsed.sections.size());
      if (added) parsed.sections.push_back(Section{name, {}, {}});
      current = &parsed.sections[it->second];
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    if (key.empty()) continue;
    if (current->index.try_emplace(AnsiUpperCase(key), current->entries.size()).second)
      current->entries.push_back(Entry{key, TrimLeft(t.substr(eq + 1))});
  }
  return parsed;
}

const TIniFile::Parsed& TIniFile::Load() const {
  if (parsed_ && holds_ > 0 && heldChecked_) return *parsed_;
  heldChecked_ = holds_ > 0;
  const Stamp now = StampOf(fileName_);
  if (parsed_ && trusted_ && now == stamp_) return *parsed_;
  // The clock is read before the file: a change after this moment gets a
  // file time at or after it.
  const time_t readAt = ::time(nullptr);
  parsed_ = std::make_unique<Parsed>(Parse(fileName_));
  stamp_ = now;
  // The stamp was taken before reading; a change in between, or one soon
  // after within the file clock's tick, could leave it as it is. Such a
  // parse is used once and made again at the next read. (Writing sets the
  // modification time; setting the times alone also moves the change time,
  // which the stamp compare catches.)
  trusted_ = !now.exists || now.modified.tv_sec + RacyMarginSeconds < readAt;
  return *parsed_;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& section) const {
  const Parsed& parsed = Load();
  const auto it = parsed.index.find(AnsiUpperCase(section));
  return it == parsed.index.end() ? nullptr : &parsed.sections[it->second];
}

std::optional<std::string> TIniFile::Find(const std::string& section, const std::string& key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const auto it = s->index.find(AnsiUpperCase(key));
  if (it == s->index.end()) return std::nullopt;
  return s->entries[it->second].value;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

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
  if (const Section* s = FindSection(section)) {
    for (const auto& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

}  // namespace lumbro
