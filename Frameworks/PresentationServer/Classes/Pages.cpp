/*
 * Pairs each server-side page and page list with a definition object in the presentation storage
 * and carries changes both ways. Changes made there arrive as notifications, are mapped back to
 * pages by pageOf, and end in SetActivePage or ClosePage; changes made here are written to the
 * definition and sent with Update. Outside teardown every change of activePage_ goes through
 * SetActivePage, which also raises OnActivePageChanged. Because a written change can come back as
 * a notification, the handlers compare both sides first and stop when they agree. A bound
 * configuration in the domain storage exchanges the tab position with the list in the same way.
 */
#include "Frameworks/PresentationServer/Classes/Pages.h"

#include <algorithm>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Pages";

// A stored tab position the renderer can show; anything else is left unread.
bool isPagesPosition(std::uint8_t value) { return value <= static_cast<std::uint8_t>(TIvpPagesPosition::Right); }
} // namespace

IVRA_DEFINE_CLASS(TIvsPage, TIvsContainer, "Ivra.PresentationServer.Pages");
IVRA_DEFINE_CLASS(TIvsPageList, TIvsControl, "Ivra.PresentationServer.Pages");

// --- TIvsPage ---

TIvsPage::TIvsPage(TIvsPageList& pageList, std::string caption, TIvpIcon* icon)
    : TIvsContainer(&pageList.Application()), pageList_(&pageList) {
  auto page = std::make_unique<TIvpPage>(pageList.PageListDefinition());
  page->Caption = std::move(caption);
  page->Icon = icon;
  // Asked before the page joins the manager, so the page does not count itself.
  page->Order = pageList.nextOrder();
  page_ = page.get();
  setDefinition(page_);
  // The definition is complete before it is inserted, so no Update has to follow. The storage
  // takes it over here, and page_ stays as a plain pointer.
  Application().PresentationClient().Insert(page.release());
  pageList.AdoptChild(*this);
  AddToManager(pageList.Pages());
}

TIvsPage::~TIvsPage() {
  // A list that is being destroyed gets no new active page, as its other pages are going too.
  if (pageList_->LifeState() != TIvsLifeState::Destroying) pageList_->pageGoing(*this);
}

TIvsPage& TIvsPage::Create(TIvsPageList& pageList, std::string caption, TIvpIcon* icon) {
  auto page = std::make_unique<TIvsPage>(pageList, std::move(caption), icon);
  page->AfterConstruction();
  return *page.release();  // its item in the list's manager owns it
}

// Read from the definition each time, so a changed Order counts at once in NextPage and nextOrder.
std::int32_t TIvsPage::GetOrder() const { return page_->Order; }

// Reacts only to a change of Hidden. The earlier value comes from the snapshot if the notification
// has one, else from hiddenSeen_; a new caption alone gives equal values and ends here.
void TIvsPage::DefinitionUpdated(TObject*, const TIvcNotification& notification) {
  bool before = hiddenSeen_;
  if (const auto* old = dynamic_cast<const TIvcMetadataSnapshot*>(notification.OldValues))
    before = old->GetValue(old->Class->GetAttributeByName("Hidden")).AsInteger() != 0;
  // Stored before the list is told, since moving the activation may change definitions and bring
  // further notifications.
  hiddenSeen_ = page_->Hidden;
  if (before != page_->Hidden) pageList_->pageHiddenChanged(*this, page_->Hidden);
}

// --- TIvsPageList ---

TIvsPageList::TIvsPageList(TIvsApplication& application, std::int32_t configurationId, std::uint8_t flags,
                           std::uint8_t behaviour)
    : TIvsControl(&application), flags_(flags) {
  // Id 0 leaves configuration_ null, and the tab position is then neither loaded nor stored.
  if (configurationId != 0) {
    TObject* found = application.GetConfiguration(configurationId);
    IVC_ASSERT_MSG(found->inheritsFrom(&TIvsConfigurationPageList::classRecord), "Invalid class typecast");
    configuration_ = static_cast<TIvsConfigurationPageList*>(found);
  }
  // Flags of 5, for example, allow reordering (1) and marking the active page (4) but not
  // auto-activation (2). Bit 8 is not passed on; ClosePage reads it.
  auto list = std::make_unique<TIvpPageList>(behaviour, flags & ivsPageListAllowPagesReorder,
                                             flags & ivsPageListAllowPagesAutoActivate,
                                             flags & ivsPageListAllowMarkActivePage);
  pageList_ = list.get();
  setDefinition(pageList_);
  TIvcStorageAbstractClient& presentation = application.PresentationClient();
  // Close requests are event objects created by other clients. The condition on the sender page's
  // Parent keeps out requests meant for other page lists in the same storage.
  TIvcSubscriptionBuilder::ForClass(&TIvpCloseQueryEvent::classRecord)
      .On(&presentation)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance()
                 .AttributeAs("Sender", &TIvpPage::classRecord)
                 .Attribute("Parent")
                 .EqualsInstance(pageList_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsPageList::closeQueried>(this), closeQuerySubscription_);
  if (configuration_) {
    // An unreadable stored position leaves the definition's own default. It is set before the
    // insert, so the list starts out in the right place.
    if (isPagesPosition(configuration_->PagesPosition))
      pageList_->PagesPosition = static_cast<TIvpPagesPosition>(configuration_->PagesPosition);
    const auto target = TIvcSubscriptionBuilder::ForInstance(configuration_).On(application.DomainClient());
    // Changes by the own client count as well, as the configuration may be altered from elsewhere
    // in the same application. The echo of this list's own write is stopped in
    // configurationChanged.
    target.When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsPageList::configurationChanged>(this),
                   configurationChangeSubscription_);
    target.When(TIvcInstanceState::ivcInstanceDestroyed)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsPageList::configurationDestroyed>(this),
                   configurationDeletionSubscription_);
  }
  presentation.Insert(list.release());
  TIvcSubscriptionBuilder::ForInstance(pageList_)
      .On(&presentation)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsPageList::pageListChanged>(this), pageListChangeSubscription_);
  // Created last, so pages can be added only once the list's definition is in the storage; pageOf
  // checks for null because of the time before this.
  pages_ = std::make_unique<TIvsItemManagerWrapper>(this, &TIvsItemControl::classRecord, ivsItemManagerWatchDefinitions);
}

TIvsPageList::~TIvsPageList() {
  BeforeDestruction();
  TIvcStorageAbstractClient& presentation = Application().PresentationClient();
  // Subscriptions go first, so that no notification reaches a list whose pages are being freed.
  TIvcSubscriptionId::Unsubscribe(pageListChangeSubscription_, &presentation);
  TIvcSubscriptionId::Unsubscribe(closeQuerySubscription_, &presentation);
  unbind();
  // Cleared before the pages are freed, so it does not point at a deleted one.
  activePage_ = nullptr;
  pages_.reset();
}

// Shared by the destructor and configurationDestroyed. The domain client may be null, and then
// only the pointer is dropped. The tabs stay where they are.
void TIvsPageList::unbind() {
  if (TIvcStorageAbstractClient* domain = Application().DomainClient()) {
    TIvcSubscriptionId::Unsubscribe(configurationChangeSubscription_, domain);
    TIvcSubscriptionId::Unsubscribe(configurationDeletionSubscription_, domain);
  }
  configuration_ = nullptr;
}

// Gives null for a null definition, one the manager does not know, an item without a control, and
// a control that is not a page.
TIvsPage* TIvsPageList::pageOf(const TObject* definition) const {
  if (!definition || !pages_) return nullptr;
  TIvsItem* item = nullptr;
  if (!pages_->FindItem(static_cast<const TIvpObject*>(definition), item)) return nullptr;
  TIvsControl* control = static_cast<TIvsItemControl*>(item)->Control;
  return control && control->inheritsFrom(&TIvsPage::classRecord) ? static_cast<TIvsPage*>(control) : nullptr;
}

void TIvsPageList::SetActivePage(TIvsPage* page) {
  if (page == activePage_) return;
  // Set before anything is sent or called: a notification or handler that leads back here with the
  // same page then returns at the first line.
  activePage_ = page;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  TIvpPage* definition = page ? page->Page() : nullptr;
  // When the user chose the page, the definition already names it and is not written again.
  if (pageList_->ActivePage != definition) {
    pageList_->ActivePage = definition;
    client.Update(pageList_);
  }
  if (definition && definition->Highlighted) {
    definition->Highlighted = false;
    client.Update(definition);
  }
  // Works on a copy, so the handler may replace or clear OnActivePageChanged while it runs.
  if (const TIvsPageListEvent handler = OnActivePageChanged) handler(*this);
}

void TIvsPageList::ClosePage(TIvsPage& page) {
  // The page's destructor calls pageGoing, which moves the activation on if this page was active.
  // Without the flag the page stays open.
  if (flags_ & ivsPageListFreeClosedPages) delete &page;  // its item leaves the manager with it
}

// After every page the list has: counting the pages would repeat the Order of
// a page once an earlier one has closed, and NextPage could not tell the two
// apart.
std::int32_t TIvsPageList::nextOrder() const {
  // With Orders 0, 1, 2 and the page at 1 closed, the result is 3, where a count would give 2
  // again. An empty list gives 0.
  std::int32_t next = 0;
  auto walk = pages_->GetEnumerator();
  while (walk->MoveNext())
    if (TIvsControl* control = static_cast<TIvsItemControl*>(walk->Current())->Control)
      next = std::max(next, static_cast<TIvsPage*>(control)->GetOrder() + 1);
  return next;
}

// One walk in any order finds both neighbours: after keeps the smallest larger Order, before the
// largest smaller one. With visible pages at 0, 2, 5 and 7, leaving 2 gives 5 and leaving 7 gives
// 5 as well. Hidden pages are skipped, so null means no other visible page is left.
TIvsPage* TIvsPageList::NextPage(const TIvsPage& page) const {
  const std::int32_t order = page.GetOrder();
  TIvsPage* after = nullptr;
  TIvsPage* before = nullptr;
  auto walk = pages_->GetEnumerator();
  while (walk->MoveNext()) {
    TIvsControl* control = static_cast<TIvsItemControl*>(walk->Current())->Control;
    if (!control || control == &page) continue;
    auto* other = static_cast<TIvsPage*>(control);
    if (other->IsHidden()) continue;
    const std::int32_t candidate = other->GetOrder();
    if (candidate > order && (!after || candidate < after->GetOrder())) after = other;
    if (candidate < order && (!before || candidate > before->GetOrder())) before = other;
  }
  return after ? after : before;
}

// Hiding matters only for the active page, showing only while no page is active; a page shown
// beside an active one does not take over.
void TIvsPageList::pageHiddenChanged(TIvsPage& page, bool hidden) {
  if (hidden && &page == activePage_)
    SetActivePage(NextPage(page));
  else if (!hidden && !activePage_)
    SetActivePage(&page);
}

void TIvsPageList::pageGoing(TIvsPage& page) {
  // Called from the page's destructor body, while its Order can still be read; NextPage leaves the
  // page itself out.
  if (&page == activePage_) SetActivePage(NextPage(page));
}

// The user moved the tabs or chose a page (or the server's own change comes
// back, and finds nothing to do). The activation comes last: its handler may
// change what this list shows.
void TIvsPageList::pageListChanged(TObject*, const TIvcNotification&) {
  const auto position = static_cast<std::uint8_t>(pageList_->PagesPosition);
  TIvsPage* page = pageOf(pageList_->ActivePage);
  // Without a configuration there is nowhere to store the position, so a move of the tabs is
  // ignored here. A position outside the known range is not stored either.
  const bool moved = configuration_ && configuration_->PagesPosition != position && isPagesPosition(position);
  if (!moved && page == activePage_) return;
  IvsTakeInput(*this, nullptr, [&] {
    if (moved) {
      TIvcStorageAbstractClient& domain = *Application().DomainClient();
      IvsChangeBlock(domain, [&] {
        configuration_->PagesPosition = position;
        domain.Update(configuration_);
      });
    }
    if (page != activePage_) SetActivePage(page);
  });
}

void TIvsPageList::closeQueried(TObject*, const TIvcNotification& notification) {
  // A sender that has no page in this list gives null: the input is still taken, but nothing is
  // closed.
  TIvsPage* page = pageOf(static_cast<TIvpCloseQueryEvent*>(notification.Instance)->Sender);
  IvsTakeInput(*this, notification.Instance, [&] {
    if (page) ClosePage(*page);
  });
}

void TIvsPageList::configurationChanged(TObject*, const TIvcNotification&) {
  if (!configuration_ || !isPagesPosition(configuration_->PagesPosition)) return;
  const auto position = static_cast<TIvpPagesPosition>(configuration_->PagesPosition);
  // Ends the round trip: after pageListChanged has stored a position, this handler finds both
  // sides equal and writes nothing back.
  if (position == pageList_->PagesPosition) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    pageList_->PagesPosition = position;
    client.Update(pageList_);
  });
}

// The list lives on without a configuration; later moves of the tabs are no longer stored.
void TIvsPageList::configurationDestroyed(TObject*, const TIvcNotification&) { unbind(); }

} // namespace Ivra
