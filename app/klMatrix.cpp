// The values of one TOA5 export as a matrix of rows by time.
#include "app/klMatrix.h"

#include "app/utDate.h"

namespace lumbro {

void T_Matrix::addMValue(int channel, double value, TDateTime time) {
  const TDateTime t = WholeSeconds(time);
  // The export adds its values in time order: a value belongs to the last
  // row, or to a new row after the latest time, without a search.
  int index = -1;
  const bool latest = fTimeIndex.empty() || t > fTimeIndex.rbegin()->first;
  if (!latest) {
    index = fTimeList.back()->f_time == t ? Count() - 1 : findTimeIndex(t);
  }
  if (index >= 0) {
    fTimeList[static_cast<size_t>(index)]->f_ch_list.emplace_back(channel, value);
    return;
  }
  auto row = std::make_unique<T_Zeile>(t);
  row->f_ch_list.emplace_back(channel, value);
  fTimeIndex.emplace_hint(latest ? fTimeIndex.end() : fTimeIndex.lower_bound(t), t, Count());
  fTimeList.push_back(std::move(row));
}

int T_Matrix::findTimeIndex(TDateTime time) const {
  const auto it = fTimeIndex.find(time);
  return it == fTimeIndex.end() ? -1 : it->second;
}

void T_Matrix::cleanTimeList() {
  fTimeList.clear();
  fTimeIndex.clear();
}

}  // namespace lumbro
