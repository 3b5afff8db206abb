// The schedule renderer: a TIvpSchedule's days shown on a time grid with
// its intervals marked; unless the schedule is read-only, tools to mark or
// unmark the selected area (posted as a change event the server answers
// with interval changes) and edits of the selection's start and finish.
//
// Main thread only.
#pragma once

#include <cstdint>

#include <QString>

#include "Frameworks/PresentationRendering/Renderers/RichEdit.h"

class QLineEdit;
class QToolButton;

namespace Ivra {

class TIvpSchedule;
class TIvpScheduleInterval;
class TIvrTimeGrid;

class TIvrScheduleRenderer : public TIvrTooledRenderer {
  IVRA_CLASS(TIvrScheduleRenderer)

  // The tools, by tag.
  enum class TTool : std::uint8_t { Mark = 0, Unmark = 1 };

  TIvrScheduleRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrScheduleRenderer() override;

  // Enters the renderer in the host's factory for TIvpSchedule.
  static void Register();

  // "hh:mm" of the time of day t; FinishText writes midnight as 24:00.
  [[nodiscard]] static QString StartText(double t);
  [[nodiscard]] static QString FinishText(double t);
  // Row i's caption, i from 1: a weekday's short name (1 is Monday) or the number.
  [[nodiscard]] QString DayCaption(int i) const;

  [[nodiscard]] TIvpSchedule* Schedule() const noexcept { return schedule_; }
  [[nodiscard]] TIvrTimeGrid* Grid() const noexcept { return grid_; }
  [[nodiscard]] QLineEdit* StartEdit() const noexcept { return startEdit_; }
  [[nodiscard]] QLineEdit* FinishEdit() const noexcept { return finishEdit_; }
  [[nodiscard]] QToolButton* Button(TTool tool) const noexcept { return buttons_[static_cast<int>(tool)]; }
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

  // Posts the selection as a mark or unmark request and clears it.
  void ToolClicked(TTool tool);

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  void MakeTools();
  void Reload();
  void Rebuild();
  void AddInterval(TIvpScheduleInterval* interval);
  void RemoveIntervals(const TIvpScheduleInterval* interval);
  void SelectionChanged();
  void UpdateToolStates();
  void StartEdited();
  void FinishEdited();
  void intervalChanged(TObject*, const TIvcNotification& notification);
  void intervalCreated(TObject*, const TIvcNotification& notification);
  void intervalDeleted(TObject*, const TIvcNotification& notification);

  TIvpSchedule* schedule_ = nullptr;
  TIvrTimeGrid* grid_ = nullptr;
  QLineEdit* startEdit_ = nullptr;
  QLineEdit* finishEdit_ = nullptr;
  QToolButton* buttons_[2] = {};
  // Set while the renderer writes the edits itself: no handler runs then.
  bool settingEdits_ = false;
  TIvcSubscriptionId intervalChangedSubscription_;
  TIvcSubscriptionId intervalCreatedSubscription_;
  TIvcSubscriptionId intervalDeletedSubscription_;
};

} // namespace Ivra
