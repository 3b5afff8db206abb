// The presentation server's own objects shown through the real host: its
// main form and nested panels become renderers and controls in one commit,
// replaced content and the closed form leave none behind, and a dialog's
// answer posted by a renderer reaches the server through the store alone.
#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "PresentationRendering/Support/HostFixture.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class ServerThroughHost : public HostFixture {
protected:
  ServerThroughHost() {
    // The server's labels are status panels: shown here as plain leaves.
    TIvrApplication::RegisterRenderer(&TIvpStatusItem::classRecord, &makeRenderer<TestLeafRenderer>);
  }
  ~ServerThroughHost() override { TIvrApplication::RegisterRenderer(&TIvpStatusItem::classRecord, nullptr); }

  void TearDown() override {
    if (form) serverChange([&] { form.reset(); });
    EXPECT_THAT(host->Renderers(), IsEmpty());
    EXPECT_THAT(window.findChildren<QFrame*>(), IsEmpty());
    EXPECT_EQ(storage.Master().Vault().Count(), 0u) << "presentation objects left behind";
    EXPECT_EQ(host->Client().Storage(), &storage);
  }

  std::unique_ptr<TIvsMainForm> form;
};

TEST_F(ServerThroughHost, TheServersControlsBecomeRenderersAndLeaveWithThem) {
  TestPanel* outer = nullptr;
  TestPanel* inner = nullptr;
  TestLabel* label = nullptr;
  serverChange([&] {
    form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr);
    auto panel = std::make_unique<TestPanel>(form->Application());
    auto nested = std::make_unique<TestPanel>(form->Application());
    auto made = std::make_unique<TestLabel>(form->Application());
    label = made.get();
    nested->SetContent(std::move(made));
    inner = nested.get();
    panel->SetContent(std::move(nested));
    outer = panel.get();
    form->SetContent(std::move(panel));
  });
  auto* formRenderer = rendererOf<TestFormRenderer>(form->Form());
  ASSERT_NE(formRenderer, nullptr);
  EXPECT_EQ(host->ApplicationRenderer(), formRenderer);
  auto* outerRenderer = rendererOf<TestSimpleRenderer>(outer->Definition());
  auto* innerRenderer = rendererOf<TestSimpleRenderer>(inner->Definition());
  auto* labelRenderer = rendererOf(label->Definition());
  ASSERT_TRUE(outerRenderer && innerRenderer && labelRenderer);
  EXPECT_EQ(formRenderer->ChildRenderer(), outerRenderer);
  EXPECT_EQ(outerRenderer->ChildRenderer(), innerRenderer);
  EXPECT_EQ(innerRenderer->ChildRenderer(), labelRenderer);
  EXPECT_TRUE(window.isAncestorOf(labelRenderer->Control()));

  // New content for the inner panel: the old label's renderer goes with its
  // object, the new one takes its place.
  journal().clear();
  serverChange([&] { inner->SetContent(std::make_unique<TestLabel>(form->Application())); });
  EXPECT_EQ(noted("freed", labelRenderer), 1u);
  auto* next = rendererOf(static_cast<TIvsControl*>(inner->Content())->Definition());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(innerRenderer->ChildRenderer(), next);

  // The form closes: every renderer and control goes (checked on tear-down).
  serverChange([&] { form.reset(); });
  EXPECT_EQ(host->ApplicationRenderer(), nullptr);
}

// Answers every dialog with Yes, as a user would, through the host.
std::unique_ptr<QObject> answerYes(TIvrApplication& host, TIvpObject& command) {
  TIvpObject* dialog = static_cast<TIvpDialogExecuteEvent&>(command).Sender;
  host.PostEvent(std::make_unique<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Yes, nullptr));
  return std::make_unique<QObject>();
}

TEST_F(ServerThroughHost, ADialogsAnswerReachesTheServerThroughTheStore) {
  TIvrApplication::RegisterDialogExecutor(&answerYes);
  struct Answers {
    std::vector<TIvpDialogResult> results;
    void heard(TIvsDialogConfirmation&, TIvpDialogResult result) { results.push_back(result); }
  } answers;
  serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
  serverChange([&] {
    TIvsDialogConfirmation::CreateAutoFree(form->Application(), "Replace the settings?",
                                           TIvpDialogMessageType::Confirmation, TIvpDialogButtons::YesNo,
                                           TIvpDialogDefaultButton::No,
                                           TIvsDialogResultEvent::bind<&Answers::heard>(&answers))
        .Execute();
  });
  EXPECT_THAT(answers.results, ElementsAre(TIvpDialogResult::Yes));
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpDialogConfirmation::classRecord).From(&server).First(), nullptr);
  EXPECT_EQ(TIvcQueryBuilder::Select(&TIvpEvent::classRecord).From(&server).First(), nullptr);
}

} // namespace
} // namespace Ivra::Testing
