#include "fuzz/Support/Engine.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Registration.h"
#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

IVRA_DEFINE_CLASS(FuzzPort, TIvhMcPort, "Ivra.Fuzzing.Engine");
IVRA_DEFINE_CLASS(FuzzConnection, TIvhMcConnectionLocal, "Ivra.Fuzzing.Engine");

namespace {

// Records of the highest severity that hostile bytes may still cause: the
// device refused a serial the packet offered, a job failed on a reply it
// could not take. Any other one means that something broke (a parser or a
// task raised, an event could not be dispatched).
constexpr std::string_view kExpectedErrors[] = {"Device serial refused", "Job failed"};

void engineLog(std::string_view message, std::string_view argument, int severity) noexcept {
  if (severity < 2) return;
  for (std::string_view expected : kExpectedErrors)
    if (message == expected) return;
  Fail(std::string("engine error record: ") + std::string(message) + ": " + std::string(argument));
}

// A plain sequence, started over by every session: fillers and tokens vary,
// and every run of an input sees the same ones.
std::uint32_t randomState = 0;
std::uint32_t sessionRandom() {
  randomState = randomState * 1103515245u + 12345u;
  return randomState;
}

template <class Manager>
bool ownsNothing(FuzzPort* port) {
  auto* manager = static_cast<TIvhMcObjectExternalManager*>(port->FindOwnerObject(&Manager::classRecord));
  return !manager || !manager->FirstOwned();
}

} // namespace

void SetUpEngineProcess() {
  registerCoreModules();
  registerHardwareModules();
  TIvcMainThread::Instance().UseCoreLoop();
  SetEngineLogWriter(&engineLog);
  SetTransportRandomSource(&sessionRandom);
}

StreamConnections ReadStreamConnections(std::uint8_t choice) {
  switch (choice % 3) {
    case 1:
      return {true, false};
    case 2:
      return {false, true};
    default:
      return {true, true};
  }
}

void FuzzPort::Send(std::span<const std::uint8_t>, TIvhMcConnectionLocal*) {
  QueueToWorker([this, generation = generation_] {
    if (generation == generation_) SendCompleted();
  });
}

// ---------------------------------------------------------------- engine

FuzzEngine& FuzzEngine::Instance() {
  static const std::unique_ptr<FuzzEngine> engine(new FuzzEngine());
  return *engine;
}

FuzzEngine::FuzzEngine() : manager_(std::make_unique<TIvhMcManager>(1.0)) {
  port_ = TIvhMcObjectExternal::Make<FuzzPort>(nullptr);
  port_->Attach(manager_.get());
}

FuzzEngine::~FuzzEngine() {
  manager_->Shutdown();
}

void FuzzEngine::WakeOwner() {
  TIvcMainThread::Instance().Queue(makeQueuedCall([] {}));
}

void FuzzEngine::wait(Call& call) {
  runLoopUntil([&call] { return call.done.load(); }, kInfinite);
  if (call.failure) std::rethrow_exception(call.failure);
}

// ---------------------------------------------------------------- sessions

FuzzSession::FuzzSession() : engine_(FuzzEngine::Instance()) {
  randomState = 0x2545F491;
  Manager()->SubscribeEvents(&TIvhMcEventInstanceCreated::classRecord,
                             TIvcNotificationHandler::bind<&FuzzSession::created>(this), createdSubscription_);
  Manager()->SubscribeEvents(&TIvhMcEventInstanceFinalized::classRecord,
                             TIvcNotificationHandler::bind<&FuzzSession::finalized>(this), finalizedSubscription_);
}

FuzzSession::~FuzzSession() {
  releaseAll();
  Manager()->Unsubscribe(createdSubscription_);
  Manager()->Unsubscribe(finalizedSubscription_);
  checkClean();
}

FuzzConnection* FuzzSession::Connect(TIvhMcDevice* device, std::unique_ptr<TIvhMcProtocolCommand> command,
                                     std::unique_ptr<TIvhMcProtocolTransport> transport, bool network) {
  auto* connection = Make<FuzzConnection>(Port(), device, std::move(command), std::move(transport), network);
  InWorker([] {});  // initialized, attached to its port
  return connection;
}

void FuzzSession::created(TObject*, const TIvcNotification& notification) {
  objects_.push_back(static_cast<TIvhMcEventExternal*>(notification.Instance)->Source());
}

void FuzzSession::finalized(TObject*, const TIvcNotification& notification) {
  finalized_.insert(static_cast<TIvhMcEventExternal*>(notification.Instance)->Source());
}

void FuzzSession::releaseAll() {
  // Whatever the worker still has for the owner thread (events of objects it
  // made among them) is dispatched first.
  InWorker([] {});
  TIvcMainThread::Instance().ProcessQueue();
  // Dependents go first, so that releasing one object never finalizes
  // another that is still to be released here (and could be freed by then).
  const auto rank = [](const TIvhMcObjectExternal* object) {
    if (object->inheritsFrom(&TIvhMcJob::classRecord)) return 0;
    if (object->inheritsFrom(&TIvhMcConnectionLocal::classRecord)) return 1;
    return 2;
  };
  std::stable_sort(objects_.begin(), objects_.end(),
                   [&](const auto* a, const auto* b) { return rank(a) < rank(b); });
  for (TIvhMcObjectExternal* object : objects_)
    if (!finalized_.contains(object) && object->State() == TIvhMcObjectState::Active) object->Release();
  runLoopUntil(
      [this] {
        return std::all_of(objects_.begin(), objects_.end(), [this](auto* o) { return finalized_.contains(o); });
      },
      kInfinite);
}

void FuzzSession::checkClean() {
  bool clean = false;
  InWorker([&] {
    FuzzPort* port = Port();
    clean = !port->FirstConnection() && port->Parsers().empty() && !port->AwaitingReply() &&
            ownsNothing<TIvhMcDeviceManager>(port) && ownsNothing<TIvhT54McKeyManager>(port) &&
            ownsNothing<TIvhTE1McKeyManager>(port);
  });
  Check(clean, "an input left objects in the engine");
}

} // namespace Ivra::fuzzing
