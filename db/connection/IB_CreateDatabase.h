// Creating a database with the CREATE DATABASE statement run on empty
// database and transaction handles. The statement text holds the password,
// so it is never logged or kept: it is wiped once the call is done.
#pragma once

#include <string>

#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_SessionBase;

// "CREATE DATABASE '<db>'" [" USER '<user>'"] [" PASSWORD '<password>'"]
// [" PAGE_SIZE = <n>"] [" DEFAULT CHARACTER SET <set>"]. Every value is a
// literal in single quotes with its quotes doubled. PAGE_SIZE appears for a
// page size of 1024 or more, as (PageSize + 512) rounded down to a multiple
// of 1024 (the server rounds a size it does not support). A character set
// that is not a plain name ([A-Za-z0-9_]+) raises EIB_Error "Invalid
// character set name: " with the name.
std::string CreateDatabaseSQL(const std::string& Database, const std::string& Username, const std::string& Password,
                              int PageSize, const std::string& CharSet, TObject* Sender = nullptr);

// Runs the statement of CreateDatabaseSQL, encoded for CharSet, in the
// given dialect and detaches the new attachment at once. A failure of
// either call goes to the session's HandleException with the session as
// sender, raising.
void CreateDatabase(TIB_SessionBase& Session, const std::string& Database, const std::string& Username,
                    const std::string& Password, int PageSize, const std::string& CharSet, int SQLDialect);

}  // namespace lumbro
