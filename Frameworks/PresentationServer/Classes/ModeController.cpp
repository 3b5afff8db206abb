/*
 * Keeps tree, unit list and detail pane in step by routing their change events through one guard,
 * propagate. A tree change refills the list through ApplyTreeSelection and then shows the list's
 * selected object; a list change does only the second half; a page change runs backwards, from the
 * form to the tree node and the list row. The way back relies on associations_, filled as forms
 * open and looked up when their page comes to the front. Form handlers are hooked in initialize,
 * the selection handlers only in Activate, so forms opened in between are already recorded.
 */
#include "Frameworks/PresentationServer/Classes/ModeController.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"

namespace Ivra {
namespace {

constexpr const char* ivraModule = "Ivra.PresentationServer.So.PaneManager";

} // namespace

IVRA_DEFINE_CLASS(TIvsSoModeController, TObject, "Ivra.PresentationServer.So.PaneManager");

TIvsSoModeController::TIvsSoModeController(TIvsApplication& application, TIvsTree& treePane,
                                           TIvsSoUnitList& unitList, TIvsDetailPane& detailPane, std::uint8_t flags)
    : application_(&application), detailPane_(&detailPane), flags_(flags), treePane_(&treePane),
      unitList_(&unitList) {
  IVC_ASSERT(&treePane.Application() == &application);
  IVC_ASSERT(&unitList.Application() == &application);
  IVC_ASSERT(&detailPane.Application() == &application);
}

// Runs after construction because CreateUnitListMode is virtual: called from the base constructor,
// it would reach the base version and give no mode.
void TIvsSoModeController::initialize() {
  mode_ = CreateUnitListMode();
  detailPane_->OnFormAdded = TIvsFormEvent::bind<&TIvsSoModeController::formAdded>(this);
  detailPane_->OnFormClosed = TIvsFormClosedEvent::bind<&TIvsSoModeController::formClosed>(this);
  TIvcSubscriptionBuilder::ForClass(&TIvpTreeNode::classRecord)
      .On(&application_->PresentationClient())
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsSoModeController::treeNodeDestroyed>(this), treeNodeSubscription_);
}

TIvsSoModeController::~TIvsSoModeController() {
  TIvcStorageAbstractClient& presentation = application_->PresentationClient();
  // The list lets go of the mode before mode_ frees it below; the other order would leave the list
  // with a dangling pointer.
  IvsChangeBlock(presentation, [&] { detach(); });
  TIvcSubscriptionId::Unsubscribe(treeNodeSubscription_, &presentation);
  associations_.clear();
  mode_.reset();
}

void TIvsSoModeController::detach() {
  // A mode that someone else has set on the list since is left in place.
  if (unitList_->Mode() == mode_.get() && mode_) unitList_->SetMode(nullptr);
  unitList_->OnSelectionChanged = {};
  unitList_->OnAdd = {};
  treePane_->OnSelectionChanged = {};
  detailPane_->OnFormAdded = {};
  detailPane_->OnFormClosed = {};
  detailPane_->OnActivePageChanged = {};
}

std::unique_ptr<TIvsSoUnitListMode> TIvsSoModeController::CreateUnitListMode() { return nullptr; }

void TIvsSoModeController::ClearDetail() { detailPane_->CloseClosablePages(); }

void TIvsSoModeController::ShowSelection() {
  if (TObject* selected = unitList_->GetSelectedObject())
    detailPane_->FormManager().ShowForm(selected);
  else
    ClearDetail();
}

void TIvsSoModeController::AttachUnitList() {
  unitList_->OnAdd = {};
  unitList_->SetMode(mode_.get());
  unitList_->OnSelectionChanged = TIvsSoUnitListEvent::bind<&TIvsSoModeController::listSelectionChanged>(this);
  // Flags of 1 make the list read-only; 2 or 3 make it editable.
  unitList_->SetReadOnly(!(flags_ & ivsSoModeEditableList));
  if (!unitList_->EditGroup().IsHidden())
    unitList_->OnAdd = TIvsTooledGridAddEvent::bind<&TIvsSoModeController::AddItem>(this);
}

void TIvsSoModeController::AddItem(TIvsTooledGrid&, TIvsGridItem*&) {}

void TIvsSoModeController::Activate() {
  treePane_->OnSelectionChanged = TIvsTreeEvent::bind<&TIvsSoModeController::treeSelectionChanged>(this);
  AttachUnitList();
  detailPane_->OnActivePageChanged = TIvsPageListEvent::bind<&TIvsSoModeController::activePageChanged>(this);
  // Run by hand, since the tree's current selection was made before the handler was hooked. Page
  // changes it causes are ignored by the guard, while the SetActivePage at the end runs outside it
  // and can select the page's object.
  treeSelectionChanged(*treePane_);
  if (OnActivate) OnActivate(*this);
  TIvsPage* first = nullptr;
  auto walk = detailPane_->Pages().GetEnumerator();
  while (walk->MoveNext()) {
    TIvsControl* control = static_cast<TIvsItemControl*>(walk->Current())->Control;
    if (!control || !control->inheritsFrom(&TIvsPage::classRecord)) continue;
    auto* page = static_cast<TIvsPage*>(control);
    // Pages come in manager order, not tab order: Orders 4, 2, 7 give the page with 2. Without
    // pages, first stays null.
    if (!first || page->GetOrder() < first->GetOrder()) first = page;
  }
  detailPane_->SetActivePage(first);
}

// Work that arrives during another propagation is dropped, not queued. If a list selection opens a
// form and its page becomes active, activePageChanged gets here with propagating_ at UnitList and
// returns, so the list is not selected again. The catch resets the state because a leftover value
// would block every later propagation.
template <class F>
void TIvsSoModeController::propagate(TPropagation source, F&& work) {
  if (propagating_ != TPropagation::None) return;
  propagating_ = source;
  try {
    IvsChangeBlock(application_->PresentationClient(), std::forward<F>(work));
  } catch (...) {
    propagating_ = TPropagation::None;
    throw;
  }
  propagating_ = TPropagation::None;
}

void TIvsSoModeController::treeSelectionChanged(TIvsTree&) {
  propagate(TPropagation::Tree, [&] {
    // Must precede ShowSelection, which reads the selection of the list filled here.
    ApplyTreeSelection();
    ShowSelection();
  });
}

void TIvsSoModeController::listSelectionChanged(TIvsSoUnitList&) {
  propagate(TPropagation::UnitList, [&] { ShowSelection(); });
}

void TIvsSoModeController::activePageChanged(TIvsPageList&) {
  propagate(TPropagation::DetailPane, [&] {
    TIvsPage* page = detailPane_->ActivePage();
    TIvsControl* content = page ? page->Content() : nullptr;
    TObject* toSelect = nullptr;
    if (content && content->inheritsFrom(&TIvsForm::classRecord)) {
      auto& form = static_cast<TIvsForm&>(*content);
      toSelect = form.WatchedStoredObject();
      if (flags_ & ivsSoModeTreeFollowsPage) {
        auto found = associations_.find(&form);
        TIvsItem* item = nullptr;
        // A form opened without a selected node, or whose node is gone, leaves the tree as it is.
        if (found != associations_.end() && found->second && treePane_->Nodes().FindItem(found->second, item)) {
          auto* node = static_cast<TIvsTreeNode*>(item);
          if (node != treePane_->SelectedNode()) {
            treePane_->SetSelectedNode(node);
            // Called directly, because the tree's own handler is held back by the guard during
            // this propagation.
            ApplyTreeSelection();
          }
        }
      }
    } else if (unitList_->IsHidden()) {
      treePane_->SetSelectedNode(nullptr);
    }
    // Comes last so that the object is looked for in the list of the newly selected node; null
    // stands for a page without a form.
    unitList_->SelectObject(toSelect);
  });
}

void TIvsSoModeController::formAdded(TIvsForm& form) {
  TIvsTreeNode* selected = treePane_->SelectedNode();
  associations_[&form] = selected ? selected->Node() : nullptr;
}

// The key is an address, so a stale entry could be taken for a later form allocated at the same
// place.
void TIvsSoModeController::formClosed(TIvsForm& form, std::uint32_t) { associations_.erase(&form); }

// The subscription covers the whole class, so nodes unknown to the map arrive too. Several forms
// may share one node, hence the loop runs to the end; the entries stay, as their forms are still
// open.
void TIvsSoModeController::treeNodeDestroyed(TObject*, const TIvcNotification& notification) {
  for (auto& [form, node] : associations_)
    if (node == notification.Instance) node = nullptr;
}

} // namespace Ivra
