/*
 * Builds a ribbon of tabs, groups and bars filled with items. The ribbon owns the items; bars and
 * sub items merely hold links to them, and an item is linked in one place at a time. An item makes
 * its widget on first demand and pushes its stored properties into it through apply. A change of
 * links goes through LinksChanged, which rebuilds the bars and menus at once or, inside an update,
 * at the outermost EndUpdate. Widgets are children of whatever shows them, so bars and groups hand
 * them back to the ribbon before they are destroyed.
 */
#include "Frameworks/PresentationRendering/Widgets/Ribbon.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Frameworks/PresentationRendering/Media/Icons.h"

namespace Ivra {
namespace {

constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;

// One Fusion style for every ribbon, owned by the application object so that
// it outlives every widget that draws with it.
QStyle* ribbonStyle() {
  // The pointer empties itself when the application object frees the style, so a later call makes
  // a new one. The result is null when Fusion cannot be created, and callers check for that.
  static QPointer<QStyle> style;
  if (!style) {
    style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style) style->setParent(QCoreApplication::instance());
  }
  return style;
}

// The ribbon's own look: pale blue behind the pages, white buttons.
QPalette ribbonPalette() {
  // Without the Fusion style the application's palette is the starting point.
  QPalette palette = ribbonStyle() ? ribbonStyle()->standardPalette() : QApplication::palette();
  palette.setColor(QPalette::Window, QColor(0xDF, 0xE9, 0xF5));
  palette.setColor(QPalette::Button, QColor(0xF4, 0xF7, 0xFC));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(0x3D, 0x7E, 0xC9));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::WindowText, QColor(0x1E, 0x39, 0x5B));
  palette.setColor(QPalette::ButtonText, QColor(0x1E, 0x39, 0x5B));
  return palette;
}

void eraseLink(std::vector<TIvrRibbonLink>& links, const TIvrRibbonItem* item) {
  // The links behind the erased one move forward, so references to them no longer name the same
  // link.
  links.erase(std::remove_if(links.begin(), links.end(), [item](const TIvrRibbonLink& link) { return link.Item == item; }),
              links.end());
}

// How many captioned fields a column of a bar holds.
constexpr int kFieldRows = 2;

QLabel* captionLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

} // namespace

// --- items ---

TIvrRibbonItem::~TIvrRibbonItem() {
  // The link goes first, so that no bar or sub item keeps a pointer to a freed item. The derived
  // part is already gone here: a call to createWidget or apply would not reach its version.
  ribbon_.detach(this);
  delete widget_.data();
}

QWidget* TIvrRibbonItem::Widget() {
  if (!widget_) {
    // Stored before apply runs, since the apply of several kinds returns early while there is no
    // widget. createWidget is virtual, which is why this cannot happen in the constructor.
    widget_ = createWidget();
    apply();
  }
  return widget_;
}

void TIvrRibbonItem::SetCaption(const QString& caption) {
  caption_ = caption;
  // Before the widget exists the value waits in its field, and Widget applies it later. A button
  // passes it to its action straight away, so a menu entry changes even without a widget.
  apply();
}

void TIvrRibbonItem::SetHint(const QString& hint) {
  hint_ = hint;
  apply();
}

void TIvrRibbonItem::SetEnabled(bool enabled) {
  enabled_ = enabled;
  apply();
}

void TIvrRibbonItem::SetImageIndex(int index) {
  imageIndex_ = index;
  apply();
}

void TIvrRibbonItem::SetLargeImageIndex(int index) {
  largeImageIndex_ = index;
  apply();
}

TIvrRibbonButton::TIvrRibbonButton(TIvrRibbon& ribbon)
    : TIvrRibbonItem(ribbon, TIvrRibbonItemKind::Button), action_(std::make_unique<QAction>()) {
  // OnClick is looked up at each trigger, so it may be set or replaced after construction.
  QObject::connect(action_.get(), &QAction::triggered, [this] {
    if (OnClick) OnClick();
  });
}

TIvrRibbonButton::~TIvrRibbonButton() = default;

void TIvrRibbonButton::SetCheckable(bool checkable) { action_->setCheckable(checkable); }

// This does not trigger the action, so OnClick stays silent.
void TIvrRibbonButton::SetChecked(bool checked) { action_->setChecked(checked); }

bool TIvrRibbonButton::Checked() const { return action_->isChecked(); }

// Goes through the action as a real click does: a checkable button has already toggled when
// OnClick runs.
void TIvrRibbonButton::Click() { action_->trigger(); }

QWidget* TIvrRibbonButton::createWidget() {
  auto* button = new QToolButton;
  // The tool button takes its text, icon, tip and enabled state from the action, so apply needs to
  // change the action alone.
  button->setDefaultAction(action_.get());
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(kLargeIcon, kLargeIcon));
  button->setAutoRaise(true);
  // Grows to the full height of the bar.
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  return button;
}

void TIvrRibbonButton::apply() {
  action_->setText(Caption());
  action_->setToolTip(Hint().isEmpty() ? Caption() : Hint());
  action_->setEnabled(Enabled());
  action_->setIcon(Ribbon().Icon(ImageIndex(), LargeImageIndex()));
}

TIvrRibbonSubItem::TIvrRibbonSubItem(TIvrRibbon& ribbon)
    : TIvrRibbonItem(ribbon, TIvrRibbonItemKind::SubItem), menu_(std::make_unique<QMenu>()) {
  // The menu has no parent, so applyStyle does not find it among the ribbon's children; it gets
  // its look here.
  menu_->setStyle(ribbon.style());
  menu_->setPalette(ribbon.palette());
}

TIvrRibbonSubItem::~TIvrRibbonSubItem() {
  // The items live on in the ribbon; without this their owner_ would point at a freed sub item.
  for (const TIvrRibbonLink& link : links_) link.Item->owner_ = nullptr;
  links_.clear();
}

TIvrRibbonLink& TIvrRibbonSubItem::Append(TIvrRibbonItem* item) {
  Ribbon().detach(item);
  // A menu shows the item's action and not its widget. A widget left from an earlier place in a
  // bar is hidden and parked on the ribbon.
  if (QWidget* widget = item->PeekWidget()) {
    widget->hide();
    widget->setParent(&Ribbon());
  }
  item->owner_ = this;
  links_.push_back({item, true, false});
  Ribbon().LinksChanged();
  // The reference holds until the list of links next changes. What is altered through it shows at
  // the next rebuild.
  return links_.back();
}

QWidget* TIvrRibbonSubItem::createWidget() {
  auto* button = new QToolButton;
  button->setMenu(menu_.get());
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(kLargeIcon, kLargeIcon));
  button->setAutoRaise(true);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  return button;
}

void TIvrRibbonSubItem::apply() {
  auto* button = static_cast<QToolButton*>(PeekWidget());
  // Until the widget is made the values stay in their fields, and Widget applies them later.
  if (!button) return;
  button->setText(Caption());
  button->setToolTip(Hint().isEmpty() ? Caption() : Hint());
  button->setEnabled(Enabled());
  button->setIcon(Ribbon().Icon(ImageIndex(), LargeImageIndex()));
}

void TIvrRibbonSubItem::rebuildMenu() {
  // This frees the menu's own separators. The buttons' actions belong to their items and survive.
  menu_->clear();
  bool first = true;
  for (const TIvrRibbonLink& link : links_) {
    // Buttons alone have an action to put in a menu; items of other kinds are passed over.
    if (!link.Visible || link.Item->Kind() != TIvrRibbonItemKind::Button) continue;
    // Links that are skipped do not count as first: if A is hidden and B begins a group, B opens
    // the menu without a separator above it.
    if (link.BeginGroup && !first) menu_->addSeparator();
    menu_->addAction(static_cast<TIvrRibbonButton*>(link.Item)->Action());
    first = false;
  }
}

void TIvrRibbonComboBox::showPopup() {
  // Called before the list opens, so the handler can still fill it.
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

TIvrRibbonCombo::TIvrRibbonCombo(TIvrRibbon& ribbon) : TIvrRibbonItem(ribbon, TIvrRibbonItemKind::Combo) {}

TIvrRibbonComboBox* TIvrRibbonCombo::Combo() {
  // The combo box is created along with the item's frame, so asking for the widget makes sure that
  // it exists.
  static_cast<void>(Widget());
  return combo_;
}

void TIvrRibbonCombo::SetWidth(int width) {
  width_ = width;
  apply();
}

QWidget* TIvrRibbonCombo::createWidget() {
  auto* frame = new QWidget;
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(2, 2, 2, 2);
  label_ = captionLabel(frame);
  combo_ = new TIvrRibbonComboBox(frame);
  layout->addWidget(label_);
  layout->addWidget(combo_);
  // This signal also comes from changes by the program, such as the first entry added to an empty
  // list moving the index from -1 to 0.
  QObject::connect(combo_.data(), &QComboBox::currentIndexChanged, [this] {
    if (OnChange) OnChange();
  });
  return frame;
}

void TIvrRibbonCombo::apply() {
  // The label and the combo box exist only once the frame does.
  if (!PeekWidget()) return;
  label_->setText(Caption());
  label_->setVisible(!Caption().isEmpty());
  PeekWidget()->setToolTip(Hint());
  // The field itself too: the focus hint shows the focused control's.
  combo_->setToolTip(Hint());
  PeekWidget()->setEnabled(Enabled());
  // A width of zero or less leaves the size to the combo box.
  if (width_ > 0) combo_->setFixedWidth(width_);
}

void TIvrRibbonLineEdit::SetInvalid(bool invalid) {
  if (invalid_ == invalid) return;
  invalid_ = invalid;
  if (!invalid) {
    // An empty palette inherits the ribbon's again.
    setPalette(QPalette());
    return;
  }
  // Starting from the current palette changes the text colour alone.
  QPalette marked = palette();
  marked.setColor(QPalette::Text, QColor(0xC0, 0x10, 0x10));
  setPalette(marked);
}

void TIvrRibbonLineEdit::focusOutEvent(QFocusEvent* event) {
  // Validation runs on leaving the field, before the base class handles the loss of focus.
  if (OnValidate) OnValidate();
  QLineEdit::focusOutEvent(event);
}

void TIvrRibbonLineEdit::keyPressEvent(QKeyEvent* event) {
  // Both Return and the keypad's Enter validate while the focus stays, so leaving the field
  // afterwards validates once more.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnValidate) OnValidate();
  QLineEdit::keyPressEvent(event);
}

void TIvrRibbonMemo::focusOutEvent(QFocusEvent* event) {
  // Return writes a line break in a memo, so here leaving the field is what validates.
  if (OnValidate) OnValidate();
  QPlainTextEdit::focusOutEvent(event);
}

TIvrRibbonEdit::TIvrRibbonEdit(TIvrRibbon& ribbon) : TIvrRibbonItem(ribbon, TIvrRibbonItemKind::Edit) {}

void TIvrRibbonEdit::SetEditor(QWidget* editor) {
  // The frame is made first: the editor goes into it.
  QWidget* frame = Widget();
  if (editor_ == editor) return;
  // The item owns its editor: a replaced one is freed here. Passing the present editor returns
  // above, before it could be deleted, and null just removes it.
  delete editor_.data();
  editor_ = editor;
  if (!editor) return;
  static_cast<QHBoxLayout*>(frame->layout())->addWidget(editor);
  // The new editor has neither the hint nor the width yet.
  apply();
}

void TIvrRibbonEdit::SetWidth(int width) {
  width_ = width;
  apply();
}

QWidget* TIvrRibbonEdit::createWidget() {
  auto* frame = new QWidget;
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(2, 2, 2, 2);
  label_ = captionLabel(frame);
  layout->addWidget(label_);
  return frame;
}

void TIvrRibbonEdit::apply() {
  if (!PeekWidget()) return;
  label_->setText(Caption());
  label_->setVisible(!Caption().isEmpty());
  PeekWidget()->setToolTip(Hint());
  // The field itself too: the focus hint shows the focused control's.
  if (editor_) editor_->setToolTip(Hint());
  // Only the editor follows Enabled: its owner makes a disabled edit read-only instead.
  PeekWidget()->setEnabled(true);
  if (editor_ && width_ > 0) editor_->setFixedWidth(width_);
}

// --- bars, groups, pages ---

TIvrRibbonBar::TIvrRibbonBar(TIvrRibbon& ribbon, const QString& caption)
    : QWidget(&ribbon), ribbon_(ribbon), caption_(caption), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(2);
  // A new bar is a child of the ribbon without a place in it; it stays hidden until a group takes
  // it in.
  hide();
}

TIvrRibbonBar::~TIvrRibbonBar() {
  // The items are the ribbon's: their widgets must not go with the bar.
  for (const TIvrRibbonLink& link : links_) {
    // Otherwise a later detach of the item would reach into the freed bar.
    link.Item->bar_ = nullptr;
    if (QWidget* widget = link.Item->PeekWidget()) {
      widget->hide();
      widget->setParent(&ribbon_);
    }
  }
}

TIvrRibbonLink& TIvrRibbonBar::Append(TIvrRibbonItem* item) {
  // Must come before bar_ is set, because detaching clears it. An item already on this bar loses
  // its old link and moves to the end.
  ribbon_.detach(item);
  item->bar_ = this;
  links_.push_back({item, true, false});
  ribbon_.LinksChanged();
  return links_.back();
}

// Lays the bar out anew from its links. Deleting a layout entry, a column included, frees no
// widget, so the items' widgets are simply placed again.
void TIvrRibbonBar::Rebuild() {
  while (QLayoutItem* entry = layout_->takeAt(0)) delete entry;
  // Separators belong to the bar alone and are made afresh each time.
  for (QWidget* separator : separators_) delete separator;
  separators_.clear();
  bool first = true;
  QVBoxLayout* column = nullptr;
  for (const TIvrRibbonLink& link : links_) {
    QWidget* widget = link.Item->Widget();
    // Changing the parent hides a widget, so a visible one needs the show call at the end of the
    // loop.
    if (widget->parentWidget() != this) widget->setParent(this);
    if (!link.Visible) {
      // A hidden item still becomes the bar's child, but it takes no place and does not count as
      // first.
      widget->hide();
      continue;
    }
    if (link.BeginGroup && !first) {
      auto* separator = new QFrame(this);
      separator->setFrameShape(QFrame::VLine);
      separator->setFrameShadow(QFrame::Sunken);
      separators_.push_back(separator);
      layout_->addWidget(separator);
      // Fields of a new group do not join the column before the separator.
      column = nullptr;
    }
    // Captioned fields stack in columns, as many as the bar's height holds:
    // side by side they want more width than the window has, and the
    // layout would cut their captions and texts.
    const bool field = link.Item->Kind() == TIvrRibbonItemKind::Combo || link.Item->Kind() == TIvrRibbonItemKind::Edit;
    if (!field) {
      column = nullptr;
      layout_->addWidget(widget);
    } else {
      // Combo, combo, edit, button, edit gives a column of two, a column of one, the button, and
      // another column of one, as a button closes the column before it.
      if (!column || column->count() >= kFieldRows) {
        column = new QVBoxLayout;
        column->setSpacing(0);
        layout_->addLayout(column);
      }
      // Captions differ in width; aligning to the right lines up the ends of the fields.
      column->addWidget(widget, 0, Qt::AlignRight);
    }
    widget->show();
    first = false;
  }
}

TIvrRibbonGroup::TIvrRibbonGroup(TIvrRibbon& ribbon, QWidget* page, const QString& caption)
    : QFrame(page), ribbon_(ribbon), caption_(caption) {
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 3, 1);
  layout->setSpacing(1);
  slot_ = new QWidget(this);
  auto* slotLayout = new QHBoxLayout(slot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  // The bar's slot takes the spare height, and the caption below keeps its own.
  layout->addWidget(slot_, 1);
  auto* label = new QLabel(caption, this);
  label->setAlignment(Qt::AlignCenter);
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
}

TIvrRibbonGroup::~TIvrRibbonGroup() {
  // The bar belongs to the ribbon and can be used again, so it must leave before the group deletes
  // its children.
  if (bar_) {
    bar_->hide();
    bar_->setParent(&ribbon_);
  }
}

void TIvrRibbonGroup::SetToolBar(TIvrRibbonBar* bar) {
  if (bar_ == bar) return;
  if (bar_) {
    bar_->hide();
    bar_->setParent(&ribbon_);
  }
  bar_ = bar;
  if (!bar) return;
  bar->setParent(slot_);
  slot_->layout()->addWidget(bar);
  // Moving to a new parent hid the bar.
  bar->show();
}

TIvrRibbonTab::TIvrRibbonTab(TIvrRibbon& ribbon, const QString& caption)
    : ribbon_(ribbon), caption_(caption), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(2, 2, 2, 2);
  layout_->setSpacing(3);
  // The stretch keeps the groups to the left and must stay last: with two groups the layout has
  // three entries, so the next group goes in at 2 and the stretch moves to 3.
  layout_->addStretch(1);
}

TIvrRibbonGroup* TIvrRibbonTab::FindGroup(const QString& caption) const {
  // The first match wins where captions repeat.
  for (TIvrRibbonGroup* group : groups_)
    if (group->Caption() == caption) return group;
  return nullptr;
}

TIvrRibbonGroup* TIvrRibbonTab::AddGroup(const QString& caption) {
  auto* group = new TIvrRibbonGroup(ribbon_, this, caption);
  // Before the closing stretch.
  layout_->insertWidget(layout_->count() - 1, group);
  groups_.push_back(group);
  return group;
}

void TIvrRibbonTab::FreeGroup(TIvrRibbonGroup* group) {
  const auto found = std::find(groups_.begin(), groups_.end(), group);
  if (found == groups_.end()) return;
  groups_.erase(found);
  // The group's destructor hands its bar back to the ribbon, so the bar and its items remain.
  delete group;
}

// --- the ribbon ---

TIvrRibbon::TIvrRibbon(QWidget* owner) : QWidget(owner) {
  if (QStyle* style = ribbonStyle()) setStyle(style);
  setPalette(ribbonPalette());
  setAutoFillBackground(true);
  // A click on the ribbon's free area takes the focus, so a field being edited loses it and
  // validates.
  setFocusPolicy(Qt::ClickFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tabBar_ = new QTabBar(this);
  tabBar_->setDrawBase(false);
  tabBar_->setExpanding(false);
  pages_ = new QStackedWidget(this);
  // At least 92 pixels, for the large icon with its text and the group's caption.
  pages_->setMinimumHeight(kLargeIcon + 60);
  layout->addWidget(tabBar_);
  layout->addWidget(pages_);
  // Pages are chosen by tab index, so tabs_, pages_ and tabBar_ must keep the same order.
  connect(tabBar_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
  applyStyle();
}

// Done while the ribbon is whole, because the destructors of items, groups and bars reach back
// into it.
TIvrRibbon::~TIvrRibbon() { ClearBars(); }

TIvrRibbon* TIvrRibbon::Of(const QWidget* form) {
  if (!form) return nullptr;
  // Direct children only: a ribbon deeper inside the form is not found.
  for (QObject* child : form->children())
    if (auto* ribbon = dynamic_cast<TIvrRibbon*>(child)) return ribbon;
  return nullptr;
}

void TIvrRibbon::SetImages(const TIvrImageList* small, const TIvrImageList* large) {
  // Items already made are not refreshed. They look up their icons when a property is applied, so
  // the lists should be set before the items get their images.
  smallImages_ = small;
  largeImages_ = large;
}

QIcon TIvrRibbon::Icon(int smallIndex, int largeIndex) const {
  QIcon icon;
  // A missing list, a negative index or a null picture adds nothing, and with both sizes absent
  // the icon is empty.
  if (smallImages_ && smallIndex >= 0) {
    const QPixmap image = smallImages_->Image(smallIndex);
    if (!image.isNull()) icon.addPixmap(image);
  }
  if (largeImages_ && largeIndex >= 0) {
    const QPixmap image = largeImages_->Image(largeIndex);
    if (!image.isNull()) icon.addPixmap(image);
  }
  return icon;
}

TIvrRibbonTab* TIvrRibbon::FindTab(const QString& caption) const {
  for (TIvrRibbonTab* tab : tabs_)
    if (tab->Caption() == caption) return tab;
  return nullptr;
}

TIvrRibbonTab* TIvrRibbon::AddTab(const QString& caption) {
  auto* tab = new TIvrRibbonTab(*this, caption);
  tabs_.push_back(tab);
  // The page goes in before the tab: the first tab becomes current at once, and the page with its
  // index must already be there.
  pages_->addWidget(tab);
  tabBar_->addTab(caption);
  applyStyle();
  return tab;
}

void TIvrRibbon::FreeTab(TIvrRibbonTab* tab) {
  const auto found = std::find(tabs_.begin(), tabs_.end(), tab);
  if (found == tabs_.end()) return;
  const int index = static_cast<int>(found - tabs_.begin());
  tabs_.erase(found);
  // The page leaves before the tab, so the index the bar may emit for its next current tab already
  // fits the shortened stack.
  pages_->removeWidget(tab);
  tabBar_->removeTab(index);
  delete tab;
}

TIvrRibbonTab* TIvrRibbon::ActiveTab() const {
  const int index = tabBar_->currentIndex();
  // The bar reports -1 when it has no tabs, which gives null.
  return index >= 0 && index < TabCount() ? Tab(index) : nullptr;
}

void TIvrRibbon::SetActiveTab(TIvrRibbonTab* tab) {
  const auto found = std::find(tabs_.begin(), tabs_.end(), tab);
  if (found != tabs_.end()) tabBar_->setCurrentIndex(static_cast<int>(found - tabs_.begin()));
}

TIvrRibbonGroup* TIvrRibbon::GroupOf(const TIvrRibbonBar* bar) const {
  for (TIvrRibbonTab* tab : tabs_)
    for (TIvrRibbonGroup* group : tab->Groups())
      if (group->ToolBar() == bar) return group;
  // Null for a bar that is not in a group.
  return nullptr;
}

void TIvrRibbon::SetShowTabGroups(bool show) {
  showTabGroups_ = show;
  pages_->setVisible(show);
}

void TIvrRibbon::SetShowTabHeaders(bool show) {
  showTabHeaders_ = show;
  tabBar_->setVisible(show);
}

TIvrRibbonBar* TIvrRibbon::FindBar(const QString& caption) const {
  for (TIvrRibbonBar* bar : bars_)
    if (bar->Caption() == caption) return bar;
  return nullptr;
}

TIvrRibbonBar* TIvrRibbon::AddBar(const QString& caption) {
  auto* bar = new TIvrRibbonBar(*this, caption);
  bars_.push_back(bar);
  return bar;
}

void TIvrRibbon::DeleteBar(TIvrRibbonBar* bar) {
  const auto found = std::find(bars_.begin(), bars_.end(), bar);
  if (found == bars_.end()) return;
  bars_.erase(found);
  // A group goes with the bar it shows. The loop runs over a copy because FreeGroup erases from
  // the tab's own list.
  for (TIvrRibbonTab* tab : tabs_)
    for (TIvrRibbonGroup* group : std::vector<TIvrRibbonGroup*>(tab->Groups()))
      if (group->ToolBar() == bar) tab->FreeGroup(group);
  // The items are not freed: their widgets return to the ribbon, ready to be appended elsewhere.
  delete bar;
}

// Clears everything, the items and the tabs with their groups as well as the bars.
void TIvrRibbon::ClearBars() {
  // Items first: each leaves its link while the bars still stand.
  items_.clear();
  // A copy again, as FreeTab erases from tabs_. The groups hand their bars back here, so the bars
  // are still alive for the next loop.
  for (TIvrRibbonTab* tab : std::vector<TIvrRibbonTab*>(tabs_)) FreeTab(tab);
  for (TIvrRibbonBar* bar : std::exchange(bars_, {})) delete bar;
}

void TIvrRibbon::FreeItem(TIvrRibbonItem* item) {
  const auto found = std::find_if(items_.begin(), items_.end(), [item](const auto& held) { return held.get() == item; });
  if (found == items_.end()) return;
  // Moved out before it is freed: its destructor reaches back into the ribbon.
  std::unique_ptr<TIvrRibbonItem> freed = std::move(*found);
  items_.erase(found);
  freed.reset();
  // Comes after the item is gone, so the rebuild does not meet it.
  LinksChanged();
}

// Clears the item's back pointer together with the matching link; an item linked nowhere is left
// as it is. It starts no rebuild, so callers report the change themselves.
void TIvrRibbon::detach(TIvrRibbonItem* item) {
  if (TIvrRibbonBar* bar = std::exchange(item->bar_, nullptr)) eraseLink(bar->links_, item);
  if (TIvrRibbonSubItem* owner = std::exchange(item->owner_, nullptr)) eraseLink(owner->links_, item);
}

void TIvrRibbon::BeginUpdate() {
  // Updates nest, and the outermost one alone switches painting off.
  if (updateCount_++ == 0) setUpdatesEnabled(false);
}

void TIvrRibbon::EndUpdate() {
  // An EndUpdate too many is ignored, so the count never falls below zero.
  if (updateCount_ == 0) return;
  if (--updateCount_ > 0) return;
  // The rebuild runs while painting is still off, so no half-built state shows. Three appends
  // inside two nested updates cause one rebuild, at the second EndUpdate.
  if (std::exchange(dirty_, false)) relayout();
  setUpdatesEnabled(true);
}

// Outside an update each change rebuilds all bars and menus, so ten appends mean ten rebuilds;
// wrap longer changes in BeginUpdate and EndUpdate.
void TIvrRibbon::LinksChanged() {
  if (Updating())
    dirty_ = true;
  else
    relayout();
}

void TIvrRibbon::relayout() {
  for (TIvrRibbonBar* bar : bars_) bar->Rebuild();
  for (const auto& item : items_)
    if (item->Kind() == TIvrRibbonItemKind::SubItem) static_cast<TIvrRibbonSubItem*>(item.get())->rebuildMenu();
  // Last, because Rebuild may just have created separators and item widgets that still have the
  // application's style.
  applyStyle();
}

void TIvrRibbon::applyStyle() {
  // Qt hands a widget's style to no child: every part of the ribbon takes it here.
  QStyle* style = ribbonStyle();
  if (!style) return;
  // The search goes through all levels, so parked bars and widgets are included. Parts that
  // already have the style are skipped, which spares them a needless restyling at each rebuild.
  for (QWidget* part : findChildren<QWidget*>())
    if (part->style() != style) part->setStyle(style);
}

} // namespace Ivra
