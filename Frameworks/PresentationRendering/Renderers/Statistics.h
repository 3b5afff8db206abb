// The statistics renderers: a TIvpStatistics shown as a pie chart with a
// legend (a click on an entry posts the item's click event) or as a table of
// captions and values; both follow the statistics' items in the store.
//
// Main thread only.
#pragma once

#include <unordered_map>
#include <vector>

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QTableWidget;

namespace Ivra {

class TIvpStatistics;
class TIvpStatisticsItem;
class TIvrChartItem;
class TIvrChartPie;

class TIvrAbstractStatisticsRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrAbstractStatisticsRenderer)

  // Enters the factory for TIvpStatistics: a pie or a table by ChartType.
  static void Register();

  [[nodiscard]] TIvpStatistics* Statistics() const noexcept { return statistics_; }

protected:
  using TIvrAbstractRenderer::TIvrAbstractRenderer;

  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void Subscribe() override;
  void Unsubscribe() override;

  // This statistics' items in Order.
  [[nodiscard]] std::vector<TIvpStatisticsItem*> OrderedItems() const;

  virtual void ItemCreated(TIvpStatisticsItem* item) = 0;
  virtual void ItemChanged(TIvpStatisticsItem* item) = 0;
  virtual void ItemDeleted(TIvpStatisticsItem* item) = 0;

private:
  void itemCreated(TObject*, const TIvcNotification& notification);
  void itemChanged(TObject*, const TIvcNotification& notification);
  void itemDeleted(TObject*, const TIvcNotification& notification);

  TIvpStatistics* statistics_ = nullptr;
  TIvcSubscriptionId itemCreatedSubscription_;
  TIvcSubscriptionId itemChangedSubscription_;
  TIvcSubscriptionId itemDeletedSubscription_;
};

class TIvrPieStatisticsRenderer : public TIvrAbstractStatisticsRenderer {
  IVRA_CLASS(TIvrPieStatisticsRenderer)

  TIvrPieStatisticsRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer)
      : TIvrAbstractStatisticsRenderer(application, definition, parentRenderer) {}
  ~TIvrPieStatisticsRenderer() override;

  [[nodiscard]] TIvrChartPie* Pie() const noexcept { return pie_; }
  // Null for an item that is not shown.
  [[nodiscard]] TIvrChartItem* ChartItemOf(const TIvpStatisticsItem* item) const;
  [[nodiscard]] int PreferredHeight() const override;
  void Release() override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void ItemCreated(TIvpStatisticsItem* item) override;
  void ItemChanged(TIvpStatisticsItem* item) override;
  void ItemDeleted(TIvpStatisticsItem* item) override;

private:
  void AddItem(TIvpStatisticsItem* item);
  void ApplyItem(TIvrChartItem* chartItem, const TIvpStatisticsItem& item);
  void ItemClicked(TIvrChartItem* chartItem);

  TIvrChartPie* pie_ = nullptr;
  std::unordered_map<const TIvpStatisticsItem*, TIvrChartItem*> chartItems_;
};

class TIvrTableStatisticsRenderer : public TIvrAbstractStatisticsRenderer {
  IVRA_CLASS(TIvrTableStatisticsRenderer)

  TIvrTableStatisticsRenderer(TIvrApplication& application, TIvpObject* definition,
                              TIvrAbstractRenderer* parentRenderer)
      : TIvrAbstractStatisticsRenderer(application, definition, parentRenderer) {}

  [[nodiscard]] QTableWidget* Table() const noexcept { return table_; }
  // -1 for an item that is not shown.
  [[nodiscard]] int RowOf(const TIvpStatisticsItem* item) const;
  [[nodiscard]] int PreferredHeight() const override;

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void ItemCreated(TIvpStatisticsItem* item) override;
  void ItemChanged(TIvpStatisticsItem* item) override;
  void ItemDeleted(TIvpStatisticsItem* item) override;

private:
  void AddRow(TIvpStatisticsItem* item);
  void UpdateRow(int row, const TIvpStatisticsItem& item);

  QTableWidget* table_ = nullptr;
  // Row i shows rows_[i].
  std::vector<TIvpStatisticsItem*> rows_;
};

} // namespace Ivra
