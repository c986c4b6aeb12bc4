// TIB_LocateCursor: the internal cursor of a buffered dataset that finds a
// row on the server when the buffer cannot answer a Locate. Its SQL is the
// dataset's own (with its search), selecting the key columns only, plus a
// condition on the located columns: equal, starting with, case-insensitive
// or, for a nearest locate, a lexicographic "at or after" in the located
// columns' order. Its rows are the keys of the matching rows, the first
// match first.
#pragma once

#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_StringList.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Variant.h"

namespace lumbro {

class TIB_LocateCursor : public TIB_Cursor {
 public:
  // AOwner must be the buffered dataset.
  explicit TIB_LocateCursor(TIB_BDataset* AOwner);

  // The located columns, ";" separated; split into LocateLinks at prepare.
  const std::string& LocateKeyFields() const { return FLocateKeyFields; }
  void SetLocateKeyFields(const std::string& Value);
  // One value, or an array with a value per located column. Raises
  // EIB_Error "Invalid variant array structure" for anything else.
  const Variant& LocateKeyValues() const { return FLocateKeyValues; }
  void SetLocateKeyValues(const Variant& Value);
  TIB_LocateOptions LocateOptions() const { return FLocateOptions; }
  void SetLocateOptions(TIB_LocateOptions Value);
  bool LocateNearest() const { return FLocateNearest; }
  void SetLocateNearest(bool Value);
  TIB_StringList& LocateLinks() { return FLocateLinks; }
  // The condition cannot be evaluated on the buffered rows alone.
  bool LocateMustBeOnServer() const { return FLocateMustBeOnServer; }
  // A located text column has an encoding of its own that a comparison on
  // the server cannot honour, or a located column is an aggregate (or a
  // window function) that no WHERE can name: the locate is not tried on
  // the server.
  bool CodingFailure() const { return FCodingFailure; }

  // Prepares when needed and opens on the first match; false without one
  // (and always false after a coding failure).
  bool GetFirstMatch();
  // The parameter name of a located column ("LOC_" and its number).
  std::string GetParamName(const TIB_Column& AField);

  bool IsLocateCursor() const override { return true; }
  TIB_ColumnTrimming DefaultTrimming(const TIB_Column& aCol) override;
  void SysHandleUnassignedTransaction(bool RequestStart, TIB_TransactionMode TranMode, TIB_Transaction*& Result,
                                      bool MustReturnValidInstance) override;

 protected:
  ~TIB_LocateCursor() override = default;
  void SysPrepareSQL() override;
  void SysBeforeOpen() override;

 private:
  // The dataset's column of a located name; raises when there is none.
  TIB_Column* OwnerColumn(const std::string& Name);
  // How a located column is written in the condition.
  std::string ColumnReference(const TIB_Column& AField);
  bool HasOwnEncoding(const TIB_Column& AField) const;

  TIB_BDataset* FBDataset;
  TIB_StringList FLocateLinks;
  std::string FLocateKeyFields;
  Variant FLocateKeyValues;
  TIB_LocateOptions FLocateOptions = 0;
  bool FLocateNearest = false;
  bool FLocateMustBeOnServer = false;
  bool FCodingFailure = false;
};

}  // namespace lumbro
