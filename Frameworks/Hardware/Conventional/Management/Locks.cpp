/*
 * Keeps one queue of requests per locked object and decides whose requests are granted. Request
 * files a numbered request in one tree and appends it to the list of its object's lock, found or
 * created in the other tree. Release takes it out again and, when the holder key has no requests
 * left, either drops the lock or passes it to the next key. Both run the grant calls through
 * grant, and these may call back into the manager, so the state is settled before each call.
 */
#include "Frameworks/Hardware/Conventional/Management/Locks.h"

#include <cstdint>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Locks";

using R = TIvhMcLockRequestState;

template <class T>
int compareValues(T a, T b) noexcept {
  // Compares instead of subtracting, as a 64-bit difference need not fit the int result: 3 against
  // 5 gives -1.
  return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

IVRA_DEFINE_CLASS(TIvhMcLock, TIvcAvlTreeNode, "Ivra.Hardware.Management.Locks");
IVRA_DEFINE_CLASS(TIvhMcLockRequest, TIvcAvlTreeNode, "Ivra.Hardware.Management.Locks");
IVRA_DEFINE_CLASS(TIvhMcLockRequestTree, TIvcAvlTree, "Ivra.Hardware.Management.Locks");
IVRA_DEFINE_CLASS(TIvhMcLockTree, TIvcAvlTree, "Ivra.Hardware.Management.Locks");
IVRA_DEFINE_CLASS(TIvhMcLockManager, TIvhMcObjectInternal, "Ivra.Hardware.Management.Locks");

int TIvhMcLockRequestTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return compareValues(*static_cast<const std::uint64_t*>(key), static_cast<const TIvhMcLockRequest*>(node)->Number);
}

std::unique_ptr<TIvcAvlTreeNode> TIvhMcLockRequestTree::CreateNode(const void* key, void*) {
  auto node = std::make_unique<TIvhMcLockRequest>();
  node->Number = *static_cast<const std::uint64_t*>(key);
  return node;
}

int TIvhMcLockTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  // Compared as integers because < on pointers to unrelated objects has no specified order.
  return compareValues(reinterpret_cast<std::uintptr_t>(*static_cast<const TObject* const*>(key)),
                       reinterpret_cast<std::uintptr_t>(static_cast<const TIvhMcLock*>(node)->Object));
}

std::unique_ptr<TIvcAvlTreeNode> TIvhMcLockTree::CreateNode(const void* key, void*) {
  std::unique_ptr<TIvcAvlTreeNode> node = spare_ ? std::move(spare_) : std::make_unique<TIvhMcLock>();
  auto* lock = static_cast<TIvhMcLock*>(node.get());
  lock->Object = *static_cast<const TObject* const*>(key);
  // A recycled lock still carries its last object and holder key, so each field is set anew.
  lock->HolderCount = 0;
  lock->Head = lock->Tail = nullptr;
  lock->HolderKey = nullptr;
  return node;
}

void TIvhMcLockTree::Recycle(std::unique_ptr<TIvcAvlTreeNode> lock) noexcept {
  spare_ = std::move(lock);
}

TIvhMcLockManager::TIvhMcLockManager(TIvhMcManager& manager) : TIvhMcObjectInternal(manager) {}

TIvhMcLockManager::~TIvhMcLockManager() = default;

void TIvhMcLockManager::Request(const TObject* object, const void* ownerKey, std::uint64_t& handle,
                                TIvhMcLockGrantCall grantCall) {
  bool created = false;
  auto* lock = static_cast<TIvhMcLock*>(locks_.FindOrAdd(&object, 1, created));
  // Counting starts at 1, which leaves 0 free to mean no request.
  const std::uint64_t number = ++counter_;
  std::unique_ptr<TIvcAvlTreeNode> node = spareRequest_ ? std::move(spareRequest_) : std::make_unique<TIvhMcLockRequest>();
  auto* request = static_cast<TIvhMcLockRequest*>(node.get());
  request->Number = number;
  request->Lock = lock;
  request->Previous = request->Next = nullptr;
  request->OwnerKey = ownerKey;
  request->GrantCall = grantCall;
  request->State = R::Queued;
  IVC_ASSERT(requests_.TryInsertNode(&number, node, 1));
  request->Previous = lock->Tail;
  if (lock->Tail)
    lock->Tail->Next = request;
  else
    lock->Head = request;
  lock->Tail = request;
  // Written before grant, so the requester can already release by this handle from inside its
  // grant call.
  handle = number;
  // A further request of the holder key passes other keys already waiting.
  if (!created && ownerKey != lock->HolderKey) return;
  ++lock->HolderCount;
  lock->HolderKey = ownerKey;
  request->State = R::Granting;
  grant(request);
}

// Runs the grant call of a request in state Granting; the requester may
// release it from inside, and then the request is freed here.
void TIvhMcLockManager::grant(TIvhMcLockRequest* request) {
  try {
    request->GrantCall(request->Number);
  } catch (...) {
    // A grant call that throws does not undo the grant: the request still counts for the holder
    // until it is released.
    WriteEngineLog("Lock grant failed", describeCurrentException(), 2);
  }
  if (request->State == R::ReleasedDuringGrant) {
    std::unique_ptr<TIvhMcLockRequest> freed(request);  // handed over by Release
  } else {
    request->State = R::Granted;
  }
}

void TIvhMcLockManager::Release(std::uint64_t handle) {
  if (handle == 0) return;
  std::unique_ptr<TIvcAvlTreeNode> node;
  requests_.Extract(&handle, node);
  if (!node) return;
  auto* request = static_cast<TIvhMcLockRequest*>(node.get());
  TIvhMcLock* lock = request->Lock;
  if (request->Previous)
    request->Previous->Next = request->Next;
  else
    lock->Head = request->Next;
  if (request->Next)
    request->Next->Previous = request->Previous;
  else
    lock->Tail = request->Previous;
  // A request still queued under another key was never counted, so its release leaves the holder's
  // count alone.
  if (request->OwnerKey == lock->HolderKey) --lock->HolderCount;
  if (request->State == R::Granting) {
    // Released from inside its own grant call: the granting code frees it.
    request->State = R::ReleasedDuringGrant;
    // The tree no longer owns the node, and grant or the promotion loop below still has a pointer
    // to it.
    node.release();
  } else {
    spareRequest_ = std::move(node);
  }
  if (lock->HolderCount != 0) return;
  if (!lock->Head) {
    const TObject* object = lock->Object;
    std::unique_ptr<TIvcAvlTreeNode> freed;
    locks_.Extract(&object, freed);
    locks_.Recycle(std::move(freed));
    return;
  }
  // The oldest waiting key takes the lock with all of its requests.
  lock->HolderKey = lock->Head->OwnerKey;
  std::vector<TIvhMcLockRequest*> promoted;
  // Walks the whole list, since a key's requests need not be adjacent: with B, C, B waiting, both
  // B requests are promoted, the count becomes 2 and C stays queued.
  for (TIvhMcLockRequest* r = lock->Head; r; r = r->Next) {
    if (r->OwnerKey != lock->HolderKey) continue;
    IVC_ASSERT(r->State == R::Queued);
    ++lock->HolderCount;
    // Marked and counted before the first grant call, so a release inside that call cannot bring
    // the count to zero while others await their turn.
    r->State = R::Granting;
    promoted.push_back(r);
  }
  // A grant call may release requests, even this lock's last: only the
  // remembered requests are touched from here on.
  for (TIvhMcLockRequest* r : promoted) {
    if (r->State == R::Granting) {
      grant(r);
    } else {
      std::unique_ptr<TIvhMcLockRequest> freed(r);  // released before its turn came
    }
  }
}

} // namespace Ivra
