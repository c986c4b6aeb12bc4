// Owners of the client library's handles and descriptor areas. A class that
// holds a statement, transaction, attachment or blob handle keeps it in one
// of these members, so an early error or a skipped step cannot leave it
// open: when the member goes it frees the handle through its session's
// wrapper, quietly (the status is dropped), unless the handle was freed or
// released before. The session must outlive the member. Classes still free
// their handles in their own order in Teardown(), where errors can be
// reported; the member is the net under that. Moving hands the handle on.
// A policy names what frees its handles (Owner: a session, or the client
// library itself for the connection pool's attachments) and which kind of
// handle it holds; a handle moves between two policies of one kind (an
// attachment into and out of the connection pool).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "db/client/IB_Header.h"
#include "db/client/IB_Session.h"

namespace lumbro {

enum class TIB_HandleKind { Statement, Transaction, Attachment, Blob };

template <class Policy>
class TIB_Handle {
 public:
  using TOwner = typename Policy::Owner;

  TIB_Handle() = default;
  explicit TIB_Handle(TOwner* session) : FSession(session) {}
  ~TIB_Handle() { Reset(); }
  TIB_Handle(TIB_Handle&& other) noexcept : FSession(other.FSession), FHandle(std::exchange(other.FHandle, 0)) {}
  TIB_Handle& operator=(TIB_Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      FSession = other.FSession;
      FHandle = std::exchange(other.FHandle, 0);
    }
    return *this;
  }
  TIB_Handle(const TIB_Handle&) = delete;
  TIB_Handle& operator=(const TIB_Handle&) = delete;
  // Takes over the handle of another policy of the same kind, to be freed
  // through Owner from now on.
  template <class Other>
    requires(Other::Kind == Policy::Kind)
  TIB_Handle(TOwner* owner, TIB_Handle<Other>&& other) noexcept : FSession(owner), FHandle(other.Release()) {}

  TOwner* Session() const { return FSession; }
  FB_API_HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != 0; }
  // For the client call that fills the handle (allocate, attach, start,
  // open, create); it must be 0 then.
  FB_API_HANDLE* Address() { return &FHandle; }

  // Frees the handle through the session and gives the call's result, for a
  // caller that reports a failure; the client clears the handle on success.
  ISC_STATUS Free(ISC_STATUS* status) { return FHandle == 0 ? 0 : Policy::Free(*FSession, status, &FHandle); }
  // Frees the handle quietly. Afterwards it is 0 whatever the outcome: a
  // handle whose free failed (the server is gone) is of no further use.
  void Reset() noexcept {
    if (FHandle != 0 && FSession != nullptr) {
      try {
        ISC_STATUS_ARRAY status = {};
        Policy::Free(*FSession, status, &FHandle);
      } catch (...) {
        // No library to free it with: nothing is left to do.
      }
    }
    FHandle = 0;
  }
  // Gives the handle up without freeing it (to the connection pool, say).
  FB_API_HANDLE Release() { return std::exchange(FHandle, 0); }

 private:
  TOwner* FSession = nullptr;
  FB_API_HANDLE FHandle = 0;
};

// How each kind of handle is freed when its owner goes.
struct TIB_StatementFree {
  using Owner = TIB_SessionBase;
  static constexpr TIB_HandleKind Kind = TIB_HandleKind::Statement;
  static ISC_STATUS Free(TIB_SessionBase& s, ISC_STATUS* status, isc_stmt_handle* h) {
    return s.isc_dsql_free_statement(status, h, DSQL_drop);
  }
};
// A transaction that nobody ended is rolled back.
struct TIB_TransactionFree {
  using Owner = TIB_SessionBase;
  static constexpr TIB_HandleKind Kind = TIB_HandleKind::Transaction;
  static ISC_STATUS Free(TIB_SessionBase& s, ISC_STATUS* status, isc_tr_handle* h) {
    return s.isc_rollback_transaction(status, h);
  }
};
struct TIB_AttachmentFree {
  using Owner = TIB_SessionBase;
  static constexpr TIB_HandleKind Kind = TIB_HandleKind::Attachment;
  static ISC_STATUS Free(TIB_SessionBase& s, ISC_STATUS* status, isc_db_handle* h) {
    return s.isc_detach_database(status, h);
  }
};
// A blob is closed; a new blob that no row took is left to the server's
// garbage collection.
struct TIB_BlobFree {
  using Owner = TIB_SessionBase;
  static constexpr TIB_HandleKind Kind = TIB_HandleKind::Blob;
  static ISC_STATUS Free(TIB_SessionBase& s, ISC_STATUS* status, isc_blob_handle* h) {
    return s.isc_close_blob(status, h);
  }
};

// An attachment parked in the client library's connection pool: it has no
// session, so the library detaches it (nothing when it is not loaded, nor
// once the process is past its exit handler, see ClientLibsPastExit).
struct TIB_PooledAttachmentFree {
  using Owner = TIB_ClientLib;
  static constexpr TIB_HandleKind Kind = TIB_HandleKind::Attachment;
  static ISC_STATUS Free(TIB_ClientLib& lib, ISC_STATUS* status, isc_db_handle* h) {
    return lib.Fdll_detach_database && !ClientLibsPastExit() ? lib.Fdll_detach_database(status, h) : 0;
  }
};

using TIB_StatementHandle = TIB_Handle<TIB_StatementFree>;
using TIB_TransactionHandle = TIB_Handle<TIB_TransactionFree>;
using TIB_AttachmentHandle = TIB_Handle<TIB_AttachmentFree>;
using TIB_BlobHandle = TIB_Handle<TIB_BlobFree>;
using TIB_PooledAttachmentHandle = TIB_Handle<TIB_PooledAttachmentFree>;

// A descriptor area in one malloc'ed block, freed with it.
struct TIB_XSQLDAFree {
  void operator()(XSQLDA* da) const noexcept { std::free(da); }
};
using TIB_XSQLDAPtr = std::unique_ptr<XSQLDA, TIB_XSQLDAFree>;

// A zeroed descriptor area for n variables (XSQLDA_Length(n), at least the
// record itself), version SQLDA_VERSION1 and sqln = n.
inline TIB_XSQLDAPtr NewXSQLDA(short n) {
  const std::size_t size = std::max(XSQLDA_Length(n), sizeof(XSQLDA));
  auto* da = static_cast<XSQLDA*>(std::calloc(1, size));
  if (da == nullptr) throw std::bad_alloc();
  da->version = SQLDA_VERSION1;
  da->sqln = n < 0 ? 0 : n;
  return TIB_XSQLDAPtr(da);
}

}  // namespace lumbro
