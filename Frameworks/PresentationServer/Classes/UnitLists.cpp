/*
 * Shows the objects of one class in a grid laid out by a stored view and narrowed by that view's
 * predicate, a stored filter and an optional mode. Show and the two lookup handlers settle the
 * current view and filter; rebuild then parses both predicates, makes the grid and puts it in
 * place, or shows an error text instead. While showing_ is set, selections made by code do not run
 * the lookup handlers' work. When a configuration is followed, later choices are written back to
 * it.
 */
#include "Frameworks/PresentationServer/Classes/UnitLists.h"

#include <fmt/format.h>

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"

namespace Ivra {
namespace {

constexpr const char* kNewIcon = "Ivra.PresentationServer.UnitList.ToolButtonNew";
constexpr const char* kDeleteIcon = "Ivra.PresentationServer.UnitList.ToolButtonDelete";
constexpr const char* kViewIcon = "Ivra.PresentationServer.UnitList.ToolButtonView";
constexpr const char* kFindIcon = "Ivra.PresentationServer.Common.ToolButtonFind";
constexpr const char* kFilterIcon = "Ivra.PresentationServer.Common.ToolButtonFilterApply";

// After the tooled grid's Add/Delete (1) and Up/Down (2) groups.
constexpr std::int32_t kViewGroupOrder = 3;

// The choice a lookup shows as selected: the item of `object`, none without.
TIvsEditorLookupItem* itemOf(TIvsEditorLookup& lookup, TObject* object) {
  if (!object) return nullptr;
  return static_cast<TIvsEditorLookupItem*>(lookup.Items().FindItemByObject(object));
}

// Whether `a` comes after `b` in a lookup ordered by caption.
bool laterInLookup(const TIvsEditorLookupItem& a, const TIvsEditorLookupItem& b) {
  // Equal captions are told apart by arrival. With two views both called "Stock" and arrivals 3
  // and 7, order is 0 and the one with 7 counts as later.
  const int order = CompareTextIgnoringCase(a.KeyObject->ToString(), b.KeyObject->ToString());
  return order != 0 ? order > 0 : a.Arrival > b.Arrival;
}

} // namespace

IVRA_DEFINE_CLASS(TIvsSoUnitListMode, TObject, "Ivra.PresentationServer.So.Controls.UnitLists");
IVRA_DEFINE_CLASS(TIvsSoUnitList, TIvsTooledGrid, "Ivra.PresentationServer.So.Controls.UnitLists");

// With this default the mode refuses no row, so acceptsRow is decided by the predicate alone.
bool TIvsSoUnitListMode::Accepts(TObject*) { return true; }

// ---------------------------------------------------------------- construction

TIvsSoUnitList::TIvsSoUnitList(TIvsApplication& application, std::int32_t flags) : TIvsTooledGrid(application) {
  // The three filters are made once and handed to every lookup and grid built later. They read
  // itemClass_, mode_ and predicate_ when asked, so these fields must be right before a lookup or
  // grid is filled.
  rowFilter_ = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&TIvsSoUnitList::acceptsRow>(this));
  viewFilter_ = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&TIvsSoUnitList::acceptsView>(this));
  filterFilter_ =
      makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&TIvsSoUnitList::acceptsFilter>(this));
  TIvsResourceIconManager& icons = application.ResourceIconManager();
  AddButton().SetIcon(icons.GetIcon(kNewIcon, false));
  DeleteButton().SetIcon(icons.GetIcon(kDeleteIcon, false));

  viewGroup_ = &TIvsToolGroup::Create(Section());
  viewGroup_->SetOrder(kViewGroupOrder);
  if (flags & ivsSoUnitListViewLookup) {
    viewEditor_ = &viewGroup_->Add<TIvsToolEditor>("View", icons.GetIcon(kViewIcon, false),
                                                   "Select a view for the items", 0, false);
    // There is nothing to choose from until Show names a class; updateLookupStates enables the
    // editor once its lookup has items.
    viewEditor_->SetDisabled(true);
  }

  searchSection_ = &TIvsToolSection::Create(ToolBar(), "");
  searchGroup_ = &TIvsToolGroup::Create(*searchSection_);
  if (flags & ivsSoUnitListSearchEditor) {
    searchEditor_ = &searchGroup_->Add<TIvsToolEditor>("Search", icons.GetIcon(kFindIcon, false),
                                                       "Search items which captions contain the specified text",
                                                       kIvsShortCutSearch, false);
    searchEditor_->SetEditor(TIvsObject::Create<TIvsEditorString>(*searchEditor_, std::uint8_t{0}));
    searchEditor_->OnChange = TIvsToolItemEvent::bind<&TIvsSoUnitList::searchChanged>(this);
    // Stays hidden until UpdateButtonVisibility finds a grid to search in.
    searchEditor_->SetHidden(true);
  }
  if (flags & ivsSoUnitListFilterLookup) {
    filterEditor_ = &searchGroup_->Add<TIvsToolEditor>("Filter", icons.GetIcon(kFilterIcon, false),
                                                       "Select a filter for the items", 0, false);
    filterEditor_->SetDisabled(true);
  }
}

TIvsSoUnitList::~TIvsSoUnitList() {
  BeforeDestruction();
  // The domain client can be null, and then there is nothing to unsubscribe from.
  if (TIvcStorageAbstractClient* domain = Application().DomainClient()) {
    TIvcSubscriptionId::Unsubscribe(filterChangeSubscription_, domain);
    TIvcSubscriptionId::Unsubscribe(filterDeleteSubscription_, domain);
  }
  // Detached here, while the list's own members still stand, rather than in a base destructor that
  // runs after they are gone.
  if (mode_) mode_->Detach();
  mode_ = nullptr;
  // The lookups go with their tool editors; none of their handlers may reach
  // a list that is going.
  if (viewLookup_) viewLookup_->OnSelectionChanged = {};
  if (filterLookup_) filterLookup_->OnSelectionChanged = {};
}

std::unique_ptr<TIvsSoUnitList> TIvsSoUnitList::Create(TIvsApplication& application, std::int32_t flags) {
  auto list = TIvsObject::Create<TIvsSoUnitList>(application, flags);
  // Done on the finished object: a call from the base constructor would not reach this class's
  // UpdateButtonVisibility.
  list->UpdateButtonStates();
  list->UpdateButtonVisibility();
  return list;
}

TIvsToolGroup& TIvsSoUnitList::EditGroup() const { return AddButton().Group(); }

void TIvsSoUnitList::UpdateButtonVisibility() {
  TIvsTooledGrid::UpdateButtonVisibility();
  // An empty list or an error message offers nothing to search, so the field shows only together
  // with a grid.
  if (searchEditor_) searchEditor_->SetHidden(Grid() == nullptr);
}

// ---------------------------------------------------------------- showing

void TIvsSoUnitList::Show(TClass itemClass, TIvsSoConfigurationUnitListView* view, TIvaFilter* filter) {
  // With the grid gone before rebuild runs, rebuild finds no selected object to remember. Show
  // therefore starts without the old selection, whereas choosing another view or filter in the
  // lookups keeps it.
  dropContent();
  // Cleared first, so that nothing chosen from here on is written to the configuration shown
  // before. ShowConfigured sets its own afterwards.
  followed_ = nullptr;
  // SetSelection below may call viewChosen and filterChosen, which return at once while this is
  // set; otherwise each could rebuild a half-prepared list. The catch block clears it too, or a
  // failure would leave both lookups without effect.
  showing_ = true;
  try {
    // The lookups hold only what suits itemClass_, so they are made anew when the class changes
    // and kept otherwise. The field is assigned first because acceptsView and acceptsFilter read
    // it.
    if (itemClass != itemClass_) {
      itemClass_ = itemClass;
      rebuildViewLookup();
      rebuildFilterLookup();
    }
    if (viewLookup_) {
      TIvsEditorLookupItem* chosen = itemOf(*viewLookup_, view);
      // Reached when the caller gave no view, or one the lookup does not hold because it does not
      // suit the class.
      if (!chosen) {
        // The view for the most derived class; of equal ones the later in
        // the lookup's order (by caption, then by arrival).
        TIvcInstanceDynArray items;
        viewLookup_->Items().GetItems(items);
        TClass best = nullptr;
        for (TObject* each : items) {
          auto* item = static_cast<TIvsEditorLookupItem*>(each);
          TClass cls = static_cast<TIvsSoConfigurationUnitListView*>(item->KeyObject)->Grid->InstanceClass;
          // acceptsView admits only views for itemClass_ or its ancestors, so two classes here are
          // equal or one derives from the other. Say C derives from B and B from A, and C is shown
          // with views "All" on A, "Short" on B and "Wide" on B. "All" is taken first, "Short"
          // replaces it as B derives from A, and "Wide" wins over "Short" by caption.
          const bool better = !chosen || (cls != best && cls->inheritsFrom(best)) ||
                              (cls == best && laterInLookup(*item, *chosen));
          if (better) {
            chosen = item;
            best = cls;
          }
        }
      }
      currentView_ = chosen ? static_cast<TIvsSoConfigurationUnitListView*>(chosen->KeyObject) : nullptr;
      viewLookup_->SetSelection(chosen);
    } else {
      // Without a lookup the caller's view stands, as a filter does: a list
      // built without the View lookup would otherwise never show anything.
      currentView_ = view;
    }
    if (filterLookup_) {
      TIvsEditorLookupItem* chosen = itemOf(*filterLookup_, filter);
      // Unlike the view, a filter that is missing or unsuitable gets no substitute: the list is
      // simply shown without one.
      currentFilter_ = chosen ? static_cast<TIvaFilter*>(chosen->KeyObject) : nullptr;
      filterLookup_->SetSelection(chosen);
    } else {
      currentFilter_ = filter;
    }
  } catch (...) {
    showing_ = false;
    throw;
  }
  showing_ = false;
  rebuild();
}

void TIvsSoUnitList::ShowConfigured(TClass itemClass, TIvsSoConfigurationUnitList* configuration) {
  Show(itemClass, configuration ? configuration->View : nullptr, configuration ? configuration->Filter : nullptr);
  // Set after Show, which clears it. The save that follows stores what Show settled on: settings
  // without a view receive the default one that was picked, while settings that already match are
  // not written. With a null configuration nothing is followed or saved.
  followed_ = configuration;
  saveConfiguration();
}

TObject* TIvsSoUnitList::GetSelectedObject() const { return Grid() ? Grid()->GetSelectedObject() : nullptr; }

void TIvsSoUnitList::SelectObject(TObject* object) {
  TIvsGrid* grid = Grid();
  if (!grid) return;
  TIvsItem* row = object && grid->Rows() ? grid->Rows()->FindItemByObject(object) : nullptr;
  // A null object, or one without a row in the grid, clears the selection.
  grid->SetSelected(static_cast<TIvsGridItem*>(row));
}

void TIvsSoUnitList::SetMode(TIvsSoUnitListMode* mode) {
  // The content goes while the old mode is still attached, since that mode may have made the grid.
  // No rebuild is called here; the content returns with the next Show or other rebuild.
  dropContent();
  if (mode_) mode_->Detach();
  mode_ = mode;
  if (mode_) mode_->Attach(*this);
}

void TIvsSoUnitList::dropContent() {
  if (Grid()) {
    // Unhooked before the grid goes, so that its removal is not reported as a change of selection
    // by the user.
    Grid()->OnSelectionChanged = {};
    SetGrid(nullptr);
  }
  if (message_) {
    message_ = nullptr;
    SetContent(nullptr);
  }
  // Dropped after the grid, because acceptsRow lets every object through when there is no
  // predicate.
  predicate_.reset();
}

void TIvsSoUnitList::rebuild() {
  // Read before dropContent, which takes the grid and its selection away. It is null when a
  // message was shown instead of a grid.
  TObject* remembered = GetSelectedObject();
  dropContent();
  // Comes before the early return and before any parsing, so that a filter whose text fails is
  // followed as well and its correction brings the grid back.
  followFilter();
  if (!currentView_ || !itemClass_) return;
  TIvsApplication& application = Application();
  TIvcStorageAbstractClient* domain = application.DomainClient();
  std::unique_ptr<TIvsGrid> grid;
  // A text that no longer parses must not lock the list: the user could
  // then neither choose another filter nor clear this one.
  const char* failing = "view";
  // These two name the part being worked on, so the message can say, for example, that the filter
  // "Open" cannot be applied. They must be moved on before each step that can fail.
  std::string failingCaption = currentView_->Caption;
  try {
    IntrusivePtr<TIvcScriptPredicate> ofView =
        TIvcScriptParser::ParsePredicate(currentView_->Grid->PredicateText, itemClass_, false, nullptr, domain);
    IntrusivePtr<TIvcScriptPredicate> ofFilter;
    if (currentFilter_) {
      failing = "filter";
      failingCaption = currentFilter_->Caption;
      ofFilter = TIvcScriptParser::ParsePredicate(currentFilter_->PredicateText, itemClass_, false, nullptr, domain);
    }
    // Must be in place before the grid is made: the grid takes its rows through rowFilter_, and
    // acceptsRow reads predicate_. Without a current filter, ofFilter is null here.
    predicate_ = TIvcScriptPredicateBuilder::And(ofView, ofFilter).Bind(domain, itemClass_);
    // Failures while the grid is being made are reported under the view's caption.
    failing = "view";
    failingCaption = currentView_->Caption;
    if (mode_) grid = mode_->CreateGrid();
    // A mode may decline by returning null, and the list then makes the standard read-only grid
    // from the view's layout.
    if (!grid)
      grid = TIvsGridReport::CreateForGrid(application, itemClass_, *currentView_->Grid, rowFilter_, nullptr,
                                           ivsGridReadOnly);
  } catch (const EAssertionFailed&) {
    // A failed assertion is a fault in the program, not in the user's text, so it passes on
    // instead of becoming a message. This handler has to stand before the general one.
    throw;
  } catch (const Exception& error) {
    // Parse errors and names the class does not know alike.
    predicate_.reset();
    showMessage(fmt::format("The {} \"{}\" cannot be applied: {}", failing, failingCaption, error.what()));
    return;
  }
  if (searchEditor_) {
    TIvpGrid* shown = grid->GridDefinition();
    // A new grid does not know what was typed before it existed. If the editor holds "abc" and the
    // user changes the view, the new grid gets "abc" here, before it is put in place.
    if (std::string text = searchText(); shown->SearchText != text) {
      shown->SearchText = std::move(text);
      application.PresentationClient().Update(shown);
    }
  }
  TIvsGrid& made = *grid;
  SetGrid(std::move(grid));
  bool reselected = false;
  if (remembered && made.Rows())
    if (TIvsItem* row = made.Rows()->FindItemByObject(remembered)) {
      // Happens before the handler is bound below, so restoring the same selection is not
      // announced as a change.
      made.SetSelected(static_cast<TIvsGridItem*>(row));
      reselected = true;
    }
  made.SetOccupyRestSpace(true);
  made.OnSelectionChanged = TIvsGridEvent::bind<&TIvsSoUnitList::gridSelectionChanged>(this);
  // Marks a filtered list only when the list has a Filter lookup; a filter passed in by the caller
  // without one leaves the grid unmarked.
  made.SetHighlighted(currentFilter_ && filterLookup_);
  // The selection moved off the object that was selected.
  if (remembered && !reselected) selectionChanged();
}

void TIvsSoUnitList::showMessage(const std::string& text) {
  auto message = TIvsObject::Create<TIvsStaticText>(Application(), text, TIvpStaticTextType::Error);
  message->SetOccupyRestSpace(true);
  // Only a pointer to the content, which the splitter owns. It tells dropContent that the second
  // part is a message and not a grid.
  message_ = message.get();
  SetContent(std::move(message));
}

std::string TIvsSoUnitList::searchText() const {
  return searchEditor_ ? searchEditor_->GetValue().ToText(TIvcTextMode::Display) : std::string();
}

void TIvsSoUnitList::searchChanged(TIvsToolItem&) {
  TIvsGrid* grid = Grid();
  // Nothing is lost without a grid: the text stays in the editor and rebuild hands it to the next
  // one.
  if (!grid) return;
  TIvpGrid* shown = grid->GridDefinition();
  std::string text = searchText();
  if (shown->SearchText == text) return;
  // The search text goes to the model grid alone. The predicate and the grid stay as they are, so
  // typing does not rebuild the list.
  shown->SearchText = std::move(text);
  Application().PresentationClient().Update(shown);
}

void TIvsSoUnitList::gridSelectionChanged(TIvsGrid&) { selectionChanged(); }

void TIvsSoUnitList::selectionChanged() {
  if (OnSelectionChanged) OnSelectionChanged(*this);
}

void TIvsSoUnitList::saveConfiguration() {
  if (!followed_) return;
  // Spares the store a change block and an update when the choice is already stored, as after
  // showing complete settings.
  if (followed_->View == currentView_ && followed_->Filter == currentFilter_) return;
  TIvcStorageAbstractClient& domain = *Application().DomainClient();
  IvsChangeBlock(domain, [&] {
    followed_->View = currentView_;
    followed_->Filter = currentFilter_;
    domain.Update(followed_);
  });
}

// ---------------------------------------------------------------- lookups

void TIvsSoUnitList::rebuildViewLookup() {
  if (!viewEditor_) return;
  // The old lookup is unhooked and forgotten before SetEditor frees it. Should the removal of its
  // items still call updateLookupStates, that finds no lookup instead of one being destroyed.
  if (viewLookup_) viewLookup_->OnSelectionChanged = {};
  viewLookup_ = nullptr;
  viewEditor_->SetEditor(nullptr);
  auto lookup = TIvsObject::Create<TIvsEditorLookup>(*viewEditor_, TIvpLookupOrderType::ByCaption,
                                                     &TIvsSoConfigurationUnitListView::classRecord, viewFilter_,
                                                     nullptr, "");
  viewLookup_ = lookup.get();
  viewLookup_->OnSelectionChanged = TIvsEditorLookup::TSelectionChangedEvent::bind<&TIvsSoUnitList::viewChosen>(this);
  viewLookup_->Items().OnItemAdded = TIvsItemEvent::bind<&TIvsSoUnitList::lookupItemsChanged>(this);
  viewLookup_->Items().OnItemRemoved = TIvsItemEvent::bind<&TIvsSoUnitList::lookupItemsChanged>(this);
  viewEditor_->SetEditor(std::move(lookup));
  // Counts the items that were there before the handlers above were bound; later arrivals and
  // removals come through lookupItemsChanged.
  updateLookupStates();
}

void TIvsSoUnitList::rebuildFilterLookup() {
  if (!filterEditor_) return;
  // The same order of steps as in rebuildViewLookup, and for the same reason.
  if (filterLookup_) filterLookup_->OnSelectionChanged = {};
  filterLookup_ = nullptr;
  filterEditor_->SetEditor(nullptr);
  auto lookup = TIvsObject::Create<TIvsEditorLookup>(*filterEditor_, TIvpLookupOrderType::ByCaption,
                                                     &TIvaFilter::classRecord, filterFilter_, nullptr,
                                                     kIvsSoUnitListNoFilter);
  filterLookup_ = lookup.get();
  filterLookup_->OnSelectionChanged =
      TIvsEditorLookup::TSelectionChangedEvent::bind<&TIvsSoUnitList::filterChosen>(this);
  filterLookup_->Items().OnItemAdded = TIvsItemEvent::bind<&TIvsSoUnitList::lookupItemsChanged>(this);
  filterLookup_->Items().OnItemRemoved = TIvsItemEvent::bind<&TIvsSoUnitList::lookupItemsChanged>(this);
  filterEditor_->SetEditor(std::move(lookup));
  updateLookupStates();
}

void TIvsSoUnitList::updateLookupStates() {
  // A lookup without items is disabled, so a class with no suitable view or filter shows a greyed
  // editor.
  if (viewEditor_) viewEditor_->SetDisabled(!viewLookup_ || viewLookup_->Items().Count() == 0);
  if (filterEditor_) filterEditor_->SetDisabled(!filterLookup_ || filterLookup_->Items().Count() == 0);
}

void TIvsSoUnitList::lookupItemsChanged(TObject*, TIvsItem&, std::uint8_t) {
  // Stored views and filters can come and go outside any presentation change, so the block that
  // SetDisabled needs is opened here.
  IvsChangeBlock(Application().PresentationClient(), [&] { updateLookupStates(); });
}

void TIvsSoUnitList::viewChosen(TIvsEditorLookup& lookup) {
  if (showing_) return;
  TIvsEditorLookupItem* item = lookup.Selection();
  // Choosing nothing leaves the list empty, since rebuild makes no grid without a view. The null
  // view is saved too, and the next ShowConfigured then picks a default again.
  currentView_ = item ? static_cast<TIvsSoConfigurationUnitListView*>(item->KeyObject) : nullptr;
  if (itemClass_) rebuild();
  saveConfiguration();
}

void TIvsSoUnitList::filterChosen(TIvsEditorLookup& lookup) {
  if (showing_) return;
  TIvsEditorLookupItem* item = lookup.Selection();
  // Choosing nothing means no filter: rebuild then uses the view's predicate alone.
  currentFilter_ = item ? static_cast<TIvaFilter*>(item->KeyObject) : nullptr;
  if (itemClass_) rebuild();
  saveConfiguration();
}

bool TIvsSoUnitList::acceptsView(TObject*, TObject* instance) {
  auto* view = static_cast<TIvsSoConfigurationUnitListView*>(instance);
  // A view suits its own class and the classes derived from it. If B derives from A, a list of B
  // accepts views on A and B, but a list of A refuses a view on B. Show relies on the null tests,
  // as it reads Grid->InstanceClass of accepted views unchecked.
  return itemClass_ && view->Grid && view->Grid->InstanceClass && itemClass_->inheritsFrom(view->Grid->InstanceClass);
}

bool TIvsSoUnitList::acceptsFilter(TObject*, TObject* instance) {
  auto* filter = static_cast<TIvaFilter*>(instance);
  // The same direction as for views: a filter written for an ancestor applies to the derived
  // class. One without a target class is never offered.
  return itemClass_ && filter->TargetClass && itemClass_->inheritsFrom(filter->TargetClass);
}

bool TIvsSoUnitList::acceptsRow(TObject* context, TObject* instance) {
  // The mode is asked first, and its refusal is final; the predicate is tested only for objects
  // the mode lets through.
  if (mode_ && !mode_->Accepts(instance)) return false;
  return !predicate_ || predicate_->Test(context, instance);
}

// ---------------------------------------------------------------- the current filter

// The current filter may be corrected or deleted while it is shown: either
// rebuilds the list, which also ends the message of a filter that did not
// parse.
void TIvsSoUnitList::followFilter() {
  TIvcStorageAbstractClient* domain = Application().DomainClient();
  // Runs on every rebuild, even for the same filter. Dropping the old pair first keeps one change
  // and one deletion subscription at most.
  TIvcSubscriptionId::Unsubscribe(filterChangeSubscription_, domain);
  TIvcSubscriptionId::Unsubscribe(filterDeleteSubscription_, domain);
  if (!currentFilter_) return;
  TIvcSubscriptionBuilder::ForInstance(currentFilter_)
      .On(domain)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsSoUnitList::filterEdited>(this), filterChangeSubscription_);
  TIvcSubscriptionBuilder::ForInstance(currentFilter_)
      .On(domain)
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsSoUnitList::filterDeleted>(this), filterDeleteSubscription_);
}

void TIvsSoUnitList::filterEdited(TObject*, const TIvcNotification&) {
  // The notification comes from the domain store, so the presentation change block is opened here.
  // rebuild keeps the selected object if it still has a row under the corrected filter.
  IvsChangeBlock(Application().PresentationClient(), [&] { rebuild(); });
}

void TIvsSoUnitList::filterDeleted(TObject*, const TIvcNotification& notification) {
  // A notification about an instance that is no longer the current filter must not clear the
  // present choice.
  if (notification.Instance != currentFilter_) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // Cleared before the rebuild, which would otherwise read the caption and predicate of a filter
    // that is going.
    currentFilter_ = nullptr;
    if (filterLookup_) {
      // Keeps filterChosen from rebuilding and saving in response to this selection; the one
      // rebuild below is enough.
      showing_ = true;
      filterLookup_->SetSelection(nullptr);
      showing_ = false;
    }
    rebuild();
  });
}

} // namespace Ivra
