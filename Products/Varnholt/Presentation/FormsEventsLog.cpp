/*
 * Turns batches of log records published by the engine into grid rows, and places that grid on a
 * form with an export button. The grid's constructor inserts the grid, then its columns, and
 * subscribes last, so a published batch finds the columns in place. A batch passes from
 * HandleLogPublish to AddRow, which inserts the row before its cells, and addCell reveals the
 * column it has just filled. Both classes keep raw pointers to presentation objects they have
 * handed over, so the form's ReleaseContent must clear its pointers as it tears things down.
 */
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

#include <fmt/format.h>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhSoGridEventsLog, TIvsControl, "Ivra.Hardware.Native.Presentation.So.Forms.EventsLog");
IVRA_DEFINE_CLASS(TIvhSoFormEventsLog, TIvsForm, "Ivra.Hardware.Native.Presentation.So.Forms.EventsLog");

namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Native.Presentation.So.Forms.EventsLog";

// Display settings of one column. ColIndex is the place on screen and differs from the entry's
// position in the table: Log Id is entry 14 but has ColIndex 1, so it stands right after Date. A
// SortingIndex of -1 leaves the column out of the sorting.
struct ColumnLayout {
  const char* Caption;
  std::int32_t ColIndex;
  std::int32_t SortingIndex;
  TIvpSortingDirection SortingDirection;
  std::int32_t Width;
};

// By column index. "Date" is the only sorted column, newest first; its
// sorting index is 1, not 0, as the saved layouts of the grid expect.
constexpr ColumnLayout kColumns[kIvhEventsLogColumnCount] = {
    {"Date", 0, 1, TIvpSortingDirection::Descending, 10},
    {"Event code", 2, -1, TIvpSortingDirection::Ascending, 5},
    {"Account", 3, -1, TIvpSortingDirection::Ascending, 5},
    {"Area", 7, -1, TIvpSortingDirection::Ascending, 5},
    {"Zone", 8, -1, TIvpSortingDirection::Ascending, 5},
    {"Phone #", 9, -1, TIvpSortingDirection::Ascending, 10},
    {"Serial #", 4, -1, TIvpSortingDirection::Ascending, 10},
    {"Aux", 10, -1, TIvpSortingDirection::Ascending, 10},
    {"Linear card", 5, -1, TIvpSortingDirection::Ascending, 5},
    {"Card", 11, -1, TIvpSortingDirection::Ascending, 5},
    {"Delivery flags", 6, -1, TIvpSortingDirection::Ascending, 5},
    {"Scheduled item action", 12, -1, TIvpSortingDirection::Ascending, 5},
    {"Scheduled item id", 13, -1, TIvpSortingDirection::Ascending, 5},
    {"Scheduled item type", 14, -1, TIvpSortingDirection::Ascending, 5},
    {"Log Id", 1, -1, TIvpSortingDirection::Ascending, 5},
    {"", 15, -1, TIvpSortingDirection::Ascending, 5},
    {"", 16, -1, TIvpSortingDirection::Ascending, 5},
};

// The caller names the accessor, while Native is deduced from the argument. The u8 and u16 helpers
// below fix that type through their parameters, so a cell's number type does not depend on how the
// record declares the field.
template <class Accessor, class Native>
TIvcDataContainer value(const Native& raw) {
  return TIvcDataContainer::Make<Accessor>(raw);
}
TIvcDataContainer u8(std::uint8_t raw) { return value<TIvcDataAccessorOrdinal8U>(raw); }
TIvcDataContainer u16(std::uint16_t raw) { return value<TIvcDataAccessorOrdinal16U>(raw); }
TIvcDataContainer text(const std::string& raw) { return value<TIvcDataAccessorString>(raw); }
} // namespace

// ---------------------------------------------------------------- grid

TIvhSoGridEventsLog::TIvhSoGridEventsLog(TIvsApplication& application, TIvhMcManager& engine)
    : TIvsControl(&application), engine_(&engine) {
  auto grid = std::make_unique<TIvpGrid>(true);
  // The raw pointer has to be taken before release() empties the unique_ptr; the columns and rows
  // made later are attached through it.
  grid_ = grid.get();
  setDefinition(grid_);
  application.PresentationClient().Insert(grid.release());
  for (std::size_t i = 0; i < kIvhEventsLogColumnCount; ++i) addColumn(i);
  engine.SubscribeEvents(&TIvhNativeMcEventLogPublish::classRecord,
                         TIvcNotificationHandler::bind<&TIvhSoGridEventsLog::HandleLogPublish>(this),
                         logSubscription_);
}

TIvhSoGridEventsLog::~TIvhSoGridEventsLog() {
  // The handler is bound to this object, so it must be withdrawn before the grid goes away. A zero
  // key means there is no subscription to end.
  if (logSubscription_.Key) engine_->Unsubscribe(logSubscription_);
}

TIvpControl* TIvhSoGridEventsLog::Definition() const { return grid_; }

void TIvhSoGridEventsLog::addColumn(std::size_t index) {
  // Each slot is filled once. A second call for the same index would overwrite the pointer and
  // lose track of the field already inserted.
  IVC_ASSERT(columns_[index] == nullptr);
  // The same index picks the table entry and the slot in columns_, so the table, the enum and the
  // array must stay in one order. Moving an entry in the table alone would put values under the
  // wrong caption.
  const ColumnLayout& look = kColumns[index];
  auto field = std::make_unique<TIvpGridField>(grid_, false);
  field->Caption = look.Caption;
  field->RowIndex = 0;
  field->ColIndex = look.ColIndex;
  field->SortingIndex = look.SortingIndex;
  field->SortingDirection = look.SortingDirection;
  // Widths are relative weights: Date with 10 asks for twice the room of Event code with 5.
  field->WidthType = TIvpGridFieldWidthType::Relative;
  field->Width = look.Width;
  field->Visible = false;
  columns_[index] = field.get();
  Application().PresentationClient().Insert(field.release());
}

void TIvhSoGridEventsLog::showColumn(TIvhEventsLogColumn index) {
  TIvpGridField* field = Column(index);
  // Called for each cell added, so this exit keeps it to one column update: a thousand records
  // with an account reveal that column once.
  if (field->Visible) return;
  field->Visible = true;
  Application().PresentationClient().Update(field);
}

void TIvhSoGridEventsLog::addCell(TIvpGridItem* row, TIvhEventsLogColumn column, const TIvcDataContainer& cellValue) {
  // A cell belongs to a row and a column at once. The value is set before the insert, so no later
  // update of the cell is needed.
  auto cell = std::make_unique<TIvpGridItemField>(row, Column(column));
  cell->SetValue(cellValue);
  Application().PresentationClient().Insert(cell.release());
  showColumn(column);
}

void TIvhSoGridEventsLog::HandleLogPublish(TObject*, const TIvcNotification& notification) {
  // The cast is unchecked. It holds because the constructor subscribes this handler with the class
  // record of this one notification type.
  const auto& event = static_cast<const TIvhNativeMcEventLogPublish&>(*notification.Instance);
  IvsChangeBlock(Application().PresentationClient(), [&] {
    for (const TIvhNativeMcLogRecord& record : event.Records) AddRow(record);
  });
}

// A field without its flag gets no cell, while a flagged field holding 0 shows 0, so the two stay
// distinct. A record with only ivhWord0 and ivhWord2 set and a zero DateTime gets four cells: log
// id, event code, account and zone. The log id is cut to 32 unsigned bits before it is widened to
// 64, so a sign bit is not spread into the upper half.
void TIvhSoGridEventsLog::AddRow(const TIvhNativeMcLogRecord& record) {
  using C = TIvhEventsLogColumn;
  using R = TIvhNativeMcLogRecord;
  auto made = std::make_unique<TIvpGridItem>(grid_);
  TIvpGridItem* row = made.get();
  Application().PresentationClient().Insert(made.release());

  const auto has = [&](std::uint16_t flag) { return (record.Flags & flag) != 0; };
  // The record index shows whether or not its own flag is set: the log id is
  // what tells two records of one second apart.
  addCell(row, C::LogId,
          value<TIvcDataAccessorOrdinal64U>(std::uint64_t{static_cast<std::uint32_t>(record.RecordIndex)}));
  // The family tag in the top byte stays in: it tells the code's families apart.
  addCell(row, C::EventCode, text(fmt::format("{:X}", static_cast<std::uint32_t>(record.EventCode))));
  // The date is judged by its value, not by a flag: zero counts as no date.
  if (record.DateTime != 0) addCell(row, C::Date, value<TIvcDataAccessorDateTime>(record.DateTime));
  // One flag covers all three bytes, so these cells appear together even when some of the bytes
  // are 0.
  if (has(R::ivhThreeBytes)) {
    addCell(row, C::ScheduledItemAction, u8(record.ThreeBytes[0]));
    addCell(row, C::ScheduledItemId, u8(record.ThreeBytes[1]));
    addCell(row, C::ScheduledItemType, u8(record.ThreeBytes[2]));
  }
  // The account is shown as text in hexadecimal, padded to four digits: 66 becomes "0042". As a
  // number it would lose its leading zeros.
  if (has(R::ivhWord0)) addCell(row, C::Account, text(fmt::format("{:04X}", record.Word0)));
  if (has(R::ivhWord1)) addCell(row, C::Aux, u16(record.Word1));
  if (has(R::ivhByte1)) addCell(row, C::LinearCard, u8(record.Byte1));
  // The value is read as unsigned, so -1 would show as 4294967295.
  if (has(R::ivhValue5))
    addCell(row, C::Card, value<TIvcDataAccessorOrdinal32U>(static_cast<std::uint32_t>(record.Value5Int)));
  if (has(R::ivhWord3)) addCell(row, C::Area, u16(record.Word3));
  if (has(R::ivhPhoneDigits)) addCell(row, C::Phone, text(CountedDigitsToString(record.PhoneDigits)));
  if (has(R::ivhSerial)) addCell(row, C::Serial, text(MacAddressToText(record.Serial)));
  if (has(R::ivhWord2)) addCell(row, C::Zone, u16(record.Word2));
  if (has(R::ivhDeliveryFlags)) addCell(row, C::DeliveryFlags, u8(record.DeliveryFlags));
}

// ---------------------------------------------------------------- form

TIvhSoFormEventsLog::TIvhSoFormEventsLog(TIvsFormManager& formManager, TIvhMcManager& engine)
    : TIvsForm(formManager, nullptr, TIvsFormMode::ViewOnly) {
  auto grid = TIvsObject::Create<TIvhSoGridEventsLog>(Application(), engine);
  grid->SetOccupyRestSpace(true);
  // Taken before the move below, which leaves the local pointer empty. The save button later
  // reaches the grid control through grid_.
  grid_ = grid.get();
  ContentSplitter().SetSecondControl(std::move(grid));

  TIvsToolGroup& group = TIvsToolGroup::Create(Section());
  group.SetOrder(1);
  auto button = std::make_unique<TIvpToolButtonSaveAs>(group.Group());
  button->Caption = kIvhEventsLogSaveAsCaption;
  button->Hint = kIvhEventsLogSaveAsHint;
  button->FileName = kIvhEventsLogFileName;
  button->Order = 1;
  button->ShowCaption = false;
  button->Icon = Application().ResourceIconManager().GetIcon(kIvhEventsLogSaveIcon, false);
  // Enabled from the start: the grid is there before the button is shown.
  button->SetControl(grid_->Grid());
  saveAsButton_ = button.get();
  Application().PresentationClient().Insert(button.release());
}

TIvhSoFormEventsLog::~TIvhSoFormEventsLog() {
  BeforeDestruction();
  // The base's destructor runs only its own release.
  ReleaseContent();
}

void TIvhSoFormEventsLog::ReleaseContent() {
  // The button goes first because it refers to the grid control through SetControl. Exchanging the
  // pointer for null makes a second call skip this step, which matters because the destructor
  // calls this method even if the content was released earlier.
  if (TIvpToolButtonSaveAs* button = std::exchange(saveAsButton_, nullptr))
    Application().PresentationClient().Delete(button);
  // grid_ is already null when the splitter lets go of the grid, so Grid() does not return a dying
  // object during the teardown.
  if (std::exchange(grid_, nullptr)) ContentSplitter().SetSecondControl(nullptr);
  TIvsForm::ReleaseContent();
}

TIvpIcon* TIvhSoFormEventsLog::GetIcon() {
  return Application().ResourceIconManager().GetIcon(kIvhEventsLogIcon, false);
}

} // namespace Ivra
