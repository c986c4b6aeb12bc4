// TIB_Cursor: the unbuffered, unidirectional dataset. Its Fields row holds
// only the current row. The exporter's road: create it (without an owner
// it is held in a std::unique_ptr<TIB_Cursor, TComponentDeleter>), set its
// connection, transaction and SQL, then First, and while not Eof read the
// fields and call Next.
#pragma once

#include "db/statement/IB_Dataset.h"

namespace lumbro {

class TIB_Cursor : public TIB_Dataset {
 public:
  explicit TIB_Cursor(TComponent* AOwner = nullptr) : TIB_Dataset(AOwner) {}

  // Opens a closed cursor at its first row; at Eof raises EIB_DatasetError
  // "At end of Dataset"; else fetches the next row (stepping off the last
  // row sets Eof).
  void Next() override;

 protected:
  ~TIB_Cursor() override = default;
};

}  // namespace lumbro
