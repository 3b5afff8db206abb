/*
 * Shows a form on the program's existing main window and keeps that window in step with the form
 * and its status items. CreateControl borrows the window, InitializeControl fills it, and
 * Subscribe then routes storage notifications and wheel events to the handlers at the end of the
 * class. A status item's panel is held in three places that must agree: the status bar, panels_ in
 * the same left-to-right order, and the mapper, through which PanelOf finds it again. The window
 * and the status bar are held by QPointer, so they read as null once Qt has destroyed them.
 */
#include "Frameworks/PresentationRendering/Renderers/ApplicationRenderer.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Actions.h"
#include "Frameworks/PresentationRendering/Widgets/Hooks.h"
#include "Frameworks/PresentationRendering/Widgets/Ribbon.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.ApplicationRenderer";

// How a status item shows its value.
constexpr std::uint8_t kViewText = 0;
constexpr std::uint8_t kViewProgress = 1;
// The index that puts a panel at the end.
constexpr int kAtEnd = INT_MAX;

// Whether the wheel scrolls this control up and down.
bool scrollsVertically(const QWidget* widget) {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(widget);
  if (!area) return false;
  const QScrollBar* bar = area->verticalScrollBar();
  // isVisibleTo asks whether the bar would show if the area did, so an area whose content fits,
  // and whose bar is therefore hidden, does not count as scrolling.
  return bar && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && bar->isVisibleTo(area);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrApplicationRenderer, TIvrSimpleContainerRenderer,
                  "Ivra.PresentationRendering.Renderers.ApplicationRenderer");

TIvrApplicationRenderer::TIvrApplicationRenderer(TIvrApplication& application, TIvpObject* definition,
                                                 TIvrAbstractRenderer* parentRenderer)
    : TIvrSimpleContainerRenderer(application, definition, parentRenderer) {}

TIvrApplicationRenderer::~TIvrApplicationRenderer() {
  // The action manager was built on the window, so it goes before the widgets. If the window has
  // already destroyed the status bar, the QPointer is null and the delete does nothing.
  actionManager_.reset();
  delete statusBar_.data();
}

TIvrAbstractRenderer* TIvrApplicationRenderer::Make(TIvrApplication& host, TIvpForm& form) {
  // The null parent makes this the root of the renderer tree.
  return TIvrAbstractRenderer::Make<TIvrApplicationRenderer>(host, &form, nullptr);
}

void registerApplicationRenderer() { TIvrApplication::RegisterApplicationRenderer(&TIvrApplicationRenderer::Make); }

QStatusBar* TIvrApplicationRenderer::StatusBar() const noexcept { return statusBar_; }

QWidget* TIvrApplicationRenderer::PanelOf(const TIvpStatusItem* item) const {
  QObject* panel = nullptr;
  // The cast relies on AddStatusItem, which maps a status item to the QWidget it made as its
  // panel.
  return Mapper().TryGet(item, panel) ? static_cast<QWidget*>(panel) : nullptr;
}

QProgressBar* TIvrApplicationRenderer::ProgressBarOf(const QWidget* panel) {
  return panel ? panel->findChild<QProgressBar*>() : nullptr;
}

QString TIvrApplicationRenderer::TextOf(const QWidget* panel) {
  const QLabel* label = panel ? panel->findChild<QLabel*>() : nullptr;
  // isHidden tells whether the label itself was hidden, not whether it can be seen now. The text
  // of a hidden panel can therefore still be read, while a panel showing progress, whose label
  // UpdatePanel hid, gives an empty string.
  return label && !label->isHidden() ? label->text() : QString();
}

void TIvrApplicationRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpForm::classRecord),
                 "The application renderer shows a form");
  formDefinition_ = static_cast<TIvpForm*>(definition);
  // No widget is created here: the control is the host's own window, which is why Release has to
  // forget it instead of freeing it.
  form_ = Application().window();
  control = form_;
}

void TIvrApplicationRenderer::InitializeControl() {
  form_->setWindowTitle(QString::fromStdString(formDefinition_->Caption));
  // The look is the ribbon's own (its style and palette); the window keeps the program's.
  auto* statusBar = new QStatusBar;
  // A QMainWindow takes the bar over and lays it out itself. In any other window the bar is just a
  // child, and Relayout has to place it.
  if (auto* window = qobject_cast<QMainWindow*>(form_.data()))
    window->setStatusBar(statusBar);
  else
    statusBar->setParent(form_);
  statusBar->setSizeGripEnabled(false);
  // Changing a widget's parent hides it in Qt, so the bar has to be shown explicitly.
  statusBar->show();
  // Set before the loop, because AddStatusItem inserts its panels through statusBar_. The loop
  // covers the items that exist already; later ones arrive through statusItemCreated.
  statusBar_ = statusBar;
  for (TObject* item :
       TIvcQueryBuilder::Select(&TIvpStatusItem::classRecord).From(&Application().Client()).ToArray())
    AddStatusItem(static_cast<TIvpStatusItem*>(item));
  applyIcon();
  actionManager_ = std::make_unique<TIvrActionManager>(Application(), form_);
  TIvrSimpleContainerRenderer::InitializeControl();
}

void TIvrApplicationRenderer::applyIcon() {
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  // With no icon data the window and the program keep the icon they have.
  if (icons.IconStream(formDefinition_->Icon).empty()) return;
  QIcon icon;
  // Each size that yields a picture goes into the same QIcon, so Qt can pick the nearest one for a
  // title bar or a task switcher; a missing size is skipped.
  for (TIvrIconSize size : {TIvrIconSize::Small, TIvrIconSize::Medium, TIvrIconSize::Large}) {
    const QPixmap image = icons.IconBitmap(size, formDefinition_->Icon);
    if (!image.isNull()) icon.addPixmap(image);
  }
  // An icon that yields no picture leaves the program's icon as it was.
  if (icon.isNull()) return;
  form_->setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
}

void TIvrApplicationRenderer::Subscribe() {
  TIvrSimpleContainerRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // The three subscriptions differ only in state, handler and id. The id is filled by reference
  // and is what Unsubscribe later hands back.
  auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpStatusItem::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOtherClients)
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrApplicationRenderer::statusItemCreated>(this),
            statusItemCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceChanged,
            TIvcNotificationHandler::bind<&TIvrApplicationRenderer::statusItemChanged>(this),
            statusItemChangedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrApplicationRenderer::statusItemDestroyed>(this),
            statusItemDestroyedSubscription_);
  TIvrMouse::Instance().Subscribe(MouseKindBit(TIvrMouseEventKind::Wheel),
                                  TIvrMouseEventHandler::bind<&TIvrApplicationRenderer::mouseWheel>(this));
  // Remembers that there is a wheel subscription to undo.
  wheelSubscribed_ = true;
}

void TIvrApplicationRenderer::Unsubscribe() {
  // The exchange reads and clears the flag in one step, so a second call does not take the wheel
  // handler off again.
  if (std::exchange(wheelSubscribed_, false))
    TIvrMouse::Instance().Unsubscribe(TIvrMouseEventHandler::bind<&TIvrApplicationRenderer::mouseWheel>(this));
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(statusItemChangedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(statusItemCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(statusItemDestroyedSubscription_, &client);
  // The base goes last here, mirroring Subscribe, where it goes first.
  TIvrSimpleContainerRenderer::Unsubscribe();
}

void TIvrApplicationRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrSimpleContainerRenderer::DefinitionChanged(sender, notification);
  // The QPointer is null when the window was destroyed before the renderer, and then there is
  // nothing left to update.
  if (!form_) return;
  form_->setWindowTitle(QString::fromStdString(formDefinition_->Caption));
  SetLocked(formDefinition_->Locked);
}

void TIvrApplicationRenderer::Release() {
  // A repeated call ends here. On the first one the action manager goes while the renderer still
  // has its control, and the control is forgotten before the base class releases the rest.
  if (Released()) return;
  actionManager_.reset();
  // The main window is the program's, not the renderer's to free.
  ForgetControl();
  TIvrSimpleContainerRenderer::Release();
}

void TIvrApplicationRenderer::Relayout() {
  if (!form_) return;
  QWidget* content = ChildRenderer() ? ChildRenderer()->Control() : nullptr;
  if (auto* window = qobject_cast<QMainWindow*>(form_.data())) {
    // Without content the present central widget stays, and with the same content nothing is
    // touched, so repeated calls do no harm. setCentralWidget would delete the widget it replaces,
    // which is why the old one is taken out first.
    if (content && window->centralWidget() != content) {
      // The previous content is its renderer's to free, not the window's.
      if (QWidget* previous = window->takeCentralWidget()) {
        // Taking the widget out leaves it with the caller, so it is parked, hidden, under the
        // window until its renderer frees it.
        previous->setParent(window);
        previous->hide();
      }
      window->setCentralWidget(content);
    }
    return;
  }
  // A plain window: the ribbon on top, the status bar at the bottom, the content between.
  const int width = form_->width();
  int top = 0;
  if (TIvrRibbon* ribbon = TIvrRibbon::Of(form_)) {
    ribbon->setGeometry(0, 0, width, ribbon->sizeHint().height());
    // A hidden ribbon gets its geometry but takes no room from the content.
    top = ribbon->isVisible() ? ribbon->height() : 0;
  }
  int bottom = form_->height();
  if (statusBar_) {
    const int height = statusBar_->sizeHint().height();
    statusBar_->setGeometry(0, bottom - height, width, height);
    bottom -= height;
  }
  // In a window 600 high with a 90 high ribbon and a 20 high status bar, bottom is 580 and the
  // content gets 490 from y 90. At a height of 100 the difference is 80 - 90 = -10, which max
  // turns into 0.
  if (content) content->setGeometry(0, top, width, std::max(0, bottom - top));
}

// --- status items ---

void TIvrApplicationRenderer::AddStatusItem(TIvpStatusItem* item) {
  auto* panel = new QFrame;
  panel->setFrameShape(QFrame::NoFrame);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(2, 0, 2, 0);
  auto* label = new QLabel(panel);
  layout->addWidget(label);
  const int wanted = item->RightSnap ? kAtEnd : item->Order;
  // Order is a position at the time of insertion, not a sort key kept later. With three panels, an
  // Order of 1 goes second, 7 is cut to 3 and goes last, and -1 becomes 0. A right-snapped item
  // starts from kAtEnd and also ends at 3.
  const int index = std::clamp(wanted, 0, static_cast<int>(panels_.size()));
  // The same index is used for the status bar below, which keeps both orders equal.
  panels_.insert(panels_.begin() + index, panel);
  // The panels in order take the room the right-snapped ones leave, so
  // that those stay at the right end and a long text is not squeezed.
  statusBar_->insertWidget(index, panel, item->RightSnap ? 0 : 1);
  UpdatePanel(*item, panel);
  Mapper().Add(item, panel);
}

void TIvrApplicationRenderer::UpdatePanel(const TIvpStatusItem& item, QWidget* panel) {
  // Hidden items give their panel up without losing its place.
  panel->setVisible(!item.Hidden);
  // AddStatusItem gives each panel its label, so the result is not checked.
  auto* label = panel->findChild<QLabel*>();
  if (item.ViewType == kViewText) {
    label->setText(QString::fromStdString(item.Value.ToText(TIvcTextMode::Plain)));
    label->show();
    return;
  }
  // A view type other than text or progress changes nothing beyond the panel's visibility.
  if (item.ViewType != kViewProgress) return;
  QProgressBar* progress = ProgressBarOf(panel);
  // The bar is made the first time an item shows progress and reused afterwards, so further
  // changes only set its value.
  if (!progress) {
    progress = new QProgressBar(panel);
    progress->setRange(0, 100);
    // The per cent done, on the bar.
    progress->setTextVisible(true);
    // Qt replaces %p with the percentage, so a value of 40 reads "40 %".
    progress->setFormat(QStringLiteral("%p %"));
    progress->setAlignment(Qt::AlignCenter);
    panel->layout()->addWidget(progress);
    panel->setFixedWidth(kProgressPanelWidth);
  }
  label->hide();
  // QProgressBar ignores a value outside its range: after 40, a value of 120 leaves the bar at 40.
  progress->setValue(static_cast<int>(item.Value.AsInteger()));
}

void TIvrApplicationRenderer::statusItemCreated(TObject*, const TIvcNotification& notification) {
  AddStatusItem(static_cast<TIvpStatusItem*>(notification.Instance));
}

void TIvrApplicationRenderer::statusItemChanged(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpStatusItem*>(notification.Instance);
  // A change to an item without a panel is ignored.
  if (QWidget* panel = PanelOf(item)) UpdatePanel(*item, panel);
}

void TIvrApplicationRenderer::statusItemDestroyed(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpStatusItem*>(notification.Instance);
  QWidget* panel = PanelOf(item);
  if (!panel) return;
  // The mapping and the list entry go before the panel is deleted, so neither PanelOf nor Panels
  // can hand out a freed widget.
  Mapper().Remove(item);
  std::erase(panels_, panel);
  // removeWidget only takes the panel out of the bar's layout and hides it; freeing it is left to
  // the delete below.
  if (statusBar_) statusBar_->removeWidget(panel);
  delete panel;
}

// --- the wheel ---

void TIvrApplicationRenderer::mouseWheel(const TIvrMouseEvent& event) {
  QWidget* under = event.Window ? event.Window : QApplication::widgetAt(event.X, event.Y);
  // isAncestorOf is false for the window itself and for widgets in another top-level window, so
  // the wheel over a separate dialog moves no focus here.
  if (!under || !form_ || !form_->isAncestorOf(under)) return;
  // Up to the first enabled control that scrolls vertically, never the main window itself.
  for (QWidget* widget = under; widget && widget != form_; widget = widget->parentWidget()) {
    // A disabled or non-scrolling control is passed over for its parent: over a label inside a
    // scroll area, the walk ends at the area. The search stops at the first match, so an outer
    // scroll area does not take the focus from an inner one.
    if (widget->isEnabled() && scrollsVertically(widget)) {
      if (widget != QApplication::focusWidget()) widget->setFocus(Qt::MouseFocusReason);
      return;
    }
  }
}

// --- printing ---

QString TIvrStaticTextReportLink::GetText(const QWidget* component) {
  // The cast gives null for a null component as well as for one of another class, so both meet the
  // assertion.
  const auto* text = dynamic_cast<const TIvrStaticText*>(component);
  IVC_ASSERT_MSG(text, "The static text link prints static text controls only");
  return QString::fromStdString(text->Text());
}

} // namespace Ivra
