// Errors reported by the client library: the client error code, the SQL
// code, a copy of the status vector and the interpreted message lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "db/client/IB_Error.h"
#include "db/client/IB_ErrorCodes.h"
#include "db/client/IB_Header.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

using TIB_StatusVector = std::array<ISC_STATUS, ISC_STATUS_LENGTH>;

class EIB_ISCError : public EIB_Error {
 public:
  // The message is the text itself up to 255 characters, else its first 250
  // characters followed by "(...)"; ErrorMessage keeps the whole text.
  explicit EIB_ISCError(const std::string& message);

  static EIB_ISCError CreateISC(TObject* sender, const std::string& message, int32_t errCode,
                                const TIB_StatusVector& status, const TStringList& errorMessage,
                                const TStringList& errorCodes, int32_t sqlCode, const TStringList& sqlMessage,
                                const TStringList& sql);

  int32_t ErrCode() const { return FErrCode; }
  const TIB_StatusVector& Status() const { return FStatus; }
  const TStringList& ErrorMessage() const { return FErrorMessage; }
  const TStringList& ErrorCodes() const { return FErrorCodes; }
  int32_t SQLCode() const { return FSQLCode; }
  const TStringList& SQLMessage() const { return FSQLMessage; }
  const TStringList& SQL() const { return FSQL; }

  // The exception message for a text (the 255/250 rule).
  static std::string ShortMessage(const std::string& text);

 private:
  int32_t FErrCode = 0;
  TIB_StatusVector FStatus{};
  TStringList FErrorMessage;
  TStringList FErrorCodes;
  int32_t FSQLCode = 0;
  TStringList FSQLMessage;
  TStringList FSQL;
};

}  // namespace lumbro
