/*
 * Shows a TIvpStatistics as a pie or as a two-column table and keeps it in step with its items in
 * the store. The common base finds the items, subscribes to their creation, change and
 * destruction, and passes each notification to a virtual method that the pie or the table
 * implements. Both load the existing items in InitializeControl and afterwards work item by item,
 * through a map from item to slice or a list of items parallel to the rows. CreateControl must run
 * first, because the query, the subscriptions and the widgets depend on what it stores.
 */
#include "Frameworks/PresentationRendering/Renderers/Statistics.h"

#include <algorithm>
#include <memory>

#include <QHeaderView>
#include <QPainter>
#include <QTableWidget>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Widgets/Chart.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Statistics";
constexpr int kMaxRadius = 60;
constexpr int kRowPointSize = 9;

TIvrAbstractRenderer* makeStatisticsRenderer(TIvrApplication& host, TIvpObject& definition,
                                             TIvrAbstractRenderer* parent) {
  const auto* statistics = static_cast<const TIvpStatistics*>(&definition);
  // ChartType is read once, when the renderer is made. Any type other than Table gives a pie.
  if (statistics->ChartType == TIvpStatisticsChartType::Table)
    return TIvrAbstractRenderer::Make<TIvrTableStatisticsRenderer>(host, &definition, parent);
  return TIvrAbstractRenderer::Make<TIvrPieStatisticsRenderer>(host, &definition, parent);
}

// The model's default colour stands for white behind a slice or a row.
QColor backgroundOf(std::uint32_t color) { return color == kIvpDefaultColor ? QColor(Qt::white) : ModelColor(color); }
// The counterpart of backgroundOf for text: the default colour gives black, so an item with no
// colours set reads black on white.
QColor textOf(std::uint32_t color) { return color == kIvpDefaultColor ? QColor(Qt::black) : ModelColor(color); }

// Says "Empty" while it has no rows.
class TStatisticsTable : public QTableWidget {
public:
  using QTableWidget::QTableWidget;

protected:
  // The base class paints first so that the text lands on top of the empty table. The painter is
  // opened on the viewport, since a scroll area's contents are drawn there and not on the widget
  // itself.
  void paintEvent(QPaintEvent* event) override {
    QTableWidget::paintEvent(event);
    if (rowCount() != 0) return;
    QPainter painter(viewport());
    painter.drawText(viewport()->rect().adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Empty"));
  }
};

} // namespace

IVRA_DEFINE_CLASS(TIvrAbstractStatisticsRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Statistics");
IVRA_DEFINE_CLASS(TIvrPieStatisticsRenderer, TIvrAbstractStatisticsRenderer, "Ivra.PresentationRendering.Renderers.Statistics");
IVRA_DEFINE_CLASS(TIvrTableStatisticsRenderer, TIvrAbstractStatisticsRenderer, "Ivra.PresentationRendering.Renderers.Statistics");

// --- common -------------------------------------------------------------------

void TIvrAbstractStatisticsRenderer::Register() {
  TIvrApplication::RegisterRenderer(&TIvpStatistics::classRecord, &makeStatisticsRenderer);
}

// Only checks and stores the definition. The control argument is left alone, so a derived class
// calls this first and then supplies its own widget.
void TIvrAbstractStatisticsRenderer::CreateControl(TIvpObject* definition, QWidget*&) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpStatistics::classRecord),
                 "A statistics renderer shows statistics");
  statistics_ = static_cast<TIvpStatistics*>(definition);
}

// Asks the store anew on each call instead of keeping a list. The casts hold because the query
// selects only TIvpStatisticsItem objects.
std::vector<TIvpStatisticsItem*> TIvrAbstractStatisticsRenderer::OrderedItems() const {
  std::vector<TIvpStatisticsItem*> items;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpStatisticsItem::classRecord)
                             .From(&Application().Client())
                             .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Statistics").EqualsInstance(statistics_))
                             .OrderBy("Order")
                             .ToArray())
    items.push_back(static_cast<TIvpStatisticsItem*>(object));
  return items;
}

void TIvrAbstractStatisticsRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // The three subscriptions differ only in state, handler and id. Own changes are asked for as
  // well as those of other clients, so an item added by this program shows up too. The condition
  // on Statistics keeps the items of other statistics out, which is why the handlers do not test
  // for it.
  const auto subscribe = [&](TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(&TIvpStatisticsItem::classRecord)
        .On(&client)
        .When(state)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Statistics").EqualsInstance(statistics_))
        .Subscribe(handler, id);
  };
  subscribe(TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrAbstractStatisticsRenderer::itemCreated>(this), itemCreatedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceChanged,
            TIvcNotificationHandler::bind<&TIvrAbstractStatisticsRenderer::itemChanged>(this), itemChangedSubscription_);
  subscribe(TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrAbstractStatisticsRenderer::itemDeleted>(this), itemDeletedSubscription_);
}

// Undoes Subscribe in reverse: the item subscriptions go first, the base class's last.
void TIvrAbstractStatisticsRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  TIvcSubscriptionId::Unsubscribe(itemCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(itemChangedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(itemDeletedSubscription_, &client);
  TIvrAbstractRenderer::Unsubscribe();
}

// This and the next two are the bound handlers. The cast relies on the subscription's class; the
// virtual call then reaches the pie or the table.
void TIvrAbstractStatisticsRenderer::itemCreated(TObject*, const TIvcNotification& notification) {
  ItemCreated(static_cast<TIvpStatisticsItem*>(notification.Instance));
}

void TIvrAbstractStatisticsRenderer::itemChanged(TObject*, const TIvcNotification& notification) {
  ItemChanged(static_cast<TIvpStatisticsItem*>(notification.Instance));
}

void TIvrAbstractStatisticsRenderer::itemDeleted(TObject*, const TIvcNotification& notification) {
  ItemDeleted(static_cast<TIvpStatisticsItem*>(notification.Instance));
}

// --- pie ----------------------------------------------------------------------

TIvrPieStatisticsRenderer::~TIvrPieStatisticsRenderer() = default;

void TIvrPieStatisticsRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrAbstractStatisticsRenderer::CreateControl(definition, control);
  // Without a parent control the application widget itself is the parent, so the chart always has
  // a rectangle to fill.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  pie_ = new TIvrChartPie(parent);
  pie_->setGeometry(parent->rect());
  control = pie_;
}

void TIvrPieStatisticsRenderer::InitializeControl() {
  TIvrAbstractStatisticsRenderer::InitializeControl();
  pie_->SetShowLegend(true);
  pie_->SetShowValues(true);
  pie_->SetMaxRadius(kMaxRadius);
  pie_->SetPieOnLeft(true);
  for (TIvpStatisticsItem* item : OrderedItems()) AddItem(item);
}

void TIvrPieStatisticsRenderer::Subscribe() {
  TIvrAbstractStatisticsRenderer::Subscribe();
  // The click hook is set together with the store subscriptions and taken off again in Release.
  pie_->OnItemClick = [this](TIvrChartItem* chartItem) { ItemClicked(chartItem); };
}

void TIvrPieStatisticsRenderer::Release() {
  // The hook captures this, so it is cleared before the base class releases the renderer; a later
  // click in the chart then has nothing to call. After a first release the chart is not touched
  // again.
  if (!Released() && pie_ && Control()) pie_->OnItemClick = nullptr;
  TIvrAbstractStatisticsRenderer::Release();
}

TIvrChartItem* TIvrPieStatisticsRenderer::ChartItemOf(const TIvpStatisticsItem* item) const {
  const auto found = chartItems_.find(item);
  return found == chartItems_.end() ? nullptr : found->second;
}

void TIvrPieStatisticsRenderer::AddItem(TIvpStatisticsItem* item) {
  auto* chartItem = new TIvrChartItem(pie_);  // owned by the chart
  chartItems_[item] = chartItem;
  ApplyItem(chartItem, *item);
}

// Copies every shown property, for new and changed items alike. A property added here therefore
// works in both cases.
void TIvrPieStatisticsRenderer::ApplyItem(TIvrChartItem* chartItem, const TIvpStatisticsItem& item) {
  chartItem->SetCaption(QString::fromStdString(item.Caption));
  chartItem->SetValue(item.Value);
  chartItem->SetTextColor(textOf(item.TextColor));
  chartItem->SetOrder(item.Order);
  chartItem->SetColor(backgroundOf(item.BackgroundColor));
}

void TIvrPieStatisticsRenderer::ItemCreated(TIvpStatisticsItem* item) {
  // An item that already has a slice is skipped, so a creation notice for one that
  // InitializeControl has loaded adds no duplicate.
  if (!Control() || ChartItemOf(item)) return;
  AddItem(item);
  Relayout();
}

void TIvrPieStatisticsRenderer::ItemChanged(TIvpStatisticsItem* item) {
  if (!Control()) return;
  TIvrChartItem* chartItem = ChartItemOf(item);
  IVC_ASSERT_MSG(chartItem, "A changed statistics item is shown");
  ApplyItem(chartItem, *item);
}

void TIvrPieStatisticsRenderer::ItemDeleted(TIvpStatisticsItem* item) {
  if (!Control()) return;
  TIvrChartItem* chartItem = ChartItemOf(item);
  IVC_ASSERT_MSG(chartItem, "A deleted statistics item is shown");
  // The map entry goes before the slice is freed, so ChartItemOf cannot return a dangling pointer.
  // The item serves only as a key here; none of its fields are read.
  chartItems_.erase(item);
  delete chartItem;
  Relayout();
}

int TIvrPieStatisticsRenderer::PreferredHeight() const { return pie_ ? pie_->PreferredHeight() : 0; }

void TIvrPieStatisticsRenderer::ItemClicked(TIvrChartItem* chartItem) {
  if (!OutsideCommit()) return;
  // The map leads from item to slice, so the way back is a linear search. A slice that is not in
  // the map posts nothing.
  const auto found = std::find_if(chartItems_.begin(), chartItems_.end(),
                                  [&](const auto& entry) { return entry.second == chartItem; });
  if (found == chartItems_.end()) return;
  // The const_cast only undoes the const of the map's key type: AddItem puts in pointers to
  // non-const items.
  Application().PostEvent(std::make_unique<TIvpStatisticsItemClickEvent>(
      Statistics(), const_cast<TIvpStatisticsItem*>(found->first)));
}

// --- table --------------------------------------------------------------------

void TIvrTableStatisticsRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrAbstractStatisticsRenderer::CreateControl(definition, control);
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  table_ = new TStatisticsTable(0, 2, parent);
  table_->setGeometry(parent->rect());
  control = table_;
}

void TIvrTableStatisticsRenderer::InitializeControl() {
  TIvrAbstractStatisticsRenderer::InitializeControl();
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Sorting has to stay off: Qt would move the rows, and rows_ would no longer name the item
  // behind each row.
  table_->setSortingEnabled(false);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setShowGrid(false);
  // Painting is held back while the rows are filled in, so the table is drawn once and not after
  // each row.
  table_->setUpdatesEnabled(false);
  for (TIvpStatisticsItem* item : OrderedItems()) AddRow(item);
  table_->setUpdatesEnabled(true);
}

// A linear search over the list parallel to the rows. Row 0 is a valid answer, so callers compare
// with >= 0 and not with zero.
int TIvrTableStatisticsRenderer::RowOf(const TIvpStatisticsItem* item) const {
  const auto found = std::find(rows_.begin(), rows_.end(), item);
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

// The row goes to the end of both the table and rows_, which keeps the indexes equal. Loading in
// the sequence of OrderedItems thus gives rows sorted by Order.
void TIvrTableStatisticsRenderer::AddRow(TIvpStatisticsItem* item) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  rows_.push_back(item);
  // A fresh row has no cell objects and item() would return null, so the cells are made before
  // UpdateRow writes to them. The table owns them from here on.
  for (int column = 0; column < 2; ++column) table_->setItem(row, column, new QTableWidgetItem);
  UpdateRow(row, *item);
}

void TIvrTableStatisticsRenderer::UpdateRow(int row, const TIvpStatisticsItem& item) {
  // Starts from the table's font, so the family is inherited while size, weight and slant are
  // fixed.
  QFont font = table_->font();
  font.setPointSize(kRowPointSize);
  font.setBold(false);
  font.setItalic(false);
  const QString texts[2] = {QString::fromStdString(item.Caption), QString::number(item.Value)};
  for (int column = 0; column < 2; ++column) {
    QTableWidgetItem* cell = table_->item(row, column);
    cell->setBackground(backgroundOf(item.BackgroundColor));
    cell->setForeground(textOf(item.TextColor));
    cell->setFont(font);
    cell->setText(texts[column]);
  }
  // A longer caption can change the row's height. The row is measured first, because
  // PreferredHeight sums the row heights when the layout asks for them.
  table_->resizeRowToContents(row);
  Relayout();
}

void TIvrTableStatisticsRenderer::ItemCreated(TIvpStatisticsItem* item) {
  if (!Control() || RowOf(item) >= 0) return;
  AddRow(item);
}

void TIvrTableStatisticsRenderer::ItemChanged(TIvpStatisticsItem* item) {
  if (!Control()) return;
  const int row = RowOf(item);
  IVC_ASSERT_MSG(row >= 0, "A changed statistics item is shown");
  UpdateRow(row, *item);
}

void TIvrTableStatisticsRenderer::ItemDeleted(TIvpStatisticsItem* item) {
  if (!Control()) return;
  const int row = RowOf(item);
  IVC_ASSERT_MSG(row >= 0, "A deleted statistics item is shown");
  // Both removals use the same index. With items a, b and c, deleting b removes row 1 from each,
  // and c becomes row 1 in both.
  table_->removeRow(row);
  rows_.erase(rows_.begin() + row);
  Relayout();
}

int TIvrTableStatisticsRenderer::PreferredHeight() const {
  if (!table_) return 0;
  int height = 0;
  // The headers are hidden, so the rows alone make up the height: rows of 20, 20 and 34 pixels
  // give 74.
  for (int row = 0; row < table_->rowCount(); ++row) height += table_->rowHeight(row);
  return height;
}

} // namespace Ivra
