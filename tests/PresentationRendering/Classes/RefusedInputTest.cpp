// What the user does that the server refuses: the renderer writes the input
// into the store, the server's handler raises, and the store rolls the
// commit back. Driven through the real widgets from a running event loop,
// each kind of handler must end the refusal itself: the loop goes on, the
// error box names the reason, the store is as it was and nothing is left
// locked. An exception that still leaves a handler is caught by the
// program's Qt application as a last resort, which cancels what the
// handler left open.
#include <functional>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/Schedule.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationRendering/Classes/GuardedApplication.h"
#include "Frameworks/PresentationRendering/Renderers/Charts.h"
#include "Frameworks/PresentationRendering/Renderers/EditControl.h"
#include "Frameworks/PresentationRendering/Renderers/NavBar.h"
#include "Frameworks/PresentationRendering/Renderers/PageList.h"
#include "Frameworks/PresentationRendering/Renderers/Schedule.h"
#include "Frameworks/PresentationRendering/Renderers/Splitter.h"
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"
#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"
#include "Frameworks/PresentationRendering/Renderers/Tools.h"
#include "Frameworks/PresentationRendering/Renderers/Tree.h"
#include "Frameworks/PresentationRendering/Widgets/NavBar.h"
#include "Frameworks/PresentationRendering/Widgets/PageControl.h"
#include "Frameworks/PresentationRendering/Widgets/Splitter.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"
#include "Frameworks/PresentationRendering/Widgets/TimeGrid.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"
#include "PresentationRendering/Support/GridFixture.h"

namespace Ivra::Testing {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// Thrown by the server's side and looked for in the shown message, so the test knows that this
// very refusal reached the user.
constexpr const char* kRefusal = "The server refuses this input";

// The server's side: while on, the first write of the class by another
// client in a commit (a change, or a new object for events) raises in the
// server's reactional handler, as the server's editors do with a value they
// refuse. The reverse changes the store tells while it rolls back pass.
class Refuser {
public:
  // The class and state choose which write is refused. Because the subscription takes other
  // clients as sources, what the server writes itself, such as the objects a case is built from,
  // passes.
  Refuser(TIvcStorage& storage, TIvcStorageClient& server, TClass cls, TIvcInstanceState state)
      : storage_(storage), server_(server) {
    storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Refuser::committing>(this));
    TIvcSubscriptionBuilder::ForClass(cls)
        .On(&server)
        .When(state)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&Refuser::written>(this), id_);
  }
  // Both registrations hold a pointer to this object, so they are withdrawn before it goes. The
  // store and the server's client must outlive it.
  ~Refuser() {
    TIvcSubscriptionId::Unsubscribe(id_, &server_);
    storage_.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&Refuser::committing>(this));
  }
  // A copy would share the subscription and withdraw it a second time, while the handlers went on
  // pointing at the first object.
  Refuser(const Refuser&) = delete;
  Refuser& operator=(const Refuser&) = delete;

  // Switched off to let the same input through while the subscription stays in place.
  bool on = true;
  // Counts refused commits, not writes, since at most one write is refused in each commit.
  int refused = 0;

private:
  // Arms the refusal anew for each commit. Without this just the first input in the object's life
  // would be refused.
  void committing(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
    if (phase == TIvcStorageCommitPhase::ivcStorageCommitStarted) armed_ = true;
  }
  void written(TObject*, const TIvcNotification&) {
    if (!on || !armed_) return;
    // Disarmed before the throw. A commit goes like this: its start sets armed_, the first write
    // clears it, makes refused 1 and throws, and the notifications of the rollback then return at
    // the check above. Left armed, they would throw in the middle of the rollback.
    armed_ = false;
    ++refused;
    throw Exception(kRefusal);
  }

  TIvcStorage& storage_;
  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
  // False until a commit starts, so notifications before that are let through.
  bool armed_ = false;
};

// Static because the error box is a plain function with no object to write to. It outlives a test
// and is cleared before each use that counts it.
std::vector<std::string>& shownErrors() {
  static std::vector<std::string> errors;
  return errors;
}
// Returns at once, where a real message box would open a modal loop and wait for a user.
void recordError(QWidget*, const QString& message) { shownErrors().push_back(message.toStdString()); }

class RefusedInput : public GridFixture {
protected:
  // The renderers of the tool and chart classes are registered here and the error box is replaced
  // before a test's first commit can need either.
  RefusedInput() {
    registerToolRenderers();
    registerChartRenderers();
    shownErrors().clear();
    TIvrApplication::SetErrorBox(&recordError);
  }
  // Renderer registration is shared by the whole program. Null makers take these five classes
  // back, so that later tests do not find them registered.
  ~RefusedInput() override {
    for (TClass cls : {&TIvpToolBar::classRecord, &TIvpEditControl::classRecord, &TIvpImageList::classRecord,
                       &TIvpStatistics::classRecord, &TIvpSchedule::classRecord})
      TIvrApplication::RegisterRenderer(cls, nullptr);
  }

  // Runs `input` from a running event loop, as the user's input arrives,
  // until `done` holds; then lets the loop take one more round. True when
  // that round came: the loop went on after the input.
  static bool runInLoop(const std::function<void()>& input, const std::function<bool()>& done) {
    // Destroyed at the end of the call. It is also the context of the timers' functions, so one
    // that has not fired by then is dropped and does not run on dead local variables.
    QEventLoop loop;
    bool wentOn = false;
    // The zero timer fires after exec() has started, so the input really runs from inside the loop
    // and not before it.
    QTimer::singleShot(0, &loop, input);
    QTimer poll;
    // Looks every 5 ms, because the effect of the input may come some rounds later: an error, for
    // one, is shown when the loop has control again.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!done()) return;
      poll.stop();
      // One more trip through the loop, counted after `done` held. wentOn is set nowhere else, so
      // a loop that stopped with the input leaves it false.
      QTimer::singleShot(0, &loop, [&] {
        wentOn = true;
        loop.quit();
      });
    });
    poll.start(5);
    // The limit of five seconds ends a loop whose `done` never holds. wentOn is then false and the
    // caller's check fails, where otherwise the test would hang.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return wentOn;
  }

  // Counts the store's objects of whatever class, to show that a cancelled block left nothing
  // behind.
  std::size_t storedObjects() const { return storage.Master().Vault().Count(); }
  // Queried through the server's client, so it tells what the server still holds after a rollback.
  std::size_t storedOf(TClass cls) { return TIvcQueryBuilder::Select(cls).From(&server).ToArray().size(); }

  template <class T>
  T* showIn(std::unique_ptr<T> content, const std::function<void(T&)>& fill = {}) {
    // Taken before the move, after which the unique_ptr is empty. The object lives on in the
    // store, so the pointer is good until the form is deleted.
    T* raw = content.get();
    serverChange([&] {
      tree = insertForm(std::move(content));
      // Runs after the content is inserted and in the same commit, so the children can name it as
      // their owner and the renderer first sees it filled.
      if (fill) fill(*raw);
    });
    reveal();
    return raw;
  }
  static void click(QWidget* widget, QPoint at) {
    // The pointer moves there first with no button held, as a real mouse does, so a widget that
    // tracks hovering knows the place before the press.
    mouse(widget, QEvent::MouseMove, at, Qt::NoButton);
    mouse(widget, QEvent::MouseButtonPress, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
  }

  // One kind of handler: what the server holds, the user's input, the class
  // the server refuses, and the stored values that input would change.
  struct Case {
    // Used for the trace, so a failed check inside the loop over the cases names the handler it
    // belongs to.
    const char* name;
    // For input that changes an object this is the object's class; for input that sends something
    // it is the class of the new event. The state below has to match: changed for the one, created
    // for the other.
    TClass refused;
    TIvcInstanceState state;
    std::function<void()> build;
    // Runs from a timer inside the loop. A failed ASSERT in it leaves just this function; the test
    // then fails further because no error is shown.
    std::function<void()> input;
    // Text, so that a cell's value, a caption, a position and a number of events can be compared
    // in the same way before and after.
    std::function<std::string()> stored;
    // The same input, made again once the server takes it, is written: the
    // widget still works after the refusal.
    bool repeatable;
  };

  // The functions are made here but run later. They capture `this` and read the members below when
  // called, so `build` must run before `input` and `stored`.
  std::vector<Case> cases() {
    using S = TIvcInstanceState;
    std::vector<Case> all;

    // A typed cell value, Enter pressed in the cell's editor.
    all.push_back(
        {"cell edit", &TIvpGridItemField::classRecord, S::ivcInstanceChanged,
         [this] {
           // The editor has to be in place when the grid is set up, as the cell takes it from
           // there when it is opened.
           auto* editor = add(std::make_unique<TIvpEditorString>());
           showGrid([&](TIvpGrid& grid) { grid.Editor = editor; },
                    [&] {
                      name = field("Name", 0);
                      row0 = row({{name, "old"}});
                    });
         },
         [this] {
           // Looked up at the time of the input, since the place of a cell is known once the grid
           // is shown.
           QTableView* view = renderer()->View();
           const QModelIndex index = renderer()->ViewIndex(row0, name);
           // A double click as the window system delivers it: press, release, double click, release.
           const QPoint at = view->visualRect(index).center();
           QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
           QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
           QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
           // The double click must have opened an editor by now; without one the keys would have
           // no target.
           QWidget* editor = renderer()->OpenedEditor();
           ASSERT_NE(editor, nullptr);
           QTest::keyClicks(editor, "typed");
           // Enter is what writes the value into the store. The keys before it just fill the
           // editor, so the refusal arises here.
           QTest::keyClick(editor, Qt::Key_Return);
         },
         [this] { return cellOf(row0, name)->Value.ToText(TIvcTextMode::Plain); }, true});

    // A click on another node of a tree.
    all.push_back({"tree selection", &TIvpTree::classRecord, S::ivcInstanceChanged,
                   [this] {
                     treeObject = showIn<TIvpTree>(std::make_unique<TIvpTree>(), [&](TIvpTree& made) {
                       auto* first = insert(std::make_unique<TIvpTreeNode>(&made, nullptr));
                       first->Caption = "first";
                       second = insert(std::make_unique<TIvpTreeNode>(&made, nullptr));
                       second->Caption = "second";
                       // Starts on the first node, so a click on the second is a real change:
                       // "first" would become "second", and a refusal has to leave "first".
                       made.SelectedNode = first;
                       server.Update(&made);
                     });
                     // Gives the view room for both rows, so that the rectangle clicked later lies
                     // inside it.
                     rendererOf(treeObject)->Control()->resize(300, 200);
                   },
                   [this] {
                     auto* shown = rendererOf<TIvrTreeRenderer>(treeObject);
                     QTreeView* view = shown->View();
                     const QRect rect = view->visualRect(shown->ViewIndex(second));
                     QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
                   },
                   [this] { return treeObject->SelectedNode ? treeObject->SelectedNode->Caption : std::string("none"); },
                   false});

    // A click on another page's tab.
    all.push_back({"page click", &TIvpPageList::classRecord, S::ivcInstanceChanged,
                   [this] {
                     pageList = showIn<TIvpPageList>(std::make_unique<TIvpPageList>(0, true, false, true),
                                                     [&](TIvpPageList& made) {
                                                       auto* first = insert(std::make_unique<TIvpPage>(&made));
                                                       first->Caption = "first";
                                                       first->Order = 0;
                                                       otherPage = insert(std::make_unique<TIvpPage>(&made));
                                                       otherPage->Caption = "second";
                                                       otherPage->Order = 1;
                                                       // The page shown at first. The click goes to the
                                                       // other one, so the stored caption would change from
                                                       // "first" to "second".
                                                       made.ActivePage = first;
                                                       server.Update(&made);
                                                     });
                     rendererOf(pageList)->Control()->resize(400, 300);
                   },
                   [this] {
                     TIvrPageControl* pages = rendererOf<TIvrPageListRenderer>(pageList)->PageControl();
                     QTabBar* bar = pages->TabBar();
                     // The tab is found through the page's own sheet and not by its Order, so the
                     // click meets the right tab wherever it stands.
                     const int index = pages->PageIndex(rendererOf<TIvrPageRenderer>(otherPage)->Sheet());
                     click(bar, bar->tabRect(index).center());
                   },
                   [this] { return pageList->ActivePage ? pageList->ActivePage->Caption : std::string("none"); },
                   false});

    // A click on a tool bar's button.
    all.push_back({"tool bar item", &TIvpToolButtonClickEvent::classRecord, S::ivcInstanceCreated,
                   [this] {
                     toolBar = showIn<TIvpToolBar>(std::make_unique<TIvpToolBar>(), [&](TIvpToolBar& made) {
                       // A button needs this chain of owners, section then group, and each is
                       // inserted before the next one names it.
                       auto* section = insert(std::make_unique<TIvpToolSection>(&made, 1, true));
                       auto* group = insert(std::make_unique<TIvpToolGroup>(section, 1));
                       auto madeButton = std::make_unique<TIvpToolButton>();
                       madeButton->SetParent(group);
                       madeButton->Order = 1;
                       madeButton->Caption = "Refresh";
                       madeButton->ShowCaption = true;
                       button = insert(std::move(madeButton));
                     });
                   },
                   [this] {
                     TIvrToolItem* item = rendererOf<TIvrToolBarRenderer>(toolBar)->ItemOf(button);
                     // Null if the renderer made no item for the button; the click below would
                     // then go through a null pointer.
                     ASSERT_NE(item, nullptr);
                     QTest::mouseClick(item->Control(), Qt::LeftButton);
                   },
                   [this] {
                     // A click leaves an event and changes no field, so the number of events is
                     // the stored value: a refused click must not add one.
                     return std::to_string(
                         TIvcQueryBuilder::Select(&TIvpToolButtonClickEvent::classRecord).From(&server).ToArray().size());
                   },
                   true});

    // Text typed into a memo and committed with Ctrl+Enter.
    all.push_back({"edit control", &TIvpEditControl::classRecord, S::ivcInstanceChanged,
                   [this] {
                     auto made = std::make_unique<TIvpEditControl>();
                     made->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("first")));
                     // Taken while `made` still owns the object, as the move into the form empties
                     // it.
                     editControl = made.get();
                     serverChange([&] {
                       // The editor is inserted before the form, so the renderer made in this
                       // commit already finds it and can choose the memo.
                       editControl->Editor = insert(std::make_unique<TIvpEditorStringExtended>(0, 2, 0));
                       tree = insertForm(std::move(made));
                     });
                     reveal();
                   },
                   [this] {
                     // The kind of value renderer follows from the editor. The cast gives null if
                     // it is not the one with a memo, and the case stops there.
                     auto* text = dynamic_cast<TIvrTextEditRenderer*>(
                         rendererOf<TIvrEditControlRenderer>(editControl)->ValueRenderer());
                     ASSERT_NE(text, nullptr);
                     QPlainTextEdit* memo = text->Memo();
                     // Typing has to start behind the present text: "first" and " line" give
                     // "first line" once it is accepted.
                     memo->moveCursor(QTextCursor::End);
                     QTest::keyClicks(memo, " line");
                     // Ctrl+Enter commits. Until then the typed text is in the memo alone.
                     QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
                   },
                   [this] { return editControl->Value.ToText(TIvcTextMode::Plain); }, true});

    // A click on an explorer bar's group header closes the group.
    all.push_back({"explorer bar", &TIvpExplorerBarItem::classRecord, S::ivcInstanceChanged,
                   [this] {
                     explorer = showIn<TIvpExplorerBar>(std::make_unique<TIvpExplorerBar>(), [&](TIvpExplorerBar& made) {
                       auto item = std::make_unique<TIvpExplorerBarItem>();
                       item->SetParent(&made);
                       item->Caption = "group";
                       group = insert(std::move(item));
                       // Gives the group a content to fold away; the control is inserted first and
                       // then handed to the group.
                       group->SetControl(server, insert(std::make_unique<TIvpControl>()));
                     });
                     rendererOf(explorer)->Control()->resize(200, 400);
                     pump();
                   },
                   [this] {
                     // The header belongs to the group's widget and is looked up at the time of
                     // the click, when the explorer bar has been laid out.
                     QToolButton* header = rendererOf<TIvrBarRenderer>(explorer)->GroupOf(group)->Header;
                     click(header, header->rect().center());
                   },
                   [this] { return std::string(group->Collapsed ? "collapsed" : "open"); }, false});

    // A range dragged in a schedule, then Mark.
    all.push_back({"schedule", &TIvpScheduleChangeEvent::classRecord, S::ivcInstanceCreated,
                   [this] {
                     auto made = std::make_unique<TIvpSchedule>();
                     made->Period = 7;
                     schedule = showIn<TIvpSchedule>(std::move(made));
                   },
                   [this] {
                     auto* shown = rendererOf<TIvrScheduleRenderer>(schedule);
                     TIvrTimeGrid* grid = shown->Grid();
                     // The width makes the scale exact: 23 pixels before the hours, 24 * 60 = 1440
                     // for the day and 1 more. Another width would give other times for the same
                     // drag.
                     grid->resize(23 + 1440 + 1, 300);
                     // One pixel a minute: Monday 08:00 to 10:00.
                     const QPoint from(23 + 8 * 60, 30), to(23 + 10 * 60, 30);
                     mouse(grid, QEvent::MouseButtonPress, from);
                     mouse(grid, QEvent::MouseMove, to);
                     mouse(grid, QEvent::MouseButtonRelease, to);
                     // The drag just picks the range. The event that the server refuses is made by
                     // this button, so the order of the two matters.
                     QTest::mouseClick(shown->Button(TIvrScheduleRenderer::TTool::Mark), Qt::LeftButton);
                   },
                   [this] {
                     return std::to_string(
                         TIvcQueryBuilder::Select(&TIvpScheduleChangeEvent::classRecord).From(&server).ToArray().size());
                   },
                   true});

    // The splitter's bar dragged to a new place.
    all.push_back({"splitter", &TIvpSplitter::classRecord, S::ivcInstanceChanged,
                   [this] {
                     auto made = std::make_unique<TIvpSplitter>(0, 0, true);
                     // Set before the splitter is inserted, so it is the value of the first commit
                     // and the text compared later is "-0.250000".
                     made->Position = -0.25;
                     splitter = showIn<TIvpSplitter>(std::move(made), [&](TIvpSplitter& shown) {
                       shown.SetFirstControl(server, insert(std::make_unique<TIvpControl>()));
                       shown.SetSecondControl(server, insert(std::make_unique<TIvpControl>()));
                     });
                     // A fixed width, so that a drag of 60 pixels is a clear move with room to
                     // spare on both sides.
                     rendererOf(splitter)->Control()->resize(1000, 500);
                   },
                   [this] {
                     TIvrSplitter* bar = rendererOf<TIvrSplitterRenderer>(splitter)->Bar();
                     ASSERT_NE(bar, nullptr);
                     // Kept in screen coordinates because the bar may move during the drag; points
                     // relative to the bar would shift along with it.
                     const QPoint grip = bar->mapToGlobal(QPoint(2, 2));
                     mouseAtScreen(bar, QEvent::MouseButtonPress, grip);
                     mouseAtScreen(bar, QEvent::MouseMove, grip + QPoint(30, 0));
                     // Let go 60 pixels from the start, farther than the last move at 30, so the
                     // release itself carries a new place.
                     mouseAtScreen(bar, QEvent::MouseButtonRelease, grip + QPoint(60, 0));
                   },
                   [this] { return std::to_string(splitter->Position); }, false});

    // A click on a line of a static text.
    all.push_back({"static text click", &TIvpStaticTextClickEvent::classRecord, S::ivcInstanceCreated,
                   [this] {
                     auto made = std::make_unique<TIvpStaticText>();
                     // The break makes two lines, "Port is busy" and "Retry", and the click goes
                     // to the second, at index 1.
                     made->Text = "Port is busy\n\rRetry";
                     made->TextType = TIvpStaticTextType::Information;
                     staticText = showIn<TIvpStaticText>(std::move(made));
                     TIvrStaticText* control = rendererOf<TIvrStaticTextRenderer>(staticText)->TextControl();
                     // Changes the width alone; the height stays as the control has it.
                     control->resize(300, control->height());
                   },
                   [this] {
                     TIvrStaticText* control = rendererOf<TIvrStaticTextRenderer>(staticText)->TextControl();
                     // The rectangles come from the laid out text, so this is read after the
                     // resize. at(1) throws if the text did not break into two lines.
                     click(control, control->LineRects().at(1).center());
                   },
                   [this] {
                     return std::to_string(
                         TIvcQueryBuilder::Select(&TIvpStaticTextClickEvent::classRecord).From(&server).ToArray().size());
                   },
                   true});
    return all;
  }

  // What the cases show and act on.
  TIvpGridItem* row0 = nullptr;
  // Like the pointers around it, this one does not own its object. It is set by a case's `build`
  // and is good until that case's form is deleted.
  TIvpGridField* name = nullptr;
  TIvpTree* treeObject = nullptr;
  // The node to click, not the one selected at first.
  TIvpTreeNode* second = nullptr;
  TIvpPageList* pageList = nullptr;
  // Likewise the page to be clicked, not the active one.
  TIvpPage* otherPage = nullptr;
  TIvpToolBar* toolBar = nullptr;
  TIvpToolButton* button = nullptr;
  TIvpEditControl* editControl = nullptr;
  TIvpExplorerBarItem* group = nullptr;
  TIvpExplorerBar* explorer = nullptr;
  TIvpSchedule* schedule = nullptr;
  TIvpSplitter* splitter = nullptr;
  TIvpStaticText* staticText = nullptr;
};

TEST_F(RefusedInput, EveryKindOfHandlerEndsTheRefusalAndTheLoopGoesOn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    c.build();
    // Made after `build`, so the refusal starts with the user's input. It lives for one turn of
    // the loop and is gone before the next case is built.
    Refuser refuser(storage, server, c.refused, c.state);
    // Drops whatever the building or the previous case has shown, as one entry is both the signal
    // to stop waiting and the expected number.
    shownErrors().clear();
    const std::string before = c.stored();
    const std::size_t objects = storedOf(c.refused);
    // Caught is a running total for the program, so it is compared with its value from before the
    // input and not with zero.
    const std::uint64_t escaped = TIvrGuardedApplication::Caught();

    // Waits for the error box, not for the stored value, which must not change here.
    EXPECT_TRUE(runInLoop(c.input, [] { return !shownErrors().empty(); })) << "the loop did not go on";
    // More than 1 would mean that the renderer tried again after the rollback, and 0 that it never
    // wrote.
    EXPECT_EQ(refuser.refused, 1) << "the input never reached the server";
    EXPECT_EQ(TIvrGuardedApplication::Caught(), escaped) << "an exception left the handler";
    ASSERT_THAT(shownErrors(), SizeIs(1));
    EXPECT_THAT(shownErrors()[0], HasSubstr(kRefusal));
    EXPECT_EQ(c.stored(), before) << "the store changed";
    EXPECT_EQ(storedOf(c.refused), objects) << "the store holds another number of the refused objects";
    EXPECT_EQ(storage.LockHolder(), nullptr) << "the store is left locked";
    EXPECT_EQ(host->Client().Depth(), 0) << "a change block is left open";

    if (c.repeatable) {
      // Now the same input goes through, with the widget in whatever state the refusal left it.
      // The wait is for the stored value, since no new error is expected.
      refuser.on = false;
      EXPECT_TRUE(runInLoop(c.input, [&] { return c.stored() != before; })) << "the same input again is lost";
      EXPECT_NE(c.stored(), before);
      // Still the one message of the refusal: the accepted input adds none.
      EXPECT_THAT(shownErrors(), SizeIs(1));
    }
    // The refuser is still alive here but lets this pass, as the deletion comes from the server's
    // own client.
    serverChange([&] { server.Delete(tree.form); });
    tree = {};
  }
}

// A handler that lets an exception out, with a change block of its own left
// open: the program's Qt application ends it there.
class Raising : public QObject {
public:
  explicit Raising(TIvrApplication& host) : host_(host) {}
  bool event(QEvent* event) override {
    // Other events go the usual way; raising on them too would break the object's normal life in
    // Qt.
    if (event->type() != QEvent::User) return QObject::event(event);
    // There is no EndUpdate for this block: the throw below leaves it open with an object in it,
    // and the one who catches has to cancel both.
    host_.Client().BeginUpdate();
    host_.Client().Insert(new TIvpControl);
    throw EAssertionFailed("Ivra.Tests", 1, "a broken invariant");
  }

private:
  TIvrApplication& host_;
};

TEST_F(RefusedInput, AnExceptionThatLeavesAHandlerIsShownAndItsOpenBlockCancelled) {
  // Counts the whole store, so the object inserted by the handler would be noticed whatever its
  // class.
  const std::size_t objects = storedObjects();
  const std::uint64_t escaped = TIvrGuardedApplication::Caught();
  Raising raising(*host);
  // Posted and not called directly, so the exception leaves a handler that Qt itself has called,
  // where the program's application can catch it.
  EXPECT_TRUE(runInLoop([&] { QCoreApplication::postEvent(&raising, new QEvent(QEvent::User)); },
                        [] { return !shownErrors().empty(); }));
  // Exactly one more: it was caught there and not by the host's own handling of refusals, which
  // leaves this number alone.
  EXPECT_EQ(TIvrGuardedApplication::Caught(), escaped + 1);
  ASSERT_THAT(shownErrors(), SizeIs(1));
  EXPECT_THAT(shownErrors()[0], HasSubstr("a broken invariant"));
  // Depth 0 shows that the open block was ended, and the two checks below that it was cancelled,
  // not committed: no lock is held and the number of objects is as before.
  EXPECT_EQ(host->Client().Depth(), 0);
  EXPECT_EQ(storage.LockHolder(), nullptr);
  EXPECT_EQ(storedObjects(), objects);
}

TEST_F(RefusedInput, TheSameFailureWaitingToBeShownIsShownOnce) {
  host->ReportFailure("Test", "once");
  // Same source and text as the one still waiting, so it adds nothing. The next differs in its
  // text and is kept.
  host->ReportFailure("Test", "once");
  host->ReportFailure("Test", "twice");
  EXPECT_THAT(shownErrors(), IsEmpty()) << "shown only once the loop has control";
  pump();
  // Three reports give two messages, in the order in which they were first reported.
  EXPECT_THAT(shownErrors(), testing::ElementsAre("once", "twice"));
}

} // namespace
} // namespace Ivra::Testing
