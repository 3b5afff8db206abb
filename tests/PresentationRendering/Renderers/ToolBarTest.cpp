// The tool bar renderer through the real host: a bar of sections, groups
// and items; values written back, clicks and drop-down choices posted,
// server changes followed, and the export's file name on a fixed clock.
#include <functional>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"
#include "Frameworks/PresentationRendering/Renderers/Tools.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The tool button clicks the host posted, as the server sees them.
class ToolClicks {
public:
  // The source filter leaves out what the server creates itself, so the list holds clicks that
  // came from the host.
  explicit ToolClicks(TIvcStorageClient& server) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(&TIvpToolButtonClickEvent::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&ToolClicks::created>(this), id_);
  }
  // Ends the subscription before the object its handler is bound to disappears.
  ~ToolClicks() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }

  // selected is null for a button without a lookup; otherwise it is the entry chosen from the
  // menu.
  struct Click {
    TObject* sender;
    TIvpToolButton* button;
    TIvpEditorLookupItem* selected;
    // Compares the three pointers, so a match means the very same objects, not equal contents.
    // ElementsAre relies on it to check whole clicks.
    friend bool operator==(const Click&, const Click&) = default;
  };
  std::vector<Click> clicks;

private:
  void created(TObject*, const TIvcNotification& notification) {
    // The cast holds because the subscription is for this event class. The fields are copied out
    // at once, so nothing here depends on how long the event lives.
    auto* event = static_cast<TIvpToolButtonClickEvent*>(notification.Instance);
    clicks.push_back({event->Sender, event->Button, event->Selected});
  }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

// Tests call build() first: it fills the members that the helpers below and the checks use. Model
// objects are then edited through serverChange() or change(), and the widgets are reached from
// their definitions with controlOf().
class ToolBarRenderer : public PaneFixture {
protected:
  ToolBarRenderer() { registerToolRenderers(); }
  ~ToolBarRenderer() override {
    TIvrApplication::RegisterRenderer(&TIvpToolBar::classRecord, nullptr);
    // The exporter, the opener and the clock are static in the renderer, so replacements set by
    // one test would otherwise still be in force in the next.
    TIvrToolBarRenderer::SetGridExporter(nullptr);
    TIvrToolBarRenderer::SetFileOpener(nullptr);
    TIvrToolBarRenderer::SetClock(nullptr);
  }

  // One section: a group of a button, a toggle and a text editor, a group
  // of a lookup button, and a right-aligned group with the export button.
  void build() {
    auto made = std::make_unique<TIvpToolBar>();
    bar = made.get();
    // The whole bar is made in one change, each object inserted after the one it refers to:
    // section before group, group before item, editor before the item that uses it.
    serverChange([&] {
      // The form is made without a control, and the bar is put into its slot as a second step.
      tree = insertForm(nullptr);
      tree.slot->SetControl(server, insert(std::move(made)));
      section = insert(std::make_unique<TIvpToolSection>(bar, 1, true));
      auto* first = insert(std::make_unique<TIvpToolGroup>(section, 1));
      button = item<TIvpToolButton>(first, 1, "Refresh", "Ctrl+R");
      toggle = item<TIvpToolBoolean>(first, 2, "Live", "");
      auto* text = insert(std::make_unique<TIvpEditorString>());
      editor = item<TIvpToolEditor>(first, 3, "Find", "", [&](TIvpToolEditor& target) { target.Editor = text; });
      auto* second = insert(std::make_unique<TIvpToolGroup>(section, 2));
      // The lookup starts without entries; lookupItem() adds them later, so tests can also cover
      // the empty case.
      lookup = insert(std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByOrder));
      choose = item<TIvpToolButton>(second, 1, "Choose", "", [&](TIvpToolButton& target) { target.Lookup = lookup; });
      // The group's order alone makes it right-aligned; there is no separate flag for it.
      auto* last = insert(std::make_unique<TIvpToolGroup>(section, TIvrToolBarRenderer::kRightAlignedOrder));
      // The grid is put into the store but given no place in the form, so the export button has a
      // target that the host does not show.
      grid = insert(std::make_unique<TIvpGrid>());
      saveAs = item<TIvpToolButtonSaveAs>(last, 1, "Save as", "", [&](TIvpToolButtonSaveAs& target) {
        target.SetControl(grid);
        target.FileName = "Events";
      });
    });
    reveal();
    // A renderer is there to be found only after reveal(). ASSERT_NE can be used just in functions
    // returning void, so build() hands over its results in members.
    renderer = rendererOf<TIvrToolBarRenderer>(bar);
    ASSERT_NE(renderer, nullptr);
    toolBar = renderer->BarOf(section);
    ASSERT_NE(toolBar, nullptr);
  }

  // Makes a tool item of the given kind and inserts it complete. configure runs before the common
  // fields are set, so a parent, order, caption or shortcut set there is overwritten. Call it
  // inside a server change.
  template <class T>
  T* item(TIvpToolGroup* group, std::int32_t order, std::string caption, std::string shortCut,
          const std::function<void(T&)>& configure = {}) {
    auto made = std::make_unique<T>();
    if (configure) configure(*made);
    made->SetParent(group);
    made->Order = order;
    made->Caption = std::move(caption);
    made->ShowCaption = true;
    made->ShortCut = std::move(shortCut);
    return insert(std::move(made));
  }

  // Needs build() to have made the lookup, and has to run inside a server change.
  TIvpEditorLookupItem* lookupItem(std::string caption, std::int32_t order) {
    auto made = std::make_unique<TIvpEditorLookupItem>(lookup);
    made->Caption = std::move(caption);
    made->Order = order;
    return insert(std::move(made));
  }

  // Gives null both when the renderer has no item for the definition and when the item's widget is
  // of another class. The checks for a text field or a combo box rest on the second case.
  template <class T>
  T* controlOf(TIvpToolItem* definition) {
    TIvrToolItem* toolItem = renderer->ItemOf(definition);
    return toolItem ? dynamic_cast<T*>(toolItem->Control()) : nullptr;
  }

  // Edits and announces the object in the same server change; the edit alone only alters the
  // fields, and Update is what reports it to the store.
  void change(TIvpObject* object, const std::function<void()>& edit) {
    serverChange([&] {
      edit();
      server.Update(object);
    });
  }

  // All of these are null until build() has run. The model objects belong to the store, which took
  // them over on insertion, and the last two pointers to the host's side, so the fixture deletes
  // none of them.
  TIvpToolBar* bar = nullptr;
  TIvpToolSection* section = nullptr;
  TIvpToolButton* button = nullptr;
  TIvpToolBoolean* toggle = nullptr;
  TIvpToolEditor* editor = nullptr;
  TIvpToolButton* choose = nullptr;
  TIvpEditorLookup* lookup = nullptr;
  TIvpToolButtonSaveAs* saveAs = nullptr;
  TIvpGrid* grid = nullptr;
  TIvrToolBarRenderer* renderer = nullptr;
  TIvrToolBar* toolBar = nullptr;
};

TEST_F(ToolBarRenderer, BuildsOneBarOfTheSectionsGroupsAndItems) {
  build();
  // The expected order is section by section, group by group and then by item order, so the five
  // items stand as Refresh, Live, Find, Choose, Save as. The split index 4 is the position of the
  // last one.
  std::vector<TIvrToolItem*> expected;
  for (TIvpToolItem* definition : std::initializer_list<TIvpToolItem*>{button, toggle, editor, choose, saveAs})
    expected.push_back(renderer->ItemOf(definition));
  EXPECT_THAT(toolBar->Items(), testing::ElementsAreArray(expected));
  EXPECT_EQ(toolBar->SplitIndex(), 4) << "the last group is right-aligned";
  // Choose is the first item of the second group and so begins one; Live stands in the middle of
  // the first group and does not.
  EXPECT_TRUE(renderer->ItemOf(choose)->BeginGroup());
  EXPECT_FALSE(renderer->ItemOf(toggle)->BeginGroup());
  EXPECT_EQ(renderer->ItemOf(button)->HintTitle(), "Refresh (Ctrl+R)");
  EXPECT_NE(controlOf<QLineEdit>(editor), nullptr);
  EXPECT_TRUE(controlOf<QToolButton>(toggle)->isCheckable());
  EXPECT_EQ(toolBar->height(), TIvrToolBarRenderer::kBarHeight);
  EXPECT_EQ(renderer->Control()->height(), TIvrToolBarRenderer::kBarHeight);
  EXPECT_TRUE(controlOf<QToolButton>(saveAs)->isEnabled()) << "enabled once it has a grid";
}

TEST_F(ToolBarRenderer, WritesValuesBackAndPostsClicks) {
  build();
  // The listeners start after build(), so what the set-up itself does is not counted.
  ToolClicks posted(server);
  WrittenBack toggles(server, &TIvpToolBoolean::classRecord);
  WrittenBack editors(server, &TIvpToolEditor::classRecord);

  controlOf<QToolButton>(button)->click();
  pump();
  // The sender is the bar, and the button is named separately.
  EXPECT_THAT(posted.clicks, ElementsAre(ToolClicks::Click{bar, button, nullptr}));

  controlOf<QToolButton>(toggle)->click();
  pump();
  EXPECT_TRUE(toggle->Value);
  EXPECT_THAT(toggles.objects, ElementsAre(toggle));

  QLineEdit* find = controlOf<QLineEdit>(editor);
  find->setFocus();
  // Each key press is written back on its own: two letters give two updates of the same editor
  // object.
  QTest::keyClicks(find, "ab");
  pump();
  EXPECT_EQ(editor->Value.ToText(TIvcTextMode::Plain), "ab");
  EXPECT_THAT(editors.objects, ElementsAre(editor, editor));

  // The server's own changes come back into the controls, never written back.
  change(toggle, [&] { toggle->Value = false; });
  // The value is set from the server's side, so the text field has to show it without sending it
  // back as if it had been typed.
  change(editor, [&] { editor->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("xyz"))); });
  EXPECT_FALSE(controlOf<QToolButton>(toggle)->isChecked());
  EXPECT_EQ(find->text(), "xyz");
  // Still the single entry from the click: the server resetting the toggle did not cause a second
  // write.
  EXPECT_THAT(toggles.objects, ElementsAre(toggle));
}

TEST_F(ToolBarRenderer, LookupButtonsOfferTheirItemsAndPostTheChoice) {
  build();
  ToolClicks posted(server);
  // No items: no menu, nothing posted.
  controlOf<QToolButton>(choose)->click();
  pump();
  EXPECT_EQ(renderer->Popup(), nullptr);
  EXPECT_THAT(posted.clicks, IsEmpty());

  TIvpEditorLookupItem* second = nullptr;
  serverChange([&] {
    lookupItem("First", 1);
    second = lookupItem("Second", 2);
  });
  controlOf<QToolButton>(choose)->click();
  pump();
  TIvrPopupMenu* menu = renderer->Popup();
  ASSERT_NE(menu, nullptr);
  // Restricted to direct children, so the list holds the menu's own entries and no buttons nested
  // deeper.
  const QList<QPushButton*> entries = menu->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->text(), "First");
  entries[1]->click();
  pump();
  // The click is posted when an entry is chosen, not when the menu opens, and it names both the
  // button and the entry.
  EXPECT_THAT(posted.clicks, ElementsAre(ToolClicks::Click{bar, choose, second}));
  // The choice is also stored in the lookup itself, and the menu is gone afterwards.
  EXPECT_EQ(lookup->SelectedItem, second);
  EXPECT_EQ(renderer->Popup(), nullptr);
}

TEST_F(ToolBarRenderer, LookupCombosAreAtMost390Wide) {
  build();
  TIvpToolEditor* combo = nullptr;
  serverChange([&] {
    lookupItem("a", 1);
    // Three hundred wide letters need far more than 390 pixels, so the width found below is the
    // limit and not the natural width.
    lookupItem(std::string(300, 'W'), 2);
    // The combo shares the lookup with the Choose button: the same entries serve as a menu there
    // and as a list here.
    combo = item<TIvpToolEditor>(static_cast<TIvpToolGroup*>(choose->Parent), 2, "Pick", "",
                                 [&](TIvpToolEditor& target) { target.Editor = lookup; });
  });
  auto* control = controlOf<QComboBox>(combo);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->count(), 2);
  EXPECT_EQ(control->width(), TIvrToolBarRenderer::kMaxComboWidth);

  // Opening the list fills it again; the choice is written back in one block.
  serverChange([&] { lookupItem("b", 3); });
  // The third entry is expected in the list once the popup has been opened, so opening it is a
  // needed step before index 2 can be chosen.
  control->showPopup();
  control->hidePopup();
  ASSERT_EQ(control->count(), 3);
  // Listening starts after the refill, so the lists hold just what the choice causes: one write of
  // the lookup and one of the editor.
  WrittenBack lookups(server, &TIvpEditorLookup::classRecord);
  WrittenBack editors(server, &TIvpToolEditor::classRecord);
  control->setCurrentIndex(2);
  // Qt emits activated() for a choice by the user and not for setCurrentIndex(), so the test has
  // to emit it itself. Index 2 is the entry b, sorted last by its order of 3.
  control->activated(2);
  pump();
  EXPECT_EQ(lookup->SelectedItem->Caption, "b");
  EXPECT_EQ(combo->Value.ToText(TIvcTextMode::Plain), "b");
  EXPECT_THAT(lookups.objects, ElementsAre(lookup));
  EXPECT_THAT(editors.objects, ElementsAre(combo));
}

TEST_F(ToolBarRenderer, TextEditorsTakeTheEditorsMaskAndLength) {
  build();
  TIvpToolEditor* digits = nullptr;
  TIvpToolEditor* secret = nullptr;
  serverChange([&] {
    auto* group = static_cast<TIvpToolGroup*>(choose->Parent);
    // The mask allows up to three digits. Typing 12a45 keeps 1 and 2, refuses the letter, takes 4
    // and refuses 5 as a fourth digit, leaving 124.
    auto* masked = insert(std::make_unique<TIvpEditorStringMasked>("\\d{0,3}", 0, TIvpEchoMode::Normal));
    digits = item<TIvpToolEditor>(group, 2, "Code", "", [&](TIvpToolEditor& target) { target.Editor = masked; });
    auto* password = insert(std::make_unique<TIvpEditorStringExtended>(5, TIvpEditorStringExtended::kPassword, 0));
    secret = item<TIvpToolEditor>(group, 3, "Key", "", [&](TIvpToolEditor& target) { target.Editor = password; });
  });
  QLineEdit* code = controlOf<QLineEdit>(digits);
  ASSERT_NE(code, nullptr);
  QTest::keyClicks(code, "12a45");
  EXPECT_EQ(code->text(), "124");
  QLineEdit* key = controlOf<QLineEdit>(secret);
  ASSERT_NE(key, nullptr);
  // The echo mode comes from the kPassword option and the length of 5 from the first argument of
  // the extended editor.
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(key->maxLength(), 5);
}

TEST_F(ToolBarRenderer, HiddenItemsGroupsAndSectionsAreFollowed) {
  build();
  change(toggle, [&] { toggle->Hidden = true; });
  EXPECT_FALSE(renderer->ItemOf(toggle)->Visible());
  EXPECT_TRUE(controlOf<QWidget>(toggle)->isHidden());
  auto* group = static_cast<TIvpToolGroup*>(button->Parent);
  // Hiding the group hides its items although their own Hidden flags stay as they were.
  change(group, [&] { group->Hidden = true; });
  EXPECT_FALSE(renderer->ItemOf(button)->Visible());
  // This is the bar's one section, so with it hidden the whole control shrinks to height 0 and
  // gives its space back.
  change(section, [&] { section->Hidden = true; });
  EXPECT_TRUE(toolBar->isHidden());
  EXPECT_EQ(renderer->Control()->height(), 0);
  change(section, [&] { section->Hidden = false; });
  EXPECT_EQ(renderer->Control()->height(), TIvrToolBarRenderer::kBarHeight);

  // Items made and deleted by the server come and go.
  TIvpToolButton* added = nullptr;
  // The group is still hidden at this point; a new item gets its tool item all the same.
  serverChange([&] { added = item<TIvpToolButton>(group, 5, "Added", ""); });
  ASSERT_NE(renderer->ItemOf(added), nullptr);
  // A QPointer turns null when its object is destroyed. It shows that the tool item was really
  // deleted and not just dropped from the renderer's lookup.
  QPointer<TIvrToolItem> toolItem = renderer->ItemOf(added);
  serverChange([&] { server.Delete(added); });
  EXPECT_EQ(renderer->ItemOf(added), nullptr);
  EXPECT_TRUE(toolItem.isNull());
}

TEST(ToolBarExport, FileNameCarriesTheDayAndNeverOverwrites) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The time is passed in, so the name can be checked to the second and both calls ask for the
  // same one.
  const QDateTime at(QDate(2026, 3, 2), QTime(10, 20, 30));
  const QString first = TIvrToolBarRenderer::ExportFileName(folder.path(), "Events", TIvrExportFormat::Excel, at);
  EXPECT_EQ(first, QDir(folder.path()).filePath("Events (2026_03_02_10_20_30).xlsx"));
  // Creating the empty file occupies the first name. The second call finds it taken and adds (2)
  // before the extension.
  QFile(first).open(QIODevice::WriteOnly);
  const QString second = TIvrToolBarRenderer::ExportFileName(folder.path(), "Events", TIvrExportFormat::Excel, at);
  EXPECT_EQ(second, QDir(folder.path()).filePath("Events (2026_03_02_10_20_30) (2).xlsx"));
  const struct {
    TIvrExportFormat format;
    const char* extension;
  } formats[] = {{TIvrExportFormat::Xml, "xml"}, {TIvrExportFormat::Html, "html"}, {TIvrExportFormat::Csv, "csv"}};
  for (const auto& f : formats)
    EXPECT_TRUE(TIvrToolBarRenderer::ExportFileName(folder.path(), "E", f.format, at).endsWith(f.extension));
}

// What the export hands on, for the test that drives the menu.
struct Exported {
  // Static members live as long as the program and carry over from one test to the next, so a test
  // has to clear what it wants to find empty.
  static inline QString file;
  static inline TIvrExportFormat format = TIvrExportFormat::Excel;
  static inline TIvpControl* grid = nullptr;
  static inline QString opened;
  // While true, the exporter installed by the menu test reports an error and writes no file.
  static inline bool failure = false;
  static inline QString shown;
};

TEST_F(ToolBarRenderer, ExportMenuWritesTheGridIntoTheDocumentsFolderAndOpensIt) {
  // The documents folder of a home of the test's own.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The environment belongs to the whole process, so the old values are kept and put back at the
  // end.
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  // qgetenv() returns an empty array for an unset variable as well as for an empty one; this flag
  // tells them apart when restoring.
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  // On Linux, Qt reads the documents folder from the user's configuration directory. Left set,
  // this variable could lead to a folder outside the temporary home.
  qunsetenv("XDG_CONFIG_HOME");
  build();
  // The clock must be in place before the export is triggered, since the expected file name
  // contains its time.
  TIvrToolBarRenderer::SetClock([] { return QDateTime(QDate(2026, 3, 2), QTime(10, 20, 30)); });
  TIvrToolBarRenderer::SetGridExporter(
      [](TIvrApplication&, TIvpControl& grid, TIvrExportFormat format, const QString& file) -> TIvrExportOutcome {
        Exported::grid = &grid;
        Exported::file = file;
        Exported::format = format;
        // The outcome carries a file or an error text: here the file is left empty and the message
        // filled.
        if (Exported::failure) return {{}, "Disk full"};
        QFile(file).open(QIODevice::WriteOnly);
        return {file, {}};
      });
  // Catches the message in place of an error box, so the test can read it and no window waits for
  // an answer.
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { Exported::shown = message; });
  TIvrToolBarRenderer::SetFileOpener([](const QString& file) { Exported::opened = file; });

  controlOf<QToolButton>(saveAs)->click();
  pump();
  ASSERT_NE(renderer->Popup(), nullptr);
  const QList<QPushButton*> entries = renderer->Popup()->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0]->text(), "Microsoft Excel (*.xlsx)");
  // The fourth entry is the CSV one, as the format and the file's extension confirm below.
  entries[3]->click();
  pump();
  const QString expected = QDir(TIvrToolBarRenderer::ExportFolder()).filePath("Events (2026_03_02_10_20_30).csv");
  EXPECT_EQ(Exported::file, expected);
  EXPECT_EQ(Exported::format, TIvrExportFormat::Csv);
  EXPECT_EQ(Exported::grid, grid);
  EXPECT_EQ(Exported::opened, expected);
  // Proves that the changed HOME took effect and the export went into the test's own folder.
  EXPECT_TRUE(expected.startsWith(home.path() + "/"));
  EXPECT_TRUE(TIvrToolBarRenderer::ExportFolder().endsWith("/IVRA"));
  EXPECT_TRUE(QFileInfo::exists(expected));
  EXPECT_TRUE(Exported::shown.isEmpty());

  // A failed export opens nothing and says why.
  Exported::failure = true;
  Exported::opened.clear();
  controlOf<QToolButton>(saveAs)->click();
  pump();
  // Calls the slot for the format directly instead of picking a menu entry. The format recorded
  // afterwards is Xml and no longer Csv, which shows that the exporter was reached again before
  // the empty opened is checked.
  renderer->ExportClicked(TIvrExportFormat::Xml);
  pump();
  EXPECT_EQ(Exported::format, TIvrExportFormat::Xml);
  EXPECT_TRUE(Exported::opened.isEmpty());
  EXPECT_TRUE(Exported::shown.contains("Disk full")) << Exported::shown.toStdString();
  // Reset because the flag is static and would make later exports through this exporter fail.
  Exported::failure = false;
  qputenv("HOME", oldHome);
  if (hadConfig) qputenv("XDG_CONFIG_HOME", oldConfig);
}

// Registered as the program does, the button reaches the grid renderers'
// exporter, which refuses a grid the host does not show.
TEST_F(ToolBarRenderer, TheRegisteredExporterRefusesAGridThatIsNotShown) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  build();
  // Removes what an earlier test may have left, so the message and the empty file name below come
  // from this export.
  Exported::shown.clear();
  Exported::opened.clear();
  TIvrApplication::SetErrorBox([](QWidget*, const QString& message) { Exported::shown = message; });
  TIvrToolBarRenderer::SetFileOpener([](const QString& file) { Exported::opened = file; });
  controlOf<QToolButton>(saveAs)->click();
  pump();
  // No exporter is set in this test, so the one in force from the fixture's set-up answers. The
  // grid is in the store but in no form, and the refusal has to arrive as a message with nothing
  // opened.
  renderer->ExportClicked(TIvrExportFormat::Csv);
  pump();
  EXPECT_TRUE(Exported::shown.contains("The grid to save is not shown")) << Exported::shown.toStdString();
  EXPECT_TRUE(Exported::opened.isEmpty());
  qputenv("HOME", oldHome);
}

} // namespace
} // namespace Ivra::Testing
