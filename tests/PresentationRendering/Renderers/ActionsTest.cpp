// The ribbon made from the main window's actions: pages, groups and
// entries in their order, drop-downs of one category, groups that move
// between pages; what the user does written back and executed once; edits
// that keep a half-typed address without touching the value.
#include <gmock/gmock.h>

#include <QLayout>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QTest>

#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"
#include "PresentationRendering/Support/MainFormFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Tests take one of two ways: makeServerForm() with serverAction() drives the server's own action
// objects, while insertMainForm() with action() and control() places the presentation objects
// directly. The second way leaves serverForm empty.
class ActionsTest : public MainFormFixture {
protected:
  // The actions were made on the form's application, so they go before the form, both in one
  // server change. The base fixture is taken down last because that change still needs its server.
  void TearDown() override {
    if (serverForm) serverChange([&] {
        actions.clear();
        serverForm.reset();
      });
    MainFormFixture::TearDown();
  }

  // The server's own main form (its TIvpForm is the rendered form) with actions made on it.
  void makeServerForm() {
    serverChange([&] {
      serverForm = std::make_unique<TIvsMainForm>(server, nullptr, nullptr);
      form = nullptr;
    });
  }
  // Requires makeServerForm() first, since it reaches through serverForm. The returned reference
  // stays good while more actions are added: the vector moves its owning pointers when it grows,
  // not the actions themselves.
  template <class T, class... Args>
  T& serverAction(Args&&... args) {
    serverChange([&] {
      auto made = std::make_unique<T>(serverForm->Application(), std::forward<Args>(args)...);
      made->OnExecute = TIvsActionExecuteEvent::bind<&ActionsTest::executed>(this);
      actions.push_back(std::move(made));
    });
    return static_cast<T&>(*actions.back());
  }
  // Keeps the sender's address, so a test can tell which action ran, how often and in what order.
  void executed(TIvsAction& sender) { executions.push_back(&sender); }

  // Gives null both when the control has no item and when the item is of another kind, so a wrong
  // kind of entry shows up in the caller's null check.
  template <class T = TIvrRibbonItem>
  T* item(const TIvpActionControl* control) {
    return dynamic_cast<T*>(itemOf(control));
  }
  // Goes from the control to its edit entry and on to the editor widget inside it; a mismatch at
  // either step gives null.
  template <class T>
  T* editorOf(const TIvpActionControl* control) {
    auto* edit = item<TIvrRibbonEdit>(control);
    return edit ? dynamic_cast<T*>(edit->Editor()) : nullptr;
  }

  std::unique_ptr<TIvsMainForm> serverForm;
  std::vector<std::unique_ptr<TIvsAction>> actions;
  std::vector<TIvsAction*> executions;
};

TEST_F(ActionsTest, TheServersActionsBecomePagesGroupsAndButtonsInTheirOrder) {
  makeServerForm();
  // The two empty texts are left out of the tests' interest; what varies is the caption, the order
  // within the action and whether a separator stands in front.
  auto button = [](std::string caption, std::uint8_t order, bool separated = false) {
    return TIvsActionButton::TAppearance{std::move(caption), "", "", order, separated};
  };
  // Category, group, order, menu (empty: the main one).
  serverAction<TIvsActionButton>(TIvsAction::TAppearance{"Device", "Settings", 2, ""}, button("Write", 0, true));
  serverAction<TIvsActionButton>(TIvsAction::TAppearance{"Device", "Settings", 1, ""}, button("Read", 0));
  serverAction<TIvsActionButton>(TIvsAction::TAppearance{"", "Link", 0, ""}, button("Connect", 0));
  auto& log = serverAction<TIvsActionButton>(TIvsAction::TAppearance{"Log", "Log", 0, ""}, button("Clear", 0));
  serverAction<TIvsActionButton>(TIvsAction::TAppearance{"Device", "Firmware", 0, "Service"}, button("Update", 0));
  // In the description, braces hold a drop-down's members and a bar marks a separator. "Write" is
  // made first but has order 2, so "Read" with order 1 precedes it. "Log" is alone in its category
  // and stays a plain button, and Settings stands before Link although Link's order is lower: the
  // groups keep the order in which they first came.
  ASSERT_NE(ribbon(), nullptr);
  // Two buttons of the category "Device" in one group share one drop-down, placed by the lower order.
  EXPECT_EQ(describe(*ribbon()), "Main: Settings[Device{Read,| Write}] Link[Connect] Log[Clear]; "
                                 "Service: Firmware[Update]");
  EXPECT_TRUE(ribbon()->ShowTabHeaders());
  EXPECT_TRUE(ribbon()->ShowTabGroups());
  EXPECT_EQ(mainForm.menuWidget(), ribbon());

  // The server hides an action: its group goes from sight, the others stay.
  serverChange([&] { log.SetVisible(false); });
  EXPECT_EQ(describe(*ribbon()), "Main: Settings[Device{Read,| Write}] Link[Connect]; Service: Firmware[Update]");
}

TEST_F(ActionsTest, EntriesSortByActionOrderThenControlOrderAndHiddenOnesDrawNoSeparator) {
  insertMainForm();
  TIvpActionControl* hidden = nullptr;
  serverChange([&] {
    TIvpAction* first = action("Main", "Tools", 1);
    TIvpAction* second = action("Main", "Tools", 2);
    // The action's order outranks the control's: B0 has order 0 but belongs to the second action,
    // so it comes after A200 with order 200.
    control(second, "B0", 0);
    control(first, "A200", 200);
    control(first, "A100", 100);
    hidden = control(first, "A150", 150);
    hidden->Separated = true;
    server.Update(hidden);
    TIvpActionControl* last = control(second, "B5", 5);
    last->Separated = true;
    server.Update(last);
  });
  EXPECT_EQ(describe(*ribbon()), "Main: Tools[A100 | A150 A200 B0 | B5]");
  EXPECT_FALSE(ribbon()->ShowTabHeaders()) << "one page needs no header";
  // The bar shows the same order, with one separator.
  TIvrRibbonBar* bar = ribbon()->FindBar("Tools");
  std::vector<QString> shown;
  int separators = 0;
  // The layout is walked widget by widget: buttons give their captions and other frames count as
  // separators. An item without a widget gives null and matches neither cast.
  for (int i = 0; i < bar->layout()->count(); ++i) {
    QWidget* widget = bar->layout()->itemAt(i)->widget();
    if (auto* button = qobject_cast<QToolButton*>(widget)) shown.push_back(button->text());
    if (qobject_cast<QFrame*>(widget) && !qobject_cast<QToolButton*>(widget)) ++separators;
  }
  EXPECT_THAT(shown, ElementsAre("A100", "A150", "A200", "B0", "B5"));
  // One stands before A150 and one before B5, the two entries marked as separated.
  EXPECT_EQ(separators, 2);

  // Hidden, the separated entry takes its separator with it.
  serverChange([&] {
    hidden->Visible = false;
    server.Update(hidden);
  });
  EXPECT_EQ(describe(*ribbon()), "Main: Tools[A100 A200 B0 | B5]");
  // The entry keeps its widget while hidden; the layout count below shows that it no longer takes
  // a place in the bar.
  EXPECT_TRUE(item(hidden)->PeekWidget()->isHidden());
  EXPECT_EQ(bar->layout()->count(), 5) << "four entries and one separator";
}

TEST_F(ActionsTest, ManyChangesInOneCommitCostOneRefresh) {
  insertMainForm();
  std::vector<TIvpActionControl*> controls;
  serverChange([&] {
    TIvpAction* owner = action("Main", "Tools", 0);
    for (int i = 0; i < 5; ++i) controls.push_back(control(owner, "C" + std::to_string(i), static_cast<std::uint8_t>(i)));
  });
  // Unlike serverChange, this commit does not run the postponed work, so the refresh can be
  // inspected while it is still waiting. pump() then lets it run.
  IvsChangeBlock(server, [&] {
    for (TIvpActionControl* each : controls) {
      each->Caption += "'";
      server.Update(each);
    }
  });
  TIvrActionManager* manager = renderer()->ActionManager();
  EXPECT_TRUE(manager->RefreshPending());
  // Five controls changed, yet just one waiting call belongs to the manager. Calls are matched by
  // the object they will run on, so other postponed work does not disturb the count.
  const auto refreshes = std::count_if(host->PostponedCalls().begin(), host->PostponedCalls().end(),
                                       [manager](const auto& call) { return call.Method.object() == manager; });
  EXPECT_EQ(refreshes, 1);
  // The ribbon stays in its updating state from the first change until the refresh ends, so the
  // intermediate steps are not laid out one by one.
  EXPECT_TRUE(ribbon()->Updating());
  pump();
  EXPECT_FALSE(ribbon()->Updating());
  EXPECT_EQ(describe(*ribbon()), "Main: Tools[C0' C1' C2' C3' C4']");
}

// The error box is replaced by a plain function, which has no object to store into, so the
// messages gather in this static list; the test clears it before use.
std::vector<std::string>& shownErrors() {
  static std::vector<std::string> errors;
  return errors;
}
void recordError(QWidget*, const QString& message) { shownErrors().push_back(message.toStdString()); }

// A call left in the queue would run on a freed manager. The control must change before the form
// is deleted in the same commit, as that order is what leaves a refresh waiting when its manager
// goes.
TEST_F(ActionsTest, ARefreshQueuedWhenTheFormClosesNeverRuns) {
  shownErrors().clear();
  TIvrApplication::SetErrorBox(&recordError);
  insertMainForm();
  TIvpActionControl* made = nullptr;
  serverChange([&] { made = control(action("Main", "Tools", 0), "Tool", 0); });
  // The control changes and the form goes in one commit: the refresh is
  // queued, then its manager is freed before the queue runs.
  serverChange([&] {
    made->Caption = "Changed";
    server.Update(made);
    server.Delete(form);
  });
  form = nullptr;
  EXPECT_EQ(host->ApplicationRenderer(), nullptr);
  EXPECT_THAT(shownErrors(), IsEmpty());
}

TEST_F(ActionsTest, ADropDownTakesTheIconOfItsFirstMemberAndTurnsBackIntoAButton) {
  insertMainForm();
  std::vector<TIvpActionControl*> members;
  serverChange([&] {
    // Inserted out of order: the lowest order decides the icon, not the first inserted.
    const std::vector<std::pair<std::uint8_t, QColor>> looks{{3, Qt::red}, {1, Qt::green}, {2, Qt::blue}};
    for (const auto& [order, colour] : looks) {
      TIvpActionControl* made = control(action("Main", "Edit", order, "Paste"), "P" + std::to_string(order), 0);
      made->Icon = icon(colour);
      server.Update(made);
      members.push_back(made);
    }
  });
  EXPECT_EQ(describe(*ribbon()), "Main: Edit[Paste{P1,P2,P3}]");
  TIvrRibbonSubItem* dropDown = item(members[0])->Owner();
  ASSERT_NE(dropDown, nullptr);
  // Taken as a number now because members[1], which holds the green icon, is deleted below while
  // the index is still compared.
  const int greenIndex = TIvrIconsManager::Instance().IconIndex(members[1]->Icon);
  EXPECT_EQ(dropDown->LargeImageIndex(), greenIndex);
  EXPECT_EQ(dropDown->ImageIndex(), greenIndex);

  // Two go: the last one stands alone again, with the drop-down's icon until the refresh gives it its own.
  IvsChangeBlock(server, [&] {
    server.Delete(members[1]);
    server.Delete(members[2]);
  });
  TIvrRibbonItem* last = item(members[0]);
  EXPECT_EQ(last->Owner(), nullptr);
  EXPECT_EQ(last->Bar(), ribbon()->FindBar("Edit"));
  EXPECT_EQ(last->LargeImageIndex(), greenIndex);
  EXPECT_EQ(last->ImageIndex(), greenIndex);
  pump();
  EXPECT_EQ(describe(*ribbon()), "Main: Edit[P3]");
  EXPECT_EQ(last->LargeImageIndex(), TIvrIconsManager::Instance().IconIndex(members[0]->Icon));
  EXPECT_THAT(ribbon()->Items(), SizeIs(1)) << "the drop-down is freed";
}

TEST_F(ActionsTest, AGroupMovesToThePageOfTheControlAddedLastAndEmptyPagesGo) {
  insertMainForm();
  TIvpActionControl* later = nullptr;
  TIvpActionControl* first = nullptr;
  // Two separate commits fix which control arrives last. "Shared" starts on Home with One; when
  // Two comes with the category View, the whole group moves there, One included, and Home is left
  // empty.
  serverChange([&] { first = control(action("Home", "Shared", 0), "One", 0); });
  serverChange([&] { later = control(action("View", "Shared", 1), "Two", 1); });
  EXPECT_EQ(describe(*ribbon()), "Home:; View: Shared[One Two]");
  serverChange([&] { server.Delete(later); });
  serverChange([&] { server.Delete(first); });
  // Deleting Two leaves One in the group; deleting One removes the group itself. One page remains
  // after that, and with no groups and a single page neither the headers nor the groups are shown.
  EXPECT_EQ(ribbon()->Bars().size(), 0u);
  EXPECT_EQ(ribbon()->TabCount(), 1) << "the first page left without groups is freed, once per removal";
  EXPECT_FALSE(ribbon()->ShowTabHeaders());
  EXPECT_FALSE(ribbon()->ShowTabGroups());
}

TEST_F(ActionsTest, AButtonClickPostsExactlyOneExecuteEvent) {
  makeServerForm();
  auto& read = serverAction<TIvsActionButton>(TIvsAction::TAppearance{"", "Settings", 0, ""},
                                              TIvsActionButton::TAppearance{"Read", "Read it", "", 0, false});
  auto* button = item<TIvrRibbonButton>(read.Control());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Action()->toolTip(), "Read it");
  EXPECT_EQ(button->Widget()->style()->name(), "fusion") << "every part of the ribbon draws in its style";
  // Created after the form and its action, so it collects only what the click below causes.
  ExecuteEvents posted(server);
  QTest::mouseClick(button->Widget(), Qt::LeftButton);
  pump();
  // Two views of one click: the recorder sees the presentation action named in the event, and the
  // fixture's handler sees the server's action object. One entry in each shows that the event was
  // posted and handled once.
  EXPECT_THAT(posted.senders, ElementsAre(read.Action()));
  EXPECT_THAT(executions, ElementsAre(&read));

  // Disabled by the server, its action or the button alone: the button does nothing.
  const auto pressDisabled = [&](const char* how) {
    EXPECT_FALSE(button->Widget()->isEnabled()) << how;
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    pump();
    EXPECT_THAT(executions, SizeIs(1)) << how;
  };
  serverChange([&] {
    read.Control()->Enabled = false;
    server.Update(read.Control());
  });
  pressDisabled("the button");
  // The control is enabled again before the action is disabled, so the second press meets the
  // action's state alone.
  serverChange([&] {
    read.Control()->Enabled = true;
    server.Update(read.Control());
  });
  EXPECT_TRUE(button->Widget()->isEnabled());
  serverChange([&] { read.SetEnabled(false); });
  pressDisabled("the action");
}

TEST_F(ActionsTest, ACheckButtonWritesItsStateBackAndExecutesOnlyWhenItShould) {
  makeServerForm();
  // The two looks are indexed by state, the first for unchecked and the second for checked; that
  // is why the caption turns from "Off" to "On" after one click.
  const TIvsActionButton::TAppearance looks[2] = {{"Off", "", "", 0, false}, {"On", "", "", 0, false}};
  auto& toggle = serverAction<TIvsActionButtonBoolean>(TIvsAction::TAppearance{"", "View", 0, ""}, looks);
  auto* button = item<TIvrRibbonButton>(toggle.Control());
  ASSERT_NE(button, nullptr);
  button->Click();
  pump();
  EXPECT_TRUE(toggle.Checked());
  EXPECT_THAT(executions, ElementsAre(&toggle));
  EXPECT_TRUE(button->Checked());
  EXPECT_EQ(button->Caption(), "On");

  // A check button that does not execute: the value changes, no event is posted.
  TIvpActionControl* quiet = nullptr;
  serverChange([&] {
    quiet = control(action("Main", "View", 1), "Quiet", 1, std::make_unique<TIvpEditorBoolean>(), 0);
    // Starts from a known false, so a single click must give 1.
    quiet->SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(false));
    server.Update(quiet);
  });
  ExecuteEvents posted(server);
  // Watches for controls written back, while the other recorder watches for execute events.
  // Together they show that the value went to the server once without an execution.
  WrittenBack written(server, &TIvpActionControl::classRecord);
  item<TIvrRibbonButton>(quiet)->Click();
  pump();
  EXPECT_EQ(quiet->Value.AsInteger(), 1);
  EXPECT_THAT(written.objects, ElementsAre(quiet));
  EXPECT_THAT(posted.senders, IsEmpty());
}

TEST_F(ActionsTest, AComboListsTheLookupAndWritesTheChoiceBack) {
  insertMainForm();
  TIvpEditorLookup* lookup = nullptr;
  TIvpActionControl* chooser = nullptr;
  std::vector<TIvpEditorLookupItem*> entries;
  serverChange([&] {
    auto made = std::make_unique<TIvpEditorLookup>(TIvpLookupOrderType::ByCaption);
    // The raw pointer is taken before the ownership passes to the control; the entries and the
    // later checks need it.
    lookup = made.get();
    chooser = control(action("Main", "Port", 0), "Port", 0, std::move(made));
    for (const char* caption : {"ttyS1", "ttyACM0", "ttyUSB0"}) {
      auto entry = std::make_unique<TIvpEditorLookupItem>(lookup);
      entry->Caption = caption;
      entries.push_back(insert(std::move(entry)));
    }
    // The selection can be set only once the entries exist, and it needs its own Update because
    // the lookup was inserted before this change.
    lookup->SelectedItem = entries[0];
    server.Update(lookup);
  });
  auto* combo = item<TIvrRibbonCombo>(chooser);
  ASSERT_NE(combo, nullptr);
  TIvrRibbonComboBox* box = combo->Combo();
  EXPECT_EQ(box->currentText(), "ttyS1");
  EXPECT_EQ(box->maximumWidth(), 120);

  ExecuteEvents posted(server);
  // Opening the list refills it. Qt makes the first item added to an empty box the current one,
  // here "ttyACM0", so the old choice must be put back and the index changes on the way must not
  // count as the user's choice.
  box->showPopup();
  std::vector<QString> listed;
  for (int i = 0; i < box->count(); ++i) listed.push_back(box->itemText(i));
  EXPECT_THAT(listed, ElementsAre("ttyACM0", "ttyS1", "ttyUSB0"));
  EXPECT_EQ(box->currentText(), "ttyS1") << "refilling keeps the choice";
  EXPECT_THAT(posted.senders, IsEmpty()) << "opening the list chooses nothing";
  // Choosing an entry changes two things on the server, the lookup's selected item and the
  // control's value, which takes the entry's caption, but posts one event.
  box->setCurrentIndex(box->findText("ttyUSB0"));
  box->hidePopup();
  pump();
  EXPECT_EQ(lookup->SelectedItem, entries[2]);
  EXPECT_EQ(chooser->Value.ToText(TIvcTextMode::Plain), "ttyUSB0");
  EXPECT_THAT(posted.senders, ElementsAre(chooser->Action));
  EXPECT_EQ(box->currentText(), "ttyUSB0");
}

TEST_F(ActionsTest, AHalfTypedAddressStaysAsTypedAndNeverReachesTheValue) {
  insertMainForm();
  TIvpActionControl* address = nullptr;
  std::int32_t start = 0;
  // A start other than 0 is essential: it makes a value kept apart from a failed parse that wrote
  // 0.
  ASSERT_TRUE(TIvrValuesValidator::ParseIPAddress("10.0.0.1", start));
  serverChange([&] {
    address = control(action("Main", "Link", 0), "Address", 0, std::make_unique<TIvpEditorIPAddress>());
    address->SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(start));
    server.Update(address);
  });
  auto* line = editorOf<TIvrRibbonLineEdit>(address);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "10.0.0.1");

  ExecuteEvents posted(server);
  WrittenBack written(server, &TIvpActionControl::classRecord);
  line->setFocus();
  // Selecting everything makes the first key replace the old address instead of adding to it.
  line->selectAll();
  QTest::keyClicks(line, "192.168.x");
  pump();
  EXPECT_EQ(line->text(), "192.168.") << "digits and dots only";
  EXPECT_TRUE(line->Invalid());
  EXPECT_EQ(address->Value.AsInteger(), start) << "a half-typed address writes nothing, not 0";
  EXPECT_THAT(written.objects, IsEmpty());

  QTest::keyClicks(line, "1.5");
  pump();
  std::int32_t typed = 0;
  // Parsed with the ribbon's own parser, so the test does not depend on how the four parts are
  // packed into the integer.
  ASSERT_TRUE(TIvrValuesValidator::ParseIPAddress("192.168.1.5", typed));
  EXPECT_FALSE(line->Invalid());
  EXPECT_EQ(address->Value.AsInteger(), typed);
  EXPECT_THAT(posted.senders, ElementsAre(address->Action));

  // Left with an address that is none: the field shows the value again.
  line->setText("300.1.1.1");
  // The first part, 300, is beyond 255, so Return finds no address to write and brings back the
  // last good value.
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(line->text(), "192.168.1.5");
  EXPECT_FALSE(line->Invalid());

  // An empty field is accepted and stands for 0; it stays empty.
  line->selectAll();
  QTest::keyClick(line, Qt::Key_Delete);
  pump();
  EXPECT_EQ(address->Value.AsInteger(), 0);
  EXPECT_EQ(line->text(), "");
}

TEST_F(ActionsTest, EditFieldsFollowTheirEditorsAndWriteBack) {
  insertMainForm();
  TIvpActionControl *text = nullptr, *memo = nullptr, *masked = nullptr, *number = nullptr;
  serverChange([&] {
    TIvpAction* owner = action("Main", "Fields", 0);
    text = control(owner, "Name", 0, std::make_unique<TIvpEditorStringExtended>(8, 1, 0));
    memo = control(owner, "Notes", 1, std::make_unique<TIvpEditorStringExtended>(0, 2, 0));
    masked = control(owner, "Code", 2, std::make_unique<TIvpEditorStringMasked>("[0-9]{0,4}", 0, TIvpEchoMode::Normal));
    auto line = std::make_unique<TIvpEditorIntegerLine>();
    // Kept because the editor is about to be handed over to the control; the interval is a
    // separate object that names the editor it limits.
    TIvpEditorIntegerLine* editor = line.get();
    number = control(owner, "Count", 3, std::move(line));
    insert(std::make_unique<TIvpEditorIntegerInterval>(editor, 1, 9));
    // The value lies inside the interval of 1 to 9. A spin box pulls values outside its range to
    // the nearest limit, which would hide whether the 4 arrived.
    number->SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(4));
    server.Update(number);
    text->Enabled = false;
    text->Behaviour = 2;
    server.Update(text);
  });
  auto* name = editorOf<TIvrRibbonLineEdit>(text);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->echoMode(), QLineEdit::Password);
  EXPECT_EQ(name->maxLength(), 8);
  // The widget as a whole stays enabled, as the next check shows, so the text of a disabled field
  // can still be selected.
  EXPECT_TRUE(name->isReadOnly()) << "a disabled edit turns read-only";
  EXPECT_TRUE(item(text)->Widget()->isEnabled());
  ASSERT_NE(editorOf<TIvrRibbonMemo>(memo), nullptr);
  auto* code = editorOf<TIvrRibbonLineEdit>(masked);
  ASSERT_NE(code, nullptr);
  auto* spin = editorOf<QSpinBox>(number);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->minimum(), 1);
  EXPECT_EQ(spin->maximum(), 9);
  EXPECT_EQ(spin->value(), 4);

  ExecuteEvents posted(server);
  code->setFocus();
  // The mask is tested on each key: "1", "12", "123" and "1234" all fit it, while the letter is
  // dropped without a write. That makes four writes and four executions, though the queue is run
  // only after the last key.
  QTest::keyClicks(code, "12a34");
  pump();
  EXPECT_EQ(masked->Value.ToText(TIvcTextMode::Plain), "1234") << "the mask keeps out what it does not allow";
  spin->setValue(7);
  pump();
  EXPECT_EQ(number->Value.AsInteger(), 7);
  editorOf<TIvrRibbonMemo>(memo)->setPlainText("two\nlines");
  pump();
  EXPECT_EQ(memo->Value.ToText(TIvcTextMode::Plain), "two\nlines");
  // Six in total. The recorder was created after the controls were filled, so the initial value 4
  // is not among them.
  EXPECT_THAT(posted.senders, SizeIs(4 + 1 + 1)) << "each value written executes: each digit, the number, the memo";
}

} // namespace
} // namespace Ivra::Testing
