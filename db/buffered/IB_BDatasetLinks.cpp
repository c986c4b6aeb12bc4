// The buffered dataset's side of the links: cached-update marks, bookmark seek, key descriptions.
#include "db/buffered/IB_BDataset.h"

#include "db/buffered/IB_BDatasetShared.h"

namespace lumbro {

bool TIB_BDataset::CurrentRowFlag(TIB_RowFlags Flag) const {
  const TIB_Node* node = FNodeList.CurRef().Node;
  return !bdataset::IsSentinel(node) && node->RowFlags.Contains(Flag);
}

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
