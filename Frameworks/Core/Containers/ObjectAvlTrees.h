// Sets of objects ordered by address, enumerable like every other container
// and optionally owning their objects; and the instance monitor, which watches
// the instances of a class in any container that takes subscriptions.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcObjectAvlTreeNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcObjectAvlTreeNode)

  TObject* Object = nullptr;
};

class TIvcAbstractObjectAvlTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcAbstractObjectAvlTree)

  // Yields the objects of a tree in address order, through the request's
  // class restriction, filter, transformer and orderer.
  class TEnumerationClass : public TIvcObjectEnumerationClass {
    IVRA_CLASS(TEnumerationClass)

    TEnumerationClass(const TIvcAbstractObjectAvlTree& tree, const TIvcEnumerationRequest& request);

  private:
    bool step(TObject*& object);

    TIvcAvlTreeEnumerationClass walk_;
  };

  // nodeClass: a descendant of TIvcObjectAvlTreeNode that can be made by
  // class, null for TIvcObjectAvlTreeNode itself. itemClass: the class of the
  // objects, the source class of enumerations.
  TIvcAbstractObjectAvlTree(TClass nodeClass, bool ownsObjects, TClass itemClass);
  ~TIvcAbstractObjectAvlTree() override;

  // Key: the object's address itself; data: the object.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  // Frees an owned object with its node.
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

  // The stored object, or null.
  [[nodiscard]] TObject* FindObject(const TObject* object) const;
  [[nodiscard]] std::unique_ptr<TEnumerationClass> GetEnumerator() const;

  [[nodiscard]] bool OwnsObjects() const noexcept { return ownsObjects_; }
  [[nodiscard]] TClass ItemClass() const noexcept { return itemClass_; }
  [[nodiscard]] TClass NodeClass() const noexcept { return nodeClass_; }

private:
  bool ownsObjects_;
  TClass itemClass_;
  TClass nodeClass_;
};

// A set of objects; adding one that is present is ignored.
class TIvcObjectAvlTree : public TIvcAbstractObjectAvlTree {
  IVRA_CLASS(TIvcObjectAvlTree)

  TIvcObjectAvlTree(TClass itemClass, bool ownsObjects) : TIvcAbstractObjectAvlTree(nullptr, ownsObjects, itemClass) {}

  bool AddDuplicate(TIvcAvlTreeNode* node, void* data) override;

  // False when already present.
  bool Add(TObject* object);
  // False when absent; an owned object is freed.
  bool Remove(TObject* object);
};

// Registers the object tree as a container that can be enumerated.
void registerObjectAvlTrees();

// Watches every instance of a class in a container that supports subscribe
// and unsubscribe. It subscribes with its own address, so it stays where it
// was made.
class TIvcInstanceMonitor {
public:
  using TInstanceEvent = Delegate<void(TObject* instance)>;
  using TChangeEvent = Delegate<void(TObject* instance, TObject* oldValues)>;

  TIvcInstanceMonitor() = default;
  TIvcInstanceMonitor(const TIvcInstanceMonitor&) = delete;
  TIvcInstanceMonitor& operator=(const TIvcInstanceMonitor&) = delete;
  // Gives back whatever subscriptions are still held.
  ~TIvcInstanceMonitor();

  void Init(TObject* container, TClass cls, TIvcNotificationSources sources);
  // Each replaces its earlier subscription; an unset method leaves none.
  void SetOnCreated(TInstanceEvent method);
  void SetOnChanged(TChangeEvent method);
  void SetOnDestroyed(TInstanceEvent method);
  // OnCreated for every instance of the class already in the container.
  void EnumerateExisting();
  void Finalize();

  TObject* Container = nullptr;
  TIvcContainerInfo* Info = nullptr;
  TClass Class = nullptr;
  TInstanceEvent OnCreated;
  TChangeEvent OnChanged;
  TInstanceEvent OnDestroyed;
  TIvcNotificationSources Sources = 0;
  TIvcSubscriptionId CreatedId;
  TIvcSubscriptionId ChangedId;
  TIvcSubscriptionId DestroyedId;

private:
  void release(TIvcSubscriptionId& id);
  void subscribe(TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id);
  void created(TObject* sender, const TIvcNotification& notification);
  void changed(TObject* sender, const TIvcNotification& notification);
  void destroyed(TObject* sender, const TIvcNotification& notification);
};

} // namespace Ivra
