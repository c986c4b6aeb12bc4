// Exceptions of the database layer. EIB_Error is the base of all errors that
// the layer raises itself; it records the component that raised it.
#pragma once

#include <stdexcept>
#include <string>

#include "rtl/rtlObject.h"

namespace lumbro {

class EIB_Error : public std::runtime_error {
 public:
  EIB_Error(TObject* sender, const std::string& message) : std::runtime_error(message), Sender(sender) {}
  explicit EIB_Error(const std::string& message) : EIB_Error(nullptr, message) {}

  // The component that raised the error; may be null.
  TObject* Sender = nullptr;
};

// Errors found by the layer itself, by the kind of component that finds them.
class EIB_ConnectionError : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

class EIB_TransactionError : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

class EIB_StatementError : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

class EIB_DatasetError : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

class EIB_ColumnError : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

// The server defect 3343, recognised by the update-SQL error handler.
class EIB_BugCheck3343 : public EIB_Error {
 public:
  using EIB_Error::EIB_Error;
};

// The silent abort: an operation the user called off. Handlers that show
// errors leave it out.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

}  // namespace lumbro
