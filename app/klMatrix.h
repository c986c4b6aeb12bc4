// The values of one TOA5 export as a matrix: one row (T_Zeile) per time,
// holding the values (T_Mess) of that time by channel. Rows stay in the order
// they were added; while they were added in time order, a binary search
// finds the row of a time.
#pragma once

#include <vector>

#include "rtl/rtlDateTime.h"

namespace lumbro {

class T_Mess {
 public:
  T_Mess(int channel, double value) : f_ch(channel), f_val(value) {}

  int get_ch() const { return f_ch; }
  void set_ch(int channel) { f_ch = channel; }
  double get_val() const { return f_val; }
  void set_val(double value) { f_val = value; }

  int f_ch;
  double f_val;
};

class T_Zeile {
 public:
  explicit T_Zeile(TDateTime time) : f_time(time) {}

  TDateTime f_time;            // UTC, whole seconds
  std::vector<T_Mess> f_ch_list;  // in the order added; a channel may come twice
};

class T_Matrix {
 public:
  // Adds the value to the row of its time (whole seconds), creating the row
  // at the end when the time is new.
  void addMValue(int channel, double value, TDateTime time);
  // Index of the row with exactly that time, or -1.
  int findTimeIndex(TDateTime time) const;
  void cleanTimeList();

  int Count() const { return static_cast<int>(fTimeList.size()); }
  const T_Zeile& Row(int index) const { return fTimeList.at(static_cast<size_t>(index)); }

  std::vector<T_Zeile> fTimeList;

 private:
  bool fInTimeOrder = true;  // every row's time is later than the one before
  TDateTime fLatest = 0.0;   // the latest time of a row
};

}  // namespace lumbro
