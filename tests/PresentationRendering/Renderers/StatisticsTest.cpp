// The pie chart and the statistics renderers: slice sweeps and the legend's
// place, values that add up to zero, legend pointing and clicking, items
// followed in the store, and the table form with its "Empty" state.
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QTableWidget>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Schedule.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/PresentationRendering/Renderers/Charts.h"
#include "Frameworks/PresentationRendering/Renderers/Statistics.h"
#include "Frameworks/PresentationRendering/Widgets/Chart.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Each sweep is the value's share of 360 degrees, rounded on its own. In {1, 15} the total is 16,
// so the raw shares are 22.5 and 337.5, and rounding halves to even gives 22 and 338. The last
// case shows that the check for zero has to look at the total and not at the single values: 5 and
// -5 are both non-zero, yet their sum cannot be divided by.
TEST(ChartPie, SweepsRunFromTheValuesShares) {
  const struct {
    std::vector<int> values;
    std::vector<int> sweeps;
  } cases[] = {
      {{1, 1, 2}, {90, 90, 180}},
      // Rounded shares need not add up to 360: 7 x 51.43 leaves a gap.
      {{1, 1, 1, 1, 1, 1, 1}, {51, 51, 51, 51, 51, 51, 51}},
      // Halves go to even: 1/16 of 360 is 22.5.
      {{1, 15}, {22, 338}},
      // Nothing to share: no slice at all, instead of a division by zero.
      {{0, 0}, {0, 0}},
      {{5, -5}, {0, 0}},
  };
  for (const auto& c : cases) {
    TIvrChartPie pie(nullptr);
    // Constructing an item with the pie as its argument is what adds it; there is no separate add
    // call.
    for (int value : c.values) (new TIvrChartItem(&pie))->SetValue(value);
    EXPECT_EQ(pie.Sweeps(), c.sweeps) << testing::PrintToString(c.values);
  }
}

// The items are made in the order a, b but carry the orders 2 and 1, so the pie has to sort them
// again when SetOrder runs after construction.
TEST(ChartPie, ItemsStaySortedByOrder) {
  TIvrChartPie pie(nullptr);
  auto* a = new TIvrChartItem(&pie);
  auto* b = new TIvrChartItem(&pie);
  a->SetOrder(2);
  b->SetOrder(1);
  a->SetValue(3);
  b->SetValue(4);
  EXPECT_THAT(pie.Items(), ElementsAre(b, a));
  EXPECT_EQ(pie.Total(), 7);
  // A deleted item takes itself out of the pie. If it stayed, Items() would hold a dangling
  // pointer and Total() would still count its 4.
  delete b;
  EXPECT_THAT(pie.Items(), ElementsAre(a));
  EXPECT_EQ(pie.Total(), 3);
}

// The numbers follow from a margin of 8 and a radius of 60. The pie takes 8 to 128, and one more
// gap of 8 puts the legend at 136, to the right at width 300 and underneath at width 200.
TEST(ChartPie, LegendStandsBesideOrBelowByTheWidth) {
  TIvrChartPie pie(nullptr);
  pie.SetShowLegend(true);
  pie.SetShowValues(true);
  pie.SetMaxRadius(60);
  auto* item = new TIvrChartItem(&pie);
  item->SetCaption(QStringLiteral("Doors"));
  item->SetValue(4);
  // With ShowValues on, the entry's text is the caption and the value joined by a dash; line
  // widths in the legend therefore depend on the value too.
  EXPECT_EQ(pie.ItemText(0), QStringLiteral("Doors - 4"));

  pie.resize(300, 200);
  TIvrChartPie::TLayout layout = pie.Layout();
  EXPECT_EQ(layout.Pie, QRect(8, 8, 120, 120));
  EXPECT_TRUE(layout.LegendBeside);
  EXPECT_EQ(layout.Legend.left(), 136);
  EXPECT_EQ(layout.Legend.top(), 8);
  // The text rectangle leaves out the marker: the marker stands at the legend's left edge and the
  // text starts 16 pixels further right.
  const QRect text = pie.LegendTextRects().at(0);
  EXPECT_EQ(text.left(), 136 + 16);
  EXPECT_EQ(pie.MarkerRect(text).left(), 136);

  // Mirrored, the pie keeps its margin of 8 from the right edge, 300 - 120 - 8 = 172, and the
  // legend moves to the left margin.
  pie.SetPieOnLeft(false);
  layout = pie.Layout();
  EXPECT_EQ(layout.Pie.left(), 300 - 120 - 8);
  EXPECT_EQ(layout.Legend.left(), 8);

  // At 200 pixels the legend no longer fits beside the pie, so the pie is centred, (200 - 120) / 2
  // = 40, and the legend goes below it.
  pie.resize(200, 300);
  layout = pie.Layout();
  EXPECT_FALSE(layout.LegendBeside);
  EXPECT_EQ(layout.Pie, QRect(40, 8, 120, 120));
  EXPECT_EQ(layout.Legend.top(), 136);
  // Below the pie the legend decides the height.
  EXPECT_EQ(pie.PreferredHeight(), pie.LegendTextRects().at(0).bottom() + 1 + 8);
  pie.SetShowValues(false);
  EXPECT_EQ(pie.ItemText(0), QStringLiteral("Doors"));
}

// The statistics in a form, with its items inserted with it.
class StatisticsRenderer : public PaneFixture {
protected:
  StatisticsRenderer() { registerChartRenderers(); }
  // RegisterRenderer is static, so a registration outlives the fixture. Both classes are reset
  // here, before the base class is torn down, to keep one test's renderers out of the next.
  ~StatisticsRenderer() override {
    TIvrApplication::RegisterRenderer(&TIvpStatistics::classRecord, nullptr);
    TIvrApplication::RegisterRenderer(&TIvpSchedule::classRecord, nullptr);
  }

  // Colours are written with red in the lowest byte: 0x0000FF is expected back as QColor(255, 0,
  // 0) and 0x00FFFF as yellow.
  struct ItemData {
    const char* caption;
    std::int32_t value;
    std::uint32_t color;
    std::int32_t order;
  };

  // The form and its first items arrive in one server change, so the renderer starts with items
  // already present. modelItems keeps the order of the given list, which differs from the chart's
  // order when the Order values are not ascending.
  void showStatistics(TIvpStatisticsChartType type, const std::vector<ItemData>& items) {
    serverChange([&] {
      auto made = std::make_unique<TIvpStatistics>();
      made->ChartType = type;
      // The raw pointer has to be taken before the move below, and addItem needs it to tie the
      // items to their statistics.
      statistics = made.get();
      tree = insertForm(std::move(made));
      for (const ItemData& data : items) modelItems.push_back(addItem(data));
    });
    reveal();
  }
  // Call it inside a server change, after statistics is set. The link is made by the item's
  // Statistics field alone; the caller gets a pointer and no ownership.
  TIvpStatisticsItem* addItem(const ItemData& data) {
    auto item = std::make_unique<TIvpStatisticsItem>();
    item->Statistics = statistics;
    item->Caption = data.caption;
    item->Value = data.value;
    item->BackgroundColor = data.color;
    item->Order = data.order;
    return insert(std::move(item));
  }
  TIvrChartPie* pie() {
    auto* renderer = rendererOf<TIvrPieStatisticsRenderer>(statistics);
    return renderer ? renderer->Pie() : nullptr;
  }

  TIvpStatistics* statistics = nullptr;
  std::vector<TIvpStatisticsItem*> modelItems;
};

// The click events the host posted, as the server sees them.
class ItemClicks {
public:
  // Listens for events created by other clients than the server itself, which is how those posted
  // by the host are told apart.
  explicit ItemClicks(TIvcStorageClient& server) : server_(server) {
    TIvcSubscriptionBuilder::ForClass(&TIvpStatisticsItemClickEvent::classRecord)
        .On(&server)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&ItemClicks::created>(this), id_);
  }
  // The handler is bound to this object, so the subscription must end before the object does.
  ~ItemClicks() { TIvcSubscriptionId::Unsubscribe(id_, &server_); }

  // Each pair holds the event's sender first and the clicked item second.
  std::vector<std::pair<TObject*, TObject*>> clicks;

private:
  void created(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvpStatisticsItemClickEvent*>(notification.Instance);
    clicks.emplace_back(event->Sender, event->StatisticsItem);
  }

  TIvcStorageClient& server_;
  TIvcSubscriptionId id_;
};

TEST_F(StatisticsRenderer, PieFollowsItemsInTheStore) {
  showStatistics(TIvpStatisticsChartType::PieChart,
                 {{"Closed", 2, 0x0000FF, 2}, {"Open", 1, kIvpDefaultColor, 1}, {"Alarm", 1, 0x00FF00, 3}});
  TIvrChartPie* chart = pie();
  ASSERT_NE(chart, nullptr);
  ASSERT_EQ(chart->Items().size(), 3u);
  EXPECT_EQ(chart->Items()[0]->Caption(), QStringLiteral("Open"));
  EXPECT_EQ(chart->Items()[0]->Color(), QColor(Qt::white));
  EXPECT_EQ(chart->Items()[1]->Color(), QColor(255, 0, 0));
  // Sorted by Order the values are 1, 2, 1 of a total of 4, hence 90, 180, 90.
  EXPECT_EQ(chart->Sweeps(), (std::vector<int>{90, 180, 90}));
  EXPECT_EQ(chart->MaxRadius(), 60);

  // Value and Order change in one update. Closed moves to the front and the values become 6, 1, 1
  // of 8, hence 270, 45, 45.
  serverChange([&] {
    modelItems[0]->Value = 6;
    modelItems[0]->Order = 0;
    server.Update(modelItems[0]);
  });
  EXPECT_EQ(chart->Items()[0]->Caption(), QStringLiteral("Closed"));
  EXPECT_EQ(chart->Sweeps(), (std::vector<int>{270, 45, 45}));

  // One item goes and one comes, leaving 6 + 1 + 2 = 9. modelItems follows neither change: its
  // entry 1 still names the deleted item.
  serverChange([&] { server.Delete(modelItems[1]); });
  serverChange([&] { addItem({"Late", 2, 0x808080, 9}); });
  ASSERT_EQ(chart->Items().size(), 3u);
  EXPECT_EQ(chart->Items()[2]->Caption(), QStringLiteral("Late"));
  EXPECT_EQ(chart->Total(), 9);
}

TEST_F(StatisticsRenderer, AllZeroPieDrawsItsLegendAndNoSlices) {
  showStatistics(TIvpStatisticsChartType::PieChart, {{"Zone A", 0, 0x0000FF, 1}, {"Zone B", 0, 0x00FF00, 2}});
  TIvrChartPie* chart = pie();
  ASSERT_NE(chart, nullptr);
  // The size comes first, since the layout and the legend's rectangles are computed from it and
  // the picture is probed at those places.
  chart->resize(300, 200);
  const QImage image = chart->grab().toImage();
  const QRect pieRect = chart->Layout().Pie;
  // Inside the circle: the background, no slice colour.
  EXPECT_EQ(image.pixelColor(pieRect.center() + QPoint(10, 10)), chart->palette().color(QPalette::Base));
  // Each legend marker is filled with its item's colour.
  const std::vector<QRect> texts = chart->LegendTextRects();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(image.pixelColor(chart->MarkerRect(texts[0]).center()), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(chart->MarkerRect(texts[1]).center()), QColor(0, 255, 0));
}

TEST_F(StatisticsRenderer, PointingAtALegendEntryOutlinesItsSliceAndClickingPostsIt) {
  showStatistics(TIvpStatisticsChartType::PieChart,
                 {{"One", 1, 0x0000FF, 1}, {"Two", 1, 0x00FF00, 2}, {"Four", 2, 0xFF0000, 3}});
  TIvrChartPie* chart = pie();
  ASSERT_NE(chart, nullptr);
  chart->resize(300, 200);
  // The picture before any pointing is the baseline for the comparison below.
  const QImage plain = chart->grab().toImage();
  const QRect second = chart->LegendTextRects().at(1);
  ItemClicks events(server);

  mouse(chart, QEvent::MouseMove, second.center(), Qt::NoButton);
  ASSERT_EQ(chart->HotItem(), chart->Items()[1]);
  EXPECT_EQ(chart->cursor().shape(), Qt::PointingHandCursor);
  // The separator at 3 o'clock borders the second slice: drawn 3 pixels wide now.
  const QImage hot = chart->grab().toImage();
  const QRect pieRect = chart->Layout().Pie;
  // Halfway between centre and rim, one row below the separator's own: a thin line misses this
  // pixel and the wider one covers it.
  const QPoint beside(pieRect.left() + 90, pieRect.top() + 60 + 1);
  EXPECT_NE(hot.pixelColor(beside), plain.pixelColor(beside));

  mouse(chart, QEvent::MouseButtonPress, second.center());
  mouse(chart, QEvent::MouseButtonRelease, second.center());
  // The posted event reaches the subscription only once pending work has run, so pump() must
  // precede the check.
  pump();
  EXPECT_THAT(events.clicks, ElementsAre(std::pair<TObject*, TObject*>{statistics, modelItems[1]}));

  // On the marker too; away from the legend nothing is hot and a click posts nothing.
  mouse(chart, QEvent::MouseMove, chart->MarkerRect(chart->LegendTextRects().at(0)).center(), Qt::NoButton);
  EXPECT_EQ(chart->HotItem(), chart->Items()[0]);
  mouse(chart, QEvent::MouseMove, pieRect.center(), Qt::NoButton);
  EXPECT_EQ(chart->HotItem(), nullptr);
  mouse(chart, QEvent::MouseButtonPress, pieRect.center());
  mouse(chart, QEvent::MouseButtonRelease, pieRect.center());
  pump();
  EXPECT_EQ(events.clicks.size(), 1u);

  // The item pointed at goes: nothing is hot and the hand cursor goes with it.
  mouse(chart, QEvent::MouseMove, chart->LegendTextRects().at(2).center(), Qt::NoButton);
  ASSERT_EQ(chart->HotItem(), chart->Items()[2]);
  // No mouse move follows the delete, so the reset has to come from the item's removal itself.
  serverChange([&] { server.Delete(modelItems[2]); });
  EXPECT_EQ(chart->HotItem(), nullptr);
  EXPECT_NE(chart->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(StatisticsRenderer, TableShowsRowsAndEmptyWithoutThem) {
  showStatistics(TIvpStatisticsChartType::Table, {});
  auto* renderer = rendererOf<TIvrTableStatisticsRenderer>(statistics);
  ASSERT_NE(renderer, nullptr);
  QTableWidget* table = renderer->Table();
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_EQ(renderer->PreferredHeight(), 0);

  serverChange([&] {
    modelItems.push_back(addItem({"Users", 12, 0x00FFFF, 1}));
    modelItems.push_back(addItem({"Cards", 30, kIvpDefaultColor, 2}));
  });
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Users"));
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("12"));
  EXPECT_EQ(table->item(0, 0)->background().color(), QColor(255, 255, 0));
  EXPECT_EQ(table->item(1, 1)->background().color(), QColor(Qt::white));
  // The preferred height is the sum of the rows with nothing added for a header, which also gives
  // 0 for the empty table above.
  EXPECT_EQ(renderer->PreferredHeight(), table->rowHeight(0) + table->rowHeight(1));

  serverChange([&] {
    modelItems[1]->Value = 31;
    server.Update(modelItems[1]);
  });
  EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("31"));
  // With the first row gone, Cards moves up from row 1 to row 0.
  serverChange([&] { server.Delete(modelItems[0]); });
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Cards"));
}

} // namespace
} // namespace Ivra::Testing
