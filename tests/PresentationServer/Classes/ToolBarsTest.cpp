// Toolbars through the renderer's eyes: sections, groups and items in their
// order and gone with their owners, buttons that ask first, toggles and
// value editors reporting the user's changes, shortcut texts following the
// current user's shortcut list, and the tooled control's layout.
#include <gmock/gmock.h>

#include <limits>
#include <optional>

#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Builds toolbars inside a tooled control and compares the server-side items with the presentation
// objects that stand for them. makeBar has to run before add, which puts its items into the group
// made there. Changes by the program run inside serverChange, while the user's arrive through
// writeBack or posted click events; items bound to the shared handler leave their address in
// senders, in the order heard. To prove that an action posted nothing, a test counts the change
// notices of a class before and after it.
class ToolBarsTest : public FormFixture {
protected:
  // A tooled control shown in the form, with one group in its section.
  void makeBar() {
    tooled = show<TIvsTooledControl>([&] { return std::make_unique<TIvsTooledControl>(app()); });
    serverChange([&] { group = &TIvsToolGroup::Create(tooled->Section()); });
  }

  template <class T>
  T& add(std::string caption, std::int32_t shortCutId = 0) {
    T* made = nullptr;
    // The fixed text "hint" matters to the tests: setting the same hint again later has to count
    // as no change. The group keeps the item, and the caller gets a reference that is valid until
    // the item or its group is freed.
    serverChange([&] { made = &group->Add<T>(std::move(caption), nullptr, "hint", shortCutId, true); });
    return *made;
  }

  // Stores the address alone, so an entry can still be compared after its item has been freed, but
  // not followed.
  void heard(TIvsToolItem& sender) { senders.push_back(&sender); }
  TIvsToolItemEvent handler() { return TIvsToolItemEvent::bind<&ToolBarsTest::heard>(this); }

  // A running count, so a test takes it before an action and looks at the difference.
  std::size_t changesOf(TClass cls) const { return told(cls, TIvcInstanceState::ivcInstanceChanged); }

  TIvsTooledControl* tooled = nullptr;
  TIvsToolGroup* group = nullptr;
  std::vector<TIvsToolItem*> senders;
};

TEST_F(ToolBarsTest, PartsTakeTheirOrderAndLeaveTheirOwnersLists) {
  makeBar();
  TIvpSplitter* splitter = tooled->Splitter();
  EXPECT_EQ(splitter->Orientation, 1);
  EXPECT_EQ(splitter->Alignment, 0);
  EXPECT_FALSE(splitter->Resizable);
  EXPECT_EQ(splitter->FirstControl, tooled->ToolBar().ToolBar());
  EXPECT_EQ(tooled->Section().Section()->Caption, "");
  serverChange([&] { tooled->SetContent(std::make_unique<TestLabel>(app())); });
  // The toolbar takes the first side of the splitter and the content the second, which follows
  // SetContent.
  EXPECT_EQ(splitter->SecondControl, tooled->Content()->Definition());

  TIvsToolSection* second = nullptr;
  TIvsToolGroup* last = nullptr;
  TIvsToolGroup* alsoLast = nullptr;
  TIvsToolGroup* plain = nullptr;
  serverChange([&] {
    second = &TIvsToolSection::Create(tooled->ToolBar(), "Edit");
    last = &TIvsToolGroup::Create(*second, true);
    alsoLast = &TIvsToolGroup::Create(*second, true);
    plain = &TIvsToolGroup::Create(*second);
  });
  // The control's own section was there first, so the added one gets order 1.
  EXPECT_EQ(second->Section()->Order, 1);
  EXPECT_EQ(second->Section()->Caption, "Edit");
  EXPECT_FALSE(second->Section()->Hidden);
  EXPECT_EQ(last->Group()->Order, kIvsToolGroupLast);
  EXPECT_EQ(alsoLast->Group()->Order, kIvsToolGroupLast);
  // The two groups marked as last share one constant order but still count as siblings, so the
  // third group gets 2. Items, checked below, are numbered from 1 instead.
  EXPECT_EQ(plain->Group()->Order, 2);

  add<TIvsToolButton>("Add");
  add<TIvsToolBoolean>("Filter");
  add<TIvsToolEditor>("Search");
  std::vector<std::int32_t> orders;
  for (const auto& item : group->Items()) orders.push_back(item->Item()->Order);
  EXPECT_THAT(orders, ElementsAre(1, 2, 3));
  EXPECT_EQ(group->Items()[0]->Item()->Parent, group->Group());

  const std::size_t before = changesOf(&TIvpToolGroup::classRecord);
  // plain already has order 2, so this call posts nothing, whereas the move to 0 below is one
  // change.
  serverChange([&] { plain->SetOrder(2); });
  EXPECT_EQ(changesOf(&TIvpToolGroup::classRecord), before);
  serverChange([&] { plain->SetOrder(0); });
  EXPECT_EQ(changesOf(&TIvpToolGroup::classRecord), before + 1);

  // Hint and icon are posted only when they change.
  TIvsToolItem& item = *group->Items()[1];
  TIvpIcon* icon = nullptr;
  serverChange([&] { icon = app().ResourceIconManager().GetIcon(kIvsConfigurationObjectIdIcon, false); });
  const std::size_t items = changesOf(&TIvpToolItem::classRecord);
  serverChange([&] {
    // Both values are those the item was created with: the hint given by add and no icon.
    item.SetHint("hint");
    item.SetIcon(nullptr);
  });
  EXPECT_EQ(changesOf(&TIvpToolItem::classRecord), items);
  serverChange([&] {
    item.SetHint("Show only what matches");
    item.SetIcon(icon);
  });
  // One notice for two setters, because both changes concern the same item and fall into one
  // serverChange block.
  EXPECT_EQ(changesOf(&TIvpToolItem::classRecord), items + 1);
  EXPECT_EQ(item.Item()->Hint, "Show only what matches");
  EXPECT_EQ(item.Item()->Icon, icon);

  // Freed on their own, parts leave their owners' lists and the store.
  TIvpToolItem* button = group->Items()[0]->Item();
  // Deletes the object behind the list's own pointer, so the item has to take its entry off the
  // list while it is being destroyed. Three items become two, and the index 0 used here then means
  // another item.
  serverChange([&] { delete group->Items()[0].get(); });
  EXPECT_THAT(group->Items(), SizeIs(2));
  EXPECT_FALSE(live(button));
  TIvpToolGroup* gone = alsoLast->Group();
  serverChange([&] { delete alsoLast; });
  // Pointer compares the address inside each list entry. The remaining groups keep their order,
  // with no gap where the deleted one stood.
  EXPECT_THAT(second->Groups(), ElementsAre(testing::Pointer(last), testing::Pointer(plain)));
  EXPECT_FALSE(live(gone));

  // The rest goes with the tooled control.
  serverChange([&] { form->SetContent(nullptr); });
  // The form's own control is all that remains. The tooled control went with the content, so
  // tooled, group and the pointers to its parts must not be followed from here on.
  EXPECT_THAT(liveOf<TIvpControl>(), ElementsAre(form->Form()));
}

TEST_F(ToolBarsTest, AButtonWithAQuestionActsOnlyOnYesOrOk) {
  makeBar();
  TIvsToolButton& button = add<TIvsToolButton>("Delete");
  button.OnClick = handler();

  post<TIvpToolButtonClickEvent>(nullptr, button.Button(), nullptr);
  EXPECT_THAT(senders, ElementsAre(&button)) << "without a question the click acts at once";
  EXPECT_THAT(dialogsShown, IsEmpty());

  serverChange([&] { button.SetConfirmation("Delete the item?"); });
  // Held to show later that a new text changes this same dialog, and that clearing the text
  // removes it.
  TIvpDialogConfirmation* question = button.Question();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->Message, "Delete the item?");
  EXPECT_EQ(question->MessageType, TIvpDialogMessageType::Warning);
  EXPECT_EQ(question->Buttons, TIvpDialogButtons::YesNo);
  EXPECT_EQ(question->DefaultButton, TIvpDialogDefaultButton::No);

  struct Case {
    TIvpDialogResult answer;
    bool acts;
  };
  // The dialog offers just Yes and No, yet Ok and Cancel are tried as well: whether the button
  // acts depends on the answer that arrives, not on the buttons shown.
  const Case cases[] = {{TIvpDialogResult::Yes, true},
                        {TIvpDialogResult::No, false},
                        {TIvpDialogResult::Cancel, false},
                        {TIvpDialogResult::Ok, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    senders.clear();
    dialogsShown.clear();
    // The answer is queued before the click, because the dialog is shown and answered while the
    // click is being processed.
    scriptDialogs({c.answer});
    post<TIvpToolButtonClickEvent>(nullptr, button.Button(), nullptr);
    EXPECT_THAT(dialogsShown, ElementsAre(question));
    EXPECT_EQ(senders.size(), c.acts ? 1u : 0u);
    // Both events must be used up whatever the answer was; a refused click may not stay in the
    // store either.
    EXPECT_THAT(stored<TIvpDialogResultEvent>(), IsEmpty());
    EXPECT_THAT(stored<TIvpToolButtonClickEvent>(), IsEmpty());
  }

  // The same text posts nothing; another one changes the message.
  const std::size_t before = changesOf(&TIvpDialogConfirmation::classRecord);
  serverChange([&] { button.SetConfirmation("Delete the item?"); });
  EXPECT_EQ(changesOf(&TIvpDialogConfirmation::classRecord), before);
  serverChange([&] { button.SetConfirmation("Delete it now?"); });
  EXPECT_EQ(button.Question(), question);
  EXPECT_EQ(question->Message, "Delete it now?");

  // Cleared, the question leaves the store and the next click acts at once.
  serverChange([&] { button.SetConfirmation(std::nullopt); });
  EXPECT_FALSE(live(question));
  senders.clear();
  dialogsShown.clear();
  post<TIvpToolButtonClickEvent>(nullptr, button.Button(), nullptr);
  EXPECT_THAT(senders, ElementsAre(&button));
  EXPECT_THAT(dialogsShown, IsEmpty());

  // A button freed with an open question takes the question along.
  serverChange([&] { button.SetConfirmation("Again?"); });
  question = button.Question();
  // Ends the life of the reference button as well; after this the question's address serves only
  // for the check that it is gone.
  serverChange([&] { delete &button; });
  EXPECT_FALSE(live(question));
}

// What a handler may do on Yes: drop the question, or free the very button
// (a Close or Delete button whose form goes).
TEST_F(ToolBarsTest, AHandlerRunFromTheAnswerMayDropTheQuestionOrFreeTheButton) {
  makeBar();
  // Holds what one round needs: the button, which of the two actions to take, and how often the
  // handler ran. It must outlive the click, since the event is bound to its address.
  struct Handler {
    TIvsToolButton* button = nullptr;
    bool freeIt = false;
    int runs = 0;
    // Called while the button is still dealing with the answer, so the code that called it may
    // find the question, or the button itself, gone on return.
    void clicked(TIvsToolItem&) {
      ++runs;
      if (freeIt)
        delete button;
      else
        button->SetConfirmation(std::nullopt);
    }
  };
  for (const bool freeIt : {false, true}) {
    SCOPED_TRACE(freeIt ? "freed" : "question dropped");
    Handler handler{&add<TIvsToolButton>("Close"), freeIt};
    handler.button->OnClick = TIvsToolItemEvent::bind<&Handler::clicked>(&handler);
    serverChange([&] { handler.button->SetConfirmation("Close the page?"); });
    // Read before the click, since the button may no longer exist afterwards.
    TIvpDialogConfirmation* question = handler.button->Question();
    scriptDialogs({TIvpDialogResult::Yes});
    post<TIvpToolButtonClickEvent>(nullptr, handler.button->Button(), nullptr);
    EXPECT_EQ(handler.runs, 1);
    EXPECT_FALSE(live(question));
    // Checked for all kinds of events: the click and the answer have to be cleared away even when
    // the button they were meant for has been freed.
    EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());
    // In the first round the button survives its handler and is removed here, so the second round
    // starts with an empty group and the check after the loop covers both rounds.
    if (!freeIt) serverChange([&] { delete handler.button; });
  }
  EXPECT_THAT(group->Items(), IsEmpty());
}

TEST_F(ToolBarsTest, TogglesAndEditorsReportTheUsersChanges) {
  makeBar();
  TIvsToolBoolean& toggle = add<TIvsToolBoolean>("Pin");
  TIvsToolEditor& search = add<TIvsToolEditor>("Search");
  toggle.OnChange = handler();
  search.OnChange = handler();
  EXPECT_FALSE(toggle.GetValue());
  // An editor that was never given a value holds an empty string, not a value without a kind.
  EXPECT_EQ(search.GetValue().Kind, TIvcDataKind::String);
  EXPECT_EQ(search.GetValue().ToText(TIvcTextMode{}), "");

  // Set by the program: posted and reported once, only when it changes.
  const std::size_t before = changesOf(&TIvpToolBoolean::classRecord);
  serverChange([&] { toggle.SetValue(true); });
  serverChange([&] { toggle.SetValue(true); });
  EXPECT_EQ(changesOf(&TIvpToolBoolean::classRecord), before + 1);
  // Two calls with true give one notice and one report. OnChange is also raised for changes made
  // by the program, so a handler that sets the value itself must expect to be called again.
  EXPECT_THAT(senders, ElementsAre(&toggle));

  // Changed by the user.
  senders.clear();
  writeBack(toggle.Toggle(), [](TIvpToolBoolean& t) { t.Value = false; });
  writeBack(search.ToolEditor(),
            [](TIvpToolEditor& e) { e.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("ann"))); });
  EXPECT_THAT(senders, ElementsAre(&toggle, &search));
  EXPECT_FALSE(toggle.GetValue());
  EXPECT_EQ(search.GetValue().ToText(TIvcTextMode{}), "ann");

}

TEST_F(ToolBarsTest, HostedEditorsAreLinkedAndNeverOutliveTheirItems) {
  makeBar();
  TIvsToolEditor& search = add<TIvsToolEditor>("Search");
  TIvsToolButton& choose = add<TIvsToolButton>("Choose");
  // Counts changes of the item that hosts the editor, not of the editor, so it shows whether the
  // link between them was posted anew.
  const auto changes = [&] { return changesOf(&TIvpToolEditor::classRecord); };

  std::size_t before = changes();
  serverChange([&] { search.SetEditor(nullptr); });
  EXPECT_EQ(changes(), before) << "no editor to replace";

  TIvpEditor* first = nullptr;
  serverChange([&] {
    auto editor = std::make_unique<TIvsEditorString>(search, 0);
    // Read before the move below, which leaves the local pointer empty.
    first = editor->Definition();
    search.SetEditor(std::move(editor));
  });
  EXPECT_EQ(search.ToolEditor()->Editor, first);
  before = changes();
  // Wraps an editor the item already has in a second unique_ptr. This works only because SetEditor
  // recognises its own editor; freeing the old one first would destroy the one being set.
  serverChange([&] { search.SetEditor(std::unique_ptr<TIvsEditor>(search.Editor())); });
  EXPECT_EQ(changes(), before) << "the same editor again";

  // Replaced, the previous editor goes with its model editor.
  TIvpEditor* second = nullptr;
  serverChange([&] {
    auto editor = std::make_unique<TIvsEditorString>(search, 1);
    second = editor->Definition();
    search.SetEditor(std::move(editor));
  });
  // The old editor is gone as soon as the block ends, and the item already points at the new one,
  // so no link to a freed editor is left.
  EXPECT_FALSE(live(first));
  EXPECT_EQ(search.ToolEditor()->Editor, second);

  TIvpEditor* lookup = nullptr;
  serverChange([&] {
    auto editor = std::make_unique<TIvsEditorLookup>(choose, TIvpLookupOrderType::ByCaption,
                                                     &TIvaShortCutList::classRecord, nullptr, nullptr, "None");
    lookup = editor->Definition();
    choose.SetDropDownEditor(std::move(editor));
  });
  // A button refers to its drop-down editor through Lookup, where a tool editor uses Editor.
  EXPECT_EQ(choose.Button()->Lookup, lookup);

  // Gone with the bar: the model editors, which the items only hold by
  // reference, go too.
  serverChange([&] { form->SetContent(nullptr); });
  EXPECT_FALSE(live(second));
  EXPECT_FALSE(live(lookup));
  // Takes in editors of every kind, so one that was created along the way and not named above
  // would show up here too.
  EXPECT_THAT(liveOf<TIvpEditor>(), IsEmpty());
}

TEST_F(ToolBarsTest, ShortCutTextsFollowTheCurrentUsersList) {
  TIvaShortCutList* mine = nullptr;
  TIvaShortCutList* other = nullptr;
  TIvaShortCut* submit = nullptr;
  TIvaShortCut* otherSubmit = nullptr;
  domain.change([&] {
    auto list = std::make_unique<TIvaShortCutList>("Mine");
    mine = list.get();
    domain.client.Insert(list.release());
    list = std::make_unique<TIvaShortCutList>("Other");
    other = list.get();
    domain.client.Insert(list.release());
    // Both lists get a shortcut for the same id but with different texts, which shows the list an
    // item reads from: Ctrl+S means mine and Alt+S means other. Close exists in mine alone.
    auto shortCut = std::make_unique<TIvaShortCut>(mine, "Submit", kIvsShortCutSubmit, "Ctrl+S");
    submit = shortCut.get();
    domain.client.Insert(shortCut.release());
    shortCut = std::make_unique<TIvaShortCut>(other, "Submit elsewhere", kIvsShortCutSubmit, "Alt+S");
    otherSubmit = shortCut.get();
    domain.client.Insert(shortCut.release());
    domain.client.Insert(std::make_unique<TIvaShortCut>(mine, "Close", kIvsShortCutClose, "Esc").release());
  });
  // The user gets the list before the bar is built, so the items can find their shortcuts when
  // they are created.
  edit(system, [&](TIvaUser& user) { user.ShortCutList = mine; });
  makeBar();

  // Taken after makeBar, so the bar's own subscriptions are already included and only those of the
  // new item could make a difference.
  const std::size_t subscriptions = client().Notifier().Count();
  TIvsToolButton& none = add<TIvsToolButton>("Plain", 0);
  EXPECT_EQ(client().Notifier().Count(), subscriptions) << "an item without shortcut id looks nothing up";
  TIvsToolButton& apply = add<TIvsToolButton>("Apply", kIvsShortCutSubmit);
  TIvsToolBoolean& pin = add<TIvsToolBoolean>("Pin and apply", kIvsShortCutSubmit);
  TIvsToolButton& close = add<TIvsToolButton>("Close", kIvsShortCutClose);
  // Reads the texts afresh at each call, in the order none, apply, pin, close, which is the order
  // of the expected lists below.
  const auto texts = [&] {
    return std::vector<std::string>{none.Item()->ShortCut, apply.Item()->ShortCut, pin.Item()->ShortCut,
                                    close.Item()->ShortCut};
  };
  EXPECT_EQ(apply.ShortCut(), submit);
  // Id 0 gives an empty text. The two items with the submit id share one shortcut although one is
  // a button and the other a toggle.
  EXPECT_THAT(texts(), ElementsAre("", "Ctrl+S", "Ctrl+S", "Esc"));

  edit(submit, [](TIvaShortCut& s) { s.ShortCut = "Ctrl+Enter"; });
  EXPECT_THAT(texts(), ElementsAre("", "Ctrl+Enter", "Ctrl+Enter", "Esc")) << "every item of the id follows";

  // Another list for the user: the items take its shortcuts (none for Close there).
  edit(system, [&](TIvaUser& user) { user.ShortCutList = other; });
  EXPECT_THAT(texts(), ElementsAre("", "Alt+S", "Alt+S", ""));
  EXPECT_EQ(apply.ShortCut(), otherSubmit);

  // A change of the user that leaves the list alone keeps the shortcut.
  const std::size_t items = changesOf(&TIvpToolItem::classRecord);
  // This changes the same user object that carries the list, so the items have to see that the
  // list is still the same and post nothing.
  edit(system, [](TIvaUser& user) { user.Login = "root"; });
  EXPECT_EQ(changesOf(&TIvpToolItem::classRecord), items);

  domain.remove(otherSubmit);
  pump();
  // The items do not fall back to the shortcut for the same id in mine, which still exists with
  // the text Ctrl+Enter. The user's current list alone decides, and it has none left.
  EXPECT_THAT(texts(), ElementsAre("", "", "", ""));
  EXPECT_EQ(apply.ShortCut(), nullptr);
}

} // namespace
} // namespace Ivra::Testing
