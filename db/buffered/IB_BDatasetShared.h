// Small helpers the buffered dataset's source files share.
#pragma once

#include <string>
#include <vector>

#include "db/client/IB_NodeList.h"
#include "db/client/IB_StringList.h"
#include "db/statement/IB_Column.h"
#include "rtl/rtlText.h"

namespace lumbro::bdataset {

// A Bof or Eof sentinel (or no node at all): nothing to load.
inline bool IsSentinel(const TIB_Node* Node) {
  return !Node || Node->RowFlags.Contains(rfBof) || Node->RowFlags.Contains(rfEof);
}

// A number column stored as a scaled integer (SMALLINT, INTEGER, BIGINT
// and the exact numerics on them): its value is the stored integer divided
// by 10^-SQLScale().
inline bool StoresScaledInteger(const TIB_Column& Col) {
  if (Col.IsText() || !Col.IsNumeric()) return false;
  const short type = static_cast<short>(Col.SQLType() & ~1);
  return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64 || type == SQL_QUAD;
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

// The ordering direction ("ASC", "DESC") of a nearest locate's column when
// the ordering links name it at the locate's own place Place, else empty.
inline std::string NearestOrderDir(const TIB_StringList& OrderLinks, const TIB_Column& Col, int Place) {
  int at = -1;
  for (int j = 0; j < OrderLinks.Count() && at < 0; ++j)
    if (Col.ColIdentMatches(Trim(OrderLinks.IndexNames(j)))) at = j;
  return at == Place ? AnsiUpperCase(Trim(OrderLinks.IndexValues(at))) : std::string();
}

}  // namespace lumbro::bdataset
