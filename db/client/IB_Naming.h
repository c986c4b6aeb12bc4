// Names of components and objects for messages.
#pragma once

#include <string>

namespace lumbro {

class TComponent;
class TObject;

// The component's name with each owner's name in front, joined by "."; an
// owner without a name shows as its class name in round brackets. With
// includeClass, ": " and the component's class name follow.
std::string GetFullIdentName(const TComponent* aComponent, bool includeClass);
// One such name: the component's name, or its class name in brackets.
void GrabName(std::string& aName, const TComponent* aCmp);
// The class name of an object, without namespace ("TIB_ClientLib").
std::string ClassNameOf(const TObject& anObject);

}  // namespace lumbro
