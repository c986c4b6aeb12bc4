// The buffered dataset's side of the links: its positions, bookmark seek and key descriptions.
#include "db/buffered/IB_BDataset.h"

namespace lumbro {

void TIB_BDataset::SysSeekBookmark(const std::string& ABookmark) {
  if (!Active() || ABookmark == Bookmark()) return;
  SetBookmark(ABookmark);
}

Variant TIB_BDataset::KeyDescLookup(const std::string& AKeyFields, const Variant& AKeyValues,
                                    const std::string& AResultFields) {
  if (!Prepared()) Prepare();
  return Lookup(AKeyFields, AKeyValues, AResultFields);
}

}  // namespace lumbro
