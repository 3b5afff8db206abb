/*
 * Shows an edit control's text value as rich text in a QTextEdit below a tool bar and stores the
 * user's edits through the application. CreateControl must run before InitializeControl, because
 * it makes the container and reads the read-only flag that decides whether tools, signals and the
 * focus watch exist. LoadValue carries the value into the document and WriteBack carries the
 * document, as RTF, into the value. A written value that comes back as a change of definition
 * equals the document's own RTF, so LoadValue stops there. The shared loading_ flag marks changes
 * the renderer makes itself, which must not be taken for typing.
 */
#include "Frameworks/PresentationRendering/Renderers/RichEdit.h"

#include <cmath>
#include <memory>

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/RichTextDocument.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.RichEdit";

constexpr int kRichEditExtraHeight = 60;
constexpr int kToolSide = 22;
constexpr int kSizeComboWidth = 35;
constexpr int kColorComboWidth = 39;

// The strings are read as Latin-1; glyph is the resource name handed to ToolGlyph.
struct TToolText {
  const char* glyph;
  const char* caption;
  const char* hint;
  const char* shortCut;
};

// The order must match TTool: makeTools uses the index both as tool value and as slot in tools_,
// and RefreshTools fills its checked states in the same order.
constexpr TToolText kTools[TIvrRichEditRenderer::kToolCount] = {
    {"TOOLEDGRID.TEXTBOLD", "Bold", "Make the selected text bold", "Ctrl+B"},
    {"TOOLEDGRID.TEXTITALICS", "Italic", "Italicize the selected text", "Ctrl+I"},
    {"TOOLEDGRID.TEXTUNDERLINED", "Underline", "Underline the selected text", "Ctrl+U"},
    {"TOOLEDGRID.TEXTALIGNLEFT", "Align text left", "Align the selected text to the left", "Ctrl+L"},
    {"TOOLEDGRID.TEXTALIGNCENTER", "Center", "Center the selected text", "Ctrl+E"},
    {"TOOLEDGRID.TEXTALIGNRIGHT", "Align text right", "Align the selected text to the right", "Ctrl+R"},
};

constexpr const char* kFontSizes[] = {"8", "9", "10", "11", "12", "14", "16", "18",
                                      "20", "22", "24", "26", "28", "36", "48", "72"};
// Sizes the RTF subset can hold, in points.
constexpr int kMaxFontSize = 1638;

// Meant for the alignment tools; AlignLeft itself takes the default branch.
Qt::Alignment alignmentOf(TIvrRichEditRenderer::TTool tool) {
  switch (tool) {
  case TIvrRichEditRenderer::TTool::Center: return Qt::AlignHCenter;
  case TIvrRichEditRenderer::TTool::AlignRight: return Qt::AlignRight;
  default: return Qt::AlignLeft;
  }
}

QIcon swatch(const QColor& color) {
  QPixmap pixmap(16, 12);
  pixmap.fill(color);
  QPainter painter(&pixmap);
  painter.setPen(Qt::gray);
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the 16 by 12
  // rectangle shrinks to 15 by 11 and its right and bottom edges land on column 15 and row 11. The
  // grey edge keeps pale colours visible.
  painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
  return QIcon(pixmap);
}

// Asserts the class before the static cast, which checks nothing by itself.
const TIvpControl& asControl(const TIvpObject* definition) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpControl::classRecord), "A tooled renderer shows a control");
  return *static_cast<const TIvpControl*>(definition);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrTooledRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Tooled");
IVRA_DEFINE_CLASS(TIvrRichEditRenderer, TIvrTooledRenderer, "Ivra.PresentationRendering.Renderers.RichEdit");

// --- tooled --------------------------------------------------------------------

void TIvrTooledRenderer::CreateControl(TIvpObject*, QWidget*& control) {
  // A renderer without a parent control puts its container straight into the application's widget.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  container_ = new TIvrContainer(parent);
  container_->setGeometry(parent->rect());
  control = container_;
}

void TIvrTooledRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A read-only renderer gets the layout but no tool bar, so toolBar_ stays unset and
  // PreferredHeight counts zero for it.
  if (readOnly_) return;
  toolBar_ = new TIvrToolBar(container_);
  toolBar_->setFixedHeight(toolBar_->height());
  layout->addWidget(toolBar_);
}

// Needs the layout that InitializeControl installs. The stretch of 1 gives the content the height
// the fixed tool bar leaves over.
void TIvrTooledRenderer::AddContent(QWidget* content) { static_cast<QVBoxLayout*>(container_->layout())->addWidget(content, 1); }

// Returns -1 for a control that takes the remaining space, otherwise the height of the tool bar
// alone; a derived class adds its content's share.
int TIvrTooledRenderer::PreferredHeight() const {
  if (asControl(Definition()).OccupyRestSpace) return -1;
  return toolBar_ ? toolBar_->height() : 0;
}

QPixmap TIvrTooledRenderer::ToolGlyph(std::string_view name) const {
  if (readOnly_) return {};
  return TIvrIconsManager::Instance().ResourceBitmap(TIvrIconSize::Small, name);
}

// --- rich edit -------------------------------------------------------------------

// The rich edit's focus loss writes the text back when it changed.
class TIvrRichEditRenderer::TEditWatch : public QObject {
public:
  // The edit is the parent, so it deletes the watch along with itself.
  TEditWatch(QTextEdit* edit, TIvrRichEditRenderer& renderer) : QObject(edit), renderer_(renderer) {}

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) renderer_.WriteBack(false);
    // False lets the event go on to the edit, which still has to handle its own focus loss.
    return false;
  }

private:
  TIvrRichEditRenderer& renderer_;
};

TIvrRichEditRenderer::TIvrRichEditRenderer(TIvrApplication& application, TIvpObject* definition,
                                           TIvrAbstractRenderer* parentRenderer)
    : TIvrTooledRenderer(application, definition, parentRenderer) {}

TIvrRichEditRenderer::~TIvrRichEditRenderer() = default;

void TIvrRichEditRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrTooledRenderer::CreateControl(definition, control);
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpEditControl::classRecord),
                 "A rich edit renderer shows an edit control");
  editControl_ = static_cast<TIvpEditControl*>(definition);
  IVC_ASSERT_MSG(editControl_->Value.Kind == TIvcDataKind::String, "A rich edit shows a text value");
  // Set here because the base InitializeControl already tests it when it decides on the tool bar.
  readOnly_ = editControl_->ReadOnly;
}

void TIvrRichEditRenderer::InitializeControl() {
  TIvrTooledRenderer::InitializeControl();
  richEdit_ = new QTextEdit(container_);
  richEdit_->setAcceptRichText(true);
  richEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  richEdit_->setReadOnly(readOnly_);
  AddContent(richEdit_);
  // Loads before any signal is connected and before the tools exist, so the first load can neither
  // write back nor refresh a combo box.
  LoadValue();
  // Read-only text needs no tools, no change signals and no focus watch.
  if (readOnly_) return;

  makeTools();
  connections_.push_back(QObject::connect(richEdit_->document(), &QTextDocument::contentsChanged, richEdit_, [this] {
    // The user's edits only: what the renderer loads or formats writes back by itself.
    if (!loading_) WriteBack(true);
  }));
  connections_.push_back(
      QObject::connect(richEdit_, &QTextEdit::cursorPositionChanged, richEdit_, [this] { RefreshTools(); }));
  connections_.push_back(
      QObject::connect(richEdit_, &QTextEdit::currentCharFormatChanged, richEdit_, [this] { RefreshTools(); }));
  watch_ = new TEditWatch(richEdit_, *this);
  richEdit_->installEventFilter(watch_);
  RefreshTools();
}

void TIvrRichEditRenderer::makeTools() {
  TIvrToolBar* bar = ToolBar();
  bar->BeginUpdate();
  for (int tag = 0; tag < kToolCount; ++tag) {
    const TToolText& text = kTools[tag];
    const QPixmap glyph = ToolGlyph(text.glyph);
    auto* item = new TIvrToolItem(bar, false, tag == static_cast<int>(TTool::AlignLeft), QString::fromLatin1(text.hint),
                                  QString::fromLatin1(text.caption), glyph);
    auto* button = new QToolButton;
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Clicking a tool leaves the focus in the edit, so the click itself causes no focus-loss
    // write.
    button->setFocusPolicy(Qt::NoFocus);
    button->resize(kToolSide, kToolSide);
    const auto tool = static_cast<TTool>(tag);
    QObject::connect(button, &QToolButton::clicked, button, [this, tool] { ToolClicked(tool); });
    // Without a glyph the caption stands in for it.
    item->SetShowCaption(glyph.isNull() ? 1 : 0);
    item->SetShortCut(QString::fromLatin1(text.shortCut));
    item->SetControl(button);
    tools_[tag] = button;
  }

  auto* sizeItem = new TIvrToolItem(bar, false, true, QStringLiteral("Change the font size"), QStringLiteral("Font size"),
                                    ToolGlyph("TOOLEDGRID.TEXTSIZE"));
  fontSizeCombo_ = new QComboBox;
  // Must precede the connection to lineEdit() below, as only an editable combo box has a line
  // edit.
  fontSizeCombo_->setEditable(true);
  for (const char* size : kFontSizes) fontSizeCombo_->addItem(QString::fromLatin1(size));
  fontSizeCombo_->setCurrentIndex(0);
  fontSizeCombo_->resize(kSizeComboWidth, fontSizeCombo_->sizeHint().height());
  sizeItem->SetControl(fontSizeCombo_);
  // A pick from the list arrives through activated, a typed size through editingFinished. When
  // both fire for one choice, the same size is merely applied again.
  connections_.push_back(
      QObject::connect(fontSizeCombo_, &QComboBox::activated, fontSizeCombo_, [this] { FontSizeChanged(); }));
  connections_.push_back(QObject::connect(fontSizeCombo_->lineEdit(), &QLineEdit::editingFinished, fontSizeCombo_,
                                          [this] { FontSizeChanged(); }));

  auto* colorItem = new TIvrToolItem(bar, false, true, QStringLiteral("Change the selected text color"),
                                     QStringLiteral("Text color"), ToolGlyph("TOOLEDGRID.TEXTCOLOR"));
  colorCombo_ = new QComboBox;
  // The default first: the window's text colour; then the named colours.
  colorCombo_->addItem(swatch(richEdit_->palette().color(QPalette::Text)), QString(),
                       richEdit_->palette().color(QPalette::Text));
  // The items have no text; the QColor in the item data is what ColorChanged reads and
  // RefreshTools searches for.
  for (const QString& name : QColor::colorNames()) colorCombo_->addItem(swatch(QColor(name)), QString(), QColor(name));
  colorCombo_->resize(kColorComboWidth, colorCombo_->sizeHint().height());
  colorItem->SetControl(colorCombo_);
  connections_.push_back(
      QObject::connect(colorCombo_, &QComboBox::activated, colorCombo_, [this] { ColorChanged(); }));
  SuppressWheel(fontSizeCombo_);
  SuppressWheel(colorCombo_);
  bar->EndUpdate();
}

// Cuts the stored connections and the event filter before the base class releases, so these no
// longer call into the renderer. The watch object itself is left to its parent, the edit.
void TIvrRichEditRenderer::Release() {
  for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
  connections_.clear();
  if (watch_ && richEdit_) richEdit_->removeEventFilter(watch_);
  watch_ = nullptr;
  TIvrTooledRenderer::Release();
}

void TIvrRichEditRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrTooledRenderer::DefinitionChanged(sender, notification);
  LoadValue();
}

// Does nothing before the edit exists. An empty document is loaded without comparing; otherwise
// equal RTF ends the call, which keeps caret and selection through the echo of the user's own
// typing.
void TIvrRichEditRenderer::LoadValue() {
  if (!richEdit_) return;
  const std::string value = editControl_->Value.ToText(TIvcTextMode::Display);
  // The text as it stands already: the caret stays where the user left it.
  if (!richEdit_->document()->isEmpty() && SaveRtfText(*richEdit_->document()) == value) return;
  // Replacing the text raises contentsChanged; without the flag that would be stored as a user's
  // edit.
  loading_ = true;
  LoadRtfText(value, *richEdit_->document());
  loading_ = false;
  if (!readOnly_) RefreshTools();
}

int TIvrRichEditRenderer::PreferredHeight() const {
  // Tested before adding, since the base's -1 plus 60 would give 59, an ordinary height. A
  // read-only edit without a tool bar asks for 0 + 60 = 60.
  if (editControl_->OccupyRestSpace) return -1;
  return TIvrTooledRenderer::PreferredHeight() + kRichEditExtraHeight;
}

void TIvrRichEditRenderer::ToolClicked(TTool tool) {
  if (!OutsideCommit() || readOnly_) return;
  // Held over the whole format change so that contentsChanged does not write; the single WriteBack
  // at the end does.
  loading_ = true;
  const QTextCharFormat current = richEdit_->currentCharFormat();
  QTextCharFormat change;
  switch (tool) {
  // Any weight from bold upwards counts as bold and goes back to normal; anything lighter becomes
  // bold.
  case TTool::Bold: change.setFontWeight(current.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold); break;
  case TTool::Italic: change.setFontItalic(!current.fontItalic()); break;
  case TTool::Underline: change.setFontUnderline(!current.fontUnderline()); break;
  default: {
    // A second press of the paragraph's own alignment returns it to the left.
    const Qt::Alignment wanted = alignmentOf(tool);
    const bool already = (richEdit_->alignment() & Qt::AlignHorizontal_Mask) == wanted;
    richEdit_->setAlignment(already ? Qt::AlignLeft : wanted);
    break;
  }
  }
  // The alignment tools leave the change empty, as they have already acted on the paragraph.
  if (!change.properties().isEmpty()) richEdit_->mergeCurrentCharFormat(change);
  loading_ = false;
  // Must follow the reset of loading_, or it would return at once. A checkable button flips on
  // each click, so pressing left on a left-aligned paragraph would leave it unchecked; this sets
  // it from the real format.
  RefreshTools();
  WriteBack(false);
}

void TIvrRichEditRenderer::FontSizeChanged() {
  if (!OutsideCommit() || loading_) return;
  bool isNumber = false;
  const int size = fontSizeCombo_->currentText().trimmed().toInt(&isNumber);
  // Accepts whole numbers from 1 to 1638. Input such as "10.5", "0" or "1639" changes nothing, and
  // the box returns to the size at the caret.
  if (!isNumber || size <= 0 || size > kMaxFontSize) {
    RefreshTools();
    return;
  }
  loading_ = true;
  richEdit_->setFontPointSize(size);
  loading_ = false;
  WriteBack(false);
}

void TIvrRichEditRenderer::ColorChanged() {
  if (!OutsideCommit() || loading_) return;
  const QColor color = colorCombo_->currentData().value<QColor>();
  if (!color.isValid()) return;
  loading_ = true;
  richEdit_->setTextColor(color);
  loading_ = false;
  WriteBack(false);
}

// Brings the tools in line with the format at the caret. It returns while loading_ is set, so
// signals raised halfway through a load or format change are ignored.
void TIvrRichEditRenderer::RefreshTools() {
  if (readOnly_ || !fontSizeCombo_ || loading_) return;
  const bool wasLoading = loading_;
  loading_ = true;
  const QTextCharFormat format = richEdit_->currentCharFormat();
  const Qt::Alignment alignment = richEdit_->alignment() & Qt::AlignHorizontal_Mask;
  const bool down[kToolCount] = {format.fontWeight() >= QFont::Bold,
                                 format.fontItalic(),
                                 format.fontUnderline(),
                                 alignment == Qt::AlignLeft || alignment == Qt::AlignLeading || alignment == 0,
                                 alignment == Qt::AlignHCenter,
                                 alignment == Qt::AlignRight || alignment == Qt::AlignTrailing};
  for (int tag = 0; tag < kToolCount; ++tag) {
    const QSignalBlocker blocker(tools_[tag]);
    tools_[tag]->setChecked(down[tag]);
  }
  {
    const QSignalBlocker blocker(fontSizeCombo_);
    double points = format.fontPointSize();
    // Text without a size of its own reports 0 and shows the document's default size. The box
    // holds whole points: 10.5 is shown as 11.
    if (points <= 0) points = richEdit_->document()->defaultFont().pointSizeF();
    fontSizeCombo_->setEditText(QString::number(std::lround(points)));
  }
  {
    const QSignalBlocker blocker(colorCombo_);
    // Index 0, the window's text colour, also stands for text without a colour of its own and for
    // colours not in the list.
    int index = 0;
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
      const int found = colorCombo_->findData(format.foreground().color());
      if (found >= 0) index = found;
    }
    colorCombo_->setCurrentIndex(index);
  }
  loading_ = wasLoading;
}

void TIvrRichEditRenderer::WriteBack(bool unconditionally) {
  // Nothing is written while the host goes: the focus leaving then is no edit.
  if (!OutsideCommit() || readOnly_ || !richEdit_ || Application().Destroying()) return;
  const std::string rtf = SaveRtfText(*richEdit_->document());
  // Tool and focus writes skip unchanged RTF and an empty document. Typing passes true, so
  // deleting all the text is still stored, while losing focus on an empty edit stores nothing.
  if (!unconditionally &&
      (rtf == editControl_->Value.ToText(TIvcTextMode::Display) || richEdit_->toPlainText().isEmpty()))
    return;
  // The new value and the update notice to the client belong to one change.
  Application().Change([&](TIvcStorageClient& client) {
    editControl_->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(rtf));
    client.Update(editControl_);
  });
}

} // namespace Ivra
