// A reactional client of a domain store that refuses the next commit creating
// or changing an object of the watched class when armed, after the other
// clients have seen the change: so that tests can show a rolled-back commit
// leaving what follows the store as it was.
#pragma once

#include <utility>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra::Testing {

struct Refuser {
  Refuser(TIvcStorage& storage, TClass watched) : client(storage, TIvcStorageClientMode::Reactional, nullptr) {
    for (auto [state, id] : {std::pair{TIvcInstanceState::ivcInstanceCreated, &created},
                             std::pair{TIvcInstanceState::ivcInstanceChanged, &changed}})
      TIvcSubscriptionBuilder::ForClass(watched)
          .On(&client)
          .When(state)
          .Sources(ivcSourceOtherClients)
          .Subscribe(TIvcNotificationHandler::bind<&Refuser::told>(this), *id);
  }
  ~Refuser() {
    TIvcSubscriptionId::Unsubscribe(created, &client);
    TIvcSubscriptionId::Unsubscribe(changed, &client);
  }
  Refuser(const Refuser&) = delete;
  Refuser& operator=(const Refuser&) = delete;

  void told(TObject*, const TIvcNotification&) {
    if (!refusing) return;
    refusing = false;
    throw Exception("refused");
  }

  TIvcStorageClient client;
  TIvcSubscriptionId created;
  TIvcSubscriptionId changed;
  bool refusing = false;
};

} // namespace Ivra::Testing
