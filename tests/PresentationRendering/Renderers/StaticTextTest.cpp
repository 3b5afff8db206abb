// The static text renderer: lines split at "\n\r" only, shown only with
// text, the severity's colour and icon, links that post the clicked line
// (never in read-only mode), and a height that follows the wrapped text.
#include <functional>

#include <QImage>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Events.h"
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

// The click events the host posted, as the server sees them.
class ClickEvents {
public:
  // Only events created by other clients are reported, so a click counts once it has come over
  // from the host. The handler keeps this object's address until the destructor unsubscribes it.
  explicit ClickEvents(TIvcStorageClient& server) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(&TIvpStaticTextClickEvent::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&ClickEvents::created>(this), id_);
  }
  ~ClickEvents() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }

  // Sender and zero-based line index, in order of arrival.
  std::vector<std::pair<TObject*, std::int32_t>> clicks;

private:
  void created(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvpStaticTextClickEvent*>(notification.Instance);
    clicks.emplace_back(event->Sender, event->LineIndex);
  }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

class StaticTextRenderer : public PaneFixture {
protected:
  // Shows one static text and returns its control, or null after a recorded failure, so callers
  // assert on it first. `staticText` is set for change() and for comparing senders.
  TIvrStaticText* showText(std::string text, TIvpStaticTextType type = TIvpStaticTextType::Information,
                           bool readOnly = false) {
    auto made = std::make_unique<TIvpStaticText>();
    made->Text = std::move(text);
    made->TextType = type;
    made->ReadOnly = readOnly;
    staticText = show(std::move(made));
    auto* renderer = rendererOf<TIvrStaticTextRenderer>(staticText);
    EXPECT_NE(renderer, nullptr);
    TIvrStaticText* control = renderer ? renderer->TextControl() : nullptr;
    // A fixed width of 300 makes the wrapping comparable between tests. The height is passed back
    // unchanged because the control works it out from its text.
    if (control) control->resize(300, control->height());
    return control;
  }
  // The edit and the update share one server change, so several fields set by one call reach the
  // control together.
  void change(const std::function<void(TIvpStaticText&)>& edit) {
    serverChange([&] {
      edit(*staticText);
      server.Update(staticText);
    });
  }
  // Moves over the line's middle and clicks there.
  void click(TIvrStaticText* control, int line) {
    // The rectangle is looked up at the time of the click, since lines move when the text or the
    // width changes. A line that doesn't exist makes at() throw.
    const QPoint at = control->LineRects().at(static_cast<std::size_t>(line)).center();
    // The move comes first because it is what makes a line hot. The pump at the end carries the
    // posted event to the server.
    mouse(control, QEvent::MouseMove, at, Qt::NoButton);
    mouse(control, QEvent::MouseButtonPress, at);
    mouse(control, QEvent::MouseButtonRelease, at);
    pump();
  }

  TIvpStaticText* staticText = nullptr;
};

TEST(StaticTextLines, SplitAtLineFeedThenCarriageReturnOnly) {
  QWidget owner;
  TIvrStaticText control(&owner);
  // A separator at the end adds no empty last line, but two in a row keep the empty line between
  // them. "\r\n" has its characters the other way round and stays in the text.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n\rtwo", {"one", "two"}},
      {"one\n\rtwo\n\r", {"one", "two"}},
      {"one\r\ntwo", {"one\r\ntwo"}},
      {"one\n\r\n\rthree", {"one", "", "three"}},
  };
  for (const auto& c : cases) {
    control.SetText(c.text);
    EXPECT_EQ(control.Lines(), c.lines) << c.text;
  }
}

TEST_F(StaticTextRenderer, ClickingALinePostsItsIndex) {
  TIvrStaticText* control = showText("Port is busy\n\rRetry");
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->Lines().size(), 2u);
  ClickEvents events(server);
  // The second line is clicked first, so an index that merely counted clicks would not pass.
  click(control, 1);
  EXPECT_EQ(control->HotLine(), 1);
  EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
  click(control, 0);
  EXPECT_THAT(events.clicks, ElementsAre(std::pair<TObject*, std::int32_t>{staticText, 1},
                                         std::pair<TObject*, std::int32_t>{staticText, 0}));

  // Leaving the control: no hot line, the plain cursor.
  QEvent leave(QEvent::Leave);
  // The Leave event is sent by hand because the simulated mouse never really leaves the control.
  QApplication::sendEvent(control, &leave);
  EXPECT_EQ(control->HotLine(), -1);
  EXPECT_NE(control->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(StaticTextRenderer, ReadOnlyTextHasNoLinks) {
  TIvrStaticText* control = showText("one\n\rtwo", TIvpStaticTextType::Warning, true);
  ASSERT_NE(control, nullptr);
  ClickEvents events(server);
  // The cursor is compared with what it was before the click, so the test doesn't depend on which
  // plain shape the control uses.
  const Qt::CursorShape before = control->cursor().shape();
  click(control, 1);
  EXPECT_EQ(control->HotLine(), -1);
  EXPECT_EQ(control->cursor().shape(), before);
  EXPECT_TRUE(events.clicks.empty());

  // Made clickable by the server, the same click posts.
  change([](TIvpStaticText& text) { text.ReadOnly = false; });
  // The control is the same one as before, so ReadOnly must take effect on a control that already
  // exists. A count of one also shows that the earlier click wasn't posted late.
  click(control, 1);
  EXPECT_EQ(events.clicks.size(), 1u);
}

TEST_F(StaticTextRenderer, ShownExactlyWhenThereIsText) {
  TIvrStaticText* control = showText("");
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isHidden());
  // Without text the control takes no height, not even its margins.
  EXPECT_EQ(control->height(), 0);
  change([](TIvpStaticText& text) {
    text.Text = "Now something";
    // Hidden is set together with the text to show that it has no say here. Further down it is
    // cleared together with the text, and the control still disappears.
    text.Hidden = true;
  });
  EXPECT_FALSE(control->isHidden()) << "text wins over Hidden";
  change([](TIvpStaticText& text) {
    text.Text.clear();
    text.Hidden = false;
  });
  EXPECT_TRUE(control->isHidden());
}

TEST_F(StaticTextRenderer, TheSeverityGivesTheColour) {
  const struct {
    TIvpStaticTextType type;
    QColor color;
  } cases[] = {
      {TIvpStaticTextType::Information, QColor(205, 221, 243)},
      {TIvpStaticTextType::Warning, QColor(252, 235, 162)},
      {TIvpStaticTextType::Error, QColor(254, 171, 171)},
  };
  TIvrStaticText* control = showText("text", TIvpStaticTextType::Information);
  ASSERT_NE(control, nullptr);
  for (const auto& c : cases) {
    // The same control goes through all the severities, so colour and icon must follow a change of
    // type and not only the first showing.
    change([&](TIvpStaticText& text) { text.TextType = c.type; });
    EXPECT_EQ(control->TopColor(), c.color);
    EXPECT_EQ(control->BottomColor(), c.color);
    // Drawn from top to bottom in that colour, beside the icon.
    const QImage image = control->grab().toImage();
    // Sampled two pixels from the right edge, clear of the icon and the short text, once near the
    // top and once near the bottom.
    EXPECT_EQ(QColor(image.pixel(image.width() - 2, 1)), c.color);
    EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), c.color);
    EXPECT_EQ(control->Icon().size(), QSize(24, 24)) << "the severity's mark";
    // The text starts after the 24 pixels of the icon and 16 of spacing, at 40. Without an icon it
    // starts at 8, as the custom type shows below.
    EXPECT_EQ(control->TextRect().left(), 24 + 16);
  }

  change([](TIvpStaticText& text) {
    text.TextType = TIvpStaticTextType::Custom;
    // The model's colours hold red in the lowest byte and blue in the third, the reverse of the
    // usual RRGGBB order, so 0x0000FF becomes QColor(255, 0, 0).
    text.CustomColorTop = 0x0000FF;     // red
    text.CustomColorBottom = 0xFF0000;  // blue
  });
  EXPECT_EQ(control->TopColor(), QColor(255, 0, 0));
  EXPECT_EQ(control->BottomColor(), QColor(0, 0, 255));
  EXPECT_TRUE(control->Icon().isNull()) << "no custom icon";
  EXPECT_EQ(control->TextRect().left(), 8);
}

TEST_F(StaticTextRenderer, ALongLineWrapsAndPushesTheNextDown) {
  TIvrStaticText* control = showText("short\n\rlast");
  ASSERT_NE(control, nullptr);
  const int before = control->height();
  const std::vector<QRect> shortLines = control->LineRects();
  ASSERT_EQ(shortLines.size(), 2u);
  EXPECT_EQ(shortLines[0].top(), 8);
  // QRect::bottom() is the last row inside the rectangle, hence the 1. The 8 is the lower margin,
  // equal to the one above the first line.
  EXPECT_EQ(before, control->TextRect().bottom() + 1 + 8);

  change([](TIvpStaticText& text) {
    text.Text = "a line long enough to wrap in three hundred pixels, and then some more words\n\rlast";
  });
  const std::vector<QRect> lines = control->LineRects();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[0].height(), shortLines[0].height());
  // Lines follow each other without a gap, so the second moves down by exactly the height that the
  // first gains from wrapping.
  EXPECT_EQ(lines[1].top(), lines[0].top() + lines[0].height());
  EXPECT_GT(control->height(), before);

  // Narrower, it wraps more and grows again.
  const int wrapped = control->height();
  // Only the width is really changed. The old height is passed in, and the control has to enlarge
  // itself in answer to the resize.
  control->resize(150, control->height());
  EXPECT_GT(control->height(), wrapped);
}

} // namespace
} // namespace Ivra::Testing
