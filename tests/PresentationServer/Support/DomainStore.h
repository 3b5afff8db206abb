// A domain store for server tests: the core's and the application layer's
// classes (users among them), sounds, and the server's configuration
// classes. Its client acts for the store's system user unless told otherwise.
#pragma once

#include <memory>
#include <string>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/PresentationServer/Registration.h"

namespace Ivra::Testing {

inline void noSoundAttributes(TIvcMetadataClass&) {}

// `extra` describes a test's own classes too.
inline std::unique_ptr<TIvcMetadataCatalogue> makeDomainCatalogue(void (*extra)(TIvcMetadataCatalogue&) = nullptr) {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  registerApplicationMetadata(*catalogue);
  registerApplicationClassesMetadata(*catalogue);
  TIvcMetadataClass::Create<TIvaSound>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&noSoundAttributes>(), 0)
      .Caption = "Sound";
  registerPresentationServerMetadata(*catalogue);
  if (extra) extra(*catalogue);
  catalogue->Prepare();
  return catalogue;
}

struct DomainStore {
  explicit DomainStore(void (*extra)(TIvcMetadataCatalogue&) = nullptr)
      : storage(makeDomainCatalogue(extra)), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {}

  template <class F>
  void change(F&& f) {
    client.BeginUpdate();
    try {
      f();
      client.EndUpdate();
    } catch (...) {
      client.CancelUpdate();
      throw;
    }
  }

  template <class T>
  T* add(std::unique_ptr<T> object) {
    T* raw = object.get();
    change([&] { client.Insert(object.release()); });
    return raw;
  }

  void remove(TObject* object) {
    change([&] { client.Delete(object); });
  }

  // A stored application user whose store user has the given privileges.
  TIvaUser* user(std::string login, std::int32_t privilege = 0) {
    TIvaUser* made = nullptr;
    change([&] {
      auto account = std::make_unique<TIvaUser>();
      account->Login = std::move(login);
      made = account.get();
      client.Insert(account.release());
    });
    // A stored user may have been given a store user of its own.
    change([&] {
      if (!made->CoreUser) {
        auto core = std::make_unique<TIvcUser>();
        made->CoreUser = core.get();
        client.Insert(core.release());
        client.Modified(made);
      }
      made->CoreUser->Privilege = privilege;
      client.Modified(made->CoreUser);
    });
    return made;
  }

  TIvcStorage storage;
  TIvcStorageClient client;
};

} // namespace Ivra::Testing
