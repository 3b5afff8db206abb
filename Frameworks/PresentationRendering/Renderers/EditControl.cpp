/*
 * Shows one edit control of the server's model as a container with a validation message panel
 * above the widget that edits the value. The outer renderer picks an inner one by the control's
 * editor: a plain-text memo, rich text or an image list. Storage subscriptions filtered to this
 * control open and fold the panel as validation messages are created and destroyed. In the memo's
 * renderer, model changes flow in through DefinitionChanged and ShowValue, and the user's text
 * flows back through Commit on focus loss or Ctrl+Enter. Both renderers create their widget first,
 * initialize it next and subscribe last, since each step uses what the one before made.
 */
#include "Frameworks/PresentationRendering/Renderers/EditControl.h"

#include <memory>

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"
#include "Frameworks/PresentationRendering/Renderers/ImageList.h"
#include "Frameworks/PresentationRendering/Renderers/RichEdit.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.EditControl";

// Extended string editors: multi-line text and rich text.
constexpr std::uint8_t kStringMemo = 2;
constexpr std::uint8_t kStringRich = 3;

constexpr int kMessageMargin = 8;
// Preferred height of a memo that doesn't take the rest of the space; kMemoLines sets its minimum
// height instead.
constexpr int kTextEditHeight = 150;
constexpr int kMemoLines = 3;

TIvrAbstractRenderer* makeEditControlRenderer(TIvrApplication& host, TIvpObject& definition,
                                              TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrEditControlRenderer>(host, &definition, parent);
}

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

} // namespace

// Severities 0 to 3 index the table; a higher one falls back to the first colour, so 7 is shown
// like 0 and never reads past the end.
QColor ValidationColor(std::uint8_t severity) {
  static const std::uint32_t colors[] = {0x00F3DDCD, 0x00A2EBFC, 0x00ABABFE, 0x00C1F310};
  return ModelColor(colors[severity < 4 ? severity : 0]);
}

IVRA_DEFINE_CLASS(TIvrEditControlRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.EditControl");
IVRA_DEFINE_CLASS(TIvrTextEditRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.TextEdit");

// --- edit control ----------------------------------------------------------------

TIvrEditControlRenderer::TIvrEditControlRenderer(TIvrApplication& application, TIvpObject* definition,
                                                 TIvrAbstractRenderer* parentRenderer)
    : TIvrAbstractRenderer(application, definition, parentRenderer) {}

TIvrEditControlRenderer::~TIvrEditControlRenderer() = default;

void TIvrEditControlRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpEditControl::classRecord, &makeEditControlRenderer);
}

void TIvrEditControlRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpEditControl::classRecord),
                 "An edit control renderer shows an edit control");
  editControl_ = static_cast<TIvpEditControl*>(definition);
  // Without a parent control the application's own widget becomes the parent, so the container is
  // never a separate window.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  container_ = new TIvrContainer(parent);
  container_->setGeometry(parent->rect());
  control = container_;
}

// Builds the panel first and the value's widget second, which puts messages on top. The inner
// renderer is made here rather than in CreateControl because it takes this renderer as its parent,
// and the container has to exist by then.
void TIvrEditControlRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  messagePanel_ = new QWidget(container_);
  // Without the fill, the Window colour that ValidationCreated puts in the palette would not be
  // painted.
  messagePanel_->setAutoFillBackground(true);
  messagePanel_->setFixedHeight(0);
  messagePanel_->hide();
  auto* panelLayout = new QVBoxLayout(messagePanel_);
  panelLayout->setContentsMargins(kMessageMargin, kMessageMargin, kMessageMargin, 0);
  messageLabel_ = new QLabel(messagePanel_);
  messageLabel_->setWordWrap(true);
  messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  panelLayout->addWidget(messageLabel_);
  panelLayout->addStretch();
  layout->addWidget(messagePanel_);

  const TIvpEditor* editor = editControl_->Editor;
  const auto* extended = dynamic_cast<const TIvpEditorStringExtended*>(editor);
  // A null editor fails every cast, just as an unsupported type does, so both leave valueRenderer_
  // unset and fail the assertion below before Control() is called on it.
  if (extended && extended->StringType == kStringMemo)
    valueRenderer_ = Make<TIvrTextEditRenderer>(Application(), editControl_, this);
  else if (extended && extended->StringType == kStringRich)
    valueRenderer_ = Make<TIvrRichEditRenderer>(Application(), editControl_, this);
  else if (dynamic_cast<const TIvpEditorImageList*>(editor))
    valueRenderer_ = Make<TIvrImageListRenderer>(Application(), editControl_, this);
  IVC_ASSERT_MSG(valueRenderer_, "An edit control shows multi-line text, rich text or a list of images");
  // Stretch 1 gives the value all the height the panel leaves.
  layout->addWidget(valueRenderer_->Control(), 1);
}

void TIvrEditControlRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // Both subscriptions differ only in state, handler and id. The condition on EditControl keeps
  // out messages meant for other controls, and the sources let in changes made by this client as
  // well as by others.
  const auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpEditControlValidationMessage::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("EditControl").EqualsInstance(editControl_))
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrEditControlRenderer::ValidationCreated>(this),
            validationCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrEditControlRenderer::ValidationDestroyed>(this),
            validationDestroyedSubscription_);
}

// Undoes Subscribe in reverse: the own subscriptions go first, then those of the base class.
void TIvrEditControlRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(validationCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(validationDestroyedSubscription_, &client);
  TIvrAbstractRenderer::Unsubscribe();
}

void TIvrEditControlRenderer::ValidationCreated(TObject*, const TIvcNotification& notification) {
  // The cast relies on the subscription, which names this class.
  const auto* message = static_cast<const TIvpEditControlValidationMessage*>(notification.Instance);
  messagePanel_->show();
  messageLabel_->setText(text(message->Hint));
  QPalette palette = messagePanel_->palette();
  palette.setColor(QPalette::Window, ValidationColor(message->Severity));
  messagePanel_->setPalette(palette);
  // The label's width is the container's less both side margins, kept at 1 or more for a container
  // that has no real width yet: 300 gives 284.
  const int width = std::max(container_->width() - 2 * kMessageMargin, 1);
  const int labelHeight = messageLabel_->heightForWidth(width);
  // heightForWidth answers -1 when a height doesn't depend on the width; the size hint steps in
  // then. A label 30 high makes a panel of 46, with 8 above the text and 8 left below it by the
  // stretch.
  messagePanel_->setFixedHeight((labelHeight > 0 ? labelHeight : messageLabel_->sizeHint().height()) +
                                2 * kMessageMargin);
}

void TIvrEditControlRenderer::ValidationDestroyed(TObject*, const TIvcNotification&) {
  messagePanel_->hide();
  messagePanel_->setFixedHeight(0);
}

void TIvrEditControlRenderer::ReleaseChildren() {
  if (TIvrAbstractRenderer* value = valueRenderer_) {
    // Cleared before the release, so a ChildFreed call or a second ReleaseChildren arriving
    // meanwhile finds nothing left to release.
    valueRenderer_ = nullptr;
    value->Release();
  }
}

void TIvrEditControlRenderer::ChildFreed(TIvrAbstractRenderer* child) {
  if (child == valueRenderer_) valueRenderer_ = nullptr;
}

int TIvrEditControlRenderer::PreferredHeight() const {
  return valueRenderer_ ? valueRenderer_->PreferredHeight() : TIvrAbstractRenderer::PreferredHeight();
}

// --- multi-line text -------------------------------------------------------------

// The memo's focus loss and keys, for its renderer.
class TIvrTextEditRenderer::TMemoWatch : public QObject {
public:
  // The memo owns the watch, so the watch goes with it; the renderer is only referenced, which is
  // why Release takes the filter off.
  TMemoWatch(QPlainTextEdit* memo, TIvrTextEditRenderer& renderer) : QObject(memo), renderer_(renderer) {}

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // True from KeyDown swallows the key before the memo sees it; false lets it be typed as usual.
    if (event->type() == QEvent::KeyPress) return renderer_.KeyDown(*static_cast<QKeyEvent*>(event));
    // Commits but doesn't consume the event: the memo still needs it for its own focus handling.
    if (event->type() == QEvent::FocusOut) renderer_.Commit();
    return false;
  }

private:
  TIvrTextEditRenderer& renderer_;
};

TIvrTextEditRenderer::TIvrTextEditRenderer(TIvrApplication& application, TIvpObject* definition,
                                           TIvrAbstractRenderer* parentRenderer)
    : TIvrAbstractRenderer(application, definition, parentRenderer) {}

TIvrTextEditRenderer::~TIvrTextEditRenderer() = default;

void TIvrTextEditRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpEditControl::classRecord),
                 "A text edit renderer shows an edit control");
  editControl_ = static_cast<TIvpEditControl*>(definition);
  // Commit converts edited text back using this value, so other kinds are turned away at creation.
  IVC_ASSERT_MSG(editControl_->Value.Kind == TIvcDataKind::String, "A text edit shows a text value");
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  memo_ = new QPlainTextEdit(parent);
  control = memo_;
}

void TIvrTextEditRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  memo_->setGeometry(parent->rect());
  memo_->setReadOnly(editControl_->ReadOnly);
  // Room for three lines plus the frame at top and bottom: a line spacing of 16 and a frame of 1
  // give 50.
  memo_->setMinimumHeight(memo_->fontMetrics().lineSpacing() * kMemoLines + 2 * memo_->frameWidth());
  ShowValue();
}

void TIvrTextEditRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  watch_ = new TMemoWatch(memo_, *this);
  memo_->installEventFilter(watch_);
}

// The filter comes off before the base class releases, so a focus loss during teardown no longer
// reaches Commit through it.
void TIvrTextEditRenderer::Release() {
  if (watch_ && memo_) memo_->removeEventFilter(watch_);
  watch_ = nullptr;
  TIvrAbstractRenderer::Release();
}

void TIvrTextEditRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  ShowValue();
}

void TIvrTextEditRenderer::ShowValue() {
  // A definition change can find the renderer without a control; there is nothing to fill then.
  if (!Control()) return;
  const QString shown = text(editControl_->Value.ToText(TIvcTextMode::Display));
  // Unchanged text stays as it is, with the caret where the user left it.
  if (memo_->toPlainText() != shown) memo_->setPlainText(shown);
}

// A control that occupies the rest of the space answers -1 in place of a height; the outer
// renderer passes that on unchanged.
int TIvrTextEditRenderer::PreferredHeight() const { return editControl_->OccupyRestSpace ? -1 : kTextEditHeight; }

bool TIvrTextEditRenderer::KeyDown(const QKeyEvent& event) {
  if (!OutsideCommit()) return false;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  const bool ctrl = modifiers & Qt::ControlModifier;
  if (ctrl && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)) {
    // The newline is never typed: the text is committed instead.
    Commit();
    return true;
  }
  if (ctrl && event.key() == Qt::Key_Space) {
    const QTextCursor cursor = memo_->textCursor();
    // Ctrl+Space goes to the server as a key press with code 32, the space character, along with
    // the memo's current text and caret, which may not be committed yet. The third argument is the
    // Ctrl state, already known to be true here.
    Application().PostEvent(std::make_unique<TIvpKeyPressEvent>(
        editControl_, (modifiers & Qt::ShiftModifier) != 0, true, (modifiers & Qt::AltModifier) != 0, 32,
        memo_->toPlainText().toStdString(), cursor.position()));
    return true;
  }
  return false;
}

// Validates the memo's text and writes it to the model only if the accepted text differs from the
// shown value. This makes repeated calls harmless, such as Ctrl+Enter followed by the focus
// leaving.
void TIvrTextEditRenderer::Commit() {
  // Nothing is written while the host goes: the focus leaving then is no edit.
  if (!OutsideCommit() || !memo_ || !editControl_->Editor || Application().Destroying()) return;
  const QString old = text(editControl_->Value.ToText(TIvcTextMode::Display));
  QVariant value = memo_->toPlainText();
  // The text is read back from value afterwards, so what validation leaves there counts, not what
  // was typed.
  TIvrValuesValidator::Validate(Application().Client(), memo_, value, old, editControl_->Editor);
  const QString accepted = value.toString();
  // With "abc" stored, "abcd" typed and "abc" accepted, the memo returns to "abc" here and the
  // next line ends without a write.
  if (memo_->toPlainText() != accepted) memo_->setPlainText(accepted);
  if (accepted == old) return;
  // The new value is set and updated inside one Change call. When the change comes back through
  // DefinitionChanged, ShowValue finds the same text and leaves the caret alone.
  Application().Change([&](TIvcStorageClient& client) {
    editControl_->SetValue(
        TIvrGridItemFieldsRenderer::ConvertValue(accepted, editControl_->Value, *editControl_->Editor));
    client.Update(editControl_);
  });
}

} // namespace Ivra
