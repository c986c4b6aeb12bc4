// What a dataset asks of its master and key sources and of the two links it
// owns to them. The data sources and data links live in db/buffered and
// implement these; a dataset holds its sources as TIB_DataSourceRef and its
// links as TIB_DatasetLinkRef.
#pragma once

#include "db/statement/IB_DatasetTypes.h"

namespace lumbro {

class TIB_Component;
class TIB_Dataset;
class TIB_DatasetLinkRef;

class TIB_DataSourceRef {
 public:
  // The dataset of the source, or null.
  virtual TIB_Dataset* RefDataset() const = 0;
  virtual TIB_Component& RefComponent() = 0;
  // The source's state (dssInactive without dataset).
  virtual TIB_DatasetState RefState() const = 0;
  // True when the source may put its dataset into edit or insert state.
  virtual bool RefCanModify() const = 0;
  // A new master (key) link owned by Child and attached to no source yet.
  virtual TIB_DatasetLinkRef* NewMasterLink(TIB_Dataset& Child) = 0;
  virtual TIB_DatasetLinkRef* NewKeyLink(TIB_Dataset& Child) = 0;

 protected:
  ~TIB_DataSourceRef() = default;
};

class TIB_DatasetLinkRef {
 public:
  virtual TIB_DataSourceRef* SourceRef() const = 0;
  // Attaches the link to Source (null: detaches it).
  virtual void SetSourceRef(TIB_DataSourceRef* Source) = 0;
  // Key link: takes the child's current key as the key dataset's search
  // criteria.
  virtual void SetSearchFromKeyData() {}

 protected:
  ~TIB_DatasetLinkRef() = default;
};

}  // namespace lumbro
