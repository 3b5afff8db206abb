// A stand-in for an object store in the metadata tests: it owns its objects,
// enumerates them, takes subscriptions and records the changes reported to it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"

namespace Ivra::Testing {

class TestStore : public TObject {
  IVRA_CLASS(TestStore)

  TestStore() { Register(); }

  // Makes the store known as a container that can enumerate, be subscribed
  // to and take changes; registering twice is harmless.
  static void Register();

  template <class T, class... Args>
  T* Create(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    objects.Add(object);
    notify(object, nullptr, TIvcInstanceState::ivcInstanceCreated);
    return object;
  }
  void Changed(TObject* object, TObject* oldValues = nullptr) {
    notify(object, oldValues, TIvcInstanceState::ivcInstanceChanged);
  }
  // Reports the destruction, then frees the object.
  void Destroy(TObject* object) {
    notify(object, nullptr, TIvcInstanceState::ivcInstanceDestroyed);
    objects.Remove(object);
  }

  TIvcNotifier notifier{this, nullptr};
  TIvcObjectAvlTree objects{&TObject::classRecord, true};
  // What SetValue reported through the container's apply-change handler.
  std::vector<std::pair<TObject*, TIvcInstanceState>> applied;

private:
  void notify(TObject* object, TObject* oldValues, TIvcInstanceState state) {
    notifier.Notify(std::vector<TIvcNotification>{{object, oldValues, state}});
  }
};

} // namespace Ivra::Testing
