// A presentation store over the real catalogue, with the server's kind of
// client, for tests that need objects stored.
#pragma once

#include <memory>
#include <utility>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"

namespace Ivra::Testing {

class ModelStore : public testing::Test {
protected:
  // Stores a new object in a change block of its own and answers it.
  template <class T, class... Args>
  T* insert(Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = object.get();
    client.BeginUpdate();
    client.Insert(object.release());
    client.EndUpdate();
    return raw;
  }

  // Runs f inside a change block, cancelling the block when f raises.
  template <class F>
  void change(F&& f) {
    client.BeginUpdate();
    try {
      f();
    } catch (...) {
      client.CancelUpdate();
      throw;
    }
    client.EndUpdate();
  }

  // Only for objects that are alive: a deleted object is freed with its
  // deletion's commit.
  [[nodiscard]] bool stored(const TObject* object) const { return client.Contains(object); }
  [[nodiscard]] std::size_t storedCount() const { return storage.Master().Vault().Count(); }

  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient client{storage, TIvcStorageClientMode::Reactional, nullptr};
};

} // namespace Ivra::Testing
