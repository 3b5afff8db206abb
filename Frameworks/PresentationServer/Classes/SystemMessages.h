// System grids: rows about domain objects that the server adds itself, one
// by one, each naming an object (its class and text), optionally one of its
// attributes with the current value, and optionally a free text. Rows follow
// their objects: refreshed when an object changes, gone when it is deleted.
//
// The removal plan is the system grid shown when references refuse a
// delete: one row per blocking reference, with the action the user chooses
// for it. A mandatory reference can only go with its holder; an optional
// one may instead have its link cleared. The tooled plan carries out the
// choices and the requested delete in one change block, and stays on show
// until that block has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"

namespace Ivra {

class TIvcMetadataAttribute;
class TIvpEditorLookup;
class TIvpGrid;
class TIvpGridField;
class TIvpGridItem;
class TIvpGridItemField;
class TIvsGridSystem;
class TIvsGridRemovalPlan;
class TIvsTooledGridRemovalPlan;

// System grid flags.
inline constexpr std::int32_t ivsGridSystemReadOnly = 1;
inline constexpr std::int32_t ivsGridSystemFieldAndValue = 2;
inline constexpr std::int32_t ivsGridSystemText = 4;

inline constexpr const char* kIvsRemovalPlanClearLink = "Clear the link";
inline constexpr const char* kIvsRemovalPlanDeleteItem = "Delete the item";

enum class TIvsRemovalAction : std::uint8_t { ClearLink = 0, DeleteItem = 1 };

class TIvsGridSystemItem : public TIvsItem {
  IVRA_CLASS(TIvsGridSystemItem)

  TIvsGridSystemItem() = default;
  // Unless the grid is going, its model row (and cells) are deleted; a row
  // about an object leaves the index.
  ~TIvsGridSystemItem() override;

  // Inside a presentation change block: a row of the grid about the object
  // (may be null), inserted with its cells.
  static TIvsGridSystemItem& Create(TIvsGridSystem& grid, TObject* object, const TIvcMetadataAttribute* attribute,
                                    std::string text, std::uint32_t backgroundColor);

  virtual void FillCells();
  // The row's cell of the field must exist; posted only when it changes.
  void SetCell(TIvpGridField* field, const std::string& text);
  void ObjectUpdated() override;

  [[nodiscard]] TIvsGridSystem& Grid() const noexcept { return *grid_; }
  [[nodiscard]] TIvpGridItem* Row() const noexcept { return row_; }
  [[nodiscard]] const TIvcMetadataAttribute* Attribute() const noexcept { return attribute_; }
  [[nodiscard]] TIvpGridItemField* CellOf(const TIvpGridField* field) const;

protected:
  // Made before its cells: the subclass's fields are set between.
  void construct(std::unique_ptr<TIvsGridSystemItem> self, TIvsGridSystem& grid, TObject* object, const TIvcMetadataAttribute* attribute, std::string text,
                 std::uint32_t backgroundColor);
  void addCell(TIvpGridField* field, const std::string& text);
  // The attribute's current value of the object as text.
  [[nodiscard]] std::string valueText() const;

private:
  friend class TIvsGridSystem;

  const TIvcMetadataAttribute* attribute_ = nullptr;
  std::uint32_t backgroundColor_ = 0xFFFFFFu;
  TIvpGridItem* row_ = nullptr;
  TIvsGridSystem* grid_ = nullptr;
  std::string text_;
  std::vector<TIvpGridItemField*> cells_;
};

using TIvsGridSystemRowEvent = Delegate<void(TIvsGridSystemItem& row)>;

class TIvsGridSystem : public TIvsControl {
  IVRA_CLASS(TIvsGridSystem)

  // Inside a presentation change block: the grid and its fields ("Item
  // class", "Item", with the flags "Field" and "Value", "Text"), widths
  // from `widths` in field order.
  TIvsGridSystem(TIvsApplication& application, std::int32_t flags, std::vector<std::int32_t> widths);
  ~TIvsGridSystem() override;

  virtual void GridUpdated(TObject* sender, const TIvcNotification& notification);
  virtual void CellUpdated(TObject* sender, const TIvcNotification& notification);

  [[nodiscard]] TIvpGrid* GridDefinition() const noexcept { return grid_; }
  [[nodiscard]] TIvsItemManagerWrapper& Rows() const noexcept { return *rows_; }
  [[nodiscard]] TIvsGridSystemItem* FindRow(const TIvpGridItem* item) const;
  // The rows about the object, in index order.
  [[nodiscard]] std::vector<TIvsGridSystemItem*> RowsOf(const TObject* object) const;

  [[nodiscard]] TIvpGridField* ItemClassField() const noexcept { return itemClassField_; }
  [[nodiscard]] TIvpGridField* ItemField() const noexcept { return itemField_; }
  [[nodiscard]] TIvpGridField* FieldField() const noexcept { return fieldField_; }
  [[nodiscard]] TIvpGridField* ValueField() const noexcept { return valueField_; }
  [[nodiscard]] TIvpGridField* TextField() const noexcept { return textField_; }

  TIvsGridSystemRowEvent OnDoubleClick;

protected:
  [[nodiscard]] TIvpGridField* addField(std::string caption, std::int32_t colIndex, std::int32_t sortingIndex,
                                        std::int32_t width);

private:
  friend class TIvsGridSystemItem;
  // (object, attribute, row), each as an unsigned address.
  using TIndexKey = std::tuple<std::uintptr_t, std::uintptr_t, std::uintptr_t>;

  void doubleClicked(TObject* sender, const TIvcNotification& notification);
  void gridChanged(TObject* sender, const TIvcNotification& notification);
  void cellChanged(TObject* sender, const TIvcNotification& notification);
  void objectChanged(TObject* sender, const TIvcNotification& notification);
  void objectDestroyed(TObject* sender, const TIvcNotification& notification);

  TIvpGrid* grid_ = nullptr;
  TIvpGridField* itemClassField_ = nullptr;
  TIvpGridField* itemField_ = nullptr;
  TIvpGridField* fieldField_ = nullptr;
  TIvpGridField* valueField_ = nullptr;
  TIvpGridField* textField_ = nullptr;
  std::set<TIndexKey> index_;
  std::unique_ptr<TIvsItemManagerWrapper> rows_;
  TIvcSubscriptionId domainChangeSubscription_;
  TIvcSubscriptionId domainDeletionSubscription_;
  TIvcSubscriptionId gridUpdateSubscription_;
  TIvcSubscriptionId doubleClickSubscription_;
  TIvcSubscriptionId cellEditSubscription_;
};

class TIvsGridRemovalPlanItem : public TIvsGridSystemItem {
  IVRA_CLASS(TIvsGridRemovalPlanItem)

  TIvsGridRemovalPlanItem() = default;

  // A row about the holder and the reference's attribute; a mandatory
  // reference starts (and stays) with Delete the item.
  static TIvsGridRemovalPlanItem& Create(TIvsGridRemovalPlan& plan, const TIvcReference& reference);

  void FillCells() override;
  // Only a choice the reference allows is taken.
  void SetAction(TIvsRemovalAction action);
  [[nodiscard]] bool Mandatory() const;

  [[nodiscard]] TIvsRemovalAction Action() const noexcept { return action_; }
  [[nodiscard]] const TIvcReference& Reference() const noexcept { return reference_; }

private:
  TIvsRemovalAction action_ = TIvsRemovalAction::ClearLink;
  TIvcReference reference_;
};

class TIvsGridRemovalPlan : public TIvsGridSystem {
  IVRA_CLASS(TIvsGridRemovalPlan)

  // Inside a presentation change block: one row per reference, in order.
  TIvsGridRemovalPlan(TIvsApplication& application, const TIvcReferenceDynArray& references);
  ~TIvsGridRemovalPlan() override;

  // The editing cell moved: an Action cell gets its lookup of choices.
  void GridUpdated(TObject* sender, const TIvcNotification& notification) override;
  // The renderer wrote a choice into the Action cell being edited.
  void CellUpdated(TObject* sender, const TIvcNotification& notification) override;

  [[nodiscard]] TIvpGridField* ActionField() const noexcept { return actionField_; }
  [[nodiscard]] std::vector<TIvsGridRemovalPlanItem*> PlanRows() const;

private:
  TIvpGridField* actionField_ = nullptr;
};

using TIvsRemovalPlanFinishedEvent = Delegate<void(TIvsTooledGridRemovalPlan& plan, bool performed)>;

class TIvsTooledGridRemovalPlan : public TIvsTooledControl {
  IVRA_CLASS(TIvsTooledGridRemovalPlan)

  // Inside a presentation change block: the plan over the references,
  // sorted, and the buttons "Perform deleting" and "Cancel".
  TIvsTooledGridRemovalPlan(TIvsApplication& application, std::span<TObject* const> instances,
                            TIvcReferenceDynArray references);

  // Deletes the instances and the holders chosen for deletion and clears
  // the chosen links, in one change block. Still refused: a new plan shows
  // the links to clear and the newly blocking references.
  void Perform();
  void Cancel();

  [[nodiscard]] TIvsGridRemovalPlan* Plan() const noexcept { return plan_; }
  [[nodiscard]] const TIvcInstanceDynArray& Instances() const noexcept { return instances_; }
  [[nodiscard]] TIvsToolButton& PerformButton() const noexcept { return *perform_; }
  [[nodiscard]] TIvsToolButton& CancelButton() const noexcept { return *cancel_; }

  TIvsRemovalPlanFinishedEvent OnFinished;

private:
  void showPlan(TIvcReferenceDynArray references);
  void performClicked(TIvsToolItem& sender);
  void cancelClicked(TIvsToolItem& sender);

  TIvcInstanceDynArray instances_;
  TIvsGridRemovalPlan* plan_ = nullptr;
  TIvsToolGroup* group_ = nullptr;
  TIvsToolButton* perform_ = nullptr;
  TIvsToolButton* cancel_ = nullptr;
};

} // namespace Ivra
