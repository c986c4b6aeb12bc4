#include "app/klMatrix.h"

#include "app/utDate.h"

namespace lumbro {

void T_Matrix::addMValue(int channel, double value, TDateTime time) {
  const TDateTime t = WholeSeconds(time);
  const int index = findTimeIndex(t);
  if (index >= 0) {
    fTimeList[static_cast<size_t>(index)]->f_ch_list.emplace_back(channel, value);
    return;
  }
  auto row = std::make_unique<T_Zeile>(t);
  row->f_ch_list.emplace_back(channel, value);
  fTimeIndex.emplace(t, Count());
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
