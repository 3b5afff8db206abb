/*
 * Builds a tool bar from its definition in the store: one bar per section, with an item for each
 * tool item in the section's groups. The mapper ties sections and items to their widgets and is
 * the test for whether something is shown here. UpdateItem carries the model into the widgets,
 * with signals blocked where a setter would report back; the widgets' signals go the other way
 * through handlers that store the value or post an event. PerformUpdate settles the order,
 * visibility and total height of the bars. Menus and exports are finished through postponed calls,
 * so that no widget is freed inside its own click.
 */
#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.ToolBar";

// Base widths in pixels, before ScaleWidth applies the editor's Size. For a combo the base is only
// a minimum, since FillLookup widens it to fit the captions.
constexpr int kEditWidth = 180;
constexpr int kSpinWidth = 60;
constexpr int kDateWidth = 130;
constexpr int kComboWidth = 60;
constexpr int kComboDropDownRows = 28;

// A static inside a function, handed out by reference so that SetGridExporter can assign to it. It
// is shared by all tool bars and null until set; runExport skips its requests while it is null.
TIvrGridExporter& gridExporter() {
  static TIvrGridExporter exporter = nullptr;
  return exporter;
}

void openWithDesktop(const QString& fileName) { QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)); }

TIvrFileOpener& fileOpener() {
  static TIvrFileOpener opener = &openWithDesktop;
  return opener;
}

QDateTime systemNow() { return QDateTime::currentDateTime(); }

// The source of the time stamp in export file names. It can be replaced, which makes those names
// predictable.
TIvrClock& clock() {
  static TIvrClock now = &systemNow;
  return now;
}

TIvrAbstractRenderer* makeToolBarRenderer(TIvrApplication& host, TIvpObject& definition,
                                          TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrToolBarRenderer>(host, &definition, parent);
}

// Returns only direct children, in ascending Order. The bars are built by calling it level by
// level: sections of the tool bar, groups of a section, items of a group.
TIvcInstanceDynArray childrenOf(TIvcStorageClient& client, TClass cls, TObject* parent) {
  return TIvcQueryBuilder::Select(cls)
      .From(&client)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(parent))
      .OrderBy("Order")
      .ToArray();
}

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

const char* extensionOf(TIvrExportFormat format) {
  switch (format) {
  // The current spreadsheet format: nothing here writes the old binary one.
  case TIvrExportFormat::Excel: return "xlsx";
  case TIvrExportFormat::Xml: return "xml";
  case TIvrExportFormat::Html: return "html";
  default: return "csv";
  }
}

// Control kinds are told apart by their class: a control of the wrong kind is replaced.
template <class T>
T* controlOf(TIvrToolItem* toolItem) {
  return dynamic_cast<T*>(toolItem->Control());
}

// A lookup's combo fills itself again whenever its list opens: the
// lookup's items may have changed since.
class TLookupCombo : public QComboBox {
public:
  using QComboBox::QComboBox;
  // Called just before the list opens; it may clear and refill the combo.
  std::function<void()> OnOpen;

  // The refill has to come before the base call, which builds the list from the entries present at
  // that moment.
  void showPopup() override {
    if (OnOpen) OnOpen();
    QComboBox::showPopup();
  }
};

QToolButton* makeButton(QWidget* parent, bool checkable) {
  auto* button = new QToolButton(parent);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  // A click on a button leaves the keyboard focus where it was. ButtonClicked moves it explicitly.
  button->setFocusPolicy(Qt::NoFocus);
  // Switches and push buttons are both QToolButton, so this flag is what UpdateItem uses to tell
  // them apart.
  button->setCheckable(checkable);
  button->resize(button->width(), TIvrToolBarRenderer::kButtonHeight);
  return button;
}

// A value of any other kind, such as one not yet set, counts as day 0 and is shown as kDayZero.
double daysOf(const TIvcDataContainer& value) {
  return value.Kind == TIvcDataKind::DateTime || value.Kind == TIvcDataKind::Double ? value.Get<double>() : 0.0;
}

// Dates are stored as days since this moment, with the time as the fraction. The value 1.5 is
// 129600000 ms and stands for 31.12.1899 12:00.
const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));

} // namespace

IVRA_DEFINE_CLASS(TIvrToolBarRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.ToolBar");

TIvrToolBarRenderer::TIvrToolBarRenderer(TIvrApplication& application, TIvpObject* definition,
                                         TIvrAbstractRenderer* parentRenderer)
    : TIvrAbstractRenderer(application, definition, parentRenderer) {}

TIvrToolBarRenderer::~TIvrToolBarRenderer() = default;

void TIvrToolBarRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpToolBar::classRecord, &makeToolBarRenderer);
}

// These three setters act on the whole process, not on a single tool bar. The opener and the clock
// fall back to their defaults when given null; a null exporter turns exporting off.
void TIvrToolBarRenderer::SetGridExporter(TIvrGridExporter exporter) noexcept { gridExporter() = exporter; }
void TIvrToolBarRenderer::SetFileOpener(TIvrFileOpener opener) noexcept {
  fileOpener() = opener ? opener : &openWithDesktop;
}
void TIvrToolBarRenderer::SetClock(TIvrClock now) noexcept { clock() = now ? now : &systemNow; }

// Only puts the path together; runExport creates the folder when it is needed.
QString TIvrToolBarRenderer::ExportFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("IVRA"));
}

QString TIvrToolBarRenderer::ExportFileName(const QString& folder, const QString& name, TIvrExportFormat format,
                                            const QDateTime& now) {
  // For the name Orders, CSV and 5 March 2024 14:07:09 the file is "Orders
  // (2024_03_05_14_07_09).csv". If that exists, the next tries end in " (2).csv", " (3).csv" and
  // so on until a name is free.
  const QString stem = QDir(folder).filePath(name + QStringLiteral(" (") +
                                             now.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")) + QStringLiteral(")"));
  const QString extension = QString::fromLatin1(extensionOf(format));
  QString fileName = stem + '.' + extension;
  // Two exports within one second must not overwrite each other.
  for (int counter = 2; QFileInfo::exists(fileName); ++counter)
    fileName = stem + QStringLiteral(" (") + QString::number(counter) + QStringLiteral(").") + extension;
  return fileName;
}

// Size 1 doubles the width, 2 halves it, 3 quarters it, and any other value leaves it alone. A
// base of 180 gives 360, 90 or 45; the division drops fractions, so 130 / 4 is 32.
int TIvrToolBarRenderer::ScaleWidth(const TIvpToolEditor& item, int width) noexcept {
  switch (item.Size) {
  case 1: return width * 2;
  case 2: return width / 2;
  case 3: return width / 4;
  default: return width;
  }
}

// Null for a section without a bar here, or one mapped to some other kind of object.
TIvrToolBar* TIvrToolBarRenderer::BarOf(const TIvpToolSection* section) const {
  QObject* found = nullptr;
  return Mapper().TryGet(section, found) ? dynamic_cast<TIvrToolBar*>(found) : nullptr;
}

// Null for an item this tool bar does not show. The notification handlers rely on that to ignore
// items of other tool bars, and late calls rely on it to notice that an item is gone.
TIvrToolItem* TIvrToolBarRenderer::ItemOf(const TIvpToolItem* item) const {
  QObject* found = nullptr;
  return Mapper().TryGet(item, found) ? dynamic_cast<TIvrToolItem*>(found) : nullptr;
}

void TIvrToolBarRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpToolBar::classRecord),
                 "A tool bar renderer shows a tool bar");
  toolBarDefinition_ = static_cast<TIvpToolBar*>(definition);
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  container_ = new TIvrContainer(parent);
  // Starts with no height at all; PerformUpdate sets the real one once it knows which bars are
  // visible.
  container_->resize(parent->width(), 0);
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  control = container_;
}

void TIvrToolBarRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  ScheduleUpdate();
  TIvcStorageClient& client = Application().Client();
  for (TObject* sectionObject : childrenOf(client, &TIvpToolSection::classRecord, toolBarDefinition_)) {
    auto* section = static_cast<TIvpToolSection*>(sectionObject);
    auto* bar = new TIvrToolBar(container_);
    bar->setFixedHeight(kBarHeight);
    container_->layout()->addWidget(bar);
    Mapper().Add(section, bar);
    // Between BeginUpdate and EndUpdate the bar reports Updating(), and UpdateItem then skips its
    // Arrange. The bar is not laid out again for each item added.
    bar->BeginUpdate();
    for (TObject* groupObject : childrenOf(client, &TIvpToolGroup::classRecord, section)) {
      auto* group = static_cast<TIvpToolGroup*>(groupObject);
      bool first = true;
      for (TObject* itemObject : childrenOf(client, &TIvpToolItem::classRecord, group)) {
        // Only the first item of a group is marked as beginning it. The group's Order also decides
        // the side: the one value kRightAlignedOrder sends its items to the right.
        AddItem(bar, static_cast<TIvpToolItem*>(itemObject), first, group->Order == kRightAlignedOrder);
        first = false;
      }
    }
    bar->EndUpdate();
  }
}

void TIvrToolBarRenderer::AddItem(TIvrToolBar* bar, TIvpToolItem* item, bool beginGroup, bool rightAligned) {
  const QPixmap glyph =
      item->Icon ? TIvrIconsManager::Instance().IconBitmap(TIvrIconSize::Small, item->Icon) : QPixmap();
  auto* toolItem = new TIvrToolItem(bar, rightAligned, beginGroup, text(item->Hint), text(item->Caption), glyph);
  // The mapping has to exist before UpdateItem runs, because UpdateItem finds the widget through
  // ItemOf and would otherwise return without doing anything.
  Mapper().Add(item, toolItem);
  UpdateItem(item);
}

// Brings the widget in line with the item, for new and changed items alike. Each branch first
// checks whether the present control is of the right kind and makes a new one only if it is not,
// so focus and cursor survive an ordinary change. The properties common to all kinds follow at the
// end.
void TIvrToolBarRenderer::UpdateItem(TIvpToolItem* item) {
  TIvrToolItem* toolItem = ItemOf(item);
  if (!toolItem) return;
  TIvrToolBar* bar = toolItem->ToolBar();
  if (auto* editor = dynamic_cast<TIvpToolEditor*>(item)) {
    const TIvpEditor* description = editor->Editor;
    if (dynamic_cast<const TIvpEditorLookup*>(description)) {
      FillLookup(editor, toolItem);
    } else if (dynamic_cast<const TIvpEditorIntegerLine*>(description)) {
      auto* spin = controlOf<QSpinBox>(toolItem);
      if (!spin) {
        spin = new QSpinBox(bar);
        // A spin box allows only 0 to 99 by default; the full int range keeps larger and negative
        // values from being cut.
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        // The spin box is also the context object, so Qt drops the connection when the spin box is
        // destroyed. The same pattern is used for the other controls.
        QObject::connect(spin, &QSpinBox::valueChanged, spin, [this, editor] { EditorValueChanged(editor); });
        QObject::connect(spin, &QSpinBox::editingFinished, spin, [this, editor] { EditorValidate(editor); });
        toolItem->SetControl(spin);
      }
      spin->resize(ScaleWidth(*editor, kSpinWidth), spin->sizeHint().height());
      // Without the blocker setValue would emit valueChanged, and EditorValueChanged would write
      // the value just read back to the store.
      const QSignalBlocker blocker(spin);
      // The stored integer is clamped as 64 bits before it is narrowed: 5000000000 is shown as
      // 2147483647 instead of wrapping round.
      spin->setValue(static_cast<int>(std::clamp<std::int64_t>(editor->Value.AsInteger(), spin->minimum(),
                                                                spin->maximum())));
    } else if (const auto* dateTime = dynamic_cast<const TIvpEditorDateTime*>(description)) {
      auto* edit = controlOf<QDateTimeEdit>(toolItem);
      if (!edit) {
        edit = new QDateTimeEdit(bar);
        edit->setCalendarPopup(true);
        QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [this, editor] { DateChanged(editor); });
        QObject::connect(edit, &QDateTimeEdit::editingFinished, edit, [this, editor] { EditorValidate(editor); });
        toolItem->SetControl(edit);
      }
      edit->resize(ScaleWidth(*editor, kDateWidth), edit->sizeHint().height());
      // Blocked before the format is set as well as the value, so that neither can send a
      // dateTimeChanged to DateChanged.
      const QSignalBlocker blocker(edit);
      edit->setDisplayFormat(dateTime->DateTimeType == 1 ? QStringLiteral("dd.MM.yyyy")
                                                         : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
      // Rounds to whole milliseconds, since a fraction of a day is seldom exact in a double.
      // DateChanged does the reverse.
      edit->setDateTime(kDayZero.addMSecs(std::llround(daysOf(editor->Value) * 86400000.0)));
    } else if (dynamic_cast<const TIvpEditorString*>(description)) {
      auto* edit = controlOf<QLineEdit>(toolItem);
      if (!edit) {
        edit = new QLineEdit(bar);
        // textEdited reports only what the user types, not a setText from code.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this, editor] { EditorValueChanged(editor); });
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, editor] { EditorValidate(editor); });
        toolItem->SetControl(edit);
      }
      // The editor's mask, length and echo, as the grid's edits take them.
      if (const auto properties =
              TIvrGridItemFieldsRenderer::CreateEditProperties(Application().Client(), nullptr, description)) {
        // Without a length limit of its own the edit gets 32767, Qt's default, which also lifts an
        // earlier limit.
        edit->setMaxLength(properties->MaxLength > 0 ? properties->MaxLength : 32767);
        edit->setEchoMode(properties->Password ? QLineEdit::Password : QLineEdit::Normal);
        if (properties->Mask.isEmpty())
          edit->setValidator(nullptr);
        else if (!edit->validator())
          edit->setValidator(new QRegularExpressionValidator(QRegularExpression(properties->Mask), edit));
      }
      edit->resize(ScaleWidth(*editor, kEditWidth), edit->sizeHint().height());
      const QSignalBlocker blocker(edit);
      const QString shown = text(editor->Value.ToText(TIvcTextMode::Display));
      // setText moves the cursor to the end, so text that is already right is left alone.
      if (edit->text() != shown) edit->setText(shown);
      edit->setReadOnly(editor->ReadOnly);
    }
  } else if (auto* boolean = dynamic_cast<TIvpToolBoolean*>(item)) {
    auto* button = controlOf<QToolButton>(toolItem);
    // A button that cannot be checked belongs to another kind of item and is replaced.
    if (!button || !button->isCheckable()) {
      button = makeButton(bar, true);
      QObject::connect(button, &QToolButton::clicked, button, [this, boolean] { BooleanClicked(boolean); });
      toolItem->SetControl(button);
    }
    const QSignalBlocker blocker(button);
    button->setChecked(boolean->Value);
  } else if (auto* saveAs = dynamic_cast<TIvpToolButtonSaveAs*>(item)) {
    if (!controlOf<QToolButton>(toolItem) || controlOf<QToolButton>(toolItem)->isCheckable()) {
      QToolButton* button = makeButton(bar, false);
      QObject::connect(button, &QToolButton::clicked, button, [this, saveAs] { ShowExportMenu(saveAs); });
      toolItem->SetControl(button);
    }
  } else if (auto* plain = dynamic_cast<TIvpToolButton*>(item)) {
    if (!controlOf<QToolButton>(toolItem) || controlOf<QToolButton>(toolItem)->isCheckable()) {
      QToolButton* button = makeButton(bar, false);
      QObject::connect(button, &QToolButton::clicked, button, [this, plain] { ButtonClicked(plain); });
      toolItem->SetControl(button);
    }
  }

  // An item of a kind not handled above has no control; only its hint, caption flag and shortcut
  // are set.
  if (QWidget* control = toolItem->Control()) {
    toolItem->SetCaption(text(item->Caption));
    control->setEnabled(!item->Disabled);
    const auto* group = dynamic_cast<const TIvpToolGroup*>(item->Parent);
    // A hidden group hides all its items, whatever their own Hidden says. That is why GroupChanged
    // updates each of them.
    toolItem->SetVisible(!(item->Hidden || (group && group->Hidden)));
    SuppressWheel(control);
    // While the bar is being filled the arranging is left to EndUpdate.
    if (!bar->Updating()) bar->Arrange();
  }
  toolItem->SetHint(text(item->Hint));
  toolItem->SetShowCaption(item->ShowCaption ? 1 : 0);
  toolItem->SetShortCut(text(item->ShortCut));
}

// Fills the combo from the lookup and selects its current item. It runs from UpdateItem and again
// each time the list opens, so it must work on a combo that already has entries.
void TIvrToolBarRenderer::FillLookup(TIvpToolEditor* item, TIvrToolItem* toolItem) {
  auto* lookup = static_cast<TIvpEditorLookup*>(item->Editor);
  auto* combo = controlOf<TLookupCombo>(toolItem);
  if (!combo) {
    combo = new TLookupCombo(toolItem->ToolBar());
    combo->OnOpen = [this, item] {
      // The tool item is looked up again at each opening instead of being captured, so the
      // callback does nothing once the item is no longer shown.
      if (TIvrToolItem* shown = ItemOf(item)) FillLookup(item, shown);
    };
    combo->setEditable(false);
    combo->setMaxVisibleItems(kComboDropDownRows);
    // activated is emitted only for a choice made by the user, so refilling the combo does not
    // store anything.
    QObject::connect(combo, &QComboBox::activated, combo, [this, item] { LookupChanged(item); });
    toolItem->SetControl(combo);
  }
  // clear, addItem and setCurrentIndex all move the current index; blocked, they stay silent.
  const QSignalBlocker blocker(combo);
  combo->setUpdatesEnabled(false);
  combo->clear();
  std::vector<TIvpEditorLookupItem*> items = lookup->GetItems(Application().Client());
  if (lookup->OrderType == TIvpLookupOrderType::ByOrder)
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Order < b->Order; });
  // GetItems already lists by caption when the lookup sorts alphabetically.
  int widest = 0;
  for (TIvpEditorLookupItem* lookupItem : items) {
    const QString caption = text(lookupItem->Caption);
    // Each entry carries its lookup item as a void pointer. It has to be read back as void* too,
    // as the loop below and LookupChanged do, or the QVariant gives null.
    combo->addItem(caption, QVariant::fromValue(static_cast<void*>(lookupItem)));
    widest = std::max(widest, combo->fontMetrics().horizontalAdvance(caption));
  }
  // Qt selects the first entry added to an empty combo. Resetting the index leaves the combo blank
  // when SelectedItem matches no entry.
  combo->setCurrentIndex(-1);
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemData(i).value<void*>() == lookup->SelectedItem) combo->setCurrentIndex(i);
  combo->setUpdatesEnabled(true);
  // The widest caption plus kComboRoom wins over the scaled base width, and kMaxComboWidth caps
  // the result. With Size 1 the base is 120, so short captions still give 120 if the cap allows
  // it.
  const int width = std::min(std::max(ScaleWidth(*item, kComboWidth), widest + kComboRoom), kMaxComboWidth);
  combo->resize(width, combo->sizeHint().height());
}

// Runs for each change of the spin box and each edit of the text, so the store follows the typing.
// Whether the final value is allowed is checked later, in EditorValidate.
void TIvrToolBarRenderer::EditorValueChanged(TIvpToolEditor* item) {
  if (!OutsideCommit() || !item->Editor) return;
  TIvrToolItem* toolItem = ItemOf(item);
  if (!toolItem) return;
  QVariant value;
  if (auto* spin = controlOf<QSpinBox>(toolItem))
    value = spin->value();
  else if (auto* edit = controlOf<QLineEdit>(toolItem))
    value = edit->text();
  else
    return;
  // A text the editor cannot take is refused like a value the server refuses.
  Application().Change([&](TIvcStorageClient& client) {
    // The old value and the editor go along, so the conversion can go by them; the spin box hands
    // over an int, the line edit a string.
    item->SetValue(TIvrGridItemFieldsRenderer::ConvertValue(value, item->Value, *item->Editor));
    client.Update(item);
  });
}

// Runs when the user finishes editing, by Enter or by leaving the control. The number is passed as
// text, so that both kinds of control compare with the old value in its display form.
void TIvrToolBarRenderer::EditorValidate(TIvpToolEditor* item) {
  TIvrToolItem* toolItem = ItemOf(item);
  if (!toolItem || !item->Editor) return;
  QWidget* control = toolItem->Control();
  QVariant value;
  if (auto* spin = controlOf<QSpinBox>(toolItem))
    value = QString::number(spin->value());
  else if (auto* edit = controlOf<QLineEdit>(toolItem))
    value = edit->text();
  else
    return;
  const QVariant old = text(item->Value.ToText(TIvcTextMode::Display));
  const TIvrValidation validation =
      TIvrValuesValidator::Validate(Application().Client(), control, value, old, item->Editor);
  if (validation.Outcome == TIvrValidation::TOutcome::Accepted) return;
  // Rejected or corrected: the control shows what is allowed.
  if (auto* spin = controlOf<QSpinBox>(toolItem))
    spin->setValue(value.toInt());
  else if (auto* edit = controlOf<QLineEdit>(toolItem))
    edit->setText(value.toString());
}

void TIvrToolBarRenderer::DateChanged(TIvpToolEditor* item) {
  if (!OutsideCommit() || !item->Editor) return;
  auto* edit = controlOf<QDateTimeEdit>(ItemOf(item));
  if (!edit) return;
  // The reverse of the conversion in UpdateItem: 129600000 ms after kDayZero become 1.5 days.
  const double days = static_cast<double>(kDayZero.msecsTo(edit->dateTime())) / 86400000.0;
  item->SetValue(TIvcDataContainer::Make<TIvcDataAccessorDateTime>(days));
  Application().UpdateObjectDirect(item);
}

void TIvrToolBarRenderer::LookupChanged(TIvpToolEditor* item) {
  if (!OutsideCommit()) return;
  auto* combo = controlOf<QComboBox>(ItemOf(item));
  auto* lookup = dynamic_cast<TIvpEditorLookup*>(item->Editor);
  if (!combo || !lookup) return;
  // The lookup's selection and the item's value are changed in one Change call, so they belong to
  // the same step. The lookup is updated only if the selection really differs.
  Application().Change([&](TIvcStorageClient& client) {
    auto* selected = static_cast<TIvpEditorLookupItem*>(combo->currentData().value<void*>());
    if (selected != lookup->SelectedItem) {
      lookup->SelectedItem = selected;
      client.Update(lookup);
    }
    item->SetValue(TIvrGridItemFieldsRenderer::ConvertValue(combo->currentText(), item->Value, *lookup));
    client.Update(item);
  });
}

void TIvrToolBarRenderer::BooleanClicked(TIvpToolItem* item) {
  if (!OutsideCommit()) return;
  auto* boolean = static_cast<TIvpToolBoolean*>(item);
  auto* button = controlOf<QToolButton>(ItemOf(item));
  // Qt has already toggled the button when clicked arrives, so isChecked() is the new state. If
  // the model holds it already, nothing is stored.
  if (!button || button->isChecked() == boolean->Value) return;
  boolean->Value = button->isChecked();
  Application().UpdateObject(boolean);
}

void TIvrToolBarRenderer::ButtonClicked(TIvpToolButton* item) {
  if (!OutsideCommit()) return;
  // The buttons take no focus, so an edit being typed in would still have it. Moving the focus to
  // the bar makes that edit finish, and its validation runs before the click is posted.
  if (TIvrToolItem* toolItem = ItemOf(item)) toolItem->ToolBar()->setFocus();
  // A button with a lookup posts nothing yet; its event comes from LookupItemClicked, with the
  // item chosen.
  if (item->Lookup) {
    ShowLookupMenu(item);
    return;
  }
  Application().PostEvent(std::make_unique<TIvpToolButtonClickEvent>(toolBarDefinition_, item, nullptr));
}

void TIvrToolBarRenderer::ShowLookupMenu(TIvpToolButton* item) {
  // Frees the previous menu first, so it is gone even if the lookup turns out to be empty and no
  // new one opens.
  popup_.reset();
  std::vector<TIvpEditorLookupItem*> items = item->Lookup->GetItems(Application().Client());
  // A stable sort, so items with equal Order keep the sequence in which GetItems returned them.
  if (item->Lookup->OrderType == TIvpLookupOrderType::ByOrder)
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Order < b->Order; });
  if (items.empty()) return;
  TIvrToolItem* toolItem = ItemOf(item);
  QWidget* button = toolItem ? toolItem->Control() : nullptr;
  popup_ = std::make_unique<TIvrPopupMenu>(button);
  popup_->BeginUpdate();
  for (TIvpEditorLookupItem* lookupItem : items) {
    QPushButton* entry = popup_->AddButton(TIvrPopupMenu::NormalizeCaption(text(lookupItem->Caption)));
    QObject::connect(entry, &QPushButton::clicked, entry,
                     [this, item, lookupItem] { LookupItemClicked(item, lookupItem); });
  }
  popup_->EndUpdate();
  // Opens at the button's lower left corner, or at the mouse if the item has no control.
  popup_->Popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void TIvrToolBarRenderer::LookupItemClicked(TIvpToolButton* item, TIvpEditorLookupItem* lookupItem) {
  IVC_ASSERT_MSG(popup_, "A drop-down choice without its menu");
  TIvrApplication& host = Application();
  // Selection and click event go into the same Change, so whoever handles the event finds the
  // lookup already set to the chosen item.
  host.Change([&](TIvcStorageClient& client) {
    if (item->Lookup->SelectedItem != lookupItem) {
      item->Lookup->SelectedItem = lookupItem;
      client.Update(item->Lookup);
    }
    client.Insert(std::make_unique<TIvpToolButtonClickEvent>(toolBarDefinition_, item, lookupItem).release());
  });
  // The click runs inside the menu: it is freed once the click returns.
  popup_->hide();
  // Moving the pointer leaves popup_ empty, so the next menu can be made before this one is
  // actually freed.
  host.PostFree(std::move(popup_));
}

void TIvrToolBarRenderer::ShowExportMenu(TIvpToolButtonSaveAs* item) {
  if (!OutsideCommit()) return;
  popup_.reset();
  TIvrToolItem* toolItem = ItemOf(item);
  QWidget* button = toolItem ? toolItem->Control() : nullptr;
  popup_ = std::make_unique<TIvrPopupMenu>(button);
  // The menu itself remembers which button it belongs to. The entries capture only the format, and
  // ExportClicked reads the item from here.
  popup_->setProperty("ivraSaveAs", QVariant::fromValue(static_cast<void*>(item)));
  static const struct {
    const char* caption;
    TIvrExportFormat format;
  } entries[] = {{"Microsoft Excel (*.xlsx)", TIvrExportFormat::Excel},
                 {"XML (*.xml)", TIvrExportFormat::Xml},
                 {"HTML (*.htm)", TIvrExportFormat::Html},
                 {"Comma separated values (*.csv)", TIvrExportFormat::Csv}};
  popup_->BeginUpdate();
  for (const auto& entry : entries) {
    QPushButton* choice = popup_->AddButton(QString::fromLatin1(entry.caption));
    const TIvrExportFormat format = entry.format;
    QObject::connect(choice, &QPushButton::clicked, choice, [this, format] { ExportClicked(format); });
  }
  popup_->EndUpdate();
  popup_->Popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void TIvrToolBarRenderer::ExportClicked(TIvrExportFormat format) {
  IVC_ASSERT_MSG(popup_ && popup_->Owner(), "An export choice without its menu and button");
  // Has to be read before popup_ is moved away, since the property goes with the menu.
  auto* item = static_cast<TIvpToolButtonSaveAs*>(popup_->property("ivraSaveAs").value<void*>());
  TIvrApplication& host = Application();
  popup_->hide();
  host.PostFree(std::move(popup_));
  // The export is only noted here and runs from a postponed call, outside the menu's click
  // handler. Several choices can wait in the list and are served in the order made.
  pendingExports_.push_back({item, format});
  host.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrToolBarRenderer::runExport>(this), this);
}

void TIvrToolBarRenderer::runExport(TObject*) {
  std::vector<TPendingExport> pending;
  // Takes the whole list at once. A request added while an export runs goes into the fresh list
  // and cannot disturb this loop.
  pending.swap(pendingExports_);
  TIvrApplication& host = Application();
  for (const TPendingExport& request : pending) {
    // The button's item may have gone meanwhile: only items still shown count.
    if (!ItemOf(request.Item) || !request.Item->Control || !gridExporter()) continue;
    const QString folder = ExportFolder();
    // mkpath also succeeds when the folder already exists, so only a real failure throws.
    if (!QDir().mkpath(folder)) throw Exception("The folder " + folder.toStdString() + " cannot be made");
    const QString fileName = ExportFileName(folder, text(request.Item->FileName), request.Format, clock()());
    const TIvrExportOutcome outcome = gridExporter()(host, *request.Item->Control, request.Format, fileName);
    if (!outcome.Error.isEmpty()) throw Exception(outcome.Error.toStdString());
    // Opens the file the exporter reports, which need not be the name it was given.
    fileOpener()(outcome.FileName);
  }
}

void TIvrToolBarRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // The subscriptions are not limited to this tool bar: each handler gets the notifications for
  // its whole class and has to sort out foreign objects itself.
  const auto subscribe = [&](TClass cls, TIvcInstanceState state, TIvcNotificationSources sources,
                             TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(cls).On(&client).When(state).Sources(sources).Subscribe(handler, id);
  };
  subscribe(&TIvpToolItem::classRecord, TIvcInstanceState::ivcInstanceCreated,
            ivcSourceOwnClient | ivcSourceOtherClients,
            TIvcNotificationHandler::bind<&TIvrToolBarRenderer::ItemCreated>(this), itemCreated_);
  // Only changes by other clients are asked for. What the user enters here is stored through the
  // own client and so does not come back to update the control being used.
  subscribe(&TIvpToolItem::classRecord, TIvcInstanceState::ivcInstanceChanged, ivcSourceOtherClients,
            TIvcNotificationHandler::bind<&TIvrToolBarRenderer::ItemChanged>(this), itemChanged_);
  subscribe(&TIvpToolItem::classRecord, TIvcInstanceState::ivcInstanceDestroyed, ivcSourceOtherClients,
            TIvcNotificationHandler::bind<&TIvrToolBarRenderer::ItemDestroyed>(this), itemDestroyed_);
  subscribe(&TIvpToolGroup::classRecord, TIvcInstanceState::ivcInstanceChanged, ivcSourceOtherClients,
            TIvcNotificationHandler::bind<&TIvrToolBarRenderer::GroupChanged>(this), groupChanged_);
  subscribe(&TIvpToolSection::classRecord, TIvcInstanceState::ivcInstanceChanged, ivcSourceOtherClients,
            TIvcNotificationHandler::bind<&TIvrToolBarRenderer::SectionChanged>(this), sectionChanged_);
}

void TIvrToolBarRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  for (TIvcSubscriptionId* id : {&itemCreated_, &itemChanged_, &itemDestroyed_, &groupChanged_, &sectionChanged_})
    TIvcSubscriptionId::Unsubscribe(*id, &client);
  TIvrAbstractRenderer::Unsubscribe();
}

// A null section, or an object that is not a section, counts as foreign.
bool TIvrToolBarRenderer::OwnSection(const TIvpObject* section) const {
  const auto* own = dynamic_cast<const TIvpToolSection*>(section);
  return own && own->Parent == toolBarDefinition_;
}

void TIvrToolBarRenderer::ItemCreated(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpToolItem*>(notification.Instance);
  if (ItemOf(item)) return;
  const auto* group = dynamic_cast<const TIvpToolGroup*>(item->Parent);
  // An item outside a group, or in a group of another tool bar, is not for this renderer.
  if (!group || !OwnSection(group->Parent)) return;
  TIvrToolBar* bar = BarOf(static_cast<const TIvpToolSection*>(group->Parent));
  if (!bar) return;  // sections are not added after the bars were built
  AddItem(bar, item, false, group->Order == kRightAlignedOrder);
  ScheduleUpdate();
}

void TIvrToolBarRenderer::ItemChanged(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpToolItem*>(notification.Instance);
  if (!ItemOf(item)) return;
  UpdateItem(item);
  const auto* old = dynamic_cast<const TIvpToolItem*>(notification.OldValues);
  // Only visibility affects the bars' heights, so other changes need no new layout. Without old
  // values a change of Hidden cannot be ruled out and is assumed.
  if (!old || old->Hidden != item->Hidden) ScheduleUpdate();
}

void TIvrToolBarRenderer::ItemDestroyed(TObject*, const TIvcNotification& notification) {
  auto* item = static_cast<TIvpToolItem*>(notification.Instance);
  TIvrToolItem* toolItem = ItemOf(item);
  if (!toolItem) return;
  ScheduleUpdate();
  // Unmapped first: from here on ItemOf gives null, so an export still waiting for this button is
  // dropped in runExport.
  Mapper().Remove(item);
  // Hidden at once, freed with the next batch: its control may be the one
  // whose handler is running.
  toolItem->SetVisible(false);
  Application().PostFree(std::unique_ptr<QObject>(toolItem));
}

void TIvrToolBarRenderer::GroupChanged(TObject*, const TIvcNotification& notification) {
  auto* group = static_cast<TIvpToolGroup*>(notification.Instance);
  if (!OwnSection(group->Parent)) return;
  // The group has no widget of its own, so its state reaches the screen through its items.
  // UpdateItem passes over those that are not shown.
  for (TObject* item : childrenOf(Application().Client(), &TIvpToolItem::classRecord, group))
    UpdateItem(static_cast<TIvpToolItem*>(item));
  const auto* old = dynamic_cast<const TIvpToolGroup*>(notification.OldValues);
  if (!old || old->Hidden != group->Hidden) ScheduleUpdate();
}

void TIvrToolBarRenderer::SectionChanged(TObject*, const TIvcNotification& notification) {
  // Order and Hidden of a section are read only in PerformUpdate, so any change to the section
  // asks for it.
  if (OwnSection(static_cast<TIvpObject*>(notification.Instance))) ScheduleUpdate();
}

// Puts the bars in order, shows or hides each and gives the container the summed height. It reads
// the sections afresh, so it can be repeated at any time after the bars were built.
void TIvrToolBarRenderer::PerformUpdate() {
  auto* layout = static_cast<QVBoxLayout*>(container_->layout());
  int height = 0;
  const TIvcInstanceDynArray sections =
      childrenOf(Application().Client(), &TIvpToolSection::classRecord, toolBarDefinition_);
  // Top-down in ascending Order.
  int position = 0;
  for (TObject* object : sections) {
    auto* section = static_cast<TIvpToolSection*>(object);
    TIvrToolBar* bar = BarOf(section);
    if (!bar) continue;
    // Taking each bar out and inserting it at the next position sorts the layout. Sections without
    // a bar use up no position.
    layout->removeWidget(bar);
    layout->insertWidget(position++, bar);
    const bool anyVisible =
        std::any_of(bar->Items().begin(), bar->Items().end(), [](const TIvrToolItem* item) { return item->Visible(); });
    // A bar whose items are all hidden disappears as well, so it leaves no empty strip.
    const bool visible = !section->Hidden && anyVisible;
    bar->setVisible(visible);
    // Hidden bars add nothing: with three bars of which one is hidden, the container becomes two
    // bar heights tall, and with none visible it shrinks to 0.
    if (visible) height += bar->height();
  }
  container_->setFixedHeight(height);
  Relayout();
}

} // namespace Ivra
