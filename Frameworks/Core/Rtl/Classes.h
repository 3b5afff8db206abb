// Class records: what the system uses where it needs to name a class at run
// time (the class of an object, its parent, "inherits from", create by class).
// C++'s typeid cannot answer ancestry, so every class that takes part declares
// an explicit record; a `const ClassRecord*` is a class reference.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace Ivra {

class TObject;

struct ClassRecord {
  std::string_view name;                  // e.g. "TIvcLog"
  std::string_view unitName;              // e.g. "Ivra.Core.Rtl.Log"
  const ClassRecord* parent;              // nullptr only for TObject
  std::unique_ptr<TObject> (*factory)();  // nullptr for classes that cannot be made by class

  [[nodiscard]] bool inheritsFrom(const ClassRecord* ancestor) const noexcept;
  // The unit name, a point and the class name.
  [[nodiscard]] std::string qualifiedName() const;
  // A new instance of the class; an assertion fails when the class has no factory.
  [[nodiscard]] std::unique_ptr<TObject> create() const;
};

using TClass = const ClassRecord*;

// Root of the classes that have a class record.
class TObject {
public:
  static const ClassRecord classRecord;

  virtual ~TObject() = default;
  [[nodiscard]] virtual TClass classType() const noexcept { return &classRecord; }
  [[nodiscard]] bool inheritsFrom(TClass ancestor) const noexcept { return classType()->inheritsFrom(ancestor); }
  [[nodiscard]] std::string_view className() const noexcept { return classType()->name; }
  // The object's text for users: the class name unless the class gives its own.
  [[nodiscard]] virtual std::string ToString() const { return std::string(className()); }
};

template <class T>
constexpr std::unique_ptr<TObject> (*classFactory())() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
    return [] { return std::unique_ptr<TObject>(std::make_unique<T>()); };
  else
    return nullptr;
}

} // namespace Ivra

// Inside a class derived from TObject: declares its record and answers it as
// the object's class. Leaves the access at public.
#define IVRA_CLASS(Name)                                                               \
public:                                                                                \
  static const ::Ivra::ClassRecord classRecord;                                        \
  [[nodiscard]] ::Ivra::TClass classType() const noexcept override { return &classRecord; }

// In the class's source file: defines its record.
#define IVRA_DEFINE_CLASS(Name, Parent, Unit) \
  constinit const ::Ivra::ClassRecord Name::classRecord{#Name, Unit, &Parent::classRecord, ::Ivra::classFactory<Name>()}
