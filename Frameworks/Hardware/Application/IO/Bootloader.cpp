#include "Frameworks/Hardware/Application/IO/Bootloader.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"

namespace Ivra {

namespace {

// The updates alive, so that their owner can end them before it goes. Owner
// thread only, like the updates themselves.
std::vector<TIvhCaBootloaderFirmwareUpdate*>& liveUpdates() {
  static std::vector<TIvhCaBootloaderFirmwareUpdate*> updates;
  return updates;
}
} // namespace

IVRA_DEFINE_CLASS(TIvhCaBootloaderFirmwareUpdate, TObject, "Ivra.Hardware.Application.IO.Bootloader");

TIvhCaBootloaderFirmwareUpdate* TIvhCaBootloaderFirmwareUpdate::Create(
    std::uint8_t comPort, std::string path, std::uint32_t baudRate, std::uint8_t busId,
    const TIvhNativeMdFirmware& firmware, std::uint32_t deviceType, std::chrono::seconds waitSeconds, TReport onReport,
    double timeScale) {
  // Refused before any engine, port or request exists.
  CheckFirmwareForUpdate(firmware, deviceType);
  std::unique_ptr<TIvhCaBootloaderFirmwareUpdate> update(new TIvhCaBootloaderFirmwareUpdate());
  update->onReport_ = onReport;
  update->build(comPort, std::move(path), baudRate, busId, firmware, waitSeconds, timeScale);
  // From here on the object owns itself: it goes once its job has ended.
  return update.release();
}

void TIvhCaBootloaderFirmwareUpdate::build(std::uint8_t comPort, std::string path, std::uint32_t baudRate,
                                           std::uint8_t busId, const TIvhNativeMdFirmware& firmware,
                                           std::chrono::seconds waitSeconds, double timeScale) {
  manager_ = std::make_unique<TIvhMcManager>(timeScale);
  auto protocol = std::make_unique<TIvhWendralMcProtocol>();
  TIvhWendralMcProtocol* command = protocol.get();
  device_ = TIvhNativeMcDevice::Create(manager_.get(), kBootloaderAddressCode);
  portName_ = std::filesystem::path(path).filename().string();
  port_ = TIvhMcPortRS232::Create(manager_.get(), baudRate, comPort, std::move(path));
  connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
      manager_.get(), port_, std::chrono::milliseconds::zero(), std::move(protocol),
      std::make_unique<TIvhT5BMcProtocol>(1), device_);
  auto transfer = std::make_unique<TIvhWendralMcTaskFirmwareUpdate>(command, kPageSize, waitSeconds, firmware, busId);
  job_ = TIvhMcObjectExternal::Make<TIvhMcJob>(
      nullptr, std::make_unique<TIvhMcTaskInstanceLock>(std::move(transfer), device_));

  // Subscribed before the job starts, so that no report can be missed.
  manager_->SubscribeEvents(&TIvhMcEventJobStarted::classRecord,
                            TIvcNotificationHandler::bind<&TIvhCaBootloaderFirmwareUpdate::onStarted>(this),
                            startedSubscription_);
  manager_->SubscribeEvents(&TIvhMcEventJobFinished::classRecord,
                            TIvcNotificationHandler::bind<&TIvhCaBootloaderFirmwareUpdate::onFinished>(this),
                            finishedSubscription_);
  manager_->SubscribeEvents(&TIvhMcEventJobProgress::classRecord,
                            TIvcNotificationHandler::bind<&TIvhCaBootloaderFirmwareUpdate::onProgress>(this),
                            progressSubscription_);
  job_->Attach(manager_.get());
}

TIvhCaBootloaderFirmwareUpdate::TIvhCaBootloaderFirmwareUpdate() { liveUpdates().push_back(this); }

void TIvhCaBootloaderFirmwareUpdate::EndAll() {
  // Freeing one runs this thread's queue, where others may free themselves.
  while (!liveUpdates().empty()) {
    const std::unique_ptr<TIvhCaBootloaderFirmwareUpdate> update(liveUpdates().back());
  }
}

TIvhCaBootloaderFirmwareUpdate::~TIvhCaBootloaderFirmwareUpdate() {
  life_.reset();
  std::erase(liveUpdates(), this);
  if (!manager_) return;
  manager_->Unsubscribe(finishedSubscription_);
  manager_->Unsubscribe(progressSubscription_);
  manager_->Unsubscribe(startedSubscription_);
  // Objects not let go yet (the job never ended) go now; those the worker
  // has finalized are freed by their finalized events, here or at the stop.
  // (A job that build never attached was never the engine's.)
  if (job_ && job_->State() == TIvhMcObjectState::New) std::exchange(job_, nullptr)->Destroy();
  for (TIvhMcObjectExternal* object : std::initializer_list<TIvhMcObjectExternal*>{job_, connection_, port_, device_})
    if (object && object->State() == TIvhMcObjectState::Active) object->Release();
  manager_.reset();
}

void TIvhCaBootloaderFirmwareUpdate::report(std::uint8_t flags, std::int32_t value, std::string_view text) {
  if (onReport_) onReport_(flags, value, text);
}

void TIvhCaBootloaderFirmwareUpdate::onStarted(TObject*, const TIvcNotification& notification) {
  if (ended_ || static_cast<TIvhMcEventExternal*>(notification.Instance)->Source() != job_) return;
  report(kReportStarted, 0, {});
}

void TIvhCaBootloaderFirmwareUpdate::onProgress(TObject*, const TIvcNotification& notification) {
  auto* event = static_cast<TIvhMcEventJobProgress*>(notification.Instance);
  if (ended_ || event->Source() != job_) return;
  report(kReportProgress, event->Percent, {});
}

void TIvhCaBootloaderFirmwareUpdate::onFinished(TObject*, const TIvcNotification& notification) {
  auto* event = static_cast<TIvhMcEventJobFinished*>(notification.Instance);
  if (ended_ || event->Source() != job_) return;
  ended_ = true;
  // The engine objects are let go at once; the object and its engine are
  // freed only after this dispatch has returned, since the engine is still
  // inside it. A report handler that raises changes none of that.
  struct FreeLater {
    TIvhCaBootloaderFirmwareUpdate* update;
    ~FreeLater() { update->freeLater(); }
  } freeLater{this};
  const bool succeeded = event->State == TIvhMcTaskState::Succeeded;
  std::string text(TaskStateText(event->State));
  if (event->State == TIvhMcTaskState::Failed) text += ": " + DescribeJobFailure(job_, event->State, portName_);
  report(succeeded ? kReportSucceeded : kReportFailed, 0, text);
}

void TIvhCaBootloaderFirmwareUpdate::freeLater() noexcept {
  // Once let go they are the engine's, which frees them when they are finalized.
  try {
    for (TIvhMcObjectExternal* object : std::initializer_list<TIvhMcObjectExternal*>{
             std::exchange(job_, nullptr), std::exchange(connection_, nullptr), std::exchange(port_, nullptr),
             std::exchange(device_, nullptr)})
      object->Release();
  } catch (...) {
    WriteEngineLog("Bootloader update release failed", describeCurrentException(), 2);
  }
  // A call the owner thread queues for itself may run at once, inside this
  // very dispatch; one posted by the worker cannot. Posted after the
  // releases, it also runs after the events that report them finalized.
  const ThreadHandle owner = isMainThread() ? nullptr : ThreadLoop::currentHandle();
  try {
    manager_->QueueToWorker([this, owner, life = std::weak_ptr<const char>(life_)] {
      auto call = makeQueuedCall([this, life] {
        if (life.expired()) return;
        std::unique_ptr<TIvhCaBootloaderFirmwareUpdate> self(this);
      });
      if (!owner)
        TIvcMainThread::Instance().Queue(std::move(call));
      else if (!owner->post(std::move(call)))
        WriteEngineLog("Bootloader update cannot be freed", "its owner thread has ended", 2);
    });
  } catch (...) {
    WriteEngineLog("Bootloader update cannot be freed", describeCurrentException(), 2);
  }
}

} // namespace Ivra
