// What the user does to a grid, written back to the store: the focused
// record, sorting, column positions and widths, double clicks, in-place
// editing and the buttons of icon and sound cells.
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolTip>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Renderers/AudioQueue.h"
#include "Frameworks/PresentationRendering/Renderers/Dialogs.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"
#include "Frameworks/PresentationRendering/Renderers/Grid.h"
#include "Frameworks/PresentationRendering/Renderers/GridEvents.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "Frameworks/PresentationRendering/Widgets/GridSort.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Grids";

constexpr const char* kIconFilter = "(*.ico)|*.ico";
constexpr const char* kSoundFilter = "(*.wav)|*.wav";
constexpr const char* kEmptyText = "Empty";
constexpr const char* kKeyNotTaken = "The key is not taken here";
const QColor kRefusedFrame(0xC0, 0x10, 0x10);

// OpenEditor passes N for the child named "buttonN", so these numbers have to agree with the names
// the editor gives its buttons: "button3" plays a sound.
enum TCellButton : int { kIconAdd = 1, kIconRemove = 2, kSoundPlay = 3, kSoundAdd = 4, kSoundRemove = 5 };

// The keys a shortcut editor leaves to the rest of the program.
bool leftAlone(int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Menu:
      return true;
    // Only Alt+F4 passes; F4 with Control can still be entered as a shortcut, and F4 alone is
    // swallowed by ShortCutKey.
    case Qt::Key_F4:
      return modifiers.testFlag(Qt::AltModifier);
    default:
      return false;
  }
}

} // namespace

// ---------------------------------------------------------------- the delegate and the filter

QWidget* TIvrGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  // A null answer makes the view open no editor; that is how a read-only grid or a refused cell
  // stays closed.
  return renderer_.OpenEditor(parent, index);
}

// The model handed in is not written here: CloseEditor checks the value, writes it to the store
// and then refreshes the renderer's own model.
void TIvrGridDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  renderer_.CloseEditor(editor, index);
}

void TIvrGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cell is painted first, since its selection background would otherwise cover the frame.
  QStyledItemDelegate::paint(painter, option, index);
  if (!index.data(TIvrGridModel::kRefusedRole).isValid()) return;
  painter->save();
  painter->setPen(QPen(kRefusedFrame, 2));
  painter->setBrush(Qt::NoBrush);
  // A pen two pixels wide lies half on each side of its path. Drawn one pixel in, a cell from 0 to
  // 100 gets its path at 1 and 99, and the whole frame stays inside the cell.
  painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
  painter->restore();
}

bool TIvrGridDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* line = qobject_cast<QLineEdit*>(watched);
    // This only adds the hint. The event still goes to the base class below, which decides whether
    // the editor stays open.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && line && line->validator() && !line->hasAcceptableInput())
      renderer_.SayRefusedKey(line);
  }
  return QStyledItemDelegate::eventFilter(watched, event);
}

bool TIvrGridEvents::eventFilter(QObject* watched, QEvent* event) {
  QTableView* view = renderer_.View();
  if (watched == renderer_.Control()) {
    if (event->type() == QEvent::Resize) renderer_.Resized();
    if (event->type() == QEvent::Paint && renderer_.BorderWidth() > 0) {
      // The ring around the view; the rest is the view's.
      auto* frame = static_cast<QWidget*>(watched);
      const int border = renderer_.BorderWidth();
      const QRect all = frame->rect();
      QPainter painter(frame);
      const QColor color = TIvrGridRenderer::FrameColor();
      painter.fillRect(QRect(all.left(), all.top(), all.width(), border), color);
      // QRect's bottom() is the last row inside the rectangle: at height 100 it is 99, so a border
      // of 2 starts at 98 and covers rows 98 and 99. The right side follows the same sum.
      painter.fillRect(QRect(all.left(), all.bottom() - border + 1, all.width(), border), color);
      painter.fillRect(QRect(all.left(), all.top(), border, all.height()), color);
      painter.fillRect(QRect(all.right() - border + 1, all.top(), border, all.height()), color);
    }
  } else if (view && watched == view->viewport()) {
    // The row indicator grows with the rows' numbers: the columns share what is left.
    if (event->type() == QEvent::Resize) renderer_.Resized();
    if (event->type() == QEvent::MouseButtonDblClick) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) renderer_.CellDoubleClick(view->indexAt(mouse->position().toPoint()));
    } else if (event->type() == QEvent::Paint && renderer_.Model()->rowCount() == 0) {
      // The count is of the model's records, not of those the search leaves, so a search without
      // hits does not bring up this text.
      QPainter painter(view->viewport());
      painter.drawText(view->viewport()->rect(), Qt::AlignCenter, QString::fromLatin1(kEmptyText));
      // The paint event ends here; passed on, the view would paint its empty viewport over the
      // text.
      return true;
    }
  } else if (event->type() == QEvent::ShortcutOverride) {
    // Only shortcut editors are watched for keys: they take every key
    // before the program's shortcuts do.
    event->accept();
  } else if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // True from ShortCutKey keeps the key from the editor; false lets the editor handle it as
    // usual.
    if (auto* editor = qobject_cast<QWidget*>(watched))
      return renderer_.ShortCutKey(editor, key->key(), key->modifiers());
  }
  return false;
}

void ShowInEditor(TIvrGridRenderer& renderer, const TIvpGridItemField& cell) {
  QWidget* editor = renderer.OpenedEditor();
  const QModelIndex index = renderer.ViewIndex(cell.GridItem, cell.GridField);
  // The caller has to know that the open editor belongs to `cell`: only the presence of an editor
  // and of a shown index is checked here.
  if (!editor || !index.isValid()) return;
  const QVariant value = index.data(TIvrGridModel::kEditValueRole);
  // The widget's class decides how the value is converted; an editor of another class keeps what
  // it shows.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(value.toString());
  else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) memo->setPlainText(value.toString());
  else if (auto* spin = qobject_cast<QSpinBox*>(editor)) spin->setValue(value.toInt());
  else if (auto* box = qobject_cast<QCheckBox*>(editor)) box->setChecked(value.toInt() != 0);
  else if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(value.toString());
}

// ---------------------------------------------------------------- records and columns

void TIvrGridRenderer::FocusedRecordChanged() {
  if (!focusAttached_ || !OutsideCommit()) return;
  TIvpGridItem* item = ItemAt(view_->selectionModel()->currentIndex());
  // Moving between the cells of one record changes the current index but not the item, and costs
  // no update.
  if (item == grid_->SelectedItem) return;
  grid_->SelectedItem = item;
  Application().UpdateObject(grid_);
}

void TIvrGridRenderer::CellDoubleClick(const QModelIndex& viewIndex) {
  if (!OutsideCommit()) return;
  // A double click beside the records still makes an event, with a null item.
  Application().PostEvent(std::make_unique<TIvpGridDoubleClickEvent>(grid_, ItemAt(viewIndex)));
}

void TIvrGridRenderer::SortingChanged(int viewColumn, Qt::SortOrder order) {
  // The renderer raises arranging_ while it sorts by the fields' own settings; without this test
  // those settings would come back as a choice of the user.
  if (arranging_ || !OutsideCommit()) return;
  std::vector<TIvrGridSortFilter::TSortKey> keys;
  // A negative column leaves the keys empty: the sorting is taken off and the loop below resets
  // the fields.
  if (viewColumn >= 0) keys.push_back({viewColumn, order});
  sorted_->SetSortKeys(keys, false);
  // Back from the view: no order and ascending are 0, descending 1.
  for (int column = 0; column < model_->columnCount(); ++column) {
    TIvpGridField* field = model_->Mapper().FieldAt(column);
    if (!field) continue;
    // The user sorts by one column at a time, so the others lose their place. If A was sorted and
    // the user picks B descending, A gets index -1 and ascending, B gets 0 and descending.
    const bool sorted = column == viewColumn;
    const std::int32_t index = sorted ? 0 : -1;
    const TIvpSortingDirection direction = sorted && order == Qt::DescendingOrder ? TIvpSortingDirection::Descending
                                                                                   : TIvpSortingDirection::Ascending;
    // Only fields that really change are sent to the store.
    if (field->SortingIndex == index && field->SortingDirection == direction) continue;
    field->SortingIndex = index;
    field->SortingDirection = direction;
    Application().UpdateObject(field);
  }
}

void TIvrGridRenderer::ColumnPositionChanged() {
  if (arranging_ || !OutsideCommit()) return;
  // The table shows each band row after row: a field's ColIndex is its
  // place among the shown fields of its own row.
  QHeaderView* header = view_->horizontalHeader();
  std::map<std::int32_t, std::int32_t> nextInRow;
  for (int visual = 0; visual < header->count(); ++visual) {
    TIvpGridField* field = model_->Mapper().FieldAt(header->logicalIndex(visual));
    if (!field) continue;
    // Each RowIndex has its own counter, which starts at 0 when first asked for. Header order A
    // (row 0), X (row 1), B (row 0) gives A 0, X 0 and B 1.
    const std::int32_t colIndex = nextInRow[field->RowIndex]++;
    if (field->ColIndex == colIndex) continue;
    field->ColIndex = colIndex;
    Application().UpdateObject(field);
  }
  Relayout();
}

void TIvrGridRenderer::ColumnSizeChanged(int viewColumn, int, int) {
  if (arranging_ || !OutsideCommit()) return;
  const TIvpGridField* resized = model_->Mapper().FieldAt(viewColumn);
  if (!resized) return;
  // All visible fields of the resized column's row are gathered, since one dragged edge can change
  // the share of its neighbours too.
  std::vector<TIvpGridField*> fields;
  for (TIvpGridField* field : GridFields())
    if (field->Visible && field->RowIndex == resized->RowIndex && model_->ColumnOf(field) >= 0)
      fields.push_back(field);
  // The absolute widths first: what they take changes what the relative ones share.
  std::stable_partition(fields.begin(), fields.end(), [](const TIvpGridField* field) {
    return field->WidthType == TIvpGridFieldWidthType::Absolute;
  });
  for (TIvpGridField* field : fields) {
    const int width = view_->columnWidth(model_->ColumnOf(field));
    std::int32_t written = field->Width;
    if (field->WidthType == TIvpGridFieldWidthType::Absolute) {
      // The base loses what an absolute column gains. With a base of 400, a column dragged from
      // 100 to 140 leaves 360; a relative column 90 pixels wide is then written as 90 / 360 * 100
      // = 25 percent. This has to happen before field->Width takes the new value.
      relativeWidthBase_ += field->Width - width;
      written = width;
    } else if (relativeWidthBase_ > 0) {
      // Relative widths are whole percentages of the base. With no base left there is nothing to
      // divide by, and the field keeps its Width.
      written = static_cast<std::int32_t>(std::lround(static_cast<double>(width) / relativeWidthBase_ * 100));
    }
    if (written == field->Width) continue;
    field->Width = written;
    Application().UpdateObject(field);
  }
  Relayout();
}

void TIvrGridRenderer::Resized() {
  if (Released()) return;
  // The base comes first, because relative columns are sized as shares of it.
  ComputeRelativeWidthBase();
  ApplyColumnWidths();
}

// ---------------------------------------------------------------- in-place editing

QWidget* TIvrGridRenderer::OpenEditor(QWidget* parent, const QModelIndex& viewIndex) {
  if (Released() || grid_->ReadOnly) return nullptr;
  TIvpGridItemField* cell = CellAt(viewIndex);
  if (!cell) return nullptr;
  // Reopening the cell that is already being edited asks nothing of the server. For another cell
  // the update has to come before the edit properties are made, as they are built from the
  // grid_->Editor it brings.
  if (cell != grid_->EditingItemField && OutsideCommit()) {
    // The server answers with the cell's editor in Grid.Editor; a refusal opens none.
    grid_->EditingItemField = cell;
    if (!Application().UpdateObject(grid_)) return nullptr;
  }
  // From here on the properties describe this cell; CloseEditor, SayRefusedKey and ShortCutKey
  // read them, so they have to match the editor opened last.
  editProperties_ = TIvrGridItemFieldsRenderer::CreateEditProperties(Application().Client(), cell, grid_->Editor);
  if (!editProperties_) return nullptr;
  QWidget* editor =
      TIvrGridItemFieldsRenderer::CreateEditor(*editProperties_, viewIndex.data(TIvrGridModel::kEditValueRole), parent);
  if (!editor) return nullptr;
  if (editProperties_->Kind == TIvrEditKind::Image || editProperties_->Kind == TIvrEditKind::Buttons) {
    // Buttons are found by name, "button1" upwards, and a missing one is skipped. The editor is
    // the connection's context, so the connection ends with it.
    for (int button = 1; button <= static_cast<int>(editProperties_->Buttons.size()); ++button)
      if (auto* push = editor->findChild<QPushButton*>(QStringLiteral("button%1").arg(button)))
        QObject::connect(push, &QPushButton::clicked, editor, [this, button] { CellButtonClick(button); });
  }
  // The filter takes every watched key press for a shortcut editor's, so no other kind of editor
  // may be given to it.
  if (editProperties_->Kind == TIvrEditKind::ShortCut) editor->installEventFilter(events_);
  // No key press is dropped without a sign: a key the field does not take
  // (a letter in a number, a digit past the longest number) says what it takes.
  QList<QLineEdit*> lines = editor->findChildren<QLineEdit*>();
  // findChildren looks only below the editor: it finds the field inside a spin box, but not an
  // editor that is itself a line edit.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) lines.append(line);
  for (QLineEdit* line : lines)
    QObject::connect(line, &QLineEdit::inputRejected, editor, [this, line] { SayRefusedKey(line); });
  SuppressWheel(editor);
  // Held by a QPointer, which turns null when the view deletes the editor.
  openedEditor_ = editor;
  return editor;
}

void TIvrGridRenderer::SayRefusedKey(QWidget* field) {
  if (!editProperties_) return;
  const QString allowed = editProperties_->Allowed;
  const QString text = allowed.isEmpty() ? QString::fromLatin1(kKeyNotTaken)
                                         : QString::fromLatin1(kKeyNotTaken) + QStringLiteral(": ") + allowed;
  // The hint opens at the field's lower left corner, so it does not hide what was typed.
  QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), text, field);
}

void TIvrGridRenderer::CloseEditor(QWidget* editor, const QModelIndex& viewIndex) {
  // editProperties_ belongs to the editor opened last; a late close of an earlier one would be
  // read by the wrong rules, so it is ignored.
  if (Released() || !OutsideCommit() || !editProperties_ || editor != openedEditor_) return;
  // Icons and sounds change through their buttons only.
  if (editProperties_->Kind == TIvrEditKind::Image || editProperties_->Kind == TIvrEditKind::Buttons) return;
  TIvpGridItemField* cell = CellAt(viewIndex);
  int record = 0, column = 0;
  // The cell has to be the grid's editing cell still: the store may have moved the editing
  // elsewhere since the editor opened.
  if (!cell || cell != grid_->EditingItemField || !ModelPosition(viewIndex, record, column)) return;
  // The stored value, not the shown one: after a refusal the cell shows the typed text, which must
  // not count as the old value.
  const QVariant old = viewIndex.data(TIvrGridModel::kStoredValueRole);
  // Not const, since the check that follows can put a corrected value in place of the typed one.
  QVariant value = TIvrGridItemFieldsRenderer::EditorValue(*editProperties_, editor);
  lastValidation_ = TIvrValuesValidator::Validate(Application().Client(), editor, value, old, grid_->Editor);
  if (lastValidation_.Outcome == TIvrValidation::TOutcome::Rejected) {
    // Said, never silently changed: the cell keeps what was typed, marked,
    // with why and what the editor takes in its hint. The stored value
    // stays until a value the editor takes is typed.
    const QString why = lastValidation_.Reason();
    model_->Refuse(record, column, TIvrGridItemFieldsRenderer::EditorText(editor), why);
    QToolTip::showText(editor->mapToGlobal(QPoint(0, editor->height())), why, editor);
    return;
  }
  // Comes before the comparison below: typing the stored value again after a refusal has nothing
  // to write, yet has to take the mark off.
  model_->ClearRefused(record, column);
  if (value == old) return;
  // Refused by the server, the cell has its stored value back: that is what shows.
  TIvrGridItemFieldsRenderer::WriteValue(Application(), value, *cell, grid_->Editor);
  // Our own write comes back from no one: shown here.
  model_->SetCell(record, column, *cell);
}

void TIvrGridRenderer::CellButtonClick(int button) {
  if (Released() || !OutsideCommit()) return;
  // The buttons act on the grid's editing cell, which OpenEditor set before it made them; no index
  // is passed along.
  TIvpGridItemField* cell = grid_->EditingItemField;
  if (!cell) return;
  const auto chooseFile = [&](const char* filter, std::string& fileName) {
    // The dialog wants a variable for the chosen filter; its answer is not used, as one filter is
    // offered.
    int filterIndex = 1;
    return TIvrDialogs::Instance().ExecuteOpen(fileName, filterIndex, {}, filter);
  };
  // The event reads the file: one that cannot be read makes no event, and
  // the host tells the user why.
  std::string fileName;
  switch (button) {
    case kIconAdd:
      if (!chooseFile(kIconFilter, fileName)) return;
      Application().Change([&](TIvcStorageClient& client) {
        // The event is fully built before release() gives it up, so a constructor that throws on
        // an unreadable file leaves nothing to insert.
        client.Insert(std::make_unique<TIvpIconAddEvent>(cell, grid_->Editor, fileName).release());
      });
      break;
    case kIconRemove:
      Application().PostEvent(std::make_unique<TIvpIconRemoveEvent>(cell, grid_->Editor));
      break;
    case kSoundPlay:
      // Playing stays in this program: the sound goes to the audio queue and no event is made. A
      // cell that holds no sound object does nothing.
      if (cell->Value.Kind == TIvcDataKind::Instance)
        if (auto* sound = dynamic_cast<TIvpSound*>(cell->Value.Get<TObject*>()))
          Application().AudioQueue().Enqueue(sound, TIvpSoundPlayType::WhenIdle);
      break;
    case kSoundAdd:
      if (!chooseFile(kSoundFilter, fileName)) return;
      Application().Change([&](TIvcStorageClient& client) {
        client.Insert(std::make_unique<TIvpSoundAddEvent>(cell, grid_->Editor, fileName).release());
      });
      break;
    case kSoundRemove:
      Application().PostEvent(std::make_unique<TIvpSoundRemoveEvent>(cell, grid_->Editor));
      break;
    default:
      break;
  }
}

bool TIvrGridRenderer::ShortCutKey(QWidget* editor, int key, Qt::KeyboardModifiers modifiers) {
  // True means the key is used up, false that the editor gets it.
  if (!editProperties_ || editProperties_->Kind != TIvrEditKind::ShortCut || editor != openedEditor_) return false;
  if (leftAlone(key, modifiers)) return false;
  // Shift alone does not make a shortcut: Shift+A is swallowed just like A.
  if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
    // Typing writes nothing; keys that move or close the editor still work.
    switch (key) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
      case Qt::Key_Up:
      case Qt::Key_Down:
        return false;
      default:
        return true;
    }
  }
  // Only Control, Alt and Shift are kept. Other flags, such as the keypad's, would become part of
  // the written text: Ctrl with the keypad's 5 is to read "Ctrl+5".
  const QKeyCombination combination(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier),
                                    static_cast<Qt::Key>(key));
  // PortableText does not depend on the user's language, so the text means the same wherever it is
  // read. The new key replaces the old text as a whole.
  if (auto* line = qobject_cast<QLineEdit*>(editor))
    line->setText(QKeySequence(combination).toString(QKeySequence::PortableText));
  // Used up even when it is an editing key: passed on, Ctrl+V would also paste into the field.
  return true;
}

} // namespace Ivra
