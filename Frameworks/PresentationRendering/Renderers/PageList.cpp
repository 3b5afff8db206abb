/*
 * Shows a page list as a tabbed control and keeps the model and the control in step both ways.
 * Changes in the model schedule an update, and PerformUpdate then sets the tab side, the sheet
 * order and the look of the pages in one pass. What the user does goes the other way: an activated
 * tab is written into ActivePage, while a close is posted as an event and changes no sheet order.
 * The mapper ties pages to sheets, and autoActivatedIndex_ marks a page that is merely previewed,
 * which holds back the write to ActivePage.
 */
#include "Frameworks/PresentationRendering/Renderers/PageList.h"

#include <algorithm>
#include <memory>

#include <QCursor>
#include <QFontMetrics>
#include <QTimer>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/Hooks.h"
#include "Frameworks/PresentationRendering/Widgets/PageControl.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.PageList";

constexpr int kTabHeight = 21;
constexpr int kTabWidth = 56;
constexpr int kMinimumHeight = 70;
// Space for the tab's image before its text.
constexpr int kTextIndent = 32;
// Resting on a tab for 1000 ms starts a preview; while a preview lasts, moving to another tab
// switches it after 200 ms.
constexpr int kFirstHoverMs = 1000;
constexpr int kNextHoverMs = 200;

// Gives RegisterRenderer a plain function to call; Register pairs it with the TIvpPageList class.
TIvrAbstractRenderer* makePageListRenderer(TIvrApplication& host, TIvpObject& definition,
                                           TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrPageListRenderer>(host, &definition, parent);
}

// Side tabs stack, so PreferredHeight adds up their heights and ApplyPages measures the captions
// in bold to find one width for the tabs.
bool sideTabs(const TIvpPageList& list) {
  return list.PagesPosition == TIvpPagesPosition::Left || list.PagesPosition == TIvpPagesPosition::Right;
}

// Presses that can turn a preview into the active page. The middle button is not among them: its
// release asks for a close in TabMouseUp.
constexpr TIvrMouseEventKinds kClickKinds =
    MouseKindBit(TIvrMouseEventKind::LeftDown) | MouseKindBit(TIvrMouseEventKind::LeftDoubleClick) |
    MouseKindBit(TIvrMouseEventKind::RightDown) | MouseKindBit(TIvrMouseEventKind::RightDoubleClick);

} // namespace

IVRA_DEFINE_CLASS(TIvrPageRenderer, TIvrSimpleContainerRenderer, "Ivra.PresentationRendering.Renderers.PageList");
IVRA_DEFINE_CLASS(TIvrPageListRenderer, TIvrContainerRenderer, "Ivra.PresentationRendering.Renderers.PageList");

// --- a page ---

TIvrPageListRenderer* TIvrPageRenderer::listRenderer() const {
  // The unchecked cast holds because AddPage passes the list itself as the parent of the page's
  // renderer.
  return static_cast<TIvrPageListRenderer*>(ParentRenderer());
}

void TIvrPageRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  // The two assertions carry the static casts of this class: InitializeControl takes the parent
  // control for a TIvrPageControl, and page_ takes the definition for a TIvpPage.
  IVC_ASSERT_MSG(dynamic_cast<TIvrPageControl*>(ParentControl()), "A page lies on a page control");
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpPage::classRecord), "A page renderer shows a page");
  page_ = static_cast<TIvpPage*>(definition);
  sheet_ = new TIvrTabSheet;
  control = sheet_;
}

void TIvrPageRenderer::InitializeControl() {
  // Into the page control's stack, with its tab hidden until the list shows it.
  static_cast<TIvrPageControl*>(ParentControl())->AddSheet(sheet_);
  TIvrSimpleContainerRenderer::InitializeControl();
}

void TIvrPageRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrSimpleContainerRenderer::DefinitionChanged(sender, notification);
  // Whatever attribute changed, the whole list is refreshed, since caption, icon, colour,
  // highlighting and order of a page are applied by the list and not here.
  if (TIvrPageListRenderer* list = listRenderer()) list->ScheduleUpdate();
}

int TIvrPageRenderer::PreferredHeight() const {
  // A page that takes the rest of the space answers -1 instead of a height. Otherwise it is the
  // content's height plus 1, or 70 for an empty page.
  if (page_->OccupyRestSpace) return -1;
  const TIvrAbstractRenderer* content = ChildRenderer();
  return content ? content->PreferredHeight() + 1 : kMinimumHeight;
}

void TIvrPageRenderer::Release() {
  if (!Released()) {
    // A list that goes takes its sheets along; one that stays loses this one.
    TIvrPageListRenderer* list = listRenderer();
    if (list && !list->Released() && list->Control() && Control()) {
      // Sheet and mapping go together: ApplyPages looks up a page for each sheet it finds, so a
      // sheet left behind without its mapping would have nothing to show.
      list->PageControl()->RemoveSheet(sheet_);
      list->Mapper().Remove(page_);
      list->ScheduleUpdate();
    }
  }
  TIvrSimpleContainerRenderer::Release();
}

// --- the list ---

void TIvrPageListRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpPageList::classRecord, &makePageListRenderer);
}

void TIvrPageListRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpPageList::classRecord),
                 "A page list renderer shows a page list");
  pageList_ = static_cast<TIvpPageList*>(definition);
  // A list without a parent control lies directly on the application's widget and fills it.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  pageControl_ = new TIvrPageControl(parent);
  pageControl_->setGeometry(parent->rect());
  // As a child of the page control the timer is deleted with it by Qt. Being single shot, it ticks
  // once for each start.
  hoverTimer_ = new QTimer(pageControl_);
  hoverTimer_->setSingleShot(true);
  control = pageControl_;
}

void TIvrPageListRenderer::InitializeControl() {
  TIvrContainerRenderer::InitializeControl();
  ScheduleUpdate();
  TIvrTabBar* bar = pageControl_->TabBar();
  bar->TabHeight = kTabHeight;
  // A starting width; ApplyPages replaces it according to the captions.
  bar->TabWidth = kTabWidth;
  pageControl_->setFocusPolicy(Qt::NoFocus);
  bar->setFocusPolicy(Qt::NoFocus);
  pageControl_->MarkActivePage = pageList_->AllowMarkActivePage;
  // Behaviour 1 hides the tabs. Subscribe then connects no drag, middle click or hover handling,
  // and PreferredHeight leaves out the tab row.
  pageControl_->SetTabsHidden(pageList_->Behaviour == 1);
  // Without reordering the tabs stay put: no scroll arrows either.
  if (!pageList_->AllowPagesReorder) bar->setUsesScrollButtons(false);
  bar->setIconSize(QSize(24, 24));
  LoadPages();
}

void TIvrPageListRenderer::Subscribe() {
  TIvrContainerRenderer::Subscribe();
  // Reports pages that other clients create under this list. Those existing already come from
  // LoadPages, and AddPage passes over a page that arrives both ways.
  TIvcSubscriptionBuilder::ForClass(&TIvpPage::classRecord)
      .On(&Application().Client())
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(pageList_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvrPageListRenderer::pageCreated>(this), pageCreatedSubscription_);
  if (pageList_->Behaviour != 1) {
    if (pageList_->AllowPagesReorder) {
      // Dragging a tab moves it; the model's order comes back with the next update.
      pageControl_->TabBar()->setMovable(true);
      pageControl_->OnTabMouseUp = [this](Qt::MouseButton button, QPoint at) { TabMouseUp(button, at); };
    }
    if (pageList_->AllowPagesAutoActivate) {
      pageControl_->OnTabMouseMove = [this](QPoint at) { TabMouseMove(at); };
      pageControl_->OnTabMouseLeave = [this] { TabMouseLeave(); };
      QObject::connect(hoverTimer_, &QTimer::timeout, pageControl_, [this] { HoverTimerTick(); });
      // Clicks are watched beyond the tab bar, because a click inside the previewed page also
      // makes it the active one.
      TIvrMouse::Instance().Subscribe(kClickKinds,
                                      TIvrMouseEventHandler::bind<&TIvrPageListRenderer::ApplicationClick>(this));
      mouseHooked_ = true;
    }
  }
  pageControl_->OnChange = [this] { ActivePageChanged(); };
  QObject::connect(pageControl_->TabBar(), &QTabBar::tabCloseRequested, pageControl_, [this](int) { TabCanClose(); });
}

void TIvrPageListRenderer::Unsubscribe() {
  TIvcSubscriptionId::Unsubscribe(pageCreatedSubscription_, &Application().Client());
  TIvrContainerRenderer::Unsubscribe();
}

void TIvrPageListRenderer::Release() {
  if (!Released() && Control()) {
    // The handlers capture this renderer, so they are cut off before the base class releases it; a
    // late tab change or timer tick would otherwise run on a renderer already torn down.
    pageControl_->OnChange = nullptr;
    pageControl_->OnTabMouseUp = nullptr;
    pageControl_->OnTabMouseMove = nullptr;
    pageControl_->OnTabMouseLeave = nullptr;
    QObject::disconnect(pageControl_->TabBar(), nullptr, pageControl_, nullptr);
    hoverTimer_->stop();
    QObject::disconnect(hoverTimer_, nullptr, pageControl_, nullptr);
  }
  // Kept outside the test of the control: the subscription lies with the application-wide mouse
  // object and would go on calling this renderer. The flag limits this to lists that did
  // subscribe.
  if (mouseHooked_) {
    TIvrMouse::Instance().Unsubscribe(TIvrMouseEventHandler::bind<&TIvrPageListRenderer::ApplicationClick>(this));
    mouseHooked_ = false;
  }
  TIvrContainerRenderer::Release();
}

void TIvrPageListRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrContainerRenderer::DefinitionChanged(sender, notification);
  if (AttributeChanged(notification, "ActivePage")) ScheduleUpdate();
}

void TIvrPageListRenderer::PerformUpdate() {
  TIvrContainerRenderer::PerformUpdate();
  // ApplyPages sets texts and icons by tab index, so the sheets are put in their places before it.
  // Relayout comes last, once the tab sizes are settled.
  ApplyTabPosition();
  ApplyPageOrder();
  ApplyPages();
  Relayout();
}

// Side tabs: three visible ones of 21 give 63 + 8 = 71, while two give 50, raised to the minimum
// of 70. Tabs above or below: an active page of 200 gives 200 + 21 + 1 = 222. An active page that
// answers -1 gives 21, which is raised to 70 as well.
int TIvrPageListRenderer::PreferredHeight() const {
  if (pageList_->OccupyRestSpace) return -1;
  int height = 0;
  if (sideTabs(*pageList_)) {
    const QTabBar* bar = pageControl_->TabBar();
    for (int i = 0; i < bar->count(); ++i)
      if (bar->isTabVisible(i)) height += bar->tabRect(i).height();
    height += 8;
  } else if (pageList_->Behaviour == 1) {
    height = kMinimumHeight;
  } else {
    TIvrAbstractRenderer* active = nullptr;
    // With no active page, or one that has no renderer yet, 70 stands in for the page's height,
    // which makes 92 with the tab row.
    const int page = Application().InstanceMapper().TryGet(pageList_->ActivePage, active) && active
                         ? active->PreferredHeight()
                         : kMinimumHeight;
    height = page + pageControl_->TabBar()->TabHeight + 1;
  }
  return std::max(height, kMinimumHeight);
}

// --- pages ---

void TIvrPageListRenderer::LoadPages() {
  TIvcStorageClient& client = Application().Client();
  // The query asks for no order; ApplyPageOrder sorts the sheets in the next update.
  for (TObject* page : TIvcQueryBuilder::Select(&TIvpPage::classRecord)
                           .From(&client)
                           .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(pageList_))
                           .ToArray())
    AddPage(static_cast<TIvpPage*>(page));
}

void TIvrPageListRenderer::AddPage(TIvpPage* page) {
  QObject* existing = nullptr;
  // A page made in the commit that showed the list is loaded already.
  if (Mapper().TryGet(page, existing)) return;
  auto* renderer = TIvrAbstractRenderer::Make<TIvrPageRenderer>(Application(), page, this);
  // The pair is used in both directions, page to sheet in ApplyPageOrder and sheet to page in
  // pageOf, until the page's renderer removes it in Release.
  Mapper().Add(page, renderer->Sheet());
}

void TIvrPageListRenderer::pageCreated(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  AddPage(static_cast<TIvpPage*>(notification.Instance));
}

TIvpPage* TIvrPageListRenderer::pageOf(const TIvrTabSheet* sheet) const {
  TIvpObject* page = nullptr;
  // A null sheet and a sheet without a mapping both answer null, so callers need a single test.
  return sheet && Mapper().TryGetInstance(sheet, page) ? static_cast<TIvpPage*>(page) : nullptr;
}

void TIvrPageListRenderer::ApplyTabPosition() {
  switch (pageList_->PagesPosition) {
  case TIvpPagesPosition::Bottom: pageControl_->SetTabPosition(QTabBar::RoundedSouth); break;
  case TIvpPagesPosition::Left: pageControl_->SetTabPosition(QTabBar::RoundedWest); break;
  case TIvpPagesPosition::Right: pageControl_->SetTabPosition(QTabBar::RoundedEast); break;
  default: pageControl_->SetTabPosition(QTabBar::RoundedNorth); break;
  }
}

void TIvrPageListRenderer::ApplyPageOrder() {
  TIvcStorageClient& client = Application().Client();
  int index = 0;
  for (TObject* page : TIvcQueryBuilder::Select(&TIvpPage::classRecord)
                           .From(&client)
                           .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(pageList_))
                           .OrderBy("Order")
                           .ToArray()) {
    QObject* sheet = nullptr;
    // The index moves on just for pages that have a sheet, which leaves no gaps: of A, B and C
    // with B not mapped, A gets 0 and C gets 1. Hidden pages do count and keep their place.
    if (Mapper().TryGet(static_cast<TIvpPage*>(page), sheet))
      pageControl_->SetPageIndex(static_cast<TIvrTabSheet*>(sheet), index++);
  }
}

void TIvrPageListRenderer::ApplyPages() {
  // No sheet is active while the tabs are changed; the choice is made afresh at the end. Should
  // OnChange fire here, ActivePageChanged returns on the null sheet.
  pageControl_->SetActivePage(nullptr);
  QFont font = pageControl_->font();
  font.setBold(sideTabs(*pageList_));
  const QFontMetrics metrics(font);
  TIvrTabBar* bar = pageControl_->TabBar();
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  const TIvrImageList& images = icons.ImageList(TIvrIconSize::Medium);
  TIvrTabSheet* active = nullptr;
  bool anyCaption = false;
  int widest = 0;
  for (int index = 0; index < pageControl_->SheetCount(); ++index) {
    TIvrTabSheet* sheet = pageControl_->Sheet(index);
    const auto* page = static_cast<TIvpPage*>(Mapper().GetInstance(sheet));
    const bool isActive = page == pageList_->ActivePage;
    const bool tabVisible = !page->Hidden;
    pageControl_->SetTabVisible(sheet, tabVisible);
    const QString caption = QString::fromStdString(page->Caption);
    bar->setTabText(index, caption);
    bar->setTabEnabled(index, !page->Locked);
    bar->setTabIcon(index, QIcon(images.Image(icons.IconIndex(page->Icon))));
    bar->setTabTextColor(index, Qt::black);
    // An invalid QColor stands for a page with the default colour.
    sheet->Color = page->Color == kIvpDefaultColor ? QColor() : ModelColor(page->Color);
    // A highlighted page blinks until it is the active one.
    if (page->Highlighted && !isActive)
      sheet->StartBlinking();
    else
      sheet->StopBlinking();
    // A hidden page is not shown even when the model names it as active; active then stays null
    // and no sheet is activated.
    if (tabVisible && isActive) active = sheet;
    if (tabVisible) {
      anyCaption = anyCaption || !caption.isEmpty();
      // Hidden tabs do not widen the others. A caption of 80 pixels asks for 80 + 32 = 112.
      widest = std::max(widest, metrics.horizontalAdvance(caption) + kTextIndent);
    }
  }
  pageControl_->SetActivePage(active);
  // When no visible tab has a caption, the width is 56. With captions, side tabs share the widest
  // one's width, and tabs above or below get 0 in place of a fixed width.
  if (!anyCaption)
    bar->TabWidth = kTabWidth;
  else
    bar->TabWidth = sideTabs(*pageList_) ? widest : 0;
  // New sizes: the bar lays its tabs out again.
  bar->setIconSize(bar->iconSize());
  pageControl_->update();
}

// --- what the user does ---

void TIvrPageListRenderer::ActivePageChanged() {
  if (!OutsideCommit()) return;
  TIvrTabSheet* sheet = pageControl_->ActivePage();
  // A previewed page is not the active page until it is clicked.
  if (!sheet || autoActivatedIndex_ != -1) return;
  TIvpPage* page = pageOf(sheet);
  // Activating the page that is active already sends nothing. This also stops the echo when
  // ApplyPages activates the sheet the model asked for.
  if (!page || page == pageList_->ActivePage) return;
  pageList_->ActivePage = page;
  Application().UpdateObject(pageList_);
}

void TIvrPageListRenderer::TabCanClose() {
  // The control never closes a tab itself: the server decides.
  if (OutsideCommit()) RequestClose(pageControl_->ActivePage());
}

void TIvrPageListRenderer::RequestClose(TIvrTabSheet* sheet) {
  if (!OutsideCommit()) return;
  // Posting the event leaves the sheet in place; it goes when the page's renderer is released.
  if (TIvpPage* page = pageOf(sheet)) Application().PostEvent(std::make_unique<TIvpCloseQueryEvent>(page));
  if (TIvrTabSheet* active = pageControl_->ActivePage(); active && !pageControl_->TabVisible(active))
    pageControl_->SetActivePage(nullptr);
}

void TIvrPageListRenderer::TabMouseUp(Qt::MouseButton button, QPoint at) {
  if (button != Qt::MiddleButton) return;
  // Hidden tabs keep their place in the bar: the tab's index is its sheet's.
  if (TIvrTabSheet* sheet = pageControl_->Sheet(pageControl_->TabAt(at))) RequestClose(sheet);
}

bool TIvrPageListRenderer::HoverPending() const { return hoverTimer_ && hoverTimer_->isActive(); }

void TIvrPageListRenderer::TabMouseMove(QPoint at) {
  const int tab = pageControl_->TabAt(at);
  // Moves within one tab end here and leave a running timer alone, so the delay counts from
  // entering the tab.
  if (tab == hoverIndex_) return;
  hoverIndex_ = tab;
  hoverTimer_->stop();
  if (tab == -1) {
    CheckHoverLeave();
    return;
  }
  const int activeTab = pageControl_->PageIndex(pageControl_->ActivePage());
  // With tab 0 active and the mouse reaching tab 2, the timer runs for 1000 ms and the tick
  // previews tab 2. Moving on to tab 3 then takes 200 ms, and so does going back to tab 0, since
  // tab 2 is the control's active one by now.
  if (tab != autoActivatedIndex_ && tab != activeTab)
    hoverTimer_->start(autoActivatedIndex_ == -1 ? kFirstHoverMs : kNextHoverMs);
}

void TIvrPageListRenderer::HoverTimerTick() {
  // This can be called directly as well, and a timer still running would then tick a second time.
  hoverTimer_->stop();
  if (hoverIndex_ == -1) return;
  TIvrTabSheet* sheet = pageControl_->Sheet(hoverIndex_);
  if (!sheet || !pageControl_->TabVisible(sheet)) return;
  // Set before the sheet is activated: ActivePageChanged must already see a preview, or it would
  // write the page into ActivePage.
  autoActivatedIndex_ = hoverIndex_;
  pageControl_->SetActivePage(sheet);
}

void TIvrPageListRenderer::TabMouseLeave() {
  hoverTimer_->stop();
  CheckHoverLeave();
}

void TIvrPageListRenderer::CheckHoverLeave() {
  // The preview outlasts leaving the tab while the mouse is over the page area, so the user can
  // move into the previewed page. Elsewhere it ends, and ApplyPages brings back the page named by
  // the model.
  if (autoActivatedIndex_ == -1 || pageControl_->PageArea().contains(QCursor::pos())) return;
  hoverIndex_ = -1;
  autoActivatedIndex_ = -1;
  ApplyPages();
}

void TIvrPageListRenderer::ApplicationClick(const TIvrMouseEvent& event) {
  const QPoint at(event.X, event.Y);
  const QTabBar* bar = pageControl_->TabBar();
  // The event's position is in screen coordinates, while tabAt expects those of the bar.
  const bool overTab = event.Window == bar && bar->tabAt(bar->mapFromGlobal(at)) != -1;
  // Dropping the mark turns the preview into a choice: ActivePageChanged then gets past its test
  // and writes the page. After a click elsewhere the mark stays and nothing is written.
  if (overTab || pageControl_->PageArea().contains(at)) autoActivatedIndex_ = -1;
  ActivePageChanged();
}

} // namespace Ivra
