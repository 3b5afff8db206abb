// The main form on the main window: caption and icon, status panels in
// their places, progress for a long job, the content as the window's
// central part, the wheel handed to the control under the pointer, and a
// window that outlives its form.
#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QWheelEvent>

#include "Frameworks/PresentationRendering/Widgets/Hooks.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"
#include "PresentationRendering/Support/MainFormFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

// Server-side objects are changed inside serverChange, and the checks then read the real Qt
// widgets of the main window, so each test covers the path from a stored object to what the user
// sees.
class ApplicationRendererTest : public MainFormFixture {
protected:
  // Inside a server change.
  TIvpStatusItem* statusItem(std::string text, std::int32_t order, bool rightSnap = false,
                             std::uint8_t viewType = 0) {
    // The text is set before the insert, so the item already has its value when it enters the
    // store.
    auto item = std::make_unique<TIvpStatusItem>(order, viewType, rightSnap);
    item->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::move(text)));
    return insert(std::move(item));
  }

  // Texts come back in the order of Panels(), so an ElementsAre check on them covers position as
  // well as wording.
  std::vector<std::string> panelTexts() const {
    std::vector<std::string> texts;
    for (QWidget* panel : renderer()->Panels()) texts.push_back(TIvrApplicationRenderer::TextOf(panel).toStdString());
    return texts;
  }
};

TEST_F(ApplicationRendererTest, StatusPanelsTakeTheirPlacesAndGoOneByOne) {
  insertMainForm("Configurator");
  EXPECT_EQ(mainForm.windowTitle(), "Configurator");
  ASSERT_NE(renderer(), nullptr);
  EXPECT_EQ(mainForm.statusBar(), renderer()->StatusBar());
  // Kept so that one panel from the middle of the row can be deleted later.
  TIvpStatusItem* middle = nullptr;
  serverChange([&] {
    // Both right-snapped items go in first with order 0. "first" (0) and "second" (1) still end up
    // ahead of them, and 40 is past the four panels already there, so "far" lands last, even
    // behind the right-snapped ones.
    statusItem("right 1", 0, true);
    statusItem("right 2", 0, true);
    statusItem("first", 0);
    middle = statusItem("second", 1);
    statusItem("far", 40);
  });
  // Right-snapped panels keep their order at the end; an order past the end appends.
  EXPECT_THAT(panelTexts(), ElementsAre("first", "second", "right 1", "right 2", "far"));

  serverChange([&] { server.Delete(middle); });
  EXPECT_THAT(panelTexts(), ElementsAre("first", "right 1", "right 2", "far"));
  // Counts the labels below the status bar itself, which would reveal a label that had left
  // Panels() but was still alive in the window.
  EXPECT_EQ(renderer()->StatusBar()->findChildren<QLabel*>().size(), 4u) << "exactly its panel went";

  serverChange([&] {
    // Assigning the field only changes the object; Update reports it as changed, and the window
    // title is expected to follow once the change ends.
    form->Caption = "Renamed";
    server.Update(form);
  });
  EXPECT_EQ(mainForm.windowTitle(), "Renamed");
}

TEST_F(ApplicationRendererTest, ALongJobShowsOneProgressBarThatMovesAndHides) {
  TIvpStatusItem* progress = nullptr;
  serverChange([&] {
    // There before the form: found when the form is rendered.
    progress = insert(std::make_unique<TIvpStatusItem>(0, 1, false));
    progress->SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(10));
    progress->Hidden = true;
    server.Update(progress);
  });
  insertMainForm();
  // A hidden item still has a panel. It is only not shown, so the same panel can appear later
  // without being built again.
  QWidget* panel = renderer()->PanelOf(progress);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isHidden());

  serverChange([&] {
    progress->Hidden = false;
    server.Update(progress);
  });
  QProgressBar* bar = TIvrApplicationRenderer::ProgressBarOf(panel);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(bar->value(), 10);
  EXPECT_EQ(panel->width(), TIvrApplicationRenderer::kProgressPanelWidth);

  serverChange([&] {
    progress->SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(60));
    server.Update(progress);
  });
  // The pointer taken at 10 per cent must still be the bar at 60: a new value moves the existing
  // bar, and the count after it rules out a second one beside it.
  EXPECT_EQ(TIvrApplicationRenderer::ProgressBarOf(panel), bar);
  EXPECT_EQ(panel->findChildren<QProgressBar*>().size(), 1u);
  EXPECT_EQ(bar->value(), 60);
  EXPECT_TRUE(bar->isTextVisible());
  // Qt's default format would give "60%" without the space, so this also pins the format set on
  // the bar.
  EXPECT_EQ(bar->text(), "60 %") << "the bar says the per cent done";

  serverChange([&] {
    progress->Hidden = true;
    server.Update(progress);
  });
  EXPECT_TRUE(panel->isHidden());
}

TEST_F(ApplicationRendererTest, TheContentFillsTheWindowAndTheWindowOutlivesTheForm) {
  TIvpStaticText* content = nullptr;
  serverChange([&] {
    // The form is made by hand here because its content has to be attached within the same change.
    form = insert(std::make_unique<TIvpForm>());
    auto text = std::make_unique<TIvpStaticText>();
    text->Text = "Hello";
    content = insert(std::move(text));
    form->SetControl(server, content);
  });
  TIvrAbstractRenderer* shown = rendererOf(content);
  ASSERT_NE(shown, nullptr);
  // The content's own widget is the central widget, with no wrapper between it and the window.
  EXPECT_EQ(mainForm.centralWidget(), shown->Control());
  EXPECT_EQ(TIvrStaticTextReportLink::GetText(shown->Control()), "Hello");

  // The form closes (its content with it): the window stays, without ribbon, status bar or content.
  serverChange([&] { server.Delete(form); });
  // The form no longer exists after the deletion, so the fixture's pointer is cleared and cannot
  // be used again.
  form = nullptr;
  EXPECT_FALSE(mainForm.isHidden());
  EXPECT_EQ(TIvrRibbon::Of(&mainForm), nullptr);
  // Searches the direct children instead of calling mainForm.statusBar(), because QMainWindow
  // creates a status bar when asked for one it lacks, and the check would then defeat itself.
  EXPECT_EQ(mainForm.findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
  EXPECT_EQ(mainForm.centralWidget(), nullptr);
  // findChildren goes through all descendants, so a text widget left anywhere below the window is
  // found, not just one still in the central place.
  for (QObject* child : mainForm.findChildren<QObject*>()) EXPECT_EQ(dynamic_cast<TIvrStaticText*>(child), nullptr);
}

TEST_F(ApplicationRendererTest, TheFormsIconBecomesTheWindowsIcon) {
  serverChange([&] {
    form = insert(std::make_unique<TIvpForm>());
    form->Icon = icon(Qt::green);
    server.Update(form);
  });
  // Rendered at 32 by 32 so that pixel (16, 16) lies in the middle, away from edges that scaling
  // could blend.
  const QImage image = mainForm.windowIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(QColor(image.pixel(16, 16)), QColor(Qt::green));
}

TEST_F(ApplicationRendererTest, TheWheelOverADisabledControlFocusesItsScrollingAncestor) {
  insertMainForm();
  // A scrolling text with a disabled child control, on the main window.
  auto* text = new QPlainTextEdit(&mainForm);
  // The text is empty and would otherwise have no reason to show a scroll bar.
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setGeometry(0, 0, 200, 200);
  text->show();
  // Placed in the viewport, where a scroll area keeps its contents, so the way up from the child
  // passes the viewport before it reaches the text.
  auto* child = new QWidget(text->viewport());
  child->setGeometry(10, 10, 50, 50);
  child->setEnabled(false);
  child->show();
  auto* other = new QLineEdit(&mainForm);
  other->setGeometry(300, 0, 100, 20);
  other->show();
  mainForm.activateWindow();
  // Focus starts on an unrelated field, so the final check can pass only if the wheel event moved
  // it.
  other->setFocus();

  const QPointF at(20, 20);
  // An angle delta of -120 is one notch of an ordinary wheel, turned towards the user.
  QWheelEvent wheel(at, child->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(child, &wheel);
  EXPECT_EQ(mainForm.focusWidget(), text);
  // Both widgets are children of the window; deleting them here also takes them off its child
  // list, so they are not destroyed twice.
  delete other;
  delete text;
}

} // namespace
} // namespace Ivra::Testing
