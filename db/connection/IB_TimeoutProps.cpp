// The time-out settings of a transaction.
#include "db/connection/IB_TimeoutProps.h"

namespace lumbro {

void TIB_TimeoutProps::Assign(const TIB_TimeoutProps& other) {
  const bool errorFlag = FDisableCheckOATFromError;
  *this = other;
  FDisableCheckOATFromError = errorFlag;
}

void TIB_TimeoutProps::ResetForStart() {
  FDisableCheckOATFromError = false;
  FNextAttempt = FAttempt;
  // The prompt time is a Cardinal, the next prompt a Word: a prompt time
  // above 65535 is held there rather than wrapping to an early prompt.
  FNextPromptUser = FPromptUser > 65535u ? uint16_t{65535} : static_cast<uint16_t>(FPromptUser);
}

}  // namespace lumbro
