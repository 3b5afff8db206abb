// The pie chart control: slices of the items' values clockwise from 12
// o'clock, with a legend whose entries can be pointed at (the slice is
// outlined) and clicked. Items stay sorted by Order.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

namespace Ivra {

class TIvrChart;

// One value of a chart. Made with its chart (it appends itself) and freed
// with delete (it leaves the chart) or with the chart.
class TIvrChartItem {
public:
  explicit TIvrChartItem(TIvrChart* chart);
  ~TIvrChartItem();
  TIvrChartItem(const TIvrChartItem&) = delete;
  TIvrChartItem& operator=(const TIvrChartItem&) = delete;

  void SetCaption(const QString& caption);
  void SetValue(std::int32_t value);
  void SetColor(const QColor& color);
  void SetTextColor(const QColor& color);
  void SetOrder(std::int32_t order);

  [[nodiscard]] TIvrChart* Chart() const noexcept { return chart_; }
  [[nodiscard]] const QString& Caption() const noexcept { return caption_; }
  [[nodiscard]] std::int32_t Value() const noexcept { return value_; }
  [[nodiscard]] const QColor& Color() const noexcept { return color_; }
  [[nodiscard]] const QColor& TextColor() const noexcept { return textColor_; }
  [[nodiscard]] std::int32_t Order() const noexcept { return order_; }

private:
  TIvrChart* chart_;
  QString caption_;
  std::int32_t value_ = 0;
  QColor color_ = Qt::white;
  QColor textColor_ = Qt::black;  // kept, not drawn by the pie
  std::int32_t order_ = 0;
};

class TIvrChart : public QWidget {
public:
  explicit TIvrChart(QWidget* parent);
  ~TIvrChart() override;

  [[nodiscard]] const std::vector<TIvrChartItem*>& Items() const noexcept { return items_; }
  [[nodiscard]] std::int64_t Total() const noexcept { return total_; }
  [[nodiscard]] TIvrChartItem* HotItem() const noexcept { return hotItem_; }
  [[nodiscard]] bool ShowLegend() const noexcept { return showLegend_; }
  [[nodiscard]] bool ShowValues() const noexcept { return showValues_; }
  void SetShowLegend(bool show);
  void SetShowValues(bool show);

  [[nodiscard]] virtual QString ItemText(int index) const = 0;
  [[nodiscard]] virtual QRect ItemTextRect(int index, int top) const = 0;
  [[nodiscard]] virtual QRect MarkerRect(const QRect& textRect) const = 0;
  [[nodiscard]] virtual int PreferredHeight() const = 0;

  std::function<void(TIvrChartItem*)> OnItemClick;

protected:
  friend class TIvrChartItem;

  void ItemAdded(TIvrChartItem* item);
  void ItemRemoved(TIvrChartItem* item);
  void Sort();
  void Recount();
  void SetHotItem(TIvrChartItem* item);

private:
  std::vector<TIvrChartItem*> items_;  // owned
  bool destroying_ = false;
  bool showLegend_ = false;
  bool showValues_ = false;
  std::int64_t total_ = 0;  // 64 bits: the sum of 32-bit values must not wrap
  TIvrChartItem* hotItem_ = nullptr;
};

class TIvrChartPie : public TIvrChart {
public:
  explicit TIvrChartPie(QWidget* parent);

  // The pie's square and the legend's area in the client rectangle.
  struct TLayout {
    QRect Pie;
    QRect Legend;  // empty when the legend is not shown
    bool LegendBeside = false;
  };
  [[nodiscard]] TLayout Layout() const;
  // Each item's sweep in whole degrees; all 0 when the values add up to 0.
  [[nodiscard]] std::vector<int> Sweeps() const;
  // The legend entries' text rectangles, in item order.
  [[nodiscard]] std::vector<QRect> LegendTextRects() const;

  void SetMaxRadius(int maxRadius);
  void SetPieOnLeft(bool pieOnLeft);
  [[nodiscard]] int MaxRadius() const noexcept { return maxRadius_; }
  [[nodiscard]] bool PieOnLeft() const noexcept { return pieOnLeft_; }

  [[nodiscard]] QString ItemText(int index) const override;
  [[nodiscard]] QRect ItemTextRect(int index, int top) const override;
  [[nodiscard]] QRect MarkerRect(const QRect& textRect) const override;
  [[nodiscard]] int PreferredHeight() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  [[nodiscard]] int Diameter(int width, int height) const;
  [[nodiscard]] QRect TextRectIn(int index, int top, int left, int right) const;
  [[nodiscard]] std::vector<QRect> StackEntries(int left, int right, int top) const;

  int maxRadius_ = 0;
  bool pieOnLeft_ = true;
};

} // namespace Ivra
