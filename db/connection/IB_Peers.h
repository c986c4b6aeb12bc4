// What connections, transactions and the session ask of the components
// that live above db/connection: statements and datasets (db/statement),
// data sources and data links (db/buffered). Those classes implement the
// peers and register themselves; nothing here owns a peer. A peer is only
// called while its object is whole: an object leaves every list that
// holds it in its Teardown().
#pragma once

namespace lumbro {

class TIB_Component;
class TIB_TranComponent;

// The character set in which the server's error texts for a sender are
// decoded (see TIB_Session::GetExceptionCharID).
class TIB_CharIDSource {
 public:
  virtual int ExceptionCharID() = 0;

 protected:
  ~TIB_CharIDSource() = default;
};

class TIB_StatementPeer {
 public:
  // Unprepares the statement and gives its handle back.
  virtual void Unprepare() = 0;

 protected:
  ~TIB_StatementPeer() = default;
};

class TIB_DatasetPeer {
 public:
  // The dataset as a component with its connection and transactions.
  virtual TIB_TranComponent& DatasetComponent() = 0;
  virtual void Close() = 0;

 protected:
  ~TIB_DatasetPeer() = default;
};

class TIB_DataSourcePeer {
 public:
  // The dataset of the source, or null.
  virtual TIB_DatasetPeer* FocusDataset() = 0;
  virtual bool AnnounceFocus() = 0;
  virtual void DoGainFocus() = 0;
  virtual void DoLoseFocus() = 0;

 protected:
  ~TIB_DataSourcePeer() = default;
};

class TIB_DataLinkPeer {
 public:
  virtual bool ReceiveFocus() = 0;
  // dataSource is the focused data source's component, or null.
  virtual void DoReceiveFocus(TIB_Component* dataSource) = 0;

 protected:
  ~TIB_DataLinkPeer() = default;
};

}  // namespace lumbro
