// Charts: a pie chart or a table of items; a click on an item is reported as
// an event and the server changes the items.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

enum class TIvpStatisticsChartType : std::uint8_t { PieChart = 0, Table = 1 };

class TIvpStatistics : public TIvpControl {
  IVRA_CLASS(TIvpStatistics)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpStatisticsChartType ChartType = TIvpStatisticsChartType::PieChart;
  std::string Caption;
};

// Lies inside what its chart lies inside.
class TIvpStatisticsItem : public TIvpObject {
  IVRA_CLASS(TIvpStatisticsItem)

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpStatistics* Statistics = nullptr;
  std::string Caption;
  std::int32_t Value = 0;
  std::uint32_t BackgroundColor = 0;
  std::uint32_t TextColor = 0;
  std::int32_t Order = 0;
};

// An item of the chart that is the Sender was clicked.
class TIvpStatisticsItemClickEvent : public TIvpEvent {
  IVRA_CLASS(TIvpStatisticsItemClickEvent)

  TIvpStatisticsItemClickEvent() = default;
  TIvpStatisticsItemClickEvent(TIvpStatistics* chart, TIvpStatisticsItem* statisticsItem)
      : TIvpEvent(chart), StatisticsItem(statisticsItem) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpStatisticsItem* StatisticsItem = nullptr;
};

} // namespace Ivra
