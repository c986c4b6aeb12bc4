// Small checks that the node list's source files share.
#pragma once

#include <stdexcept>
#include <string>

#include "db/client/IB_NodeList.h"

namespace lumbro::nodelist_detail {

[[noreturn]] inline void Fail(int line, const char* what) {
  throw std::logic_error(std::string("Assertion failed: ") + what + " (IB_NodeList.cpp, line " +
                         std::to_string(line) + ")");
}

inline bool HasChange(const TIB_Node* n) {
  return n->RowFlags.Contains(rfInserted) || n->RowFlags.Contains(rfEdited) || n->RowFlags.Contains(rfDeleted);
}

}  // namespace lumbro::nodelist_detail
