// A store over a catalogue with the core's and the application layer's
// classes: filters may target, and grids list, persons, users and shortcut
// lists. One ordinary client, acting for the user given.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Application/Classes/Persons.h"
#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"

namespace Ivra::Testing {

inline constexpr std::array<TClass, 3> kListedClasses{&TIvaPerson::classRecord, &TIvaUser::classRecord,
                                                      &TIvaShortCutList::classRecord};

// Both arguments of the last registration take the same list, so a test that filters or lists
// another class has to add it to kListedClasses. Prepare runs once all registrations are in.
inline std::unique_ptr<TIvcMetadataCatalogue> makeApplicationCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  registerApplicationMetadata(*catalogue);
  registerApplicationClassesMetadata(*catalogue, kListedClasses, kListedClasses);
  catalogue->Prepare();
  return catalogue;
}

// Every helper that modifies the store goes through change(), while the reading helpers open no
// change block. A test can therefore call them one after another, and each change is complete when
// its helper returns.
struct AppStore {
  explicit AppStore(TIvcUser* user = nullptr)
      : storage(makeApplicationCatalogue()), client(storage, TIvcStorageClientMode::Ordinary, user) {}

  // Runs f inside one change block.
  template <class F>
  void change(F f) {
    client.BeginUpdate();
    try {
      f();
      // EndUpdate is inside the try, so an error raised while closing the block is cancelled in
      // the same way as one raised by f. The exception is then rethrown to reach the test.
      client.EndUpdate();
    } catch (...) {
      client.CancelUpdate();
      throw;
    }
  }

  template <class T>
  T* add(std::unique_ptr<T> object) {
    // Kept because release() empties the unique_ptr. The release happens inside the block, so if
    // BeginUpdate throws, the object still has its owner.
    T* raw = object.get();
    change([&] { client.Insert(object.release()); });
    return raw;
  }

  void remove(TObject* object) {
    change([&] { client.Delete(object); });
  }

  const TIvcMetadataClass& metadata(const TObject* object) const {
    // Uses the object's runtime class, not the pointer's static type, so attributes of a derived
    // class are found through a TObject pointer.
    return client.Catalogue().GetMetadataByInstanceClass(object->classType());
  }
  const TIvcMetadataAttribute& attribute(const TObject* object, std::string_view name) const {
    return metadata(object).GetAttributeByName(name);
  }

  // Writes through the attribute (its setter included) in one change block.
  void set(TObject* object, std::string_view name, const TIvcDataContainer& value) {
    change([&] { attribute(object, name).SetValue(&client, object, value); });
  }

  // The first message of the attribute's validations; empty when valid.
  std::string validate(TObject* object, std::string_view name) {
    const TIvcMetadataAttributeQualifiers* qualifiers = metadata(object).FindQualifiers(attribute(object, name));
    // An attribute without qualifiers has no validations and counts as valid.
    if (!qualifiers) return {};
    for (TIvcMetadataAttributeValidation* validation : qualifiers->Validations) {
      // A new string for each validation, so no text carries over, and the loop stops at the first
      // one that reports something.
      std::string message;
      validation->Validator(&client, object, message);
      if (!message.empty()) return message;
    }
    return {};
  }

  // The result may be null: an attribute that is not to be edited has no editor.
  IntrusivePtr<TIvcEditor> editor(TObject* object, std::string_view name) {
    return metadata(object).CreateAttributeEditor(attribute(object, name), &client, object);
  }

  // Must stay above client, whose constructor takes a reference to it.
  TIvcStorage storage;
  TIvcStorageClient client;
};

inline TIvcDataContainer text(std::string value) { return TIvcDataContainer::Make<TIvcDataAccessorString>(std::move(value)); }
inline TIvcDataContainer classValue(TClass cls) { return TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(cls); }

// The person is not in any store yet; pass it to AppStore::add for that. The last name comes
// first, so person("Smith", "Ann") reads as "Smith, Ann".
inline std::unique_ptr<TIvaPerson> person(std::string last, std::string first = {}, std::string middle = {}) {
  auto result = std::make_unique<TIvaPerson>();
  result->LastName = std::move(last);
  result->FirstName = std::move(first);
  result->MiddleNames = std::move(middle);
  return result;
}

} // namespace Ivra::Testing
