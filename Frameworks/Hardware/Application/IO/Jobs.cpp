/*
 * Runs the exchange between a device pane's controller and its device. A long-lived connection job
 * builds port, device, connection and root task; the shorter jobs reach protocol, manager and
 * device through ConnectionJobOf, so it has to exist before they are created. Engine events arrive
 * in HandleEvent, where serial, log and states are held back until the answered type matches the
 * pane's descriptor, and are then written to the domain device inside change blocks. Data and then
 * Connected are reported once the type has matched and an image being read has arrived. A report
 * can free the job that makes it, so code that goes on after one checks a life watch first.
 */
#include "Frameworks/Hardware/Application/IO/Jobs.h"

#include <arpa/inet.h>

#include <filesystem>

#include <fmt/format.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.IO";

// Memory is read and written a page at a time: no request crosses a page.
constexpr std::uint32_t kMemoryPageSize = 4096;

// Runs f inside one change block of the controller's client, cancelled and
// raised again on an exception. Without a client (or device) there is
// nothing to change. The controller tells its pane meanwhile that what
// changes is the device's news, not the user's edit.
template <class F>
void inChangeBlock(TIvhCaDeviceIOController* controller, F&& f) {
  TIvcStorageAbstractClient* client = controller->Client();
  if (!client) return;
  // Declared ahead of BeginUpdate, so it is destroyed after EndUpdate or CancelUpdate: the
  // controller still counts as changing while the block is being closed.
  const TIvhCaDeviceIOController::TChangeScope scope(*controller);
  client->BeginUpdate();
  try {
    f(*client);
  } catch (...) {
    client->CancelUpdate();
    throw;
  }
  // Stands outside the try, so an exception from EndUpdate itself is not answered with a
  // CancelUpdate of a block already being closed.
  client->EndUpdate();
}

// Null when the controller has no device or one of another class; callers test for it before they
// use the result.
TIvhNativeDevice* nativeDevice(const TIvhCaDeviceIOController* controller) {
  return dynamic_cast<TIvhNativeDevice*>(controller->Device());
}

PIvhNativeMdDeviceDescriptorExtended rowOf(const TIvhCaDeviceIOController* controller) {
  return controller->Device() ? controller->Device()->DeviceDescriptor() : nullptr;
}

// Names a type for the user. With a caption of "Panel" and id 12 this gives "Panel (type 12)";
// without a caption, or for the default descriptor, whose caption would say nothing about this
// device, it gives "type 12".
std::string typeText(PIvhNativeMdDeviceDescriptorExtended row, std::uint16_t typeId) {
  std::string caption;
  DeviceDescriptorCaption(row, caption);
  return caption.empty() || row == DefaultDeviceDescriptor() ? fmt::format("type {}", typeId)
                                                             : fmt::format("{} (type {})", caption, typeId);
}

} // namespace

IVRA_DEFINE_CLASS(TIvhCaDeviceIOTaskConnection, TIvhMcTaskBlock, "Ivra.Hardware.Application.IO");
// Registered below TIvhMcEventExternal, so the connection job's one subscription to that class
// also delivers the image event.
IVRA_DEFINE_CLASS(TIvhCaDeviceIOEventConnectionImage, TIvhMcEventExternal, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobConnection, TIvhCaDeviceIOControllerJob, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobGetLog, TIvhCaDeviceIOControllerJob, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobGetSettings, TIvhCaDeviceIOControllerJobProgress,
                  "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobRestart, TIvhCaDeviceIOControllerJob, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobSetDateTime, TIvhCaDeviceIOControllerJob, "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobSetFactorySettings, TIvhCaDeviceIOControllerJob,
                  "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobRegisterExpansions, TIvhCaDeviceIOControllerJob,
                  "Ivra.Hardware.Application.IO");
IVRA_DEFINE_CLASS(TIvhCaDeviceIOControllerJobFirmwareUpdate, TIvhCaDeviceIOControllerJobProgress,
                  "Ivra.Hardware.Application.IO");

// A row may stand for two device types, and either id is accepted. The descriptor's id is narrowed
// to the 16 bits that the answer carries before comparing. A null row matches nothing, and a
// missing alternative is skipped.
bool DeviceTypeMatchesRow(PIvhNativeMdDeviceDescriptorExtended row, std::uint16_t typeId) noexcept {
  if (!row) return false;
  const auto same = [typeId](PIvhNativeMdDeviceDescriptor d) {
    return d && static_cast<std::uint16_t>(d->TypeId) == typeId;
  };
  return same(row->Descriptor) || same(row->AlternativeDescriptor);
}

// ---------------------------------------------------------------- root task

TIvhCaDeviceIOTaskConnection::TIvhCaDeviceIOTaskConnection(TIvhSembrikMcProtocol* protocol,
                                                           PIvhNativeMdDeviceDescriptorExtended descriptor,
                                                           bool readMemory)
    : TIvhMcTaskBlock(TIvhMcTaskBlockMode::UntilFailure), descriptor_(descriptor) {
  // The order matters: the type query comes first, and as the block runs until a failure, a device
  // of the wrong type ends it before its memory or state is read. The keep-alive loop has to be
  // last, since it goes on for as long as the device answers.
  TIvhMcTaskDynArray children;
  auto type = std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true);
  // Kept as a plain pointer before ownership moves into the child list. The block owns the task
  // from then on, and Evaluate recognises it by this address.
  typeQuery_ = type.get();
  children.push_back(std::move(type));
  if (readMemory) {
    auto read = std::make_unique<TIvhTorvixMcTaskEepromGetEx>(
        protocol, static_cast<std::uint32_t>(DeviceDescriptorMemorySize(descriptor)), 0);
    memoryRead_ = read.get();
    children.push_back(std::move(read));
  }
  if (DeviceDescriptorCapabilities(descriptor) & kIvhCapabilityStateRead)
    children.push_back(std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, true));
  // The keep-alive: a type query (that publishes nothing) and a pause, for as
  // long as the device answers.
  TIvhMcTaskDynArray keepAlive;
  keepAlive.push_back(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false));
  keepAlive.push_back(std::make_unique<TIvhMcTaskDelay>(std::chrono::milliseconds(DeviceDescriptorPollInterval(descriptor))));
  // The inner block fails as soon as its type query does, and that stops the loop. Until then the
  // root task does not end, which is what keeps the connection job running.
  children.push_back(std::make_unique<TIvhMcTaskLoop>(
      std::make_unique<TIvhMcTaskBlock>(std::move(keepAlive), TIvhMcTaskBlockMode::UntilFailure),
      TIvhMcTaskLoopMode::WhileChildSucceeds));
  SetChildren(0, std::move(children));
}

// Looks at children that succeeded and can turn the block's result into a failure; in all other
// cases the result stays as it was passed in. A successful type query means just that some device
// answered, so the type itself is judged here. The keep-alive's query is a different object inside
// the loop and is not compared again.
void TIvhCaDeviceIOTaskConnection::Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) {
  if (child->State() != TIvhMcTaskState::Succeeded) return;
  if (child == typeQuery_ && !DeviceTypeMatchesRow(descriptor_, typeQuery_->TypeId())) {
    Log(fmt::format("The device answered with type {}; type {} expected", typeQuery_->TypeId(),
                    DeviceDescriptorTypeId(descriptor_)),
        ivcLogError);
    result = TIvhMcTaskState::Failed;
  } else if (child == memoryRead_) {
    // The image travels in an event of its own: the owner thread never reads
    // a buffer the worker fills.
    const auto& data = static_cast<TIvhTorvixMcTaskEepromGetEx*>(memoryRead_)->Data();
    // The connection's device is given as the event's source, which is what lets isOwnEvent
    // recognise the image as this connection's.
    TIvhMcEventExternal::Raise<TIvhCaDeviceIOEventConnectionImage>(typeQuery_->Connection()->Device(), data);
  }
}

// ---------------------------------------------------------------- connection job

TIvhCaDeviceIOControllerJobConnection::TIvhCaDeviceIOControllerJobConnection(TIvhCaDeviceIOController* controller)
    : TIvhCaDeviceIOControllerJob(controller, 0) {
  // A controller has one connection job at a time; the old one must be gone before the next is
  // built.
  IVC_ASSERT(!controller->Connection());
  // Remembered so that the destructor can take back the serial that the connected device reports
  // through applySerial.
  if (const TIvhNativeDevice* device = DomainDevice()) savedSerial_ = device->Serial;
}

// Takes back the reported serial, then lets go of the engine objects. Each half has its own try
// block: an exception leaving a destructor would end the program, and a failure in the first half
// must not keep the second from running.
TIvhCaDeviceIOControllerJobConnection::~TIvhCaDeviceIOControllerJobConnection() {
  try {
    TIvhNativeDevice* device = DomainDevice();
    if (device && device->Serial != savedSerial_) {
      // If the pane held serial A and the device reported B, A is put back here and the state is
      // reset with it, in one change block. The firmware version written by typeAnswered stays.
      inChangeBlock(Controller(), [&](TIvcStorageAbstractClient& client) {
        device->Serial = savedSerial_;
        device->ResetState(client);
        client.Post(device);
      });
    }
  } catch (...) {
    WriteEngineLog("Restoring the device's serial failed", describeCurrentException(), 2);
  }
  try {
    // The job first: its tasks run over the connection.
    for (TIvhMcObjectExternal* object : {static_cast<TIvhMcObjectExternal*>(Job()),
                                         static_cast<TIvhMcObjectExternal*>(connection_),
                                         static_cast<TIvhMcObjectExternal*>(port_),
                                         static_cast<TIvhMcObjectExternal*>(device_)}) {
      // An active object is released and one still new is destroyed; a null pointer or an object
      // in another state is left alone. Open may have stopped halfway, so some of these can be
      // null.
      if (object && object->State() == TIvhMcObjectState::Active)
        object->Release();
      else if (object && object->State() == TIvhMcObjectState::New)
        object->Destroy();
    }
  } catch (...) {
    WriteEngineLog("Connection teardown failed", describeCurrentException(), 2);
  }
}

TIvhNativeDevice* TIvhCaDeviceIOControllerJobConnection::DomainDevice() const { return nativeDevice(Controller()); }

// CreateDeviceJob asks the connection for this manager too, so the jobs run in the same engine as
// the port and the connection they use.
TIvhMcManager* TIvhCaDeviceIOControllerJobConnection::Manager() const { return &TIvhCaDeviceIOManager::Instance(); }

// Without a domain device of the native class the engine's device is created with type 0.
TIvhNativeMcDeviceMaster* TIvhCaDeviceIOControllerJobConnection::CreateDevice() {
  const TIvhNativeDevice* device = DomainDevice();
  return TIvhNativeMcDeviceMaster::Create(Manager(), device ? device->TypeId : 0);
}

std::unique_ptr<TIvhMcTask> TIvhCaDeviceIOControllerJobConnection::CreateConnectionTask(TIvhSembrikMcProtocol* protocol) {
  const PIvhNativeMdDeviceDescriptorExtended row = rowOf(Controller());
  const TIvhNativeDevice* device = DomainDevice();
  // The memory is read at connect only while the pane holds no settings of its own.
  const bool readMemory = (DeviceDescriptorCapabilities(row) & kIvhCapabilityFullMemoryRead) && device && device->Default;
  return std::make_unique<TIvhCaDeviceIOTaskConnection>(protocol, row, readMemory);
}

void TIvhCaDeviceIOControllerJobConnection::OpenSerial(std::unique_ptr<TIvhMcProtocolTransport> transport,
                                                       std::unique_ptr<TIvhSembrikMcProtocol> protocol,
                                                       std::int32_t comPort, std::string path,
                                                       std::uint32_t baudRate) {
  // One connection per job: a second open would overwrite the pointers that the destructor needs
  // for its teardown.
  IVC_ASSERT(!connection_);
  TIvhMcManager* manager = Manager();
  // Must come before the path is moved into the port. From "/dev/ttyUSB0" it keeps "ttyUSB0", the
  // name used in failure texts.
  linkName_ = std::filesystem::path(path).filename().string();
  auto* port = TIvhMcPortRS232::Create(manager, baudRate, comPort, std::move(path));
  port_ = port;
  device_ = CreateDevice();
  // Taken before the protocol is moved into the connection. The plain pointer is what the root
  // task and the later jobs work with, so it is good only while the connection lives.
  protocol_ = protocol.get();
  connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(manager, port, std::chrono::milliseconds::zero(),
                                                                   std::move(protocol), std::move(transport), device_);
  finishConnection(CreateConnectionTask(protocol_));
}

void TIvhCaDeviceIOControllerJobConnection::OpenNetwork(std::unique_ptr<TIvhMcProtocolTransport> transport,
                                                        std::unique_ptr<TIvhSembrikMcProtocol> protocol,
                                                        std::uint32_t remoteIp, std::uint16_t localPort,
                                                        std::uint16_t remotePort) {
  IVC_ASSERT(!connection_);
  TIvhMcManager* manager = Manager();
  // The address comes in host byte order and inet_ntop wants network order. After htonl the
  // highest byte of remoteIp is the first number of the text.
  const in_addr address{htonl(remoteIp)};
  // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its terminating zero.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  linkName_ = fmt::format("{}:{}", text, remotePort);
  auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager, localPort);
  port_ = port;
  device_ = CreateDevice();
  protocol_ = protocol.get();
  connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(manager, port, remoteIp, remotePort,
                                                                 std::chrono::milliseconds::zero(), std::move(protocol),
                                                                 std::move(transport), device_);
  finishConnection(CreateConnectionTask(protocol_));
}

void TIvhCaDeviceIOControllerJobConnection::finishConnection(std::unique_ptr<TIvhMcTask> root) {
  // CreateConnectionTask may hand back a root of another class; then no image is expected and a
  // matching type alone is enough to connect. The flag is set before the job is attached because
  // the event handlers decide by it.
  const auto* task = dynamic_cast<const TIvhCaDeviceIOTaskConnection*>(root.get());
  awaitingImage_ = task && task->MemoryRead();
  AttachJob(TIvhMcObjectExternal::Make<TIvhMcJob>(Manager(), std::move(root)));
}

void TIvhCaDeviceIOControllerJobConnection::AttachJob(TIvhMcJob* job) {
  TIvhCaDeviceIOControllerJob::AttachJob(job);
  // The subscription is to the event class and not to one source, so events of other connections
  // can arrive as well; HandleEvent sorts them out by their source.
  SubscribeTo(&TIvhMcEventExternal::classRecord,
              TIvcNotificationHandler::bind<&TIvhCaDeviceIOControllerJobConnection::HandleEvent>(this));
}

// An event belongs here if its source is this job's device, or a connection that serves that
// device. An event without a source, or one that comes before the device is created, does not. The
// port is not covered, which is why HandleEvent tests for its loss before calling this.
bool TIvhCaDeviceIOControllerJobConnection::isOwnEvent(const TIvhMcEventExternal* event) const noexcept {
  const TIvhMcObjectExternal* source = event->Source();
  if (!source || !device_) return false;
  if (source == device_) return true;
  const auto* connection = dynamic_cast<const TIvhMcConnection*>(source);
  return connection && connection->Device() == device_;
}

void TIvhCaDeviceIOControllerJobConnection::HandleEvent(TObject*, const TIvcNotification& notification) {
  auto* event = static_cast<TIvhMcEventExternal*>(notification.Instance);
  // Its own engine job's end reaches the job through the base's subscription.
  if (event->Source() == port_ && event->inheritsFrom(&TIvhMcEventPortDeactivated::classRecord)) {
    portLost_ = true;
    // Set ahead of Finish so that the text is there when the end is handled. The handler returns
    // straight after Finish and uses nothing of the job again.
    SetFailureText(linkName_ + " is not open, or was lost");
    Finish(TIvhMcTaskState::Failed);
    return;
  }
  if (!isOwnEvent(event)) return;
  if (auto* type = dynamic_cast<TIvhNativeMcEventTypePublish*>(event)) {
    typeAnswered(type->TypeId, type->Version);
  } else if (auto* image = dynamic_cast<TIvhCaDeviceIOEventConnectionImage*>(event)) {
    image_ = image->Image;
    // Type and image may come in either order. If the type has matched already, the image
    // completes the connection here; if the image is first, typeAnswered finds this flag cleared
    // and connects itself.
    awaitingImage_ = false;
    if (typeMatched_) connect();
  } else if (auto* serial = dynamic_cast<TIvhNativeMcEventDeviceSerialChanged*>(event)) {
    // Before the type has matched, a later serial replaces the one held, while log records and
    // states are appended in the order they arrive.
    std::string text = MacAddressToText(serial->Serial.Bytes);
    if (typeMatched_)
      applySerial(text);
    else
      pending_.Serial = std::move(text);
  } else if (auto* log = dynamic_cast<TIvhNativeMcEventLogPublish*>(event)) {
    if (typeMatched_)
      applyLog(log->Records);
    else
      pending_.LogRecords.insert(pending_.LogRecords.end(), log->Records.begin(), log->Records.end());
  } else if (auto* states = dynamic_cast<TIvhNativeMcEventSourceStatePublish*>(event)) {
    if (typeMatched_)
      applyStates(states->States, states);
    else
      pending_.States.insert(pending_.States.end(), states->States.begin(), states->States.end());
  } else if (auto* announce = dynamic_cast<TIvhNativeMcEventDeviceAnnounce*>(event)) {
    // An announcement is not held back: one that arrives before the type has matched is dropped.
    if (TIvhNativeDevice* device = DomainDevice(); device && typeMatched_)
      inChangeBlock(Controller(),
                    [&](TIvcStorageAbstractClient& client) { device->HandleAnnounce(client, announce->Record); });
  }
}

void TIvhCaDeviceIOControllerJobConnection::typeAnswered(std::uint16_t typeId, std::uint16_t version) {
  // Once the type has matched, further type answers are ignored, including the version they carry.
  if (typeMatched_) return;
  const PIvhNativeMdDeviceDescriptorExtended row = rowOf(Controller());
  if (!DeviceTypeMatchesRow(row, typeId)) {
    // Not this pane's device: it is not reported connected and nothing it
    // said reaches the pane. The root task fails the connection.
    pending_ = {};
    // Gives both types by caption where one is known, for example "the device on ttyUSB0 is a type
    // 12, not a Panel (type 15)". As typeMatched_ stays false, serial, log and states that still
    // arrive are collected but not applied.
    SetFailureText(fmt::format("the device on {} is a {}, not a {}", linkName_,
                               typeText(FindDeviceDescriptorByTypeId(typeId), typeId),
                               typeText(row, static_cast<std::uint16_t>(DeviceDescriptorTypeId(row)))));
    return;
  }
  typeMatched_ = true;
  // The change block is opened just for a version that differs, so reconnecting to an unchanged
  // device posts nothing.
  if (TIvhNativeDevice* device = DomainDevice(); device && device->FirmwareVersion != version) {
    inChangeBlock(Controller(), [&](TIvcStorageAbstractClient& client) {
      device->FirmwareVersion = version;
      client.Post(device);
    });
  }
  // Comes before connect, so that the pane already has the serial, log and states when it hears
  // Connected. It also needs the type to have matched, since it writes to the domain device.
  applyPending();
  if (!awaitingImage_) connect();
}

void TIvhCaDeviceIOControllerJobConnection::connect() {
  if (connected_) return;
  // Set before OnConnected, because its reports run the pane's code and the job may be gone when
  // they return.
  connected_ = true;
  OnConnected();
}

void TIvhCaDeviceIOControllerJobConnection::OnConnected() {
  // Taken before the first report, as the receiver may free this job while handling it. Once the
  // watch has expired no member may be touched, and Connected is not reported.
  const TIvhCaLife::TWatch alive = Life();
  // Data is reported without an image too, with the value 0. Otherwise the value is the address of
  // image_'s bytes, which last no longer than this job, so a receiver that needs them later has to
  // copy them.
  Report(TIvhCaDeviceIOJobNotification::Data, image_.empty() ? 0 : reinterpret_cast<std::intptr_t>(image_.data()));
  if (alive.expired()) return;  // the pane let the connection go
  Report(TIvhCaDeviceIOJobNotification::Connected, 0);
}

void TIvhCaDeviceIOControllerJobConnection::applyPending() {
  // Moved out and then reset: a moved-from optional still counts as holding a value, so without
  // the reset the serial would still look pending.
  Pending pending = std::move(pending_);
  pending_ = {};
  if (pending.Serial) applySerial(*pending.Serial);
  if (!pending.LogRecords.empty()) applyLog(pending.LogRecords);
  // Held states have no event to pass on, so they change the device but do not reach
  // OnSourceStates.
  if (!pending.States.empty()) applyStates(pending.States, nullptr);
}

void TIvhCaDeviceIOControllerJobConnection::applySerial(const std::string& serial) {
  TIvhNativeDevice* device = DomainDevice();
  // An unchanged serial opens no change block and posts nothing.
  if (!device || device->Serial == serial) return;
  inChangeBlock(Controller(), [&](TIvcStorageAbstractClient& client) {
    device->Serial = serial;
    client.Post(device);
  });
}

void TIvhCaDeviceIOControllerJobConnection::applyLog(std::span<const TIvhNativeMcLogRecord> records) {
  TIvhNativeDevice* device = DomainDevice();
  if (!device) return;
  // All records go into one block: if creating one of the events throws, the whole batch is
  // cancelled.
  inChangeBlock(Controller(), [&](TIvcStorageAbstractClient& client) {
    for (const TIvhNativeMcLogRecord& record : records) device->CreateEvent(client, record);
  });
}

void TIvhCaDeviceIOControllerJobConnection::applyStates(std::span<const TIvhNativeMcSourceState> states,
                                                        TIvhNativeMcEventSourceStatePublish* event) {
  TIvhNativeDevice* device = DomainDevice();
  if (!device) return;
  inChangeBlock(Controller(), [&](TIvcStorageAbstractClient& client) {
    for (const TIvhNativeMcSourceState& state : states) device->ApplySourceStates(client, state);
  });
  // Called after the change block has closed, so the receiver sees the device with its new states.
  // Held states come with a null event and skip this.
  if (event && Controller()->OnSourceStates) Controller()->OnSourceStates(device, event);
}

// ---------------------------------------------------------------- helpers

TIvhCaDeviceIOControllerJobConnection& ConnectionJobOf(TIvhCaDeviceIOController* controller) {
  // The cast gives null both without a connection and for one of another class, and the assertion
  // catches either. Callers must therefore have made sure that the controller is connected.
  auto* connection = dynamic_cast<TIvhCaDeviceIOControllerJobConnection*>(controller->Connection());
  IVC_ASSERT(connection);
  return *connection;
}

TIvhMcJob* CreateDeviceJob(TIvhCaDeviceIOController* controller, std::unique_ptr<TIvhMcTask> root, bool unlocked) {
  TIvhCaDeviceIOControllerJobConnection& connection = ConnectionJobOf(controller);
  // The lock on the connection's device keeps jobs for the same device from running into each
  // other. It takes over the given root as its child, so a plain pointer that the caller kept to
  // that task stays good.
  if (!unlocked) root = std::make_unique<TIvhMcTaskInstanceLock>(std::move(root), connection.Device());
  return TIvhMcObjectExternal::Make<TIvhMcJob>(connection.Manager(), std::move(root));
}

namespace {

// A job of class J over one request of the connection's protocol, handed to the controller.
template <class J, class Make>
J* createSimple(std::unique_ptr<J> job, Make makeTask) {
  // Read before the job is moved into Adopt. The engine job is attached first, so the controller
  // takes over a job that is already complete, and an exception before that frees the job here.
  TIvhCaDeviceIOController* controller = job->Controller();
  job->AttachJob(CreateDeviceJob(controller, makeTask(ConnectionJobOf(controller).Protocol())));
  return controller->Adopt(std::move(job));
}

} // namespace

// ---------------------------------------------------------------- log

std::unique_ptr<TIvhMcTask> TIvhCaDeviceIOControllerJobGetLog::CreateLogTask(TIvhSembrikMcProtocol* protocol,
                                                                            std::uint32_t fromIndex) {
  return std::make_unique<TIvhTorvixMcTaskLogGetExRegardlessPresence>(protocol, fromIndex);
}

// The cast relies on CreateLogTask having made exactly this kind of task, so the two must be
// changed together.
std::uint32_t TIvhCaDeviceIOControllerJobGetLog::TaskLogIndex(TIvhMcTask* task) const {
  return static_cast<const TIvhTorvixMcTaskLogGetExRegardlessPresence*>(task)->Index();
}

// Asks the log task for its index; before Start there is no task and the answer is 0.
std::uint32_t TIvhCaDeviceIOControllerJobGetLog::LastLogIndex() const {
  return logTask_ ? TaskLogIndex(logTask_) : 0;
}

void TIvhCaDeviceIOControllerJobGetLog::Start(std::uint32_t fromIndex) {
  std::unique_ptr<TIvhMcTask> task = CreateLogTask(ConnectionJobOf(Controller()).Protocol(), fromIndex);
  // Kept before the task is moved into the engine job, as LastLogIndex reads the position from it.
  logTask_ = task.get();
  // The log is read past the lock: the device pushes its records whatever
  // else runs, and reading them holds nothing else up.
  AttachJob(CreateDeviceJob(Controller(), std::move(task), true));
}

// ---------------------------------------------------------------- settings

TIvhCaDeviceIOControllerJobGetSettings* TIvhCaDeviceIOControllerJobGetSettings::Create(
    TIvhCaDeviceIOController* controller) {
  TIvhSembrikMcProtocol* protocol = ConnectionJobOf(controller).Protocol();
  // The size comes from the pane's descriptor, not from the device. On the Torvix protocol one
  // task is given the whole size; otherwise the read is split by pages. A memory of 10000 bytes,
  // for instance, covers two full pages of 4096 and 1808 bytes of a third. Image has to know both
  // task classes.
  const auto size = static_cast<std::uint32_t>(DeviceDescriptorMemorySize(rowOf(controller)));
  std::unique_ptr<TIvhMcTask> read;
  if (dynamic_cast<TIvhTorvixMcProtocol*>(protocol))
    read = std::make_unique<TIvhTorvixMcTaskEepromGetEx>(protocol, size, 0);
  else
    read = std::make_unique<TIvhSembrikMcTaskEepromGetEx>(protocol, 0, size, kMemoryPageSize);
  return CreateWithTask(controller, std::move(read));
}

void TIvhCaDeviceIOControllerJobGetSettings::Start(std::unique_ptr<TIvhMcTask> readTask) {
  IVC_ASSERT(readTask);
  // Image looks at this task and not at the root, which may be a block or a lock wrapped around
  // it.
  readTask_ = readTask.get();
  TIvhCaDeviceIOControllerJobConnection& connection = ConnectionJobOf(Controller());
  std::unique_ptr<TIvhMcTask> root = std::move(readTask);
  if (DeviceDescriptorCapabilities(rowOf(Controller())) & kIvhCapabilityStateRead) {
    TIvhMcTaskDynArray children;
    children.push_back(std::make_unique<TIvhSembrikMcTaskStateGet>(connection.Protocol(), true));
    children.push_back(std::move(root));
    // The state is read ahead of the memory, and the block stops at a failure: if the state read
    // fails, the settings are not read.
    root = std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::UntilFailure);
  }
  AttachJob(CreateDeviceJob(Controller(), std::move(root)));
}

// Empty until the read has succeeded, so a partly filled buffer is not handed out. The span looks
// into the read task's own data and is good no longer than that task.
std::span<const std::uint8_t> TIvhCaDeviceIOControllerJobGetSettings::Image() const {
  if (!readTask_ || readTask_->State() != TIvhMcTaskState::Succeeded) return {};
  if (const auto* read = dynamic_cast<const TIvhSembrikMcTaskEepromGetEx*>(readTask_)) return read->Data();
  if (const auto* read = dynamic_cast<const TIvhTorvixMcTaskEepromGetEx*>(readTask_)) return read->Data();
  return {};
}

void TIvhCaDeviceIOControllerJobGetSettings::OnFinished(TIvhMcTaskState state) {
  if (state == TIvhMcTaskState::Succeeded) {
    const std::span<const std::uint8_t> image = Image();
    if (!image.empty()) {
      // The image is reported before the base handles the end, because the base frees the job and
      // the image goes with it. If the receiver has freed the job already, the base must not be
      // called on it.
      const TIvhCaLife::TWatch alive = Life();
      Report(TIvhCaDeviceIOJobNotification::Data, reinterpret_cast<std::intptr_t>(image.data()));
      if (alive.expired()) return;
    }
  }
  TIvhCaDeviceIOControllerJobProgress::OnFinished(state);
}

// ---------------------------------------------------------------- single requests

TIvhCaDeviceIOControllerJobRestart* TIvhCaDeviceIOControllerJobRestart::Create(TIvhCaDeviceIOController* controller) {
  return createSimple(std::make_unique<TIvhCaDeviceIOControllerJobRestart>(controller),
                      [](TIvhSembrikMcProtocol* p) { return std::make_unique<TIvhSembrikMcTaskReboot>(p); });
}

TIvhCaDeviceIOControllerJobSetDateTime* TIvhCaDeviceIOControllerJobSetDateTime::Create(
    TIvhCaDeviceIOController* controller) {
  return createSimple(std::make_unique<TIvhCaDeviceIOControllerJobSetDateTime>(controller),
                      [](TIvhSembrikMcProtocol* p) { return std::make_unique<TIvhSembrikMcTaskDateTimeSet>(p, false); });
}

TIvhCaDeviceIOControllerJobSetFactorySettings* TIvhCaDeviceIOControllerJobSetFactorySettings::Create(
    TIvhCaDeviceIOController* controller) {
  return createSimple(std::make_unique<TIvhCaDeviceIOControllerJobSetFactorySettings>(controller),
                      [](TIvhSembrikMcProtocol* p) { return std::make_unique<TIvhSembrikMcTaskFactorySettingsSet>(p); });
}

namespace {
// Start and stop send the same kind of request with a different mode bit. The job keeps the start
// flag so that OnFinished knows which way to change the domain device.
TIvhCaDeviceIOControllerJobRegisterExpansions* createRegistration(TIvhCaDeviceIOController* controller, bool start) {
  // Registration mode is a state of the device: asked for by its bit, ended
  // by asking for the operating mode.
  const int bit = start ? SembrikState::kModeEtherDiscovery : SembrikState::kModeOperating;
  return createSimple(std::make_unique<TIvhCaDeviceIOControllerJobRegisterExpansions>(controller, start),
                      [bit](TIvhSembrikMcProtocol* p) {
                        const TIvhNativeMcSourceState record = DeviceStateRecord(bit);
                        return std::make_unique<TIvhSembrikMcTaskStateSet>(p, std::span(&record, 1));
                      });
}
} // namespace

TIvhCaDeviceIOControllerJobRegisterExpansions* TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStart(
    TIvhCaDeviceIOController* controller) {
  return createRegistration(controller, true);
}

TIvhCaDeviceIOControllerJobRegisterExpansions* TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStop(
    TIvhCaDeviceIOController* controller) {
  return createRegistration(controller, false);
}

void TIvhCaDeviceIOControllerJobRegisterExpansions::OnFinished(TIvhMcTaskState state) {
  // The base frees the job: what the rest needs is taken first.
  TIvhCaDeviceIOController* controller = Controller();
  const bool start = start_;
  // Watches the controller and not the job: the job is expected to be gone after the base call,
  // while the controller may or may not have survived it.
  const TIvhCaLife::TWatch controllerAlive = controller->Life();
  TIvhCaDeviceIOControllerJob::OnFinished(state);
  if (state != TIvhMcTaskState::Succeeded || controllerAlive.expired()) return;
  TIvhNativeDevice* device = nativeDevice(controller);
  if (!device) return;
  constexpr std::int32_t registration = StateBit(TIvhStateCode::EtherDiscovery);
  inChangeBlock(controller, [&](TIvcStorageAbstractClient& client) {
    // The pane's copy of the state follows once the device has accepted the request. The first
    // mask is cleared and the second set: a start passes 0 and the registration bit, a stop the
    // bit and 0.
    device->ChangeStateMask(client, start ? 0 : registration, start ? registration : 0);
  });
}

TIvhCaDeviceIOControllerJobFirmwareUpdate* TIvhCaDeviceIOControllerJobFirmwareUpdate::Create(
    TIvhCaDeviceIOController* controller, const TIvhNativeMdFirmware& firmware) {
  TIvhCaDeviceIOControllerJobConnection& connection = ConnectionJobOf(controller);
  const TIvhNativeDevice* device = nativeDevice(controller);
  // The domain device's own type is preferred; the descriptor's is used when the controller's
  // device is not of the native class.
  const auto type = static_cast<std::uint32_t>(device ? device->TypeId : DeviceDescriptorTypeId(rowOf(controller)));
  // Built first: a file for another device type raises here, before any job
  // exists or anything is sent. Neither the device's state nor its log is
  // touched ahead of the transfer.
  auto task = std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(connection.Protocol(), true, 0, kMemoryPageSize,
                                                                firmware, type);
  auto job = std::make_unique<TIvhCaDeviceIOControllerJobFirmwareUpdate>(controller);
  job->AttachJob(CreateDeviceJob(controller, std::move(task)));
  // Handed over last, so a failure while building the task or the job leaves the controller
  // without a half-made update.
  return controller->Adopt(std::move(job));
}

} // namespace Ivra
