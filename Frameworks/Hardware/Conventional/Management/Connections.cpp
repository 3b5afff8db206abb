/*
 * Maps 64-bit identifiers to devices and runs a connection's life from joining its device to
 * cancelling its tasks. The manager's tree owns the identifier nodes while the device links its
 * own ones in a list, so both must change together. Initialize starts the watchdog, NotifyActivity
 * pushes its deadline back and moves the activity state, and an expiry marks the connection
 * Missing. Tasks enter the connection's list in Attach and leave it on Detach, cancellation or the
 * connection's Finalize.
 */
#include "Frameworks/Hardware/Conventional/Management/Connections.h"

#include <string>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections";
} // namespace

IVRA_DEFINE_CLASS(TIvhMcDeviceIdentifierNode, TIvcAvlTreeNode, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcDeviceIdentifierNodeEx, TIvhMcDeviceIdentifierNode, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcDeviceIdentifierIndex, TIvcAvlTree, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcDevice, TIvhMcObjectExternalOwned, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcDeviceManager, TIvhMcObjectExternalManager, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcConnection, TIvhMcObjectExternal, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcConnectionTask, TIvhMcTask, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionActivityEstablished, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionActivityMissing, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionActivityRestore, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections");

// ---------------------------------------------------------------- device index

int TIvhMcDeviceIdentifierIndex::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const std::uint64_t a = *static_cast<const std::uint64_t*>(key);
  const std::uint64_t b = static_cast<const TIvhMcDeviceIdentifierNode*>(node)->Id;
  // Compared rather than subtracted: 0x100000000 minus 0 cut down to an int would be 0 and make
  // two different identifiers equal.
  return a < b ? -1 : a > b ? 1 : 0;
}

// Makes the Ex type, which the casts in FindId and AddIdentifier depend on. Device is still null
// here; AddIdentifier sets it.
std::unique_ptr<TIvcAvlTreeNode> TIvhMcDeviceIdentifierIndex::CreateNode(const void* key, void*) {
  auto node = std::make_unique<TIvhMcDeviceIdentifierNodeEx>();
  node->Id = *static_cast<const std::uint64_t*>(key);
  return node;
}

TIvhMcDeviceIdentifierNodeEx* TIvhMcDeviceIdentifierIndex::FindId(std::uint64_t id) const {
  return static_cast<TIvhMcDeviceIdentifierNodeEx*>(Find(&id));
}

// ---------------------------------------------------------------- devices

TIvhMcObjectExternalOwned::TOwnerClass TIvhMcDevice::OwnerClass() const {
  return OwnerClassOf<TIvhMcDeviceManager>();
}

TIvhMcDeviceManager* TIvhMcDevice::DeviceManager() const noexcept {
  return static_cast<TIvhMcDeviceManager*>(Owner());
}

void TIvhMcDevice::Finalize() {
  TIvhMcDeviceIdentifierIndex& index = DeviceManager()->Index();
  // Pop unlinks the node before Extract hands over its ownership, so it is freed at the end of
  // each round with no list entry left pointing at it.
  while (TIvhMcDeviceIdentifierNodeEx* node = identifiers_.Pop()) {
    std::unique_ptr<TIvcAvlTreeNode> extracted;
    index.Extract(&node->Id, extracted);
    IVC_ASSERT(extracted.get() == node);
  }
  TIvhMcObjectExternalOwned::Finalize();
}

void TIvhMcDevice::CollectDependents(TIvcInstanceGrowArray& list) {
  for (TIvhMcConnection* connection : connections_) list.Add(connection);
  for (TIvhMcDevice* device : subDevices_) list.Add(device);
}

// Walks the device's own list rather than the index, which would also find identifiers held by
// other devices.
TIvhMcDeviceIdentifierNodeEx* TIvhMcDevice::findOwnIdentifier(std::uint64_t id) const noexcept {
  for (TIvhMcDeviceIdentifierNodeEx* node : identifiers_)
    if (node->Id == id) return node;
  return nullptr;
}

void TIvhMcDevice::AddIdentifier(std::uint64_t id) {
  bool created = false;
  auto* node = static_cast<TIvhMcDeviceIdentifierNodeEx*>(DeviceManager()->Index().FindOrAdd(&id, 1, created));
  // The identifier was already there, held by this device or another; pushing its node again would
  // damage the list it is in.
  if (!created) return;
  node->Device = this;
  identifiers_.Push(node);
}

void TIvhMcDevice::RemoveIdentifier(std::uint64_t id) {
  TIvhMcDeviceIdentifierNodeEx* node = findOwnIdentifier(id);
  if (!node) return;
  // Owns the node until the function returns, so it is still alive when the list unlinks it below.
  std::unique_ptr<TIvcAvlTreeNode> extracted;
  DeviceManager()->Index().Extract(&id, extracted);
  IVC_ASSERT(extracted && extracted.get() == node);
  identifiers_.Remove(node);
}

void TIvhMcDevice::ChangeIdentifier(std::uint64_t newId, std::uint64_t oldId) {
  TIvhMcDeviceIdentifierNodeEx* node = findOwnIdentifier(oldId);
  if (!node) return;
  TIvhMcDeviceIdentifierIndex& index = DeviceManager()->Index();
  std::unique_ptr<TIvcAvlTreeNode> extracted;
  index.Extract(&oldId, extracted);
  IVC_ASSERT(extracted && extracted.get() == node);
  // The key may change only while the node is outside the tree, whose order depends on it. With 5
  // changed to 9 while another device holds 9, the insert fails, the Id goes back to 5 and the
  // node re-enters under its old key. The device's list needs no change, since the node stays the
  // same object.
  node->Id = newId;
  if (index.TryInsertNode(&newId, extracted, 1)) return;
  // Another device holds the new identifier: keep the old one.
  node->Id = oldId;
  index.InsertNode(&oldId, std::move(extracted), 1);
}

TIvhMcDevice* TIvhMcDeviceManager::FindDevice(std::uint64_t id) const {
  TIvhMcDeviceIdentifierNodeEx* node = index_.FindId(id);
  return node ? node->Device : nullptr;
}

TIvhMcDevice* TIvhMcDeviceManager::FindDeviceOfClass(TClass cls) const {
  for (TIvhMcObjectExternalOwned* object = FirstOwned(); object; object = NextOwned(object))
    if (object->inheritsFrom(cls)) return static_cast<TIvhMcDevice*>(object);
  return nullptr;
}

// ---------------------------------------------------------------- connections

TIvhMcConnection::TIvhMcConnection(TIvhMcDevice* device, std::chrono::milliseconds activityTimeout)
    : activityTimeout_(activityTimeout), device_(device) {
  IVC_ASSERT(device && device->State() == TIvhMcObjectState::Active);
}

TIvhMcConnection::~TIvhMcConnection() = default;

void TIvhMcConnection::Initialize() {
  TIvhMcObjectExternal::Initialize();
  device_->connections_.Push(this);
  // No timer is made for a zero or negative time-out, and the activity then stays None.
  if (activityTimeout_ <= std::chrono::milliseconds::zero()) return;
  watchdog_ = std::make_unique<TIvcDeadlineTimer>();
  // Armed before any packet, so a silent device goes from None to Missing; its first packet then
  // raises Restore, not Established.
  armWatchdog();
}

void TIvhMcConnection::armWatchdog() {
  watchdog_->Start(Manager()->RealTime(activityTimeout_), true,
                   TIvcDeadlineTimer::THandler::bind<&TIvhMcConnection::watchdogExpired>(this));
}

void TIvhMcConnection::watchdogExpired(std::uint32_t, std::uint32_t) {
  activity_ = TIvhMcConnectionActivity::Missing;
  TIvhMcEventExternal::Raise<TIvhMcEventConnectionActivityMissing>(this);
}

void TIvhMcConnection::NotifyActivity() {
  if (!watchdog_) return;
  switch (activity_) {
    case TIvhMcConnectionActivity::None:
      activity_ = TIvhMcConnectionActivity::Active;
      TIvhMcEventExternal::Raise<TIvhMcEventConnectionActivityEstablished>(this);
      break;
    case TIvhMcConnectionActivity::Active:
      break;
    case TIvhMcConnectionActivity::Missing:
      activity_ = TIvhMcConnectionActivity::Active;
      TIvhMcEventExternal::Raise<TIvhMcEventConnectionActivityRestore>(this);
      break;
  }
  armWatchdog();
}

void TIvhMcConnection::Finalize() {
  // Closed first, so that no expiry reports on a connection being taken apart.
  if (watchdog_) watchdog_->Close();
  // Each task leaves the list before it is cancelled, so a task that was
  // already cancelled (and stays linked) cannot hold the loop.
  while (TIvhMcConnectionTask* task = tasks_) {
    task->unlinkFromConnection();
    task->ChangeState(TIvhMcTaskState::Cancelled);
    // Cleared only after the state change, so the task's hooks can still reach the connection.
    // From then on linkToConnection does nothing for this task.
    task->connection_ = nullptr;
  }
  device_->connections_.Remove(this);
  TIvhMcObjectExternal::Finalize();
}

// ---------------------------------------------------------------- connection tasks

TIvhMcConnectionTask::TIvhMcConnectionTask(TIvhMcConnection* connection) : connection_(connection) {
  IVC_ASSERT(connection);
}

// Puts the task at the head of the list. A second call, or one for a task whose connection is
// gone, changes nothing.
void TIvhMcConnectionTask::linkToConnection() noexcept {
  if (!connection_ || linked_) return;
  next_ = connection_->tasks_;
  if (next_) next_->previous_ = this;
  previous_ = nullptr;
  connection_->tasks_ = this;
  linked_ = true;
}

// Takes the task out without walking the list. The linked flag makes a repeat do nothing, as when
// Finalize has unlinked a task and its Cancelled hook calls this again.
void TIvhMcConnectionTask::unlinkFromConnection() noexcept {
  if (!linked_) return;
  (previous_ ? previous_->next_ : connection_->tasks_) = next_;
  if (next_) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
  linked_ = false;
}

void TIvhMcConnectionTask::Attach(TIvhMcJob* job) {
  TIvhMcTask::Attach(job);
  linkToConnection();
}

void TIvhMcConnectionTask::Detach() {
  unlinkFromConnection();
  TIvhMcTask::Detach();
}

void TIvhMcConnectionTask::Cancelled(TIvhMcTaskState previousState) {
  unlinkFromConnection();
  TIvhMcTask::Cancelled(previousState);
}

} // namespace Ivra
