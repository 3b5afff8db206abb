// A log of 10,000 records read from the device simulator over a pseudo-
// terminal, with the events-log page listing it and without: what the page
// adds to the read. The two run in one program, each against a simulator of
// its own, so they share the machine's load.
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Hardware/SimulatorProcess.h"
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

namespace Ivra {
namespace {

// Each iteration builds a LogRead with the clock stopped, times only its run(), and takes it down
// with the clock stopped again. The constructor starts a simulator, subscribes to two kinds of
// notification and connects the engine to the port the simulator names. run() then starts one job
// and drives the loop, while onFinished and onLog collect the outcome in done, succeeded and
// records. The two benchmarks differ only in the withPage flag.
constexpr int kLogRecords = 10000;
// Given both to the simulator and to the device object below, so that the two ends agree on the
// serial number.
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};

// Makes the events-log page for whatever id it is asked for, so the id passed to ShowFormById does
// not matter here.
class LogFormManager : public TIvsFormManager {
public:
  LogFormManager(TIvsObject& owner, TIvhMcManager& engine) : TIvsFormManager(owner), engine_(&engine) {}

protected:
  TIvsForm* CreateForm(TObject*) override { return nullptr; }
  TIvsForm* CreateFormById(std::int32_t) override { return &TIvsForm::Make<TIvhSoFormEventsLog>(*this, *engine_); }

private:
  // Borrowed from LogRead, which must drop the form before the engine.
  TIvhMcManager* engine_;
};

// The engine with a connection to the simulator; with `withPage`, a detail
// pane showing the events-log page over it.
struct LogRead {
  // A start that fails leaves engine null; logRead and the destructor both test for that.
  explicit LogRead(bool withPage) {
    simulator = folder.Start({"--type", "577", "--serial", kSerial.ToString(), "--serial-link", "ttyBench",
                              "--log-records", std::to_string(kLogRecords)});
    const std::string ready = simulator->readLine();
    if (!ready.starts_with("ready ")) return;
    TIvcMainThread::Instance().UseCoreLoop();
    engine = std::make_unique<TIvhMcManager>();
    TIvcSubscriptionRequest request;
    // Init fills the whole request; the second subscription changes only Class and Handler and so
    // keeps the same source and instance state. Both are in place before the connection exists.
    request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&LogRead::onFinished>(this));
    engine->Subscribe(request, finished);
    // Without the page something must still take the records, or the read stops.
    request.Class = &TIvhNativeMcEventLogPublish::classRecord;
    request.Handler = TIvcNotificationHandler::bind<&LogRead::onLog>(this);
    engine->Subscribe(request, logs);
    // The text after "ready ", which is six characters long, names the port to open.
    auto* port = TIvhMcPortRS232::Create(engine.get(), 115200, 1, ready.substr(6));
    auto* device = TIvhNativeMcDevice::Create(engine.get(), 0x25, kSerial);
    auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        engine.get(), port, std::chrono::milliseconds::zero(), std::make_unique<TIvhHalvaneMcProtocol>(),
        std::make_unique<TIvhT5BMcProtocol>(1), device);
    // The cast is unchecked, so Command() must return a TIvhSembrikMcProtocol. run() hands this
    // pointer to the log task.
    protocol = static_cast<TIvhSembrikMcProtocol*>(connection->Command());
    if (!withPage) return;
    // The form is built inside a change block on server, and the destructor removes it inside
    // another.
    IvsChangeBlock(server, [&] {
      form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr);
      auto pane = TIvsObject::Create<TIvsDetailPane>(form->Application(),
                                                      std::make_unique<LogFormManager>(*form, *engine), 0);
      pane->FormManager().ShowFormById(1);
      form->SetContent(std::move(pane));
    });
  }
  // The form goes first, because its page holds a reference to the engine. The handlers are then
  // unsubscribed before Shutdown(), while this object and its counters still exist. The simulator
  // is a member, so it outlives all of this.
  ~LogRead() {
    if (form) IvsChangeBlock(server, [&] { form.reset(); });
    if (!engine) return;
    engine->Unsubscribe(finished);
    engine->Unsubscribe(logs);
    engine->Shutdown();
    engine.reset();
  }

  // Sets done whether the job succeeded or not, so that a failed read ends the loop at once
  // instead of running to the limit.
  void onFinished(TObject*, const TIvcNotification& notification) {
    done = true;
    succeeded = static_cast<TIvhMcEventJobFinished*>(notification.Instance)->State == TIvhMcTaskState::Succeeded;
  }
  // One notification can carry several records, so their number is added up rather than the
  // notifications counted.
  void onLog(TObject*, const TIvcNotification& notification) {
    records += static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records.size();
  }

  // True only if the job ended before the limit, succeeded, and delivered exactly 10,000 records;
  // 9,999 counts as a failure. Call it once per object: done, succeeded and records are not reset,
  // so a second call would start with done already true.
  bool run() {
    TIvhMcObjectExternal::Make<TIvhMcJob>(engine.get(), std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol));
    return runLoopUntil([&] { return done; }, 600'000) && succeeded && records == kLogRecords;
  }

  // Declared before the simulator, so it is destroyed after it. In the same way presentation comes
  // before server, whose constructor takes it.
  testing_support::SimulatorFolder folder{testing_support::simulatorKey(1), testing_support::simulatorKey(3)};
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  TIvcStorage presentation{BuildPresentationCatalogue()};
  TIvcStorageClient server{presentation, TIvcStorageClientMode::Reactional, nullptr};
  std::unique_ptr<TIvhMcManager> engine;
  std::unique_ptr<TIvsMainForm> form;
  TIvhSembrikMcProtocol* protocol = nullptr;
  TIvcSubscriptionId finished, logs;
  std::size_t records = 0;
  bool done = false;
  bool succeeded = false;
};

void logRead(benchmark::State& state, bool withPage) {
  for (auto _ : state) {
    state.PauseTiming();
    auto read = std::make_unique<LogRead>(withPage);
    if (!read->engine) return state.SkipWithError("the simulator did not start");
    state.ResumeTiming();
    if (!read->run()) return state.SkipWithError("the log was not read whole");
    state.PauseTiming();
    // Destroyed here, with the clock stopped, or the teardown would count towards the read.
    read.reset();
    state.ResumeTiming();
  }
  // Three iterations make 30,000 items, from which the library reports records per second.
  state.SetItemsProcessed(state.iterations() * kLogRecords);
}

void LogReadOfTenThousandRecordsWithoutThePage(benchmark::State& state) { logRead(state, false); }
void LogReadOfTenThousandRecordsIntoThePage(benchmark::State& state) { logRead(state, true); }

// Wall time is what counts: the simulator is another process, and waiting for it costs this one no
// processor time.
BENCHMARK(LogReadOfTenThousandRecordsWithoutThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(LogReadOfTenThousandRecordsIntoThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace Ivra
