// Connections and devices. A connection is the engine's link to one device:
// it watches whether the device is still talking and owns the tasks that run
// over it, which it cancels when it goes. A device holds one or more 64-bit
// identifiers; the device manager indexes them, so that a packet carrying a
// serial number finds its device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Conventional/Management/Tasks.h"

namespace Ivra {

class TIvhMcConnection;
class TIvhMcConnectionTask;
class TIvhMcDevice;
class TIvhMcDeviceManager;

enum class TIvhMcConnectionActivity : std::uint8_t { None = 0, Active = 1, Missing = 2 };

// ---------------------------------------------------------------- connections

// A task that runs over one connection; the connection cancels it when it goes.
class TIvhMcConnectionTask : public TIvhMcTask {
  IVRA_CLASS(TIvhMcConnectionTask)

  explicit TIvhMcConnectionTask(TIvhMcConnection* connection);

  void Attach(TIvhMcJob* job) override;
  void Detach() override;
  void Cancelled(TIvhMcTaskState previousState) override;

  [[nodiscard]] TIvhMcConnection* Connection() const noexcept { return connection_; }
  [[nodiscard]] TIvhMcConnectionTask* NextOfConnection() const noexcept { return next_; }

private:
  friend class TIvhMcConnection;
  void linkToConnection() noexcept;
  void unlinkFromConnection() noexcept;

  TIvhMcConnection* connection_;
  // The connection's task list; doubly linked, since a firmware job attaches
  // thousands of tasks to one connection and each leaves on its own.
  TIvhMcConnectionTask* previous_ = nullptr;
  TIvhMcConnectionTask* next_ = nullptr;
  bool linked_ = false;
};

class TIvhMcConnection : public TIvhMcObjectExternal {
  IVRA_CLASS(TIvhMcConnection)

  ~TIvhMcConnection() override;

  void Initialize() override;
  void Finalize() override;

  // For every packet a transport accepted on this connection: drives the
  // activity watchdog. Worker only.
  void NotifyActivity();

  [[nodiscard]] TIvhMcConnectionActivity Activity() const noexcept { return activity_; }
  [[nodiscard]] std::chrono::milliseconds ActivityTimeout() const noexcept { return activityTimeout_; }
  [[nodiscard]] TIvhMcDevice* Device() const noexcept { return device_; }
  [[nodiscard]] TIvhMcConnectionTask* FirstTask() const noexcept { return tasks_; }

  TIvhMcConnection* NextOfDevice = nullptr;  // the device's connection list

protected:
  // The device must be Active; the connection belongs to its manager. A
  // time-out of zero means no watchdog.
  TIvhMcConnection(TIvhMcDevice* device, std::chrono::milliseconds activityTimeout);

private:
  friend class TIvhMcConnectionTask;
  void armWatchdog();
  void watchdogExpired(std::uint32_t, std::uint32_t);

  TIvhMcConnectionActivity activity_ = TIvhMcConnectionActivity::None;
  std::chrono::milliseconds activityTimeout_;
  // Pushed back by every packet: a deadline timer does that without a system call.
  std::unique_ptr<TIvcDeadlineTimer> watchdog_;
  TIvhMcDevice* device_;
  TIvhMcConnectionTask* tasks_ = nullptr;
};

// ---------------------------------------------------------------- device index

class TIvhMcDeviceIdentifierNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvhMcDeviceIdentifierNode)

  std::uint64_t Id = 0;
};

// The node a device holds in its manager's index; also linked into the
// device's own identifier list.
class TIvhMcDeviceIdentifierNodeEx : public TIvhMcDeviceIdentifierNode {
  IVRA_CLASS(TIvhMcDeviceIdentifierNodeEx)

  TIvhMcDevice* Device = nullptr;
  TIvhMcDeviceIdentifierNodeEx* NextOfDevice = nullptr;
};

// Identifiers compared as unsigned 64-bit values; each is held by one device.
class TIvhMcDeviceIdentifierIndex : public TIvcAvlTree {
  IVRA_CLASS(TIvhMcDeviceIdentifierIndex)

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  [[nodiscard]] TIvhMcDeviceIdentifierNodeEx* FindId(std::uint64_t id) const;
};

// ---------------------------------------------------------------- devices

class TIvhMcDevice : public TIvhMcObjectExternalOwned {
  IVRA_CLASS(TIvhMcDevice)

  [[nodiscard]] TOwnerClass OwnerClass() const override;

  void Finalize() override;
  // Its connections, then its sub-devices.
  void CollectDependents(TIvcInstanceGrowArray& list) override;

  // Worker only. An identifier that another device holds is left with it.
  void AddIdentifier(std::uint64_t id);
  void RemoveIdentifier(std::uint64_t id);
  // Re-keys OldId to NewId unless another device holds NewId.
  void ChangeIdentifier(std::uint64_t newId, std::uint64_t oldId);

  [[nodiscard]] TIvhMcDeviceIdentifierNodeEx* FirstIdentifier() const noexcept { return identifiers_.head(); }
  [[nodiscard]] TIvhMcConnection* FirstConnection() const noexcept { return connections_.head(); }
  [[nodiscard]] TIvhMcDeviceManager* DeviceManager() const noexcept;

protected:
  TIvhMcDevice() = default;

  std::vector<TIvhMcDevice*> subDevices_;

private:
  friend class TIvhMcConnection;
  TIvhMcDeviceIdentifierNodeEx* findOwnIdentifier(std::uint64_t id) const noexcept;

  TIvcLinkedList<TIvhMcDeviceIdentifierNodeEx, &TIvhMcDeviceIdentifierNodeEx::NextOfDevice> identifiers_;
  TIvcLinkedList<TIvhMcConnection, &TIvhMcConnection::NextOfDevice> connections_;
};

class TIvhMcDeviceManager : public TIvhMcObjectExternalManager {
  IVRA_CLASS(TIvhMcDeviceManager)

  explicit TIvhMcDeviceManager(TIvhMcManager& manager) : TIvhMcObjectExternalManager(manager) {}

  [[nodiscard]] TIvhMcDevice* FindDevice(std::uint64_t id) const;
  // The first owned device of the class or a descendant.
  [[nodiscard]] TIvhMcDevice* FindDeviceOfClass(TClass cls) const;

  [[nodiscard]] TIvhMcDeviceIdentifierIndex& Index() noexcept { return index_; }

private:
  TIvhMcDeviceIdentifierIndex index_;
};

// ---------------------------------------------------------------- events

class TIvhMcEventConnectionActivityEstablished : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventConnectionActivityEstablished)
  explicit TIvhMcEventConnectionActivityEstablished(TIvhMcConnection* source) : TIvhMcEventExternal(source, {}) {}
};

class TIvhMcEventConnectionActivityMissing : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventConnectionActivityMissing)
  explicit TIvhMcEventConnectionActivityMissing(TIvhMcConnection* source) : TIvhMcEventExternal(source, {}) {}
};

class TIvhMcEventConnectionActivityRestore : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventConnectionActivityRestore)
  explicit TIvhMcEventConnectionActivityRestore(TIvhMcConnection* source) : TIvhMcEventExternal(source, {}) {}
};

} // namespace Ivra
