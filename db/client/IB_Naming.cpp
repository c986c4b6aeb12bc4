// Names of components and objects for messages.
#include "db/client/IB_Naming.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "rtl/rtlComponent.h"

namespace lumbro {

std::string ClassNameOf(const TObject& anObject) {
  const char* mangled = typeid(anObject).name();
  int status = 0;
  // A failed demangle (non-zero status) falls back to the mangled name; the result is released
  // with std::free, as __cxa_demangle requires.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Everything up to the last "::" goes, so enclosing namespaces and classes are both dropped.
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void GrabName(std::string& aName, const TComponent* aCmp) {
  if (!aCmp) {
    aName.clear();
  } else if (!aCmp->Name().empty()) {
    aName = aCmp->Name();
  } else {
    aName = "(" + ClassNameOf(*aCmp) + ")";
  }
}

std::string GetFullIdentName(const TComponent* aComponent, bool includeClass) {
  if (!aComponent) return std::string();
  std::string result = aComponent->Name();
  // Owners are put in front outward, e.g. "qry" owned by "DM" owned by an unnamed TForm gives
  // "(TForm).DM.qry"; the component's own name is used as it is, even empty.
  for (const TComponent* owner = aComponent->Owner(); owner; owner = owner->Owner()) {
    std::string name;
    GrabName(name, owner);
    result = name + "." + result;
  }
  if (includeClass) result += ": " + ClassNameOf(*aComponent);
  return result;
}

}  // namespace lumbro
