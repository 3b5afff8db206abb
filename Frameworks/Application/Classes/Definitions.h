// The roots of the application's stored objects: TIvaObject, the named
// TIvaDomainObject and the TIvaBinaryObject that holds a byte array (icons,
// sounds), and the two process-wide class registries through which the
// presentation finds a class's icon and the add and delete texts of a grid
// that lists it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcMetadataCatalogue;
class TIvcScriptPredicate;
class TIvcStorageAbstractClient;

class TIvaObject : public TObject {
  IVRA_CLASS(TIvaObject)

  TIvaObject() = default;

  // Kept for subclasses that need an integer of their own; nothing overrides it.
  [[nodiscard]] virtual std::int32_t QueryInteger() const { return 0; }
  // Whether the object belongs to the domain; users answer for their own.
  [[nodiscard]] virtual bool IsInDomain(TObject* domain) const;

  // Empty caption, flags 7, no attributes.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

// An object users name. C++ runs no virtual call of a subclass from a base
// constructor, so whoever makes one with Create calls AfterConstruction,
// which gives an empty caption the class's default.
class TIvaDomainObject : public TIvaObject {
  IVRA_CLASS(TIvaDomainObject)

  TIvaDomainObject() = default;
  explicit TIvaDomainObject(std::string caption) : Caption(std::move(caption)) {}

  // Made, then AfterConstruction.
  template <class T, class... Args>
  [[nodiscard]] static std::unique_ptr<T> Create(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    object->AfterConstruction();
    return object;
  }

  virtual void DefaultCaption(std::string& caption) const;
  virtual void AfterConstruction();
  [[nodiscard]] std::string ToString() const override { return Caption; }

  // Message: "<class caption> with specified caption already exists" when
  // another object of instanceClass in the client, accepted by `extra` when
  // given, has this object's caption; empty otherwise.
  void ValidateCaptionUnique(TIvcStorageAbstractClient& client, TClass instanceClass, std::string& message,
                             TIvcScriptPredicate* extra = nullptr) const;

  // "Domain object", flags 2: "Caption" ("Name"), which must not be empty.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
};

class TIvaBinaryObject : public TIvaObject {
  IVRA_CLASS(TIvaBinaryObject)

  TIvaBinaryObject() = default;
  // Copies the bytes.
  TIvaBinaryObject(const void* data, std::size_t size);

  // The whole embedded resource of that name. Raises Ivra::Exception naming
  // the resource when there is none, or it is empty.
  void LoadFromResource(std::string_view resourceName);
  template <class T>
  [[nodiscard]] static std::unique_ptr<T> CreateFromResource(std::string_view resourceName) {
    auto object = std::make_unique<T>();
    object->LoadFromResource(resourceName);
    return object;
  }

  // "Binary object": "Data".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
};

// Class -> the name of the embedded .ico resource that stands for it. Filled
// by the layers' module registrations before anything reads it.
class TIvaClassIconIds {
public:
  static void Register(TClass cls, std::string_view iconId);
  // The most derived registered ancestor's name (the later of two for one
  // class); false and empty when none is an ancestor.
  static bool Find(TClass cls, std::string& iconId);
  // Forgets every registration (tests).
  static void Clear();
};

// Class -> the add and delete texts of a grid listing its objects.
class TIvaClassManagementStrings {
public:
  static void Register(TClass cls, std::string_view addHint, std::string_view deleteHint,
                       std::string_view deleteConfirmation);
  // Chosen as TIvaClassIconIds::Find chooses.
  static bool Find(TClass cls, std::string& addHint, std::string& deleteHint, std::string& deleteConfirmation);
  static void Clear();
};

} // namespace Ivra
