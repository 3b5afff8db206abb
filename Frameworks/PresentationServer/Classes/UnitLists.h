// Item lists: a tooled grid showing the objects of one class through a
// stored view (a grid layout), narrowed by an optional stored filter and by
// a search text. The toolbar offers the views and filters that fit the
// class; the choice can be remembered in an item-list configuration.
//
// A stored filter whose text no longer parses does not lock the list: the
// list shows no rows and says why, and the filter can still be changed in
// the Filter lookup, cleared ("<All>"), or corrected, which the list follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"

namespace Ivra {

class TIvaFilter;
class TIvcInstanceFilter;
class TIvcScriptPredicate;
class TIvsEditorLookup;
class TIvsSoConfigurationUnitList;
class TIvsSoConfigurationUnitListView;
class TIvsSoUnitList;
class TIvsStaticText;
class TIvsToolEditor;
class TIvsToolGroup;
class TIvsToolSection;

// Item list flags.
inline constexpr std::int32_t ivsSoUnitListViewLookup = 1;
inline constexpr std::int32_t ivsSoUnitListFilterLookup = 2;
inline constexpr std::int32_t ivsSoUnitListSearchEditor = 4;

inline constexpr const char* kIvsSoUnitListNoFilter = "<All>";

// What a controller may plug into its list: the list attaches it, detaches
// it when another replaces it, asks it for a grid to show instead of the
// default report, and asks it per object whether the object is listed.
class TIvsSoUnitListMode : public TObject {
  IVRA_CLASS(TIvsSoUnitListMode)

  virtual void Attach(TIvsSoUnitList& list) { list_ = &list; }
  virtual void Detach() { list_ = nullptr; }
  // Inside a presentation change block; null for the default report.
  [[nodiscard]] virtual std::unique_ptr<TIvsGrid> CreateGrid() { return nullptr; }
  [[nodiscard]] virtual bool Accepts(TObject* object);

  [[nodiscard]] TIvsSoUnitList* UnitList() const noexcept { return list_; }

private:
  TIvsSoUnitList* list_ = nullptr;
};

using TIvsSoUnitListEvent = Delegate<void(TIvsSoUnitList& list)>;

class TIvsSoUnitList : public TIvsTooledGrid {
  IVRA_CLASS(TIvsSoUnitList)

  // Inside a presentation change block: the tooled grid with New and Delete
  // pictures, a group for the View lookup (bit 0) and a second section with
  // the Search editor (bit 2) and the Filter lookup (bit 1). Shows nothing
  // until Show.
  TIvsSoUnitList(TIvsApplication& application, std::int32_t flags);
  ~TIvsSoUnitList() override;

  // Made, with the buttons' states and visibility set.
  [[nodiscard]] static std::unique_ptr<TIvsSoUnitList> Create(TIvsApplication& application, std::int32_t flags);

  // Inside a presentation change block. The objects of `itemClass` through
  // `view` (or, when the View lookup lacks it, the lookup's view for the
  // most derived class) and `filter` (none when the Filter lookup lacks it).
  // Forgets a followed configuration.
  void Show(TClass itemClass, TIvsSoConfigurationUnitListView* view, TIvaFilter* filter);
  // Show with the configuration's view and filter, then follows the
  // configuration: later choices are written into it.
  void ShowConfigured(TClass itemClass, TIvsSoConfigurationUnitList* configuration);

  // Null without a grid.
  [[nodiscard]] TObject* GetSelectedObject() const;
  // Inside a presentation change block: the object's row, or none, becomes selected.
  void SelectObject(TObject* object);
  // Inside a presentation change block: the list shows nothing until the
  // next Show; the previous mode is detached, the new one (may be null)
  // attached. The caller owns the mode.
  void SetMode(TIvsSoUnitListMode* mode);

  void UpdateButtonVisibility() override;

  [[nodiscard]] TClass ItemClass() const noexcept { return itemClass_; }
  [[nodiscard]] TIvsSoConfigurationUnitListView* CurrentView() const noexcept { return currentView_; }
  [[nodiscard]] TIvaFilter* CurrentFilter() const noexcept { return currentFilter_; }
  [[nodiscard]] TIvsSoConfigurationUnitList* FollowedConfiguration() const noexcept { return followed_; }
  [[nodiscard]] TIvsSoUnitListMode* Mode() const noexcept { return mode_; }
  [[nodiscard]] TIvsToolEditor* ViewEditor() const noexcept { return viewEditor_; }
  [[nodiscard]] TIvsToolEditor* FilterEditor() const noexcept { return filterEditor_; }
  [[nodiscard]] TIvsToolEditor* SearchEditor() const noexcept { return searchEditor_; }
  [[nodiscard]] TIvsEditorLookup* ViewLookup() const noexcept { return viewLookup_; }
  [[nodiscard]] TIvsEditorLookup* FilterLookup() const noexcept { return filterLookup_; }
  // The group of Add and Delete.
  [[nodiscard]] TIvsToolGroup& EditGroup() const;
  // Shown in place of the grid while the view or filter cannot be applied.
  [[nodiscard]] TIvsStaticText* Message() const noexcept { return message_; }

  TIvsSoUnitListEvent OnSelectionChanged;

private:
  void rebuildViewLookup();
  void rebuildFilterLookup();
  void updateLookupStates();
  void lookupItemsChanged(TObject* sender, TIvsItem& item, std::uint8_t source);
  void viewChosen(TIvsEditorLookup& lookup);
  void filterChosen(TIvsEditorLookup& lookup);
  void searchChanged(TIvsToolItem& sender);
  void gridSelectionChanged(TIvsGrid& grid);
  void selectionChanged();

  void rebuild();
  void dropContent();
  void showMessage(const std::string& text);
  void saveConfiguration();
  [[nodiscard]] std::string searchText() const;

  void followFilter();
  void filterEdited(TObject* sender, const TIvcNotification& notification);
  void filterDeleted(TObject* sender, const TIvcNotification& notification);

  bool acceptsRow(TObject* context, TObject* instance);
  bool acceptsView(TObject* context, TObject* instance);
  bool acceptsFilter(TObject* context, TObject* instance);

  TClass itemClass_ = nullptr;
  TIvsToolGroup* viewGroup_ = nullptr;
  TIvsToolEditor* viewEditor_ = nullptr;
  TIvsToolSection* searchSection_ = nullptr;
  TIvsToolGroup* searchGroup_ = nullptr;
  TIvsToolEditor* searchEditor_ = nullptr;
  TIvsToolEditor* filterEditor_ = nullptr;
  // Owned by their tool editors.
  TIvsEditorLookup* viewLookup_ = nullptr;
  TIvsEditorLookup* filterLookup_ = nullptr;
  IntrusivePtr<TIvcInstanceFilter> rowFilter_;
  IntrusivePtr<TIvcInstanceFilter> viewFilter_;
  IntrusivePtr<TIvcInstanceFilter> filterFilter_;
  TIvaFilter* currentFilter_ = nullptr;
  TIvsSoConfigurationUnitListView* currentView_ = nullptr;
  TIvsSoConfigurationUnitList* followed_ = nullptr;
  IntrusivePtr<TIvcScriptPredicate> predicate_;
  TIvsSoUnitListMode* mode_ = nullptr;
  TIvsStaticText* message_ = nullptr;
  // Set while Show picks the view and filter: the lookups' selection
  // handlers then leave the rebuild and the saving to Show.
  bool showing_ = false;
  TIvcSubscriptionId filterChangeSubscription_;
  TIvcSubscriptionId filterDeleteSubscription_;
};

} // namespace Ivra
