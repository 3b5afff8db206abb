// The rendering host over a presentation store: renderers made, changed and
// freed with their objects, the renderer factory, the postponed queues (also
// across a modal loop), a detached client, and the server's commands for
// files, processes, previews and printing.
#include <functional>

#include <QDesktopServices>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <QUrl>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Events.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/Printing.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "PresentationRendering/Support/HostFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

class Host : public HostFixture {};

// Takes the addresses the desktop is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
public:
  // In the order they were asked for. A test that opens several addresses has to clear it between
  // them.
  std::vector<QString> opened;
public slots:
  // Has to be a slot: QDesktopServices finds the handler by the name "open" given to
  // setUrlHandler. The address is kept as text, so a file must be compared with the text of its
  // file URL, not with its bare path.
  void open(const QUrl& url) { opened.push_back(url.toString()); }
};

// A plain object whose method the tests queue.
struct Caller {
  // One entry a call, so its size is the number of times the queue really ran the method.
  std::vector<std::string> ran;
  // Work done inside the next run. It may queue calls, release renderers or start a nested event
  // loop.
  std::function<void()> during;
  void run(TObject*) {
    ran.push_back("run");
    // The exchange empties `during` before its body starts. If that body leads to run() again,
    // from a nested loop or a later batch, the second run only notes itself and does not repeat
    // the work.
    if (during) std::exchange(during, {})();
  }
  // Bound to this very object, so two results of one Caller name the same call and the queue can
  // merge them. The Caller must outlive the batch that runs it.
  TIvrApplication::TPostponedMethod method() { return TIvrApplication::TPostponedMethod::bind<&Caller::run>(this); }
};

// Follows one tree through creation, change and deletion. The renderer pointers stay in use after
// their renderers are freed, but from then on just as keys to look up in the journal, not to be
// called.
TEST_F(Host, RenderersFollowTheirObjectsOneCommitEach) {
  Tree tree{};
  serverChange([&] { tree = insertForm(nullptr); });
  auto* form = rendererOf<TestFormRenderer>(tree.form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(host->ApplicationRenderer(), form);
  auto* slot = rendererOf<TestSimpleRenderer>(tree.slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(form->ChildRenderer(), slot);
  EXPECT_EQ(slot->ParentControl(), form->Control());
  // The slot has a renderer of its own even while nothing is in it.
  EXPECT_EQ(slot->ChildRenderer(), nullptr);

  // A control put into the slot gets its renderer, inside the slot's control.
  TIvpControl* leaf = nullptr;
  // The leaf is inserted and put into the slot in one commit, so its renderer has to find the
  // slot's existing renderer as its parent.
  serverChange([&] {
    leaf = insert(std::make_unique<TIvpControl>());
    tree.slot->SetControl(server, leaf);
  });
  auto* leafRenderer = rendererOf<TestLeafRenderer>(leaf);
  ASSERT_NE(leafRenderer, nullptr);
  EXPECT_EQ(slot->ChildRenderer(), leafRenderer);
  EXPECT_EQ(leafRenderer->Control()->parentWidget(), slot->Control());

  // Hidden and locked follow the object.
  serverChange([&] {
    // These are plain field writes. Update stands after both, inside the same block, so one commit
    // carries the two changes to the renderer.
    leaf->Hidden = true;
    leaf->Locked = true;
    server.Update(leaf);
  });
  EXPECT_TRUE(leafRenderer->Control()->isHidden());
  EXPECT_NE(leafRenderer->Locker(), nullptr);
  EXPECT_FALSE(leafRenderer->outsideCommitWhenChanged) << "the server's changes are not written back";
  // The counterpart of the check above: between commits the host says it is outside one, while the
  // renderer noted that its change arrived inside one.
  EXPECT_TRUE(host->OutsideCommit());
  serverChange([&] {
    leaf->Locked = false;
    server.Update(leaf);
  });
  EXPECT_EQ(leafRenderer->Locker(), nullptr);

  // Deleted: released at once, freed in the next batch.
  serverChange([&] { server.Delete(leaf); });
  // The count is exact, so both a leaked renderer and one freed twice fail here.
  EXPECT_EQ(noted("freed", leafRenderer), 1u);
  EXPECT_EQ(rendererOf(leaf), nullptr);
  EXPECT_EQ(slot->ChildRenderer(), nullptr);

  // The form goes: its whole tree goes with it.
  serverChange([&] { server.Delete(tree.form); });
  // Just the form is deleted by the server. The slot's renderer must go through its parent, and
  // the two counts of one show that neither is freed a second time on its own account.
  EXPECT_EQ(noted("freed", form), 1u);
  EXPECT_EQ(noted("freed", slot), 1u);
  EXPECT_THAT(host->Renderers(), IsEmpty());
  EXPECT_EQ(host->ApplicationRenderer(), nullptr);
  EXPECT_THAT(window.findChildren<QFrame*>(), IsEmpty()) << "every control went with its renderer";
}

TEST_F(Host, ManyRenderersInOneCommitAndAllFreedTogether) {
  // Declared before addItems, which captures it by reference: the list must be inserted before the
  // first item takes it as its parent.
  TIvpContainer* list = nullptr;
  std::vector<TIvpControl*> items;
  auto addItems = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto item = std::make_unique<TIvpControl>();
      item->SetParent(list);
      items.push_back(insert(std::move(item)));
    }
  };
  // The list, its place in the form and 20 items arrive in a single commit, so the items'
  // renderers need a parent renderer that is made in that same commit.
  serverChange([&] {
    list = insert(std::make_unique<TIvpContainer>());
    insertForm(nullptr).slot->SetControl(server, list);
    addItems(20);
  });
  auto* listRenderer = rendererOf(list);
  ASSERT_NE(listRenderer, nullptr);
  // A second commit adds 5 items to a list that is already rendered; the loop below then checks
  // old and new items alike.
  serverChange([&] { addItems(5); });
  for (TIvpControl* item : items) {
    ASSERT_NE(rendererOf(item), nullptr);
    EXPECT_EQ(rendererOf(item)->ParentRenderer(), listRenderer);
  }
  // Form and slot make 2, the list 1, and the items 20 + 5 = 25, which gives 28 renderers.
  EXPECT_THAT(host->Renderers(), SizeIs(2 + 1 + 25));

  // The list goes: each item released by it, and all freed in one batch.
  serverChange([&] { server.Delete(list); });
  // The form and its slot are what is left of the 28.
  EXPECT_THAT(host->Renderers(), SizeIs(2));
  for (TIvpControl* item : items) EXPECT_EQ(rendererOf(item), nullptr);
  // Counts the entries whatever renderer they name: the list and its 25 items give 26. A renderer
  // freed twice would raise the number even though the lookups above find nothing.
  const auto freed = std::count_if(journal().begin(), journal().end(), [](auto& e) { return e.what == "freed"; });
  EXPECT_EQ(freed, 26);
}

// CreateRenderer is called directly here, with objects that are not in the store, so the choice of
// a renderer is tested apart from commits.
TEST_F(Host, TheFactoryChoosesByExactClass) {
  TIvrApplication::RegisterRenderer(&TIvpToolBar::classRecord, &makeRenderer<TestLeafRenderer>);
  TIvrApplication::RegisterRenderer(
      &TIvpStatistics::classRecord,
      [](TIvrApplication& app, TIvpObject& definition, TIvrAbstractRenderer* parent) -> TIvrAbstractRenderer* {
        // A maker may decline an object of its own class by returning null, and CreateRenderer
        // then has to return null too instead of failing.
        if (static_cast<TIvpStatistics&>(definition).ChartType != TIvpStatisticsChartType::PieChart) return nullptr;
        return TIvrAbstractRenderer::Make<TestLeafRenderer>(app, &definition, parent);
      });
  Tree tree{};
  serverChange([&] { tree = insertForm(nullptr); });
  TIvrAbstractRenderer* parent = rendererOf(tree.slot);

  // Takes the raw number so that a case can hold a type the maker declines: 0 passes its PieChart
  // test, 2 does not.
  auto chart = [](std::uint8_t type) {
    auto made = std::make_unique<TIvpStatistics>();
    made->ChartType = static_cast<TIvpStatisticsChartType>(type);
    return made;
  };
  struct Case {
    const char* name;
    // Owned by the case. A renderer made for it refers to it, so the array has to live until the
    // released renderers are freed.
    std::unique_ptr<TIvpObject> object;
    bool rendered;
  };
  Case cases[] = {
      {"a registered class", std::make_unique<TIvpToolBar>(), true},
      {"a descendant of one", std::make_unique<TIvpRibbonTab>(), false},
      {"a pie chart", chart(0), true},
      {"a chart of an unknown type", chart(2), false},
      {"an unregistered class", std::make_unique<TIvpImageList>(), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slot's renderer serves as parent for each case. It is released again below before the
    // next case asks for one.
    TIvrAbstractRenderer* renderer = host->CreateRenderer(parent, c.object.get());
    EXPECT_EQ(renderer != nullptr, c.rendered);
    if (renderer) {
      EXPECT_NE(renderer->Control(), nullptr);
      renderer->Release();
    }
  }
  EXPECT_EQ(host->CreateRenderer(parent, nullptr), nullptr);
  // Runs the batch that frees the released renderers while the objects in `cases` still exist.
  pump();
  // Registration belongs to the class, not to this host, so it would carry over into later tests.
  // A null maker takes it back.
  TIvrApplication::RegisterRenderer(&TIvpToolBar::classRecord, nullptr);
  TIvrApplication::RegisterRenderer(&TIvpStatistics::classRecord, nullptr);
}

TEST_F(Host, PostponedCallsRunOncePerBatchAndWorkQueuedMeanwhileRunsInTheNext) {
  Caller caller;
  // Same object, same method and same argument: the second post joins the first, so one call is
  // waiting.
  host->PostCall(caller.method(), nullptr);
  host->PostCall(caller.method(), nullptr);
  EXPECT_THAT(host->PostponedCalls(), SizeIs(1));
  EXPECT_TRUE(host->MessagePosted());

  // The call queues itself again: the new one waits for the next batch,
  // which that queuing has posted.
  caller.during = [&] { host->PostCall(caller.method(), nullptr); };
  // Delivers just the host's own batch event in place of a full pump, so the state between the two
  // batches can be seen: one run done, and a message posted for the call queued meanwhile.
  QCoreApplication::sendPostedEvents(host.get(), TIvrApplication::kPostponedEvent);
  EXPECT_THAT(caller.ran, SizeIs(1));
  EXPECT_TRUE(host->MessagePosted());
  pump();
  EXPECT_THAT(caller.ran, SizeIs(2));
  // The second run found `during` empty and queued nothing, so no further message is left behind.
  EXPECT_FALSE(host->MessagePosted());
}

TEST_F(Host, AStoredArgumentDeletedBeforeItsCallRunsIsNotPassed) {
  Caller caller;
  TIvpControl* stored = nullptr;
  serverChange([&] { stored = insert(std::make_unique<TIvpControl>()); });
  // The method ignores its argument, but the queue cannot know that: the call is dropped because
  // the argument is gone, not run with null in its place.
  host->PostCall(caller.method(), stored);
  // The block is written out to keep the commit apart from the pump below. At the moment of
  // deletion the call is still waiting in the queue.
  server.BeginUpdate();
  server.Delete(stored);
  server.EndUpdate();
  pump();
  EXPECT_THAT(caller.ran, IsEmpty());
}

TEST_F(Host, AFreedRendererNeverRunsAQueuedCall) {
  Tree tree{};
  TIvpContainer* list = nullptr;
  // Two items for two orders of events: the first is released before a batch starts, the second
  // while one is running.
  TIvpControl* items[2] = {};
  serverChange([&] {
    tree = insertForm(nullptr);
    list = insert(std::make_unique<TIvpContainer>());
    tree.slot->SetControl(server, list);
    for (TIvpControl*& item : items) {
      auto made = std::make_unique<TIvpControl>();
      made->SetParent(list);
      item = insert(std::move(made));
    }
  });
  auto* first = rendererOf<TestLeafRenderer>(items[0]);
  auto* second = rendererOf<TestLeafRenderer>(items[1]);
  ASSERT_TRUE(first && second);
  auto callOf = [](TestLeafRenderer* renderer) {
    return TIvrApplication::TPostponedMethod::bind<&TestLeafRenderer::Call>(renderer);
  };

  // An update scheduled and the renderer released before the batch: no update.
  first->ScheduleUpdate();
  // Asked for twice and still expected to run no update at all, since the release comes before the
  // batch.
  first->ScheduleUpdate();
  first->Release();
  // A repeated release must change nothing: the check below wants exactly one "freed" entry.
  first->Release();
  pump();
  EXPECT_EQ(noted("update", first), 0u);
  EXPECT_EQ(noted("freed", first), 1u);

  // A call queued for the next batch while the renderer is freed in this one.
  Caller caller;
  // Release comes first, then the post, both inside a running batch. The post would land in the
  // next batch, by which time the renderer has been freed, so the queue must not keep or run it.
  caller.during = [&] {
    second->Release();
    host->PostCall(callOf(second), nullptr);
  };
  host->PostCall(caller.method(), nullptr);
  pump();
  EXPECT_EQ(noted("freed", second), 1u);
  EXPECT_EQ(noted("call", second), 0u);
  serverChange([&] { server.Delete(tree.form); });
}

// A call that shows a modal dialog: the dialog's loop runs the next batch
// while the rest of this one waits.
TEST_F(Host, AModalLoopInsideAPostponedCall) {
  // Two items play two parts: one is freed by somebody else's call, the other during its own.
  TIvpContainer* list = nullptr;
  TIvpControl* items[2] = {};
  Tree tree{};
  serverChange([&] {
    tree = insertForm(nullptr);
    list = insert(std::make_unique<TIvpContainer>());
    tree.slot->SetControl(server, list);
    for (TIvpControl*& item : items) {
      auto made = std::make_unique<TIvpControl>();
      made->SetParent(list);
      item = insert(std::move(made));
    }
  });
  auto* victim = rendererOf<TestLeafRenderer>(items[0]);
  auto* dialogOwner = rendererOf<TestLeafRenderer>(items[1]);
  ASSERT_TRUE(victim && dialogOwner);

  // The dialog's call frees another renderer whose call waits behind it.
  Caller caller;
  // Runs inside the batch. The nested loop can take up the release while the outer batch still
  // holds the victim's call.
  caller.during = [&] {
    victim->Release();
    runModalLoop();
  };
  // The order matters: this call must be in front of the victim's in the same batch, so that the
  // victim is already freed when its turn comes.
  host->PostCall(caller.method(), nullptr);
  host->PostCall(TIvrApplication::TPostponedMethod::bind<&TestLeafRenderer::Call>(victim), nullptr);
  pump();
  EXPECT_EQ(noted("freed", victim), 1u);
  EXPECT_EQ(noted("call", victim), 0u) << "the freed renderer's call ran";

  // The renderer whose own call shows the dialog is released meanwhile: it
  // is freed only once its call has returned.
  host->PostCall(TIvrApplication::TPostponedMethod::bind<&TestLeafRenderer::CallReleasingInLoop>(dialogOwner),
                 nullptr);
  pump();
  // Gives the place of the first matching entry, or the journal's length if there is none. A
  // missing "freed" would therefore still pass the comparison below, which is why its count is
  // checked first.
  const auto at = [&](const std::string& what) {
    return std::find(journal().begin(), journal().end(), JournalEntry{what, dialogOwner}) - journal().begin();
  };
  EXPECT_EQ(noted("freed", dialogOwner), 1u);
  EXPECT_LT(at("call ends"), at("freed"));
  serverChange([&] { server.Delete(tree.form); });
}

TEST_F(Host, ADetachedClientStopsAllRendering) {
  struct Listener {
    int detached = 0;
    void heard(TIvrApplication&) { ++detached; }
  } listener;
  // The delegate points at the local listener, which has to stay in scope for as long as the host
  // may report.
  host->OnClientDetached = Delegate<void(TIvrApplication&)>::bind<&Listener::heard>(&listener);
  TIvpControl* leaf = nullptr;
  Tree tree{};
  serverChange([&] {
    leaf = insert(std::make_unique<TIvpControl>());
    tree = insertForm(nullptr);
    tree.slot->SetControl(server, leaf);
  });
  auto* renderer = rendererOf<TestLeafRenderer>(leaf);
  ASSERT_NE(renderer, nullptr);

  // Its update is queued when the handler fails.
  renderer->ScheduleUpdate();
  // Makes the renderer fail while it handles the next change. The exception arises in the commit,
  // where the host's answer is to detach from the store.
  renderer->raiseOnChange = true;
  serverChange([&] {
    leaf->Disabled = true;
    server.Update(leaf);
  });
  EXPECT_EQ(host->Client().Storage(), nullptr);
  EXPECT_EQ(listener.detached, 1);
  // The queued update is discarded along with the renderers. The pointer is just a key to the
  // journal by now.
  EXPECT_EQ(noted("update", renderer), 0u);
  EXPECT_EQ(host->ApplicationRenderer(), nullptr);
  EXPECT_THAT(host->Renderers(), IsEmpty());

  // Later commits change nothing more.
  serverChange([&] { server.Delete(tree.form); });
  // A commit after the detachment reaches no renderer and does not report the detachment again.
  EXPECT_EQ(listener.detached, 1);
}

// Stands in for the two message boxes. Its functions are static and so keep their findings in
// static members, which outlive a test: each user has to clear what it counts.
struct Asked {
  static inline std::vector<std::pair<QString, QString>> questions;
  // What the next question is answered with. It must be set before the commit, as the question is
  // asked while the command is handled.
  static inline bool answer = false;
  static bool ask(QWidget*, const QString& caption, const QString& message) {
    questions.emplace_back(caption, message);
    return answer;
  }
  static inline std::vector<QString> errors;
  static void error(QWidget*, const QString& message) { errors.push_back(message); }
};

TEST_F(Host, SaveCommandsWriteWholeFilesAndAskBeforeReplacing) {
  TIvrApplication::SetQuestion(&Asked::ask);
  TIvrApplication::SetErrorBox(&Asked::error);
  Asked::errors.clear();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::vector<std::uint8_t> data{'n', 'e', 'w'};
  struct Case {
    const char* name;
    bool exists;
    // Held as a number so that a row can name a mode the host does not know: 1 replaces, 0 asks
    // first, and 7 must write nothing and ask nothing.
    std::uint8_t mode;
    bool answer;
    bool asked;
    bool written;
  };
  const Case cases[] = {
      {"replace", true, 1, false, false, true},
      {"ask, no file yet", false, 0, false, false, true},
      {"ask, answered yes", true, 0, true, true, true},
      {"ask, answered no", true, 0, false, true, false},
      {"unknown mode", true, 7, true, false, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a file of its own, settings0.bin to settings4.bin, so no row sees another's
    // result. The index is one ahead after this, hence the `index - 1` in the expected question.
    const QString path = folder.filePath(QStringLiteral("settings%1.bin").arg(index++));
    if (c.exists) {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    Asked::questions.clear();
    Asked::answer = c.answer;
    serverChange([&] {
      insert(std::make_unique<TIvpDialogSaveExecute>(path.toStdString(), data,
                                                     static_cast<TIvpDialogSaveMode>(c.mode)));
    });
    QFile file(path);
    // Where a file must be, its full content tells the outcome: "new" if written, "old" if left
    // alone. Reading it all also shows that nothing of the old content was kept.
    if (c.exists || c.written) {
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), c.written ? "new" : "old");
    } else {
      EXPECT_FALSE(file.exists());
    }
    if (c.asked) {
      ASSERT_THAT(Asked::questions, SizeIs(1));
      EXPECT_EQ(Asked::questions[0].first, "Confirm save");
      EXPECT_EQ(Asked::questions[0].second,
                QStringLiteral("settings%1.bin already exists.\n\rDo you want to replace it?").arg(index - 1));
    } else {
      EXPECT_THAT(Asked::questions, IsEmpty());
    }
    EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogSaveExecute::classRecord).From(&server).First(), nullptr)
        << "the command is deleted whatever was written";
  }

  // A file that cannot be written: the user sees why, and the command stays.
  const std::string missing = folder.filePath("no such folder/file.bin").toStdString();
  serverChange([&] { insert(std::make_unique<TIvpDialogSaveExecute>(missing, data, TIvpDialogSaveMode::Replace)); });
  // The list was cleared at the start, so a single entry also shows that none of the rows above
  // reported an error.
  ASSERT_THAT(Asked::errors, SizeIs(1));
  EXPECT_THAT(Asked::errors[0].toStdString(), testing::HasSubstr("file.bin"));
  TObject* left = TIvcQueryBuilder::Select(&TIvpDialogSaveExecute::classRecord).From(&server).First();
  ASSERT_NE(left, nullptr);
  // The host leaves a failed command in the store, so the test removes it.
  serverChange([&] { server.Delete(left); });
  EXPECT_EQ(host->Client().Storage(), &storage) << "a failed save does not detach the host";
}

TEST_F(Host, ProcessesAndAddressesOpenThroughTheDesktop) {
  QTemporaryDir folder;
  const QString existing = folder.filePath("manual.pdf");
  {
    // The scope closes the file again; an empty file is enough for the target to count as
    // existing.
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  UrlRecorder recorder;
  // Both schemes lead to the recorder, so no real program is started for them.
  QDesktopServices::setUrlHandler("file", &recorder, "open");
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  struct Case {
    std::string target;
    TIvpExecuteProcessResult result;
    QString opened;  // empty: nothing opened
  };
  // NotFound covers a missing file, a missing folder, a path that runs through a file as if it
  // were a folder, and an empty path. An address whose scheme nobody takes is different: it gives
  // Failed.
  const Case cases[] = {
      {existing.toStdString(), TIvpExecuteProcessResult::Started, QUrl::fromLocalFile(existing).toString()},
      {"https://example.org/help", TIvpExecuteProcessResult::Started, "https://example.org/help"},
      {folder.filePath("missing.pdf").toStdString(), TIvpExecuteProcessResult::NotFound, {}},
      {folder.filePath("missing/manual.pdf").toStdString(), TIvpExecuteProcessResult::NotFound, {}},
      {existing.toStdString() + "/inside", TIvpExecuteProcessResult::NotFound, {}},
      {"", TIvpExecuteProcessResult::NotFound, {}},
      {"nohandler://x", TIvpExecuteProcessResult::Failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    recorder.opened.clear();
    TIvpExecuteProcess* request = nullptr;
    serverChange([&] {
      auto made = std::make_unique<TIvpExecuteProcess>();
      made->ExecutableFilePath = c.target;
      request = insert(std::move(made));
    });
    // Takes the first result event in the store, so there must be no answer left from an earlier
    // case; comparing Sender with the request would reveal one.
    auto* answer = static_cast<TIvpExecuteProcessResultEvent*>(
        TIvcQueryBuilder::Select(&TIvpExecuteProcessResultEvent::classRecord).From(&server).First());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Sender, request);
    EXPECT_EQ(answer->Result, c.result);
    if (c.opened.isEmpty())
      EXPECT_THAT(recorder.opened, IsEmpty());
    else
      EXPECT_THAT(recorder.opened, ElementsAre(c.opened));
    serverChange([&] { server.Delete(request); });
  }
  // The handlers refer to the local recorder and must be removed before it is destroyed.
  QDesktopServices::unsetUrlHandler("file");
  QDesktopServices::unsetUrlHandler("https");
}

TEST_F(Host, APreviewIsMadeAndFreedInTheNextBatchOnce) {
  // A QPointer turns null when its object is destroyed, so it tells who is gone without touching
  // freed memory. Both variables are static because the lambda below captures nothing.
  static QPointer<QObject> made;
  static TIvpObject* shown = nullptr;
  TIvrApplication::RegisterImagePreview([](TIvrApplication&, TIvpObject& command) {
    shown = &command;
    auto preview = std::make_unique<QObject>();
    made = preview.get();
    // Ownership passes to the host with the return; the QPointer keeps watching without owning.
    return preview;
  });
  TIvpImagePreview* preview = nullptr;
  // The block is written out so that the preview can be seen after its commit and before the pump
  // that frees it.
  server.BeginUpdate();
  preview = insert(std::make_unique<TIvpImagePreview>());
  server.EndUpdate();
  EXPECT_EQ(shown, preview);
  EXPECT_FALSE(made.isNull());
  pump();
  EXPECT_TRUE(made.isNull());

  // One freed by its owner before the free pass is not freed again.
  serverChange([&] { server.Delete(preview); });
  server.BeginUpdate();
  preview = insert(std::make_unique<TIvpImagePreview>());
  server.EndUpdate();
  ASSERT_FALSE(made.isNull());
  // The preview disappears behind the host's back. The pump must notice this, as deleting it again
  // would be a double free.
  delete made.data();
  pump();
  serverChange([&] { server.Delete(preview); });
}

TEST_F(Host, PrintingRendersTheSendersControl) {
  Tree tree{};
  TIvpControl* leaf = nullptr;
  serverChange([&] {
    leaf = insert(std::make_unique<TIvpControl>());
    tree = insertForm(nullptr);
    tree.slot->SetControl(server, leaf);
  });
  QTemporaryDir folder;
  const QString pdf = folder.filePath("printed.pdf");
  // Sends the output to a PDF file, so the test needs no printing device and has something to
  // measure.
  host->Printer().setOutputFormat(QPrinter::PdfFormat);
  host->Printer().setOutputFileName(pdf);
  TIvpPrintControlEvent* print = nullptr;
  // The leaf is the event's sender, and it was rendered by the commit before, so there is a
  // control to print.
  serverChange([&] { print = insert(std::make_unique<TIvpPrintControlEvent>(leaf)); });
  EXPECT_GT(QFile(pdf).size(), 0);
  // A failure while handling the command could have detached the host; still having its store
  // shows that printing ended normally.
  EXPECT_EQ(host->Client().Storage(), &storage);
  serverChange([&] { server.Delete(tree.form); });
}

} // namespace
} // namespace Ivra::Testing

#include "ApplicationTest.moc"
