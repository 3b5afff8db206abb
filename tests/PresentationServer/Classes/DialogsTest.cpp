// Confirmation dialogs answered yes, no and never, with and without
// auto-free: the answer reaches the caller once and the box leaves the store
// once answered.
#include <gmock/gmock.h>

#include <optional>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// Drives confirmation boxes from both ends: the tests execute them on the server side, and the
// harness or the test itself answers as the renderer. The fixture's form supplies the application
// that dialogs are made for, and its Answers record collects what handlers hear. Creation,
// execution and freeing go through serverChange, so their effects can be checked as soon as it
// returns.
class DialogsTest : public RendererHarness {
protected:
  void SetUp() override {
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
  }
  void TearDown() override {
    serverChange([&] { form.reset(); });
    RendererHarness::TearDown();
  }

  struct Answers {
    std::vector<TIvpDialogResult> results;
    bool raise = false;
    // The result is recorded before the throw, so a test can tell a handler that failed from one
    // that was not called.
    void heard(TIvsDialogConfirmation&, TIvpDialogResult result) {
      results.push_back(result);
      if (raise) throw Exception("handler failed");
    }
  };

  // The event points into the fixture's answers member, which is destroyed before form; TearDown
  // frees the form earlier, while answers still exists.
  TIvsDialogResultEvent handler() { return TIvsDialogResultEvent::bind<&Answers::heard>(&answers); }

  std::unique_ptr<TIvsMainForm> form;
  Answers answers;
};

TEST_F(DialogsTest, QuestionsAnsweredYesNoOrNever) {
  struct Case {
    const char* name;
    bool autoFree;
    // No value means that the scripted renderer leaves the box open.
    std::optional<TIvpDialogResult> answer;
  };
  const Case cases[] = {
      {"yes, kept by its caller", false, TIvpDialogResult::Yes},
      {"no, kept by its caller", false, TIvpDialogResult::No},
      {"never, kept by its caller", false, std::nullopt},
      {"yes, freeing itself", true, TIvpDialogResult::Yes},
      {"no, freeing itself", true, TIvpDialogResult::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.results.clear();
    scriptDialogs({c.answer});
    // Declared outside the change block so that the caller's dialog outlives the commit that shows
    // it. It stays empty in the auto-free cases.
    std::unique_ptr<TIvsDialogConfirmation> kept;
    serverChange([&] {
      TIvsDialogConfirmation* dialog = nullptr;
      if (c.autoFree) {
        // Nothing here owns this dialog. The answer frees it, so the pointer is not used after the
        // block.
        dialog = &TIvsDialogConfirmation::CreateAutoFree(form->Application(), "Overwrite?",
                                                         TIvpDialogMessageType::Warning, TIvpDialogButtons::YesNo,
                                                         TIvpDialogDefaultButton::Yes, handler());
      } else {
        kept = std::make_unique<TIvsDialogConfirmation>(form->Application(), "Overwrite?",
                                                        TIvpDialogMessageType::Warning, TIvpDialogButtons::YesNo,
                                                        TIvpDialogDefaultButton::Yes, handler(), false);
        dialog = kept.get();
      }
      dialog->Execute();
    });
    ASSERT_THAT(dialogsShown, SizeIs(1));
    if (c.answer) {
      EXPECT_THAT(answers.results, ElementsAre(*c.answer));
      // Answered: the box, its command and its answer are gone.
      EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
      // Queried by the base event type, so a leftover command is caught as well as a leftover
      // answer.
      EXPECT_THAT(stored<TIvpEvent>(), IsEmpty());
      if (kept) {
        EXPECT_EQ(kept->Dialog(), nullptr);
      }
    } else {
      EXPECT_THAT(answers.results, IsEmpty());
      ASSERT_THAT(liveOf<TIvpDialogConfirmation>(), SizeIs(1));
      const TIvpDialogConfirmation& box = *liveOf<TIvpDialogConfirmation>()[0];
      EXPECT_EQ(box.Message, "Overwrite?");
      EXPECT_EQ(box.Buttons, TIvpDialogButtons::YesNo);
      EXPECT_EQ(box.DefaultButton, TIvpDialogDefaultButton::Yes);
      EXPECT_EQ(box.MessageType, TIvpDialogMessageType::Warning);
    }
    // Freeing the caller's confirmation takes an unanswered box along.
    serverChange([&] { kept.reset(); });
    EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
    // The list would otherwise grow from case to case and the SizeIs(1) check would fail on the
    // second one.
    dialogsShown.clear();
  }
}

TEST_F(DialogsTest, AnErrorBoxWithoutHandlerFreesItselfOnceClosed) {
  scriptDialogs({TIvpDialogResult::Ok});
  serverChange([&] {
    // The handler argument is left out, so the dialog has to free itself with nobody listening.
    TIvsDialogConfirmation::CreateAutoFree(form->Application(), "Port is busy", TIvpDialogMessageType::Error,
                                           TIvpDialogButtons::Ok, TIvpDialogDefaultButton::Ok)
        .Execute();
  });
  EXPECT_THAT(dialogsShown, SizeIs(1));
  EXPECT_THAT(liveOf<TIvpDialogConfirmation>(), IsEmpty());
}

TEST_F(DialogsTest, AFailingHandlerLeavesTheAnswerAndTheBoxInPlace) {
  // No answer is scripted in this test, so the box stays open until the test posts one itself.
  answers.raise = true;
  std::unique_ptr<TIvsDialogConfirmation> dialog;
  serverChange([&] {
    dialog = std::make_unique<TIvsDialogConfirmation>(form->Application(), "Delete?", TIvpDialogMessageType::Confirmation,
                                                      TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::No, handler(),
                                                      false);
    dialog->Execute();
  });
  TIvpDialogConfirmation* box = dialog->Dialog();
  // The handler's exception passes through the delivery of the event and out of post.
  EXPECT_THROW(post<TIvpDialogResultEvent>(box, TIvpDialogResult::No, nullptr), Exception);
  EXPECT_THAT(answers.results, ElementsAre(TIvpDialogResult::No));
  EXPECT_EQ(dialog->Dialog(), box);
  EXPECT_TRUE(live(box));
  // Freed explicitly, because the local's destructor would run outside a change block.
  serverChange([&] { dialog.reset(); });
}

} // namespace
} // namespace Ivra::Testing
