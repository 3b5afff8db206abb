/*
 * Builds the jobs a device controller runs against a Halvane device: connecting by serial port or
 * network, fetching the log, and reading, writing or downloading the settings. A connection job
 * comes first, since the settings jobs take their protocol from it through ConnectionJobOf. The
 * settings are handled as one block of device memory starting at HalvaneMap::kAddress; writing
 * generates that image from the device object, while downloading hands the bytes read to a
 * callback. The set and download jobs are filled in completely before the controller adopts them.
 */
#include "Frameworks/Hardware/CaHalvane/IO.h"

#include <vector>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.CaHalvane.IO";

constexpr std::uint32_t kPageSize = 4096;

// Creates the protocol from its class record. The assertion on the class is what makes the later
// static_cast valid, and release passes the object straight into the typed pointer, so it has an
// owner throughout.
std::unique_ptr<TIvhSembrikMcProtocol> makeProtocol(TClass protocolClass) {
  IVC_ASSERT(protocolClass && protocolClass->inheritsFrom(&TIvhSembrikMcProtocol::classRecord));
  std::unique_ptr<TObject> object = protocolClass->create();
  return std::unique_ptr<TIvhSembrikMcProtocol>(static_cast<TIvhSembrikMcProtocol*>(object.release()));
}

// Both connection factories need this descriptor to make the transport, and the serial one also
// takes the baud rate from it, so the controller must have a device before connecting.
PIvhNativeMdDeviceDescriptorExtended rowOf(const TIvhCaDeviceIOController* controller) {
  IVC_ASSERT(controller->Device());
  return controller->Device()->DeviceDescriptor();
}

} // namespace

IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobConnection, TIvhCaDeviceIOControllerJobConnection, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobGetLog, TIvhCaDeviceIOControllerJobGetLog, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobGetSettings, TIvhCaDeviceIOControllerJobGetSettings, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobSetSettings, TIvhCaDeviceIOControllerJobProgress, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobDownloadSettings, TIvhCaDeviceIOControllerJobProgress,
                  "Ivra.Hardware.CaHalvane.IO");

TIvhCaHalvaneIOJobConnection* TIvhCaHalvaneIOJobConnection::CreateSerial(TIvhCaDeviceIOController* controller,
                                                                         TClass protocolClass, std::int32_t comPort,
                                                                         std::string path) {
  const PIvhNativeMdDeviceDescriptorExtended row = rowOf(controller);
  // The transport before the command protocol: a missing key stops here.
  auto transport = TIvhCaDeviceIOManager::Instance().CreateTransport(row, kIvhCaLinkSerial);
  // makeProtocol can stand among the arguments because the transport was made in a statement of
  // its own. Were both calls arguments, C++ would not fix which ran first.
  return TIvhCaDeviceIOControllerJobConnection::CreateSerial<TIvhCaHalvaneIOJobConnection>(
      controller, std::move(transport), makeProtocol(protocolClass), comPort, std::move(path),
      DeviceDescriptorBaudRate(row));
}

TIvhCaHalvaneIOJobConnection* TIvhCaHalvaneIOJobConnection::CreateNetwork(TIvhCaDeviceIOController* controller,
                                                                          TClass protocolClass, std::uint32_t remoteIp,
                                                                          std::uint16_t localPort,
                                                                          std::uint16_t remotePort) {
  // A separate statement for the same reason as in CreateSerial: when this throws, no protocol has
  // been made.
  auto transport = TIvhCaDeviceIOManager::Instance().CreateTransport(rowOf(controller), kIvhCaLinkNetwork);
  return TIvhCaDeviceIOControllerJobConnection::CreateNetwork<TIvhCaHalvaneIOJobConnection>(
      controller, std::move(transport), makeProtocol(protocolClass), remoteIp, localPort, remotePort);
}

// The number passed in is ignored, so the same task results whatever its value.
std::unique_ptr<TIvhMcTask> TIvhCaHalvaneIOJobGetLog::CreateLogTask(TIvhSembrikMcProtocol* protocol, std::uint32_t) {
  return std::make_unique<TIvhSembrikMcTaskLogGetEx>(protocol);
}

// Answers 0 for whichever task is given, in keeping with CreateLogTask, which puts no index into
// the task.
std::uint32_t TIvhCaHalvaneIOJobGetLog::TaskLogIndex(TIvhMcTask*) const { return 0; }

TIvhCaHalvaneIOJobGetSettings* TIvhCaHalvaneIOJobGetSettings::Create(TIvhCaDeviceIOController* controller) {
  return CreateWithTask<TIvhCaHalvaneIOJobGetSettings>(
      controller, std::make_unique<TIvhSembrikMcTaskEepromGetEx>(ConnectionJobOf(controller).Protocol(),
                                                                 HalvaneMap::kAddress,
                                                                 static_cast<std::uint32_t>(HalvaneMap::kSize),
                                                                 kPageSize));
}

TIvhCaHalvaneIOJobSetSettings* TIvhCaHalvaneIOJobSetSettings::Create(TIvhCaDeviceIOController* controller) {
  TIvhSembrikMcProtocol* protocol = ConnectionJobOf(controller).Protocol();
  // The cast gives null both for a missing device and for one of another class, so the assertion
  // below catches either.
  auto* device = dynamic_cast<TIvhHalvane*>(controller->Device());
  IVC_ASSERT(device && controller->Client());
  auto job = std::make_unique<TIvhCaHalvaneIOJobSetSettings>(controller);
  // The image lives in the job, so the job is made first, and it must be filled before the task
  // below is constructed from it.
  TIvhCaHalvaneIOMemorymapGenerator::Generate(*controller->Client(), *device, job->image_);
  job->AttachJob(CreateDeviceJob(
      controller, std::make_unique<TIvhSembrikMcTaskEepromSetEx>(protocol, false, SembrikState::kModeOperating,
                                                                 HalvaneMap::kAddress, job->image_, kPageSize)));
  // Until this point the unique_ptr owns the job and frees it if a step above throws.
  return controller->Adopt(std::move(job));
}

TIvhCaHalvaneIOJobDownloadSettings* TIvhCaHalvaneIOJobDownloadSettings::Create(
    TIvhCaDeviceIOController* controller, std::string fileName, TDownloadedEvent onDownloaded) {
  // OnFinished calls the handler without testing it, so an empty one has to be stopped here.
  IVC_ASSERT(onDownloaded);
  TIvhSembrikMcProtocol* protocol = ConnectionJobOf(controller).Protocol();
  auto job = std::make_unique<TIvhCaHalvaneIOJobDownloadSettings>(controller, std::move(fileName), onDownloaded);
  auto read = std::make_unique<TIvhSembrikMcTaskEepromGetEx>(protocol, HalvaneMap::kAddress,
                                                             static_cast<std::uint32_t>(HalvaneMap::kSize), kPageSize);
  // The raw pointer must be taken before read is moved into the device job. It does not own the
  // task; OnFinished uses it to reach the data.
  job->readTask_ = read.get();
  job->AttachJob(CreateDeviceJob(controller, std::move(read)));
  return controller->Adopt(std::move(job));
}

// May turn a success into a failure before the base class sees the state. A wrong length fails
// without calling the handler, and an exception from the handler fails with its text; states other
// than Succeeded pass through unchanged.
void TIvhCaHalvaneIOJobDownloadSettings::OnFinished(TIvhMcTaskState state) {
  if (state == TIvhMcTaskState::Succeeded) {
    const std::span<const std::uint8_t> data = static_cast<const TIvhSembrikMcTaskEepromGetEx*>(readTask_)->Data();
    // The task succeeds only with the whole length; anything else is no
    // image of these settings and is not saved as one.
    if (data.size() != HalvaneMap::kSize) {
      SetFailureText("the device answered " + std::to_string(data.size()) + " bytes of settings instead of " +
                     std::to_string(HalvaneMap::kSize));
      state = TIvhMcTaskState::Failed;
    } else {
      // The handler may destroy this job, so the watch is taken beforehand and kept in a local
      // variable, which can still be asked once the members are gone.
      const TIvhCaLife::TWatch alive = Life();
      try {
        onDownloaded_(fileName_, data);
      } catch (const EAssertionFailed&) {
        // Assertion failures go on to the caller instead of becoming a failed save. Handlers are
        // tried in order, so this clause has to stay ahead of the general one.
        throw;
      } catch (const std::exception& error) {
        // The handler can let the job go and then throw, so this test must precede SetFailureText,
        // which works on the job.
        if (alive.expired()) return;
        SetFailureText(std::string("the settings were read but not saved: ") + error.what());
        state = TIvhMcTaskState::Failed;
      }
      if (alive.expired()) return;  // the handler let the job go
    }
  }
  TIvhCaDeviceIOControllerJobProgress::OnFinished(state);
}

} // namespace Ivra
