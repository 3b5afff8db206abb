// The edit control renderers through the real host: the validation message
// bar, multi-line text with its keys, rich text with its format tools, and
// the list of pictures.
#include <functional>

#include <QBuffer>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationRendering/Media/Images.h"
#include "Frameworks/PresentationRendering/Renderers/EditControl.h"
#include "Frameworks/PresentationRendering/Renderers/ImageList.h"
#include "Frameworks/PresentationRendering/Renderers/RichEdit.h"
#include "Frameworks/PresentationRendering/Renderers/Tools.h"
#include "Frameworks/PresentationRendering/Widgets/RichText.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Objects of one class the host made, as the server sees them: what the
// test needs of each is copied at once, the server may delete them later.
template <class T, class Copy>
class Posted {
public:
  // Subscribes in the constructor body, after every member is built, because the handler writes to
  // `events` and calls `copy_`. The source filter limits it to objects that clients other than
  // `server` create, so what a test inserts through the server itself is not recorded.
  Posted(TIvcStorageClient& server, std::function<Copy(const T&)> copy) : server_(server), copy_(std::move(copy)) {
    TIvcSubscriptionBuilder::ForClass(&T::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&Posted::created>(this), id_);
  }
  // The handler is bound to `this`, so the subscription has to end before the members go. The
  // server is held by reference and must outlive this object.
  ~Posted() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }

  std::vector<Copy> events;

private:
  // The cast relies on the subscription being for the class record of `T`. Copying happens inside
  // the notification, while the instance is certain to exist.
  void created(TObject*, const TIvcNotification& notification) {
    events.push_back(copy_(*static_cast<const T*>(notification.Instance)));
  }

  TIvcStorageClient& server_;
  std::function<Copy(const T&)> copy_;
  TIvcSubscriptionId id_;
};

TIvcDataContainer textValue(std::string text) { return TIvcDataContainer::Make<TIvcDataAccessorString>(text); }

// Encodes a one-colour 8 by 6 picture in memory. `bytes` is declared before `buffer`, which keeps
// a pointer to it and fills it while the image is saved.
TIvcByteDynArray jpeg(QColor color) {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return TIvcByteDynArray(bytes.begin(), bytes.end());
}

class EditControlRenderer : public PaneFixture {
protected:
  EditControlRenderer() { registerToolRenderers(); }
  // Renderers, the file chooser and the file opener are registered through static functions, so
  // they would outlast this fixture. Each is set back to null here so that a later test does not
  // meet functions a previous one installed.
  ~EditControlRenderer() override {
    for (TClass cls : {&TIvpToolBar::classRecord, &TIvpEditControl::classRecord, &TIvpImageList::classRecord})
      TIvrApplication::RegisterRenderer(cls, nullptr);
    TIvrImageListRenderer::SetFileChooser(nullptr);
    TIvrImagePreview::SetFileOpener(nullptr);
  }

  // An edit control with an extended string editor of that string type.
  TIvpEditControl* showEdit(std::uint8_t stringType, std::string value, bool readOnly = false) {
    // The raw pointer is taken before ownership moves into the form, and the tests keep using it
    // afterwards. Read-only state and value are set before the insert, so the first rendering
    // already sees them.
    auto made = std::make_unique<TIvpEditControl>();
    editControl = made.get();
    made->ReadOnly = readOnly;
    made->SetValue(textValue(std::move(value)));
    serverChange([&] {
      // The second argument picks the renderer: the tests below find a `TIvrTextEditRenderer` for
      // 2 and a `TIvrRichEditRenderer` for 3. The editor is assigned before the form goes in,
      // within the same server change.
      editControl->Editor = insert(std::make_unique<TIvpEditorStringExtended>(0, stringType, 0));
      tree = insertForm(std::move(made));
    });
    reveal();
    renderer = rendererOf<TIvrEditControlRenderer>(editControl);
    // An `ASSERT` macro needs a function returning void, so a missing renderer is only reported
    // here and the test carries on.
    EXPECT_NE(renderer, nullptr);
    return editControl;
  }

  // Needs `showEdit` to have run, since it works on `editControl`. Setting the value and
  // announcing it with `Update` belong to one server change.
  void changeValue(std::string value) {
    serverChange([&] {
      editControl->SetValue(textValue(std::move(value)));
      server.Update(editControl);
    });
  }

  // Reads the control object and not the widget, so it shows what has been committed rather than
  // what has merely been typed.
  std::string value() const { return editControl->Value.ToText(TIvcTextMode::Plain); }

  // `sendEvent` delivers the press before it returns and addresses the widget directly, so the
  // widget needs no focus. The caller chooses the text the event carries, and no release follows.
  static void key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
  }

  TIvpEditControl* editControl = nullptr;
  TIvrEditControlRenderer* renderer = nullptr;
};

TEST_F(EditControlRenderer, ValidationMessagesShowTheLatestAndGoWithEither) {
  showEdit(2, "text");
  QWidget* panel = renderer->MessagePanel();
  EXPECT_TRUE(panel->isHidden());
  // Builds and inserts one message for the current edit control. It is called inside
  // `serverChange`, as the insert is a change on the server's side.
  auto message = [&](std::uint8_t severity, std::string hint) {
    auto made = std::make_unique<TIvpEditControlValidationMessage>();
    made->EditControl = editControl;
    made->Severity = severity;
    made->Hint = std::move(hint);
    return insert(std::move(made));
  };
  TIvpEditControlValidationMessage* first = nullptr;
  TIvpEditControlValidationMessage* second = nullptr;
  serverChange([&] { first = message(1, "Too long"); });
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(renderer->MessageLabel()->text(), "Too long");
  EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0xFC, 0xEB, 0xA2));
  // The bar must be able to grow to the label's full height plus 16, or the text would be cut off.
  EXPECT_GE(panel->maximumHeight(), renderer->MessageLabel()->sizeHint().height() + 16);
  serverChange([&] { second = message(2, "Not allowed"); });
  EXPECT_EQ(renderer->MessageLabel()->text(), "Not allowed");
  EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0xFE, 0xAB, 0xAB));
  // The second message still exists, yet deleting the older one already hides the bar. The later
  // deletion of the second must then leave it hidden.
  serverChange([&] { server.Delete(first); });
  EXPECT_TRUE(panel->isHidden());
  serverChange([&] { server.Delete(second); });
  EXPECT_TRUE(panel->isHidden());
  // Severities 1 and 2 were checked through the panel; 0 and 3 are checked on the colour function
  // alone.
  EXPECT_EQ(ValidationColor(0), QColor(0xCD, 0xDD, 0xF3));
  EXPECT_EQ(ValidationColor(3), QColor(0x10, 0xF3, 0xC1));
}

TEST_F(EditControlRenderer, TextEditKeysPostAndCommitWithoutTyping) {
  showEdit(2, "first");
  auto* text = dynamic_cast<TIvrTextEditRenderer*>(renderer->ValueRenderer());
  ASSERT_NE(text, nullptr);
  QPlainTextEdit* memo = text->Memo();
  EXPECT_EQ(memo->toPlainText(), "first");
  EXPECT_EQ(renderer->PreferredHeight(), 150);
  struct Key {
    std::uint16_t key;
    bool ctrl;
    std::string text;
    std::int32_t position;
  };
  Posted<TIvpKeyPressEvent, Key> keys(server, [](const TIvpKeyPressEvent& event) {
    return Key{event.Key, event.CtrlPressed, event.CurrentText, event.CurrentPosition};
  });
  // Created after `showEdit`, so that only writes made from here on are counted. The list is never
  // emptied, and later checks expect the running total.
  WrittenBack written(server, &TIvpEditControl::classRecord);

  // Puts the caret behind the five letters of "first", which is why the posted event must report
  // position 5.
  memo->moveCursor(QTextCursor::End);
  key(memo, Qt::Key_Space, Qt::ControlModifier, " ");
  pump();
  ASSERT_EQ(keys.events.size(), 1u);
  // Ctrl+Space must post exactly one event, with key code 32, the text as it stood and no space
  // added to the memo.
  EXPECT_EQ(keys.events[0].key, 32);
  EXPECT_TRUE(keys.events[0].ctrl);
  EXPECT_EQ(keys.events[0].text, "first");
  EXPECT_EQ(keys.events[0].position, 5);
  EXPECT_EQ(memo->toPlainText(), "first") << "no space typed";

  QTest::keyClicks(memo, " line");
  // Ctrl+Return commits the memo: the control's value becomes "first line" with one write, and the
  // key itself adds no line break.
  key(memo, Qt::Key_Return, Qt::ControlModifier, "\r");
  pump();
  EXPECT_EQ(memo->toPlainText(), "first line") << "no line break typed";
  EXPECT_EQ(value(), "first line");
  EXPECT_THAT(written.objects, ElementsAre(editControl));

  // Leaving the memo commits too.
  QTest::keyClicks(memo, "!");
  // The focus loss is sent by hand, so the test does not depend on the window really having focus.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(memo, &out);
  pump();
  EXPECT_EQ(value(), "first line!");
  EXPECT_THAT(written.objects, ElementsAre(editControl, editControl));

  // The server's text replaces the memo's; committing it again writes nothing.
  changeValue("from the server");
  EXPECT_EQ(memo->toPlainText(), "from the server");
  // The memo now equals the control's value, so this commit must find nothing to write and the
  // total stays at two.
  text->Commit();
  pump();
  EXPECT_THAT(written.objects, ElementsAre(editControl, editControl));
}

TEST_F(EditControlRenderer, RichEditShowsRtfAndWritesItBack) {
  TIvrRtfDocument document;
  // The first run covers positions 0 to 4 and the second the remaining six characters; the caret
  // and selection steps below rely on these bounds.
  document.Paragraphs[0].Runs.push_back(TIvrRtfRun{TIvrRtfFormat{true, false, false, {}, 0}, U"bold"});
  document.Paragraphs[0].Runs.push_back(TIvrRtfRun{TIvrRtfFormat{}, U" plain"});
  showEdit(3, WriteRtf(document));
  auto* rich = dynamic_cast<TIvrRichEditRenderer*>(renderer->ValueRenderer());
  ASSERT_NE(rich, nullptr);
  QTextEdit* edit = rich->RichEdit();
  EXPECT_EQ(edit->toPlainText(), "bold plain");
  ASSERT_NE(rich->ToolBar(), nullptr);
  EXPECT_EQ(rich->ToolBar()->Items().size(), 8u);
  EXPECT_EQ(rich->PreferredHeight(), rich->ToolBar()->height() + 60);
  WrittenBack written(server, &TIvpEditControl::classRecord);

  // The caret in the bold run: the bold tool is down.
  QTextCursor cursor = edit->textCursor();
  // Position 2 lies between "bo" and "ld", well inside the bold run. `textCursor` returns a copy,
  // so a move takes effect only once it is handed back with `setTextCursor`.
  cursor.setPosition(2);
  edit->setTextCursor(cursor);
  EXPECT_TRUE(rich->ToolButton(TIvrRichEditRenderer::TTool::Bold)->isChecked());

  // Centre twice: back to the left.
  rich->ToolButton(TIvrRichEditRenderer::TTool::Center)->click();
  pump();
  // `alignment` may also carry vertical flags, so they are masked off before the comparison.
  EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(ReadRtf(value()).Paragraphs[0].Alignment, TIvrRtfAlignment::Center);
  EXPECT_TRUE(rich->ToolButton(TIvrRichEditRenderer::TTool::Center)->isChecked());
  // Clicking the tool that is already down undoes it: the paragraph returns to left and the left
  // tool is checked. Each of the two clicks writes the control once.
  rich->ToolButton(TIvrRichEditRenderer::TTool::Center)->click();
  pump();
  EXPECT_EQ(ReadRtf(value()).Paragraphs[0].Alignment, TIvrRtfAlignment::Left);
  EXPECT_TRUE(rich->ToolButton(TIvrRichEditRenderer::TTool::AlignLeft)->isChecked());
  EXPECT_THAT(written.objects, ElementsAre(editControl, editControl));

  // A size that is no number leaves the selection's size and shows it again.
  cursor.setPosition(0);
  // Keeping the anchor at 0 selects exactly "bold", the run whose size is changed next.
  cursor.setPosition(4, QTextCursor::KeepAnchor);
  edit->setTextCursor(cursor);
  QComboBox* size = rich->FontSizeCombo();
  const QString shown = size->currentText();
  size->setEditText("abc");
  // The handler is called directly in place of the user finishing the entry. With "abc" it must
  // restore the shown size and write nothing.
  rich->FontSizeChanged();
  EXPECT_EQ(size->currentText(), shown);
  EXPECT_EQ(written.objects.size(), 2u);
  size->setEditText("20");
  rich->FontSizeChanged();
  pump();
  // RTF counts sizes in half points, so an entry of 20 is stored as 40.
  EXPECT_EQ(ReadRtf(value()).Paragraphs[0].Runs[0].Format.HalfPoints, 40);

  // Typing writes back at once.
  cursor.movePosition(QTextCursor::End);
  // Moving without keeping the anchor drops the selection. Otherwise the typed "!" would replace
  // "bold" instead of following "plain".
  edit->setTextCursor(cursor);
  QTest::keyClicks(edit, "!");
  pump();
  EXPECT_EQ(ReadRtf(value()).PlainText(), U"bold plain!");

  // The server's text is loaded again.
  changeValue("plain words");
  EXPECT_EQ(edit->toPlainText(), "plain words");
}

TEST_F(EditControlRenderer, ReadOnlyRichEditHasNoTools) {
  // The space after `\rtf1` only ends the control word, so the visible text starts at "read".
  showEdit(3, "{\\rtf1 read only}", true);
  auto* rich = dynamic_cast<TIvrRichEditRenderer*>(renderer->ValueRenderer());
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->ToolBar(), nullptr);
  EXPECT_TRUE(rich->RichEdit()->isReadOnly());
  EXPECT_TRUE(rich->ToolGlyph("TOOLEDGRID.TEXTBOLD").isNull());
  EXPECT_EQ(rich->RichEdit()->toPlainText(), "read only");
}

class ImageListRenderer : public EditControlRenderer {
protected:
  TIvpImageList* showList(bool readOnly, std::initializer_list<std::pair<std::string, std::int32_t>> pictures) {
    auto made = std::make_unique<TIvpImageList>();
    imageList = made.get();
    made->ReadOnly = readOnly;
    serverChange([&] {
      tree = insertForm(std::move(made));
      // Items go in as listed, not sorted by their order number, so a test can pass them out of
      // order. `imageList` is already set, which `addItem` needs.
      for (const auto& [description, order] : pictures) addItem(description, order);
    });
    reveal();
    list = rendererOf<TIvrImageListRenderer>(imageList);
    EXPECT_NE(list, nullptr);
    return imageList;
  }
  // Run inside `serverChange`. The image is inserted first because the item refers to the inserted
  // object.
  TIvpImageListItem* addItem(const std::string& description, std::int32_t order) {
    auto image = std::make_unique<TIvpImage>();
    image->Description = description;
    image->Data = jpeg(Qt::blue);
    auto item = std::make_unique<TIvpImageListItem>();
    item->ImageList = imageList;
    item->Image = insert(std::move(image));
    item->Order = order;
    return insert(std::move(item));
  }
  // Collects the card texts from the top row down, so the result shows the order as well as the
  // content.
  std::vector<std::string> descriptions() const {
    std::vector<std::string> result;
    for (int row = 0; row < list->View()->count(); ++row)
      result.push_back(list->View()->item(row)->text().toStdString());
    return result;
  }

  // Static because `recordOpen` is passed as a plain function pointer and has no fixture to write
  // to. The value survives from test to test, so a test clears it before use.
  static inline QString opened;
  static bool recordOpen(const QString& path) {
    opened = path;
    return true;
  }

  TIvpImageList* imageList = nullptr;
  TIvrImageListRenderer* list = nullptr;
};

TEST_F(ImageListRenderer, CardsFollowTheItemsInOrder) {
  showList(false, {{"second", 2}, {"first", 1}});
  EXPECT_THAT(descriptions(), ElementsAre("first", "second"));
  EXPECT_FALSE(list->View()->item(0)->icon().isNull()) << "the JPEG picture is shown";
  EXPECT_EQ(list->PreferredHeight(), list->ToolBar()->height() + 165);

  TIvpImageListItem* middle = nullptr;
  // "middle" has order 1, the same as "first". On a tie the newcomer goes behind the existing card
  // and still before "second" with 2.
  serverChange([&] { middle = addItem("middle", 1); });
  EXPECT_THAT(descriptions(), ElementsAre("first", "middle", "second"));
  serverChange([&] { server.Delete(middle); });
  EXPECT_THAT(descriptions(), ElementsAre("first", "second"));
}

TEST_F(ImageListRenderer, ToolsAddFilesAndRemoveTheFocusedCard) {
  showList(false, {{"only", 1}});
  using Added = std::pair<TObject*, TIvcByteDynArray>;
  // The sender is kept as a pointer for comparison only, while the picture data is copied in full.
  Posted<TIvpImageListItemAddEvent, Added> added(
      server, [](const TIvpImageListItemAddEvent& event) { return Added{event.Sender, event.Data}; });
  using Removed = std::pair<TObject*, TIvpImageListItem*>;
  Posted<TIvpImageListItemRemoveEvent, Removed> removed(
      server, [](const TIvpImageListItemRemoveEvent& event) { return Removed{event.Sender, event.ImageListItem}; });
  QToolButton* add = list->ToolButton(TIvrImageListRenderer::TTool::Add);
  QToolButton* remove = list->ToolButton(TIvrImageListRenderer::TTool::Remove);
  EXPECT_TRUE(add->isEnabled());
  // Remove stays disabled until a card is current; Add needs no card.
  EXPECT_FALSE(remove->isEnabled());

  QTemporaryDir folder;
  // Static so that the lambda for the file chooser can read it without a capture. Assigning a new
  // path redirects the next click without installing another chooser.
  static QString chosen;
  chosen = folder.filePath("picture.jpg");
  const TIvcByteDynArray bytes = jpeg(Qt::red);
  {
    // The inner scope closes the file, and so flushes it, before the renderer reads it.
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  TIvrImageListRenderer::SetFileChooser([](QWidget*, const QString&) { return chosen; });
  add->click();
  pump();
  ASSERT_EQ(added.events.size(), 1u);
  // The event must carry the file's bytes unchanged, not a newly encoded picture.
  EXPECT_EQ(added.events[0], Added(imageList, bytes));

  // A file that cannot be read changes nothing, and the user is told.
  chosen = folder.filePath("missing.jpg");
  // Called directly, the tool lets the exception through to the caller. Clicked through its
  // button, the same failure ends in the error box instead, and in neither case is an add event
  // posted.
  EXPECT_THROW(list->ToolClicked(TIvrImageListRenderer::TTool::Add), Exception);
  static QString shown;
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { shown = message; });
  add->click();
  pump();
  EXPECT_TRUE(shown.contains("cannot be read")) << shown.toStdString();
  EXPECT_EQ(added.events.size(), 1u);

  list->View()->setCurrentRow(0);
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  pump();
  ASSERT_EQ(removed.events.size(), 1u);
  // `ItemOf` leads from the card back to its list item, so the event must name the very item
  // behind the current row.
  EXPECT_EQ(removed.events[0], Removed(imageList, TIvrImageListRenderer::ItemOf(list->View()->item(0))));
}

TEST_F(ImageListRenderer, DescriptionsAreEditedUpTo22Characters) {
  showList(false, {{"old", 1}});
  // Watches the image class because the description is a field of the image, not of the list item.
  WrittenBack written(server, &TIvpImage::classRecord);
  QListWidget* view = list->View();
  QListWidgetItem* card = view->item(0);
  view->setCurrentItem(card);
  view->editItem(card);
  // `editItem` opens the editor as a child widget of the view, which is how it can be found here.
  auto* line = view->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->maxLength(), 22);
  // The new text has 15 characters, so the limit of 22 does not shorten it.
  line->setText("new description");
  QTest::keyClick(line, Qt::Key_Return);
  // The view takes the edit over in a queued call.
  QCoreApplication::processEvents();
  // Has to come after `processEvents`: the write starts only once the view has taken the edit
  // over.
  pump();
  TIvpImageListItem* item = TIvrImageListRenderer::ItemOf(card);
  EXPECT_EQ(item->Image->Description, "new description");
  EXPECT_THAT(written.objects, ElementsAre(item->Image));
}

TEST_F(ImageListRenderer, ReadOnlyListHasNoToolsNoEditsAndStillPreviews) {
  TIvrImagePreview::SetFileOpener(&recordOpen);
  opened.clear();
  showList(true, {{"view only", 1}});
  EXPECT_EQ(list->ToolBar(), nullptr);
  QListWidgetItem* card = list->View()->item(0);
  EXPECT_FALSE(card->flags() & Qt::ItemIsEditable);
  // Emits the view's signal directly in place of a mouse double click.
  list->View()->itemDoubleClicked(card);
  EXPECT_FALSE(opened.isEmpty());
  // The opened path must contain the description, with its space either kept or turned into an
  // underscore.
  EXPECT_TRUE(opened.contains("view only") || opened.contains("view_only")) << opened.toStdString();
}

TEST_F(EditControlRenderer, ImageListEditorShowsAnEmptyReadOnlyList) {
  // Built by hand because `showEdit` would give the control a string editor. Neither a value nor
  // `ReadOnly` is set here.
  auto made = std::make_unique<TIvpEditControl>();
  editControl = made.get();
  serverChange([&] {
    editControl->Editor = insert(std::make_unique<TIvpEditorImageList>());
    tree = insertForm(std::move(made));
  });
  reveal();
  renderer = rendererOf<TIvrEditControlRenderer>(editControl);
  ASSERT_NE(renderer, nullptr);
  auto* images = dynamic_cast<TIvrImageListRenderer*>(renderer->ValueRenderer());
  ASSERT_NE(images, nullptr);
  // The control was not made read-only, so the missing tool bar comes from the list when it is
  // shown as an editor.
  EXPECT_EQ(images->ToolBar(), nullptr);
  EXPECT_EQ(images->View()->count(), 0);
}

} // namespace
} // namespace Ivra::Testing
