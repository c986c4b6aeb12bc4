// The values of one TOA5 export as a matrix of rows by time.
#include "app/klMatrix.h"

#include <algorithm>

#include "app/utDate.h"

namespace lumbro {

void T_Matrix::addMValue(int channel, double value, TDateTime time) {
  const TDateTime t = WholeSeconds(time);
  // The export adds its values in time order: a value belongs to the last
  // row, or to a new row after it, without a search.
  if (!fTimeList.empty() && fTimeList.back().f_time == t) {
    fTimeList.back().f_ch_list.emplace_back(channel, value);
    return;
  }
  if (!fTimeList.empty() && t <= fLatest) {
    const int index = findTimeIndex(t);
    if (index >= 0) {
      fTimeList[static_cast<size_t>(index)].f_ch_list.emplace_back(channel, value);
      return;
    }
    fInTimeOrder = false;
  }
  // A new row takes room for as many values as the row before it held.
  const size_t room = fTimeList.empty() ? 1 : fTimeList.back().f_ch_list.size();
  if (fTimeList.empty() || t > fLatest) fLatest = t;
  T_Zeile& row = fTimeList.emplace_back(t);
  row.f_ch_list.reserve(room);
  row.f_ch_list.emplace_back(channel, value);
}

int T_Matrix::findTimeIndex(TDateTime time) const {
  if (fInTimeOrder) {
    const auto it = std::lower_bound(fTimeList.begin(), fTimeList.end(), time,
                                     [](const T_Zeile& row, TDateTime t) { return row.f_time < t; });
    return it != fTimeList.end() && it->f_time == time ? static_cast<int>(it - fTimeList.begin()) : -1;
  }
  for (size_t i = 0; i < fTimeList.size(); ++i) {
    if (fTimeList[i].f_time == time) return static_cast<int>(i);
  }
  return -1;
}

void T_Matrix::cleanTimeList() {
  fTimeList.clear();
  fInTimeOrder = true;
  fLatest = 0.0;
}

}  // namespace lumbro
