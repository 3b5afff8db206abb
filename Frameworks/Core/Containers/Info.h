// Which of the generic operations a container class supports, so that queries
// and subscription builders work on any container. A class's entry also
// serves its descendants unless they register their own.
#pragma once

#include <memory>

#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcContainerInfo : public TObject {
  IVRA_CLASS(TIvcContainerInfo)

  // The request's Context is the container.
  using TEnumerate = Delegate<std::unique_ptr<TIvcObjectEnumerationClass>(const TIvcEnumerationRequest& request)>;
  using TDeleteWhere = Delegate<void(TObject* container, TClass cls, TIvcInstanceFilter* predicate)>;
  using TSubscribe =
      Delegate<bool(TObject* container, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id)>;
  using TUnsubscribe = Delegate<void(TObject* container, TIvcSubscriptionId& id)>;
  using TApplyChange = Delegate<void(TObject* container, TObject* instance, TIvcInstanceState state)>;

  // An unset handler means the container does not support that operation.
  TIvcContainerInfo(TClass containerClass, TEnumerate enumerate, TDeleteWhere deleteWhere, TSubscribe subscribe,
                    TUnsubscribe unsubscribe, TApplyChange applyChange)
      : ContainerClass(containerClass), Enumerate(enumerate), DeleteWhere(deleteWhere), Subscribe(subscribe),
        Unsubscribe(unsubscribe), ApplyChange(applyChange) {}

  TClass ContainerClass;
  TEnumerate Enumerate;
  TDeleteWhere DeleteWhere;
  TSubscribe Subscribe;
  TUnsubscribe Unsubscribe;
  TApplyChange ApplyChange;
};

// Filled by the modules' registration functions before the program's work
// starts; read-only afterwards. Entries live as long as the module.
class TIvcContainerInfoRepository {
public:
  // Ignored when the class is already listed; otherwise placed before the
  // entries of its ancestors, so that Find meets the most specific one first.
  static void Register(std::unique_ptr<TIvcContainerInfo> info);
  // The entry of the class or of its nearest registered ancestor; null when none.
  [[nodiscard]] static TIvcContainerInfo* Find(TClass cls);
};

} // namespace Ivra
