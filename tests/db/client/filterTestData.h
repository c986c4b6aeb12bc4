// A small filtered dataset and its rows for the filter tests: columns
// NAME (text), AMOUNT (numeric), DUE (date) and W (text in WIN1252) of
// relation T, and rows of cells that are NULL or hold a text and a number.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/client/IB_Filter.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlFormat.h"
#include "rtl/rtlText.h"

namespace lumbro::test {

class FilterTestDataset : public TIB_FilterDataset {
 public:
  FilterTestDataset() {
    columns_ = {{0, fckText, "T.NAME", ""},
                {1, fckNumeric, "T.AMOUNT", ""},
                {2, fckDate, "T.DUE", ""},
                {3, fckText, "T.W", "", 1252}};
  }

  std::string FilterInSQLText() const override { return text; }
  std::string FilterInMemText() const override { return text; }
  TIB_FilterOptions FilterOptions() const override { return options; }
  bool FindFilterColumn(const std::string& AName, TIB_FilterColumn& AColumn) const override {
    for (const TIB_FilterColumn& c : columns_) {
      if (SameText(AName, c.FullFieldName) || SameText(AName, c.FullFieldName.substr(2))) {
        AColumn = c;
        return true;
      }
    }
    return false;
  }

  // The text both roads read.
  std::string text;
  TIB_FilterOptions options = 0;

 private:
  std::vector<TIB_FilterColumn> columns_;
};

struct FilterTestCell {
  bool null = true;
  std::string text;
  long double number = 0;
};

inline FilterTestCell NullCell() { return {}; }
inline FilterTestCell TextCell(std::string s) { return {false, std::move(s), 0}; }
// AText as the row shows it (with the format settings' separator).
inline FilterTestCell NumberCell(std::string AText, long double n) { return {false, std::move(AText), n}; }
inline FilterTestCell DateCell(int y, int m, int d) { return {false, "", EncodeDate(y, m, d)}; }

class FilterTestRow : public TIB_FilterRow {
 public:
  explicit FilterTestRow(std::vector<FilterTestCell> cells) : cells_(std::move(cells)) {}
  bool FilterIsNull(int AIndex) const override { return cells_.at(static_cast<size_t>(AIndex)).null; }
  std::string FilterText(int AIndex) const override { return cells_.at(static_cast<size_t>(AIndex)).text; }
  long double FilterNumber(int AIndex) const override { return cells_.at(static_cast<size_t>(AIndex)).number; }
  int64_t FilterScaled(int AIndex) const override {
    return static_cast<int64_t>(cells_.at(static_cast<size_t>(AIndex)).number);
  }

 private:
  std::vector<FilterTestCell> cells_;
};

// The format settings as they were, back when the test ends.
class FormatSettingsGuard {
 public:
  FormatSettingsGuard() : saved_(FormatSettings()) {}
  ~FormatSettingsGuard() { FormatSettings() = saved_; }
  FormatSettingsGuard(const FormatSettingsGuard&) = delete;
  FormatSettingsGuard& operator=(const FormatSettingsGuard&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace lumbro::test
