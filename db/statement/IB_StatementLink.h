// TIB_StatementLink: follows one statement's events. A link belongs to at
// most one statement and leaves its list before it goes.
#pragma once

#include <functional>
#include <vector>

#include "db/connection/IB_Component.h"
#include "db/statement/IB_Statement.h"

namespace lumbro {

class TIB_Dataset;

class TIB_StatementLink : public TIB_Component {
 public:
  using TIB_StmtLinkEvent = std::function<void(TIB_StatementLink& Sender, TIB_Statement* Statement)>;
  // Every event the link receives, for descendants and observers.
  using TIB_StmtLinkProcessEvent =
      std::function<void(TIB_StatementLink& Sender, TIB_StatementEventType AEvent, const void* Info)>;

  explicit TIB_StatementLink(TComponent* AOwner = nullptr) : TIB_Component(AOwner) {}

  TIB_Statement* Statement() const { return FStatement; }
  virtual void SetStatement(TIB_Statement* AValue);
  bool Prepared() const { return FStatement && FStatement->Prepared(); }
  bool Active() const { return FStatement && FStatement->Active(); }
  TIB_StatementType StatementType() const { return FStatement ? FStatement->StatementType() : stUnknown; }

  virtual void SysPrepareSQL();
  // The dataset's state (or its row's) changed.
  virtual void DatasetStateChanged() {}
  // The datasets that follow this link's statement as their master.
  virtual std::vector<TIB_Dataset*> LinkedDetails() { return {}; }
  // The datasets that follow this link's statement as their key source.
  virtual std::vector<TIB_Dataset*> LinkedLookups() { return {}; }
  virtual void ProcessEvent(TIB_StatementEventType AEvent, const void* Info);

  TIB_StmtLinkEvent OnPrepareSQL, OnPreparedChanged;
  TIB_StmtLinkProcessEvent OnProcessEvent;

 protected:
  ~TIB_StatementLink() override = default;
  void Teardown() override;

 private:
  TIB_Statement* FStatement = nullptr;
};

}  // namespace lumbro
