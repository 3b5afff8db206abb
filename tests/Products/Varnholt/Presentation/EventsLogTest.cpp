// The events-log page through the renderer: the grid lists what the device
// engine publishes, records raised straight on a connection to the device
// simulator and a whole log read from it, batch after batch;
// columns show with their first value; closing the page stops the listening.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Hardware/SimulatorProcess.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

// The longest waitFor lets a condition stay false before it gives up, in milliseconds; the check
// that nothing arrives passes its own, shorter limit.
constexpr int kWaitMs = 20000;
constexpr std::int32_t kLogPage = 1;
// Given to the simulator as text and to the engine's device object as bytes, so both ends of the
// link mean the same device.
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};

// Opens the events log as its one page.
class LogFormManager : public TIvsFormManager {
public:
  // The engine is kept as a plain pointer and not owned, so it has to outlive this manager and the
  // pages it makes.
  LogFormManager(TIvsObject& owner, TIvhMcManager& engine) : TIvsFormManager(owner), engine_(&engine) {}

protected:
  // Pages are opened by id alone here, so an object never leads to one.
  TIvsForm* CreateForm(TObject*) override { return nullptr; }
  TIvsForm* CreateFormById(std::int32_t id) override {
    // Make returns a reference to a form that has this manager as its owner, and its address is
    // handed on. Another id than kLogPage gives null.
    return id == kLogPage ? &TIvsForm::Make<TIvhSoFormEventsLog>(*this, *engine_) : nullptr;
  }

private:
  TIvhMcManager* engine_;
};

// Tests drive one end and look at the other: publish raises records in the engine's worker, and
// rows, cells and visibleColumns read the objects the renderer holds. The two are not in step, so
// a test waits with waitFor for the expected row count before it looks at any cell.
class EventsLog : public RendererHarness {
protected:
  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    // The engine comes before the form, since the form manager made below takes a reference to it.
    engine = std::make_unique<TIvhMcManager>(1.0);
    serverChange([&] {
      form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr);
      auto made = TIvsObject::Create<TIvsDetailPane>(form->Application(),
                                                      std::make_unique<LogFormManager>(*form, *engine), 0);
      // Noted before the ownership moves into the form; the pointer is good until TearDown resets
      // the form.
      pane = made.get();
      form->SetContent(std::move(made));
    });
  }
  void TearDown() override {
    // The order matters: the form goes first because its page works with the engine, then the
    // engine is shut down and destroyed, and the simulator goes last so that the connection has
    // its peer until the end.
    serverChange([&] { form.reset(); });
    engine->Shutdown();
    engine.reset();
    simulator.reset();
    RendererHarness::TearDown();
  }

  // Null when no form was shown or when the form is of another type, so a test that uses the
  // result checks it first.
  TIvhSoFormEventsLog* open() {
    TIvsForm* shown = nullptr;
    serverChange([&] { shown = pane->FormManager().ShowFormById(kLogPage); });
    return dynamic_cast<TIvhSoFormEventsLog*>(shown);
  }

  // The simulator on a serial link, with a connection of the engine to it.
  void connect(int logRecords = 0) {
    simulator = folder.Start({"--type", "577", "--serial", kSerial.ToString(), "--serial-link", "ttyLog",
                              "--log-records", std::to_string(logRecords)});
    // The simulator announces itself with one line, "ready " and the port's name. Waiting for it
    // keeps the engine from opening a port that is not there yet; substr(6) drops the six
    // characters of "ready " and leaves the name.
    const std::string ready = simulator->readLine();
    ASSERT_TRUE(ready.starts_with("ready ")) << ready;
    auto* port = TIvhMcPortRS232::Create(engine.get(), 115200, 1, ready.substr(6));
    auto* device = TIvhNativeMcDevice::Create(engine.get(), 0x25, kSerial);
    connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        engine.get(), port, std::chrono::milliseconds::zero(), std::make_unique<TIvhHalvaneMcProtocol>(),
        std::make_unique<TIvhT5BMcProtocol>(1), device);
    // An empty task as a barrier: connect returns after the worker has run something queued later
    // than the making of the connection.
    inWorker([] {});
  }

  // Runs f in the engine's worker, running this thread's queue meanwhile.
  template <class F>
  void inWorker(F f) {
    // Set in the worker and read in this thread, hence atomic. The task holds its own share of the
    // flag, so the flag exists for as long as either side needs it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine->QueueToWorker([done, &f] {
      f();
      done->store(true);
    });
    ASSERT_TRUE(waitFor([&] { return done->load(); }));
  }

  // A batch published on the connection as a protocol publishes it.
  void publish(TIvhNativeMcLogRecordDynArray records) {
    // Returns once the event has been raised in the worker, which does not mean that the rows have
    // reached the grid.
    inWorker([&] {
      TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(connection, connection->Command(), std::move(records));
    });
  }

  // Pumps before each check, so the condition sees what has reached the renderer by then. Gives
  // false when the time runs out, which callers turn into a failure or, for a row that must not
  // come, into the expected result.
  bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return runLoopUntil(
        [&] {
          pump();
          return condition();
        },
        timeoutMs);
  }

  // Tests compare the result by address with the icon a page or button holds, which relies on the
  // manager giving the same object for the same name.
  TIvpIcon* resourceIcon(const char* name) {
    TIvpIcon* icon = nullptr;
    serverChange([&] { icon = form->Application().ResourceIconManager().GetIcon(name, false); });
    return icon;
  }
  // Tests index into this list and compare its order, so they count on rows being listed in the
  // order they were added.
  std::vector<TIvpGridItem*> rows() { return liveOf<TIvpGridItem>(); }
  // The row's cells as (column caption, plain text).
  std::map<std::string, std::string> cells(const TIvpGridItem* row) {
    // A column for which the row has no cell gets no entry, so comparing the whole map also
    // catches a cell that should not be there.
    std::map<std::string, std::string> result;
    for (TIvpGridItemField* cell : liveOf<TIvpGridItemField>())
      if (cell->GridItem == row) result[cell->GridField->Caption] = cell->Value.ToText(TIvcTextMode::Plain);
    return result;
  }
  // Listed as the renderer holds the fields, not by their place in the grid, so names are compared
  // in any order.
  std::vector<std::string> visibleColumns() {
    std::vector<std::string> result;
    for (TIvpGridField* field : liveOf<TIvpGridField>())
      if (field->Visible) result.push_back(field->Caption);
    return result;
  }

  testing_support::SimulatorFolder folder{testing_support::simulatorKey(1), testing_support::simulatorKey(3)};
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  std::unique_ptr<TIvhMcManager> engine;
  std::unique_ptr<TIvsMainForm> form;
  // Neither this pointer nor the connection is owned here: the pane lives in the form, and the
  // connection is made in the engine.
  TIvsDetailPane* pane = nullptr;
  TIvhMcConnectionRS232* connection = nullptr;
};

TEST_F(EventsLog, ANewPageHasHiddenColumnsAnEnabledSaveAsAndTheLogIcon) {
  TIvhSoFormEventsLog* log = open();
  ASSERT_NE(log, nullptr);
  TIvpGrid* grid = log->Grid()->Grid();
  EXPECT_TRUE(grid->ReadOnly);

  // Caption, place, sorting index, direction and width of each column. The entries follow the
  // order the fields were made in, not their place: "Event code" is entry 1 at place 2, and "Log
  // Id" is entry 14 at place 1.
  std::vector<std::tuple<std::string, int, int, TIvpSortingDirection, int>> columns;
  for (TIvpGridField* field : liveOf<TIvpGridField>()) {
    EXPECT_FALSE(field->Visible) << field->Caption;
    EXPECT_EQ(field->Grid, grid);
    columns.emplace_back(field->Caption, field->ColIndex, field->SortingIndex, field->SortingDirection, field->Width);
  }
  using D = TIvpSortingDirection;
  // An assertion that ends the test, because the lines below index as far as entry 16.
  ASSERT_EQ(columns.size(), kIvhEventsLogColumnCount);
  // Only "Date" sorts, newest first, at sorting index 1.
  EXPECT_EQ(columns[0], std::make_tuple("Date", 0, 1, D::Descending, 10));
  EXPECT_EQ(columns[1], std::make_tuple("Event code", 2, -1, D::Ascending, 5));
  EXPECT_EQ(columns[5], std::make_tuple("Phone #", 9, -1, D::Ascending, 10));
  EXPECT_EQ(columns[14], std::make_tuple("Log Id", 1, -1, D::Ascending, 5));
  EXPECT_EQ(columns[16], std::make_tuple("", 16, -1, D::Ascending, 5));

  const auto buttons = liveOf<TIvpToolButtonSaveAs>();
  ASSERT_EQ(buttons.size(), 1u);
  TIvpToolButtonSaveAs* saveAs = buttons[0];
  EXPECT_FALSE(saveAs->Disabled);
  EXPECT_EQ(saveAs->Control, grid);
  EXPECT_EQ(saveAs->Caption, "Save as");
  EXPECT_EQ(saveAs->Hint, "Save as report to a file");
  EXPECT_EQ(saveAs->FileName, "Event log");
  EXPECT_FALSE(saveAs->ShowCaption);
  ASSERT_NE(saveAs->Icon, nullptr);
  EXPECT_EQ(saveAs->Icon, resourceIcon(kIvhEventsLogSaveIcon));
  // The same icon whatever the state: the page is never edited.
  TIvpIcon* icon = nullptr;
  serverChange([&] { icon = log->GetIcon(); });
  EXPECT_EQ(icon, resourceIcon(kIvhEventsLogIcon));
  TIvsPage* page = pane->PageOf(*log);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(log->GetCaption(), "");
}

// Leaves the flags and the date at their defaults, so a test adds just the fields it is about.
TIvhNativeMcLogRecord bare(std::int32_t index, std::int32_t code) {
  TIvhNativeMcLogRecord record;
  record.RecordIndex = index;
  record.EventCode = code;
  return record;
}

TEST_F(EventsLog, CellsFollowThePresenceFlagsAndColumnsShowWithTheirFirstValue) {
  connect();
  open();
  // No flags and no date: the log id (even without its flag) and the whole
  // event code, family tag kept, no leading zeros.
  publish({bare(7, 0x01000025)});
  ASSERT_TRUE(waitFor([&] { return rows().size() == 1; }));
  EXPECT_THAT(cells(rows()[0]), (std::map<std::string, std::string>{{"Log Id", "7"}, {"Event code", "1000025"}}));
  EXPECT_THAT(visibleColumns(), UnorderedElementsAre("Event code", "Log Id"));

  using R = TIvhNativeMcLogRecord;
  TIvhNativeMcLogRecord full = bare(-1, 0x0300000A);  // an index above 2^31 stays unsigned
  full.Flags = R::ivhWord0 | R::ivhWord1 | R::ivhByte1 | R::ivhValue5 | R::ivhDeliveryFlags | R::ivhWord3 |
               R::ivhPhoneDigits | R::ivhThreeBytes | R::ivhSerial | R::ivhWord2;
  full.DateTime = 46000.5;
  // The account is written as four hex digits, 0x2A as "002A", while the delivery flags are
  // decimal, 0x81 as "129".
  full.Word0 = 0x2A;
  full.Word1 = 65535;
  full.Byte1 = 3;
  // As 32 unsigned bits, -2 is 4294967296 - 2 = 4294967294, the text expected under "Card".
  full.Value5Int = -2;  // the card's first four bytes, unsigned
  full.DeliveryFlags = 0x81;
  full.Word3 = 12;
  full.Word2 = 40000;
  // Three different values, so that a mix-up of the action, id and type columns would show.
  full.ThreeBytes = {1, 2, 3};
  full.Serial = {0x00, 0x18, 0xAB, 0x02, 0x03, 0x04};
  // Read high half first, the bytes give 1, 2, 3 and F; the text expected is "123", so the F adds
  // no digit.
  const std::uint8_t digits[] = {0x12, 0x3F};
  const std::int32_t at[] = {0, 1};
  SetPhoneDigits(full, digits, at);
  publish({full});
  ASSERT_TRUE(waitFor([&] { return rows().size() == 2; }));
  std::map<std::string, std::string> got = cells(rows()[1]);
  // Only the presence of a date is checked, which keeps the test free of how dates are written. If
  // the cell is missing, the lookup inserts an empty text and the expectation fails.
  EXPECT_FALSE(got["Date"].empty());
  got.erase("Date");
  EXPECT_THAT(got, (std::map<std::string, std::string>{{"Log Id", "4294967295"},
                                                        {"Event code", "300000A"},
                                                        {"Account", "002A"},
                                                        {"Aux", "65535"},
                                                        {"Linear card", "3"},
                                                        {"Card", "4294967294"},
                                                        {"Delivery flags", "129"},
                                                        {"Area", "12"},
                                                        {"Zone", "40000"},
                                                        {"Phone #", "123"},
                                                        {"Serial #", MacAddressToText(full.Serial)},
                                                        {"Scheduled item action", "1"},
                                                        {"Scheduled item id", "2"},
                                                        {"Scheduled item type", "3"}}));
  // Every column with a value shows; the two spare ones never do.
  EXPECT_EQ(visibleColumns().size(), kIvhEventsLogColumnCount - 2);
}

TEST_F(EventsLog, ASecondBatchIsAppendedAfterTheFirst) {
  connect();
  open();
  publish({bare(1, 1), bare(2, 2), bare(3, 3)});
  // Sent without waiting for the first batch's rows, so the order checked below has to hold even
  // when the batches follow closely.
  publish({bare(4, 4), bare(5, 5)});
  ASSERT_TRUE(waitFor([&] { return rows().size() == 5; }));
  std::vector<std::string> ids;
  for (TIvpGridItem* row : rows()) ids.push_back(cells(row)["Log Id"]);
  EXPECT_THAT(ids, ElementsAre("1", "2", "3", "4", "5"));
}

TEST_F(EventsLog, ALogReadFromTheSimulatorFillsTheGrid) {
  constexpr int kRecords = 40;
  connect(kRecords);
  open();
  // The cast is unchecked: it rests on connect having given the connection a
  // TIvhHalvaneMcProtocol, which is used here through TIvhSembrikMcProtocol.
  auto* protocol = static_cast<TIvhSembrikMcProtocol*>(connection->Command());
  // The job runs in the engine by itself and its result is not looked at; the row count below
  // tells when the whole log has arrived.
  TIvhMcObjectExternal::Make<TIvhMcJob>(engine.get(), std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol));
  ASSERT_TRUE(waitFor([&] { return rows().size() == kRecords; })) << rows().size();
  for (TIvpGridItem* row : rows()) {
    const auto got = cells(row);
    EXPECT_TRUE(got.contains("Date"));
    EXPECT_TRUE(got.contains("Event code"));
  }
}

TEST_F(EventsLog, AClosedPageStopsListeningAndANewOneStartsEmpty) {
  connect();
  TIvhSoFormEventsLog* log = open();
  publish({bare(1, 1)});
  ASSERT_TRUE(waitFor([&] { return rows().size() == 1; }));
  // The form is not to be used through log after this; what follows looks only at what the
  // renderer still holds.
  serverChange([&] { log->Close(); });
  EXPECT_THAT(liveOf<TIvpGrid>(), testing::IsEmpty());
  EXPECT_THAT(liveOf<TIvpToolButtonSaveAs>(), testing::IsEmpty());
  EXPECT_THAT(rows(), testing::IsEmpty());

  // Published after the close: nobody adds it (nor fails on it).
  publish({bare(2, 2)});
  inWorker([] {});
  // The condition can never hold, so this pumps for the full 200 ms, giving a stray row time to
  // turn up before the grid is checked.
  EXPECT_TRUE(waitFor([] { return false; }, 200) == false);
  EXPECT_THAT(rows(), testing::IsEmpty());

  open();
  EXPECT_THAT(rows(), testing::IsEmpty());
  publish({bare(3, 3)});
  // Exactly one row, with id 3, shows both that the new page listens and that records 1 and 2 are
  // not played back to it.
  ASSERT_TRUE(waitFor([&] { return rows().size() == 1; }));
  EXPECT_EQ(cells(rows()[0])["Log Id"], "3");
}

} // namespace
} // namespace Ivra::Testing
