// Names that the schema code puts into SQL it builds (a generator name, a
// table name read back from a local cache file): each must be a plain
// identifier or a double-quoted one, so no text from outside changes the
// statement.
#pragma once

#include <string>
#include <vector>

namespace lumbro {

class TIB_Connection;

// The pieces of a list split at `sep` where it is not inside double quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& s, char sep);

// A plain identifier (letter, then letters, digits, "_" and "$"; any
// case), or one in double quotes whose inner quotes are doubled.
bool IsSchemaIdent(const std::string& Name);
// Name as the connection writes it (mkVarIdent for a plain one, a quoted
// one as given); raises EIB_Error "Invalid identifier: ..." otherwise.
std::string CheckedIdent(TIB_Connection& Cn, const std::string& Name);

}  // namespace lumbro
