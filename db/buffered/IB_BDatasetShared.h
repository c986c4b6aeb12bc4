// Small helpers the buffered dataset's source files share.
#pragma once

#include <string>
#include <vector>

#include "db/client/IB_NodeList.h"
#include "rtl/rtlText.h"

namespace lumbro::bdataset {

// A Bof or Eof sentinel (or no node at all): nothing to load.
inline bool IsSentinel(const TIB_Node* Node) {
  return !Node || Node->RowFlags.Contains(rfBof) || Node->RowFlags.Contains(rfEof);
}

// Column names separated by ";" or ",", trimmed, empty ones dropped.
inline std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : Names + ";") {
    if (c == ';' || c == ',') {
      if (!Trim(cur).empty()) out.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace lumbro::bdataset
