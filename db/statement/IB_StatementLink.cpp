// The link that follows one statement's events.
#include "db/statement/IB_StatementLink.h"

namespace lumbro {

void TIB_StatementLink::SetStatement(TIB_Statement* AValue) {
  if (AValue == FStatement) return;
  // Listeners see the incoming statement before the switch and the outgoing one after it, so both
  // events fire even when either pointer is null.
  ProcessEvent(setBeforeAssignment, AValue);
  TIB_Statement* old = FStatement;
  if (old) old->LeaveLinks(this);
  FStatement = AValue;
  if (AValue) AValue->JoinLinks(this);
  ProcessEvent(setAfterAssignment, old);
}

void TIB_StatementLink::SysPrepareSQL() {
  if (OnPrepareSQL) OnPrepareSQL(*this, FStatement);
}

void TIB_StatementLink::ProcessEvent(TIB_StatementEventType AEvent, const void* Info) {
  if (OnProcessEvent) OnProcessEvent(*this, AEvent, Info);
  if (AEvent == setPreparedChanged && OnPreparedChanged) OnPreparedChanged(*this, FStatement);
}

void TIB_StatementLink::Teardown() {
  // Leaving the statement's link list first means the statement holds no pointer to this link by
  // the time the component's own teardown runs.
  SetStatement(nullptr);
  TIB_Component::Teardown();
}

}  // namespace lumbro
