// The shared log: the lines of the main window's memo. Workers append with
// their addToLogg, which then lets pending window messages run.
#pragma once

#include <string>
#include <vector>

namespace lumbro {

class TLogList {
 public:
  virtual ~TLogList() = default;
  virtual void Add(const std::string& line) = 0;
  virtual void Clear() = 0;
  virtual std::vector<std::string> Lines() const = 0;
  virtual void ProcessMessages() {}
  int Count() const { return static_cast<int>(Lines().size()); }
};

// Adds a line to the log, when there is one, then lets pending window
// messages run: what the workers' addToLogg do.
void AddToLog(TLogList* log, const std::string& line);

// A plain in-memory log. With mirror set, each added line also goes to the
// daily log file, as the memo does.
class TMemoryLogList : public TLogList {
 public:
  explicit TMemoryLogList(bool mirrorToDailyLog = false) : mirror_(mirrorToDailyLog) {}
  void Add(const std::string& line) override;
  void Clear() override { lines_.clear(); }
  std::vector<std::string> Lines() const override { return lines_; }

 private:
  bool mirror_;
  std::vector<std::string> lines_;
};

}  // namespace lumbro
