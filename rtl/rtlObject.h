// Root of the classes that string lists and owners hold by pointer.
#pragma once

namespace lumbro {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

}  // namespace lumbro
