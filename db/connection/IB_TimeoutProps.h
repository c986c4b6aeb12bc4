// The time-out settings of a transaction: when an idle read-committed
// transaction is committed, when commit attempts with open cursors start and
// repeat, when the user is asked, and when the transaction is closed. Owned
// by its transaction (a plain value; assigning copies every setting but the
// error flag).
//
// Durations are counts that are divided by 88400.0 to compare them with the
// transaction's active time in days. 88400, not 86400: the counts are a
// little shorter than seconds, and stored settings depend on that scale, so
// it is kept.
#pragma once

#include <cstdint>

namespace lumbro {

inline constexpr double TimeoutCountsPerDay = 88400.0;

// A time-out count as days.
constexpr double TimeoutAsDays(double count) { return count / TimeoutCountsPerDay; }

// True when the active time (days) is past the count.
constexpr bool TimeoutPassed(double activeDays, double count) { return activeDays > TimeoutAsDays(count); }

// count + step, held at 65535 once the sum would reach it.
constexpr uint16_t AddTimeoutSaturated(uint16_t count, uint16_t step) {
  const uint32_t sum = uint32_t{count} + step;
  return sum >= 65535u ? uint16_t{65535} : static_cast<uint16_t>(sum);
}

class TIB_TimeoutProps {
 public:
  static constexpr uint16_t DefaultAllowCheckOAT = 120;

  TIB_TimeoutProps() = default;
  // Copies every setting, not the error flag.
  void Assign(const TIB_TimeoutProps& other);

  // Idle time after which an idle read-committed transaction is committed.
  uint16_t AllowCheckOAT() const { return FAllowCheckOAT; }
  void SetAllowCheckOAT(uint16_t v) { FAllowCheckOAT = v; }
  bool IsAllowCheckOATStored() const { return FAllowCheckOAT != DefaultAllowCheckOAT; }
  // Time of the first commit attempt with open cursors; 0 switches them off.
  uint16_t Attempt() const { return FAttempt; }
  void SetAttempt(uint16_t v) { FAttempt = v; }
  int32_t AttemptMaxRows() const { return FAttemptMaxRows; }
  void SetAttemptMaxRows(int32_t v) { FAttemptMaxRows = v; }
  uint16_t AttemptTicks() const { return FAttemptTicks; }
  void SetAttemptTicks(uint16_t v) { FAttemptTicks = v; }
  uint16_t AttemptRetry() const { return FAttemptRetry; }
  void SetAttemptRetry(uint16_t v) { FAttemptRetry = v; }
  uint16_t NextAttempt() const { return FNextAttempt; }
  void SetNextAttempt(uint16_t v) { FNextAttempt = v; }
  // Time of the first prompt; 0 switches prompts off.
  uint32_t PromptUser() const { return FPromptUser; }
  void SetPromptUser(uint32_t v) { FPromptUser = v; }
  uint16_t PromptUserDuration() const { return FPromptUserDuration; }
  void SetPromptUserDuration(uint16_t v) { FPromptUserDuration = v; }
  uint16_t PromptUserRetry() const { return FPromptUserRetry; }
  void SetPromptUserRetry(uint16_t v) { FPromptUserRetry = v; }
  uint16_t NextPromptUser() const { return FNextPromptUser; }
  void SetNextPromptUser(uint16_t v) { FNextPromptUser = v; }
  // Time after which the transaction is closed; 0 = never.
  uint32_t ForceClosed() const { return FForceClosed; }
  void SetForceClosed(uint32_t v) { FForceClosed = v; }
  // Set when a time-out commit failed, so the idle commit stops trying;
  // cleared at each start and by Activate.
  bool DisableCheckOATFromError() const { return FDisableCheckOATFromError; }
  void SetDisableCheckOATFromError(bool v) { FDisableCheckOATFromError = v; }

  // At each start the next attempt and prompt times begin again.
  void ResetForStart();
  // Moves the next attempt on by the retry step (held at 65535).
  void AdvanceNextAttempt() { FNextAttempt = AddTimeoutSaturated(FNextAttempt, FAttemptRetry); }
  // Same for the next prompt; held rather than wrapped, so a long-running
  // transaction is not prompted on every pass.
  void AdvanceNextPromptUser() { FNextPromptUser = AddTimeoutSaturated(FNextPromptUser, FPromptUserRetry); }

 private:
  uint16_t FAllowCheckOAT = DefaultAllowCheckOAT;
  uint16_t FAttempt = 1200;
  int32_t FAttemptMaxRows = 5000;
  uint16_t FAttemptTicks = 150;
  uint16_t FAttemptRetry = 5;
  uint16_t FNextAttempt = 900;
  uint32_t FPromptUser = 0;
  uint16_t FPromptUserDuration = 15;
  uint16_t FPromptUserRetry = 60;
  uint16_t FNextPromptUser = 0;
  uint32_t FForceClosed = 0;
  bool FDisableCheckOATFromError = false;
};

}  // namespace lumbro
