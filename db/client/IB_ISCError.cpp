// Errors reported by the client library, with their message lines.
#include "db/client/IB_ISCError.h"

namespace lumbro {

std::string EIB_ISCError::ShortMessage(const std::string& text) {
  // E.g. a 300-character text becomes its first 250 characters plus "(...)", 255 in all; texts of
  // 255 or fewer pass unchanged.
  if (text.size() <= 255) return text;
  return text.substr(0, 250) + "(...)";
}

EIB_ISCError::EIB_ISCError(const std::string& message) : EIB_Error(ShortMessage(message)) {
  FErrorMessage.SetText(message);
}

EIB_ISCError EIB_ISCError::CreateISC(TObject* sender, const std::string& message, int32_t errCode,
                                     const TIB_StatusVector& status, const TStringList& errorMessage,
                                     const TStringList& errorCodes, int32_t sqlCode, const TStringList& sqlMessage,
                                     const TStringList& sql) {
  EIB_ISCError e(message);
  e.Sender = sender;
  e.FErrCode = errCode;
  e.FStatus = status;
  e.FSQLCode = sqlCode;
  // An empty list leaves ErrorMessage as the constructor set it, holding the whole message text.
  if (errorMessage.Count() > 0) e.FErrorMessage.Assign(errorMessage);
  e.FErrorCodes.Assign(errorCodes);
  e.FSQLMessage.Assign(sqlMessage);
  e.FSQL.Assign(sql);
  return e;
}

}  // namespace lumbro
