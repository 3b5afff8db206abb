// The events-log page of a device pane: one read-only grid that adds a row
// for every log record the device engine publishes, whichever job or
// protocol read it, and a "Save as" button that exports the grid. The grid
// never asks the device for anything: the pane starts the reading.
//
// Columns start hidden; each shows with its first value, so a log of one
// family shows only the fields that family fills.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"

namespace Ivra {

struct TIvcDataContainer;
class TIvhMcManager;
class TIvpGrid;
class TIvpGridField;
class TIvpGridItem;
class TIvpToolButtonSaveAs;
struct TIvhNativeMcLogRecord;

inline constexpr std::size_t kIvhEventsLogColumnCount = 17;
inline constexpr const char* kIvhEventsLogSaveAsCaption = "Save as";
inline constexpr const char* kIvhEventsLogSaveAsHint = "Save as report to a file";
inline constexpr const char* kIvhEventsLogFileName = "Event log";
inline constexpr const char* kIvhEventsLogSaveIcon = "Ivra.Hardware.Presentation.Action.Save";
inline constexpr const char* kIvhEventsLogIcon = "Ivra.Hardware.Presentation.Action.ReadLog";

// The columns by index; the grid shows them in ColIndex order.
enum class TIvhEventsLogColumn : std::uint8_t {
  Date = 0,
  EventCode = 1,
  Account = 2,
  Area = 3,
  Zone = 4,
  Phone = 5,
  Serial = 6,
  Aux = 7,
  LinearCard = 8,
  Card = 9,
  DeliveryFlags = 10,
  ScheduledItemAction = 11,
  ScheduledItemId = 12,
  ScheduledItemType = 13,
  LogId = 14,
  Spare1 = 15,  // never filled
  Spare2 = 16,  // never filled
};

class TIvhSoGridEventsLog : public TIvsControl {
  IVRA_CLASS(TIvhSoGridEventsLog)

  // Inside a presentation change block: the grid with its 17 hidden columns,
  // listening to the engine's log publishing on the owner thread. The
  // engine is not owned and must outlive the grid.
  TIvhSoGridEventsLog(TIvsApplication& application, TIvhMcManager& engine);
  // Stops listening; the base then deletes the grid.
  ~TIvhSoGridEventsLog() override;

  [[nodiscard]] TIvpControl* Definition() const override;
  // One change block for the whole batch: a long log is added in blocks of
  // records, not one commit a record.
  virtual void HandleLogPublish(TObject* sender, const TIvcNotification& notification);

  // Inside a presentation change block: a row with a cell for every field the
  // record's presence flags name (the log id and event code always).
  void AddRow(const TIvhNativeMcLogRecord& record);

  [[nodiscard]] TIvpGrid* Grid() const noexcept { return grid_; }
  [[nodiscard]] TIvpGridField* Column(TIvhEventsLogColumn index) const noexcept {
    return columns_[static_cast<std::size_t>(index)];
  }
  [[nodiscard]] TIvhMcManager& Engine() const noexcept { return *engine_; }

private:
  void addColumn(std::size_t index);
  void showColumn(TIvhEventsLogColumn index);
  void addCell(TIvpGridItem* row, TIvhEventsLogColumn column, const TIvcDataContainer& value);

  std::array<TIvpGridField*, kIvhEventsLogColumnCount> columns_{};
  TIvpGrid* grid_ = nullptr;
  TIvcSubscriptionId logSubscription_;
  TIvhMcManager* engine_;
};

class TIvhSoFormEventsLog : public TIvsForm {
  IVRA_CLASS(TIvhSoFormEventsLog)

  // A view-only form of no object; make it with TIvsForm::Make(manager, engine).
  TIvhSoFormEventsLog(TIvsFormManager& formManager, TIvhMcManager& engine);
  ~TIvhSoFormEventsLog() override;

  // Deletes the save button, frees the grid (and with it the subscription),
  // then the base's part.
  void ReleaseContent() override;
  // The log icon whatever the state; the page has no caption.
  [[nodiscard]] TIvpIcon* GetIcon() override;

  [[nodiscard]] TIvpToolButtonSaveAs* SaveAsButton() const noexcept { return saveAsButton_; }
  [[nodiscard]] TIvhSoGridEventsLog* Grid() const noexcept { return grid_; }

private:
  TIvpToolButtonSaveAs* saveAsButton_ = nullptr;
  // Owned by the content splitter, which frees it; cleared on release.
  TIvhSoGridEventsLog* grid_ = nullptr;
};

} // namespace Ivra
