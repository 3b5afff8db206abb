// Logical locks on objects (devices): one holder key (a job's root task) at a
// time, all requests of the holder granted together, other keys served first
// come, first served. Granting is a call back into the requester; nothing
// blocks. Worker thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra {

enum class TIvhMcLockRequestState : std::uint8_t { Queued = 0, Granting = 1, Granted = 2, ReleasedDuringGrant = 3 };

// Called with the request's handle when it is granted.
using TIvhMcLockGrantCall = Delegate<void(std::uint64_t handle)>;

class TIvhMcLockRequest;

// The lock of one object, with its requests oldest first.
class TIvhMcLock : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvhMcLock)

  const TObject* Object = nullptr;
  std::int64_t HolderCount = 0;  // granted requests of the holder key not yet released
  TIvhMcLockRequest* Head = nullptr;
  TIvhMcLockRequest* Tail = nullptr;
  const void* HolderKey = nullptr;
};

class TIvhMcLockRequest : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvhMcLockRequest)

  TIvhMcLock* Lock = nullptr;
  std::uint64_t Number = 0;
  TIvhMcLockRequest* Previous = nullptr;
  TIvhMcLockRequest* Next = nullptr;
  const void* OwnerKey = nullptr;
  TIvhMcLockGrantCall GrantCall;
  TIvhMcLockRequestState State = TIvhMcLockRequestState::Queued;
};

// Requests by number (unsigned 64-bit order).
class TIvhMcLockRequestTree : public TIvcAvlTree {
  IVRA_CLASS(TIvhMcLockRequestTree)

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
};

// Locks by object address.
class TIvhMcLockTree : public TIvcAvlTree {
  IVRA_CLASS(TIvhMcLockTree)

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  // Takes the spare lock when there is one.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  // Keeps a lock taken out of the tree as the spare.
  void Recycle(std::unique_ptr<TIvcAvlTreeNode> lock) noexcept;

private:
  std::unique_ptr<TIvcAvlTreeNode> spare_;
};

class TIvhMcLockManager : public TIvhMcObjectInternal {
  IVRA_CLASS(TIvhMcLockManager)

  explicit TIvhMcLockManager(TIvhMcManager& manager);
  ~TIvhMcLockManager() override;

  // Registers a request and writes its handle before anything is granted. A
  // new lock, or a request of the holder key, is granted inside this call.
  void Request(const TObject* object, const void* ownerKey, std::uint64_t& handle, TIvhMcLockGrantCall grantCall);
  // Removes the request (0 or an unknown handle does nothing); waiting
  // requests may be granted inside this call.
  void Release(std::uint64_t handle);

  [[nodiscard]] std::size_t LockCount() const noexcept { return locks_.Count(); }
  [[nodiscard]] std::size_t RequestCount() const noexcept { return requests_.Count(); }

private:
  void grant(TIvhMcLockRequest* request);

  std::uint64_t counter_ = 0;
  TIvhMcLockRequestTree requests_;
  TIvhMcLockTree locks_;
  // A request released last, used for the next one. A request that holds
  // no lock of an enclosing task locks its device for itself, so each
  // request makes a lock and a lock request and frees them when answered:
  // one spare of each saves the heap those round trips.
  std::unique_ptr<TIvcAvlTreeNode> spareRequest_;
};

} // namespace Ivra
