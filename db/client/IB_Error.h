// Base of the database layer's exceptions.
#pragma once

#include <stdexcept>
#include <string>

#include "rtlObject.h"

namespace lumbro {

class EIB_Error : public std::runtime_error {
 public:
  EIB_Error(TObject* sender, const std::string& message) : std::runtime_error(message), Sender(sender) {}
  explicit EIB_Error(const std::string& message) : EIB_Error(nullptr, message) {}

  // The component that raised the error; may be null.
  TObject* Sender = nullptr;
};

}  // namespace lumbro
