// Actions driven through the renderer: execute events run the handler once;
// a question runs it only on yes and leaves no box behind; a two-state
// button toggles from the renderer and from the program; file dialogs hand
// back the file's bytes and its name as the renderer wrote it, and saves go
// to the program or to the renderer.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr const char* kIcon = "Ivra.Application.User";

TIvsAction::TAppearance place() { return {"Device", "Commands", 0, ""}; }
TIvsActionButton::TAppearance button(std::string caption) { return {std::move(caption), "", "", 0, false}; }

// The fixture holds one form and one action. make builds the action and binds its handler, press
// posts the renderer's execute event, and executed records what arrives. Model changes by the
// program go through serverChange, those of the renderer through post, postMade, writeBack or
// rendererDelete.
class ActionsTest : public RendererHarness {
protected:
  void SetUp() override {
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
  }
  void TearDown() override {
    serverChange([&] {
      // The action is built on the form's application, so it goes first; the harness is torn down
      // last because serverChange still needs its server.
      action.reset();
      form.reset();
    });
    RendererHarness::TearDown();
  }

  TIvsApplication& app() { return form->Application(); }

  template <class T, class... Args>
  T& make(Args&&... args) {
    // The old action is freed only when the new one is assigned, still inside the same change. The
    // returned reference is valid until the next make or until action is reset.
    serverChange([&] {
      auto made = std::make_unique<T>(app(), std::forward<Args>(args)...);
      // Bound before make returns, so the first press is counted already. Tests that assign their
      // own OnExecute replace this handler, and executions then stays as it was.
      made->OnExecute = TIvsActionExecuteEvent::bind<&ActionsTest::executed>(this);
      action = std::move(made);
    });
    return static_cast<T&>(*action);
  }

  // What the user does: the renderer posts the action's execute event.
  void press() { post<TIvpActionExecuteEvent>(action->Action()); }

  void executed(TIvsAction& sender) {
    EXPECT_EQ(&sender, action.get());
    ++executions;
    // The state is read during the handler, which shows whether a toggle changes before or after
    // its handler runs.
    if (auto* toggle = dynamic_cast<TIvsActionButtonBoolean*>(&sender)) statesSeen.push_back(toggle->Checked());
  }

  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TIvsAction> action;
  int executions = 0;
  std::vector<bool> statesSeen;
};

TEST_F(ActionsTest, AnExecuteEventRunsTheHandlerOnceAndIsTaken) {
  TIvsActionButton& read = make<TIvsActionButton>(TIvsAction::TAppearance{"Device", "Settings", 3, ""},
                                                    TIvsActionButton::TAppearance{"Read", "Read settings", kIcon, 2, true});
  const TIvpAction& model = *read.Action();
  EXPECT_EQ(model.Menu, "Main");
  EXPECT_EQ(model.Category, "Device");
  EXPECT_EQ(model.Group, "Settings");
  EXPECT_TRUE(model.Enabled && model.Visible);
  ASSERT_THAT(liveOf<TIvpActionControl>(), SizeIs(1));
  const TIvpActionControl& control = *liveOf<TIvpActionControl>()[0];
  EXPECT_EQ(control.Action, &model);
  EXPECT_EQ(control.Caption, "Read");
  EXPECT_EQ(control.Order, 2);
  EXPECT_TRUE(control.Separated);
  EXPECT_NE(control.Icon, nullptr);
  EXPECT_TRUE(control.Editor && control.Editor->inheritsFrom(&TIvpEditorButton::classRecord));

  press();
  EXPECT_EQ(executions, 1);
  // The handled event is gone from the store, so a second press posts a new one instead of
  // repeating the old.
  EXPECT_THAT(stored<TIvpActionExecuteEvent>(), IsEmpty());
  press();
  EXPECT_EQ(executions, 2);

  // An event the server inserts itself is no user's command.
  serverChange([&] { server.Insert(std::make_unique<TIvpActionExecuteEvent>(action->Action()).release()); });
  EXPECT_EQ(executions, 2);
  // Nothing has taken this event out of the store, so the test has to delete it itself.
  serverChange([&] { server.Delete(stored<TIvpActionExecuteEvent>()[0]); });
}

TEST_F(ActionsTest, EnabledAndVisibleArePostedOnlyWhenTheyChange) {
  make<TIvsAction>(TIvsAction::TAppearance{"C", "G", 0, "Tools"});
  EXPECT_EQ(action->Action()->Menu, "Tools");
  // The count is taken after make, so anything told during creation stays out of it. A new action
  // is enabled and visible already, so the two calls below change nothing and the count must stay.
  const std::size_t before = told(&TIvpAction::classRecord, TIvcInstanceState::ivcInstanceChanged);
  serverChange([&] {
    action->SetEnabled(true);
    action->SetVisible(true);
  });
  EXPECT_EQ(told(&TIvpAction::classRecord, TIvcInstanceState::ivcInstanceChanged), before);
  serverChange([&] { action->SetEnabled(false); });
  EXPECT_EQ(told(&TIvpAction::classRecord, TIvcInstanceState::ivcInstanceChanged), before + 1);
  EXPECT_FALSE(action->IsEnabled());
  EXPECT_TRUE(action->IsVisible());
}

TEST_F(ActionsTest, AHandlerThatRaisesLeavesTheEventAndFailsTheRenderersCommit) {
  struct Raiser {
    void execute(TIvsAction&) { throw Exception("handler failed"); }
  } raiser;
  make<TIvsAction>(place());
  action->OnExecute = TIvsActionExecuteEvent::bind<&Raiser::execute>(&raiser);
  // The handler runs inside the renderer's commit, so its exception comes out of press itself.
  EXPECT_THROW(press(), Exception);
  EXPECT_THAT(stored<TIvpActionExecuteEvent>(), IsEmpty());  // the renderer's commit was rolled back
  // Read after the throw, the depth shows that unwinding closed what the commit had opened.
  EXPECT_EQ(server.Depth(), 0);
}

TEST_F(ActionsTest, AQuestionExecutesOnlyOnYesAndLeavesNoBox) {
  struct Case {
    const char* name;
    // An empty optional leaves the box open, as if the user had not yet decided.
    std::vector<std::optional<TIvpDialogResult>> answers;  // one per press
    int executions;
  };
  const Case cases[] = {
      {"yes", {TIvpDialogResult::Yes}, 1},
      {"no", {TIvpDialogResult::No}, 0},
      {"closed", {TIvpDialogResult::Cancel}, 0},
      {"no, then yes", {TIvpDialogResult::No, TIvpDialogResult::Yes}, 1},
      {"unanswered, asked again, yes", {std::nullopt, TIvpDialogResult::Yes}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    executions = 0;
    dialogsShown.clear();
    auto& asking = make<TIvsActionButtonConfirmation>(place(), button("Restart"),
                                                      "Restart the device?");
    scriptDialogs(c.answers);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      press();
      // Each press asks anew, so the list grows by one per press, also when the earlier box was
      // not answered.
      ASSERT_THAT(dialogsShown, SizeIs(i + 1));
      if (!c.answers[i]) {
        // Waiting for its answer: the box is there, as asked.
        ASSERT_THAT(liveOf<TIvpDialogConfirmation>(), SizeIs(1));
        const TIvpDialogConfirmation& box = *liveOf<TIvpDialogConfirmation>()[0];
        EXPECT_EQ(&box, asking.CurrentDialog());
        EXPECT_EQ(box.Message, "Restart the device?");
        EXPECT_EQ(box.Buttons, TIvpDialogButtons::YesNo);
        EXPECT_EQ(box.DefaultButton, TIvpDialogDefaultButton::No);
        EXPECT_EQ(box.MessageType, TIvpDialogMessageType::Information);
      }
    }
    // In the last case the first press opens a box that stays, the second withdraws it and asks
    // again, and the yes to that one runs the handler once.
    EXPECT_EQ(executions, c.executions);
    // Answered boxes are gone with their commands and answers; an
    // unanswered one was withdrawn when the question was asked again.
    EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
    EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());
    // Freed here because make would otherwise build the next case's action before the old one was
    // gone.
    serverChange([&] { action.reset(); });
  }
}

TEST_F(ActionsTest, AHandlerMayAskTheQuestionAgain) {
  struct Again {
    TIvsActionButtonConfirmation* action = nullptr;
    int runs = 0;
    void execute(TIvsAction&) {
      // The counter ends the recursion: the first run asks again, the second does nothing, which
      // gives 2 runs and 2 boxes.
      if (++runs == 1) action->Execute();  // from inside the answer's delivery
    }
  } again;
  auto& asking = make<TIvsActionButtonConfirmation>(place(), button("Format"), "Format the card?");
  again.action = &asking;
  asking.OnExecute = TIvsActionExecuteEvent::bind<&Again::execute>(&again);
  // Both answers are scripted beforehand, because the second question is asked while the first
  // press is still running.
  scriptDialogs({TIvpDialogResult::Yes, TIvpDialogResult::Yes});
  press();
  EXPECT_EQ(again.runs, 2);
  EXPECT_THAT(dialogsShown, SizeIs(2));
  EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
}

TEST_F(ActionsTest, FreeingAnActionWithAnOpenQuestionWithdrawsIt) {
  make<TIvsActionButtonConfirmation>(place(), button("Erase"), "Erase?");
  // No answer is scripted, so the box stays open when press returns.
  press();
  ASSERT_THAT(liveOf<TIvpDialogConfirmation>(), SizeIs(1));
  serverChange([&] { action.reset(); });
  EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
  EXPECT_EQ(executions, 0);
}

TEST_F(ActionsTest, ATwoStateButtonTogglesFromTheRendererAndFromTheProgram) {
  const TIvsActionButtonBoolean::TAppearance looks{{"Connect", "Connect to the device", "", 1, false},
                                                   {"Disconnect", "Drop the link", kIcon, 4, true}};
  auto& toggle = make<TIvsActionButtonBoolean>(place(), looks);
  ASSERT_THAT(liveOf<TIvpActionControl>(), SizeIs(1));
  // The reference is kept through the whole test: a toggle changes this control and does not
  // replace it.
  const TIvpActionControl& control = *liveOf<TIvpActionControl>()[0];
  EXPECT_TRUE(control.Editor && control.Editor->inheritsFrom(&TIvpEditorBoolean::classRecord));

  struct Shown {
    bool state;
    const char* caption;
    std::uint8_t order;
    bool separated;
    bool icon;
  };
  auto expectShown = [&](const Shown& s) {
    EXPECT_EQ(toggle.Checked(), s.state);
    // The renderer sees the state as the control's value, which stays of kind Boolean and reads as
    // 1 or 0.
    EXPECT_EQ(control.Value.AsInteger(), s.state ? 1 : 0);
    EXPECT_EQ(control.Value.Kind, TIvcDataKind::Boolean);
    EXPECT_EQ(control.Caption, s.caption);
    EXPECT_EQ(control.Order, s.order);
    EXPECT_EQ(control.Separated, s.separated);
    EXPECT_EQ(control.Icon != nullptr, s.icon);
  };
  // The expected values follow the two looks: the first belongs to the unchecked state, the second
  // to the checked one, so caption, order, separation and icon switch together with the state.
  const Shown off{false, "Connect", 1, false, false};
  const Shown on{true, "Disconnect", 4, true, true};
  expectShown(off);

  press();  // the user: toggles, and the handler sees the new state
  expectShown(on);
  serverChange([&] { toggle.SetChecked(false); });  // the program: no execution
  expectShown(off);
  press();
  expectShown(on);
  const std::size_t posts = told(&TIvpActionControl::classRecord, TIvcInstanceState::ivcInstanceChanged);
  serverChange([&] { toggle.SetChecked(true); });  // unchanged: nothing posted
  EXPECT_EQ(told(&TIvpActionControl::classRecord, TIvcInstanceState::ivcInstanceChanged), posts);
  press();
  expectShown(off);
  // Three presses give three entries: on, on again after the program switched it off, then off.
  // The two SetChecked calls left no entry.
  EXPECT_THAT(statesSeen, ElementsAre(true, true, false));
}

// A file the renderer "chose", with a name in any script.
struct ChosenFile {
  // The process id keeps test processes running side by side apart; two of these alive in one
  // process would share a file. The stream closes when the constructor ends, so the bytes are
  // written out before the dialog is answered.
  explicit ChosenFile(std::vector<std::uint8_t> bytes)
      : path(std::filesystem::temp_directory_path() /
             ("Настройки — №1 ✓ " + std::to_string(::getpid()) + ".bin")),
        data(std::move(bytes)) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  ~ChosenFile() { std::filesystem::remove(path); }
  std::filesystem::path path;
  std::vector<std::uint8_t> data;
};

TEST_F(ActionsTest, AnOpenDialogHandsBackTheBytesNameAndFilter) {
  const std::vector<std::string> filters{"Templates (*.tpl)|*.tpl", "", "All files (*.*)|*.*"};
  auto& open = make<TIvsActionFileOpen>(filters, place(), button("Open"));
  const auto lines = liveOf<TIvpDialogFileFilter>();
  ASSERT_THAT(lines, SizeIs(3));
  EXPECT_EQ(lines[0]->Order, 0);
  EXPECT_EQ(lines[1]->Order, 1);
  EXPECT_EQ(lines[1]->Caption, "");
  EXPECT_EQ(lines[2]->Order, 2);
  ASSERT_THAT(liveOf<TIvpDialogFileOpen>(), SizeIs(1));
  // One dialog object is made with the action and serves the later presses too, so the pointer
  // stays good to the end.
  TIvpDialogFileOpen* dialog = liveOf<TIvpDialogFileOpen>()[0];
  EXPECT_EQ(open.GetFilterIndex(), 0);

  // The bytes 0x00 and 0xFF would show up code that treats the content as text and stops at a zero
  // or converts characters.
  ChosenFile file({0x00, 0xFF, 0x10, 0x20});
  press();
  ASSERT_THAT(dialogsShown, ElementsAre(dialog));
  EXPECT_EQ(executions, 0);  // not before the answer
  // The result event carries the dialog, the answer and the filter line but no name, so the name
  // has to be written into the dialog first.
  writeBack(dialog, [&](TIvpDialogFileOpen& d) { d.Filename = file.path.string(); });
  post<TIvpDialogOpenFileResultEvent>(dialog, TIvpDialogResult::Ok, lines[2]);
  EXPECT_EQ(executions, 1);
  EXPECT_EQ(open.FileData, file.data);
  EXPECT_EQ(open.GetFileName(), file.path.string());
  EXPECT_EQ(open.GetFilterIndex(), 2);
  EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());

  // Cancelled: the data shown before is gone, the filter stays, nothing runs.
  press();
  // The cancel names lines[0], yet the index stays 2: a filter line is not taken over from a
  // cancelled dialog.
  post<TIvpDialogOpenFileResultEvent>(dialog, TIvpDialogResult::Cancel, lines[0]);
  EXPECT_EQ(executions, 1);
  EXPECT_THAT(open.FileData, IsEmpty());
  EXPECT_EQ(open.GetFilterIndex(), 2);
  EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());
  EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());

  // Chosen, but the renderer could not read it: the reason shows in an error
  // box, and nothing runs.
  press();
  const std::string reason = "Cannot open /tmp/pipe: it is a pipe, not a file";
  // Failed builds an event that brings the reason along, hence postMade, which takes a finished
  // event instead of constructing one.
  postMade(TIvpDialogOpenFileResultEvent::Failed(dialog, lines[2], reason));
  EXPECT_EQ(executions, 1);
  EXPECT_THAT(open.FileData, IsEmpty());
  ASSERT_THAT(liveOf<TIvpDialogConfirmation>(), SizeIs(1));
  TIvpDialogConfirmation* box = liveOf<TIvpDialogConfirmation>()[0];
  EXPECT_EQ(box->Message, reason);
  EXPECT_EQ(box->MessageType, TIvpDialogMessageType::Error);
  EXPECT_EQ(box->Buttons, TIvpDialogButtons::Ok);
  post<TIvpDialogResultEvent>(box, TIvpDialogResult::Ok, nullptr);
  EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
}

TEST_F(ActionsTest, SetFilterIndexChoosesAnExistingLineOnly) {
  const std::vector<std::string> filters{"A|*.a", "", "C|*.c"};
  auto& open = make<TIvsActionFileOpen>(filters, place(), button("Open"));
  TIvpDialogFileOpen* dialog = liveOf<TIvpDialogFileOpen>()[0];
  // With no line chosen the index reads as 0, so setting 0 is no change, and 7 is past the last
  // line, 2. Setting 1 posts once, and the same 1 again posts nothing, so both later checks expect
  // posts + 1.
  const std::size_t posts = told(&TIvpDialogFileOpen::classRecord, TIvcInstanceState::ivcInstanceChanged);
  serverChange([&] { open.SetFilterIndex(0); });  // none chosen counts as 0: nothing
  serverChange([&] { open.SetFilterIndex(7); });  // no such line: nothing
  EXPECT_EQ(dialog->Filter, nullptr);
  EXPECT_EQ(told(&TIvpDialogFileOpen::classRecord, TIvcInstanceState::ivcInstanceChanged), posts);
  serverChange([&] { open.SetFilterIndex(1); });
  ASSERT_NE(dialog->Filter, nullptr);
  EXPECT_EQ(dialog->Filter->Order, 1);
  EXPECT_EQ(open.GetFilterIndex(), 1);
  EXPECT_EQ(told(&TIvpDialogFileOpen::classRecord, TIvcInstanceState::ivcInstanceChanged), posts + 1);
  serverChange([&] { open.SetFilterIndex(1); });
  EXPECT_EQ(told(&TIvpDialogFileOpen::classRecord, TIvcInstanceState::ivcInstanceChanged), posts + 1);
}

TEST_F(ActionsTest, ASaveGoesToTheProgramOrToTheRenderer) {
  struct Program {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> asked;
    void saveFile(const std::string& filter, const std::string& name) { saved.emplace_back(filter, name); }
    // The bytes go back through the data reference; the filter is recorded to show what was asked.
    void getData(const std::string& filter, TIvcByteDynArray& data) {
      asked.push_back(filter);
      data = {1, 2, 3};
    }
  } program;
  const std::string name = "Réglages ✓.tpl";
  const std::vector<std::string> filters{"Templates|*.tpl"};
  auto& save = make<TIvsActionFileSave>(filters, "default.tpl", place(),
                                        button("Save"));
  TIvpDialogFileSave* dialog = liveOf<TIvpDialogFileSave>()[0];
  EXPECT_EQ(dialog->Filename, "default.tpl");
  TIvpDialogFileFilter* line = liveOf<TIvpDialogFileFilter>()[0];

  // Neither handler: a programming fault, refused with the renderer's answer.
  press();
  writeBack(dialog, [&](TIvpDialogFileSave& d) { d.Filename = name; });
  // The exception comes out of the renderer's post. No press comes before the next answer, so the
  // dialog must still accept one after the refusal.
  EXPECT_THROW(post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, line), EAssertionFailed);

  // The program writes the file itself.
  save.OnSaveFile = TIvsActionFileSave::TSaveFileEvent::bind<&Program::saveFile>(&program);
  post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, line);
  // The handler gets the text of the filter line and the name written back, not the default name
  // given at construction.
  EXPECT_THAT(program.saved, ElementsAre(std::pair<std::string, std::string>{"Templates|*.tpl", name}));

  // The program hands over the bytes; the renderer is told to write them.
  save.OnSaveFile = {};
  // OnSaveFile was cleared on the line before, so this handler alone decides how the save goes.
  save.OnGetData = TIvsActionFileSave::TGetDataEvent::bind<&Program::getData>(&program);
  press();
  post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, nullptr);
  EXPECT_THAT(program.asked, ElementsAre(""));
  ASSERT_THAT(liveOf<TIvpDialogSaveExecute>(), SizeIs(1));
  TIvpDialogSaveExecute* command = liveOf<TIvpDialogSaveExecute>()[0];
  EXPECT_EQ(command->Filename, name);
  EXPECT_EQ(command->Mode, TIvpDialogSaveMode::Replace);
  EXPECT_THAT(command->Data, ElementsAre(1, 2, 3));
  // The command stays until the renderer has carried it out and deletes it; the test plays that
  // part.
  rendererDelete(command);

  // Cancelled: nothing is saved.
  press();
  post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Cancel, line);
  EXPECT_THAT(program.asked, SizeIs(1));
  // make bound OnExecute, but a save reports through its own two handlers and leaves that one
  // alone.
  EXPECT_EQ(executions, 0);

  serverChange([&] { save.SetFileName(name); });
  // The count is taken after the first call, so it shows that repeating the same name posts
  // nothing.
  const std::size_t posts = told(&TIvpDialogFileSave::classRecord, TIvcInstanceState::ivcInstanceChanged);
  serverChange([&] { save.SetFileName(name); });
  EXPECT_EQ(told(&TIvpDialogFileSave::classRecord, TIvcInstanceState::ivcInstanceChanged), posts);
}

} // namespace
} // namespace Ivra::Testing
