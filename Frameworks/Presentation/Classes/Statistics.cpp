/*
 * Puts the chart, its items and the click event into the metadata catalogue, and answers for an
 * item whether it lies inside a container. Items point to their chart, and the chart registers no
 * list of them, so the item's Statistics pointer is the link that the containment test uses.
 */
#include "Frameworks/Presentation/Classes/Statistics.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Statistics";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void statisticsAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ChartType", &TIvpStatistics::ChartType);
  Field(cls, "Caption", &TIvpStatistics::Caption);
}

void itemAttributes(TIvcMetadataClass& cls) {
  // Required, though the member starts as null: an item must be given its chart after
  // construction.
  Reference(cls, "Statistics", &TIvpStatisticsItem::Statistics, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Caption", &TIvpStatisticsItem::Caption);
  Field(cls, "Value", &TIvpStatisticsItem::Value);
  Field(cls, "BackgroundColor", &TIvpStatisticsItem::BackgroundColor);
  Field(cls, "TextColor", &TIvpStatisticsItem::TextColor);
  Field(cls, "Order", &TIvpStatisticsItem::Order);
}

void clickAttributes(TIvcMetadataClass& cls) {
  // The event names the clicked item as OwnerSide, the kind the item itself uses for its chart.
  Reference(cls, "StatisticsItem", &TIvpStatisticsItemClickEvent::StatisticsItem, TIvcReferenceKind::OwnerSide,
            Presence::Required);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpStatistics, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpStatisticsItem, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpStatisticsItemClickEvent, TIvpEvent, kUnit);

// Hands the question to the chart and returns its answer: if the chart lies inside a page, so does
// the item. An item with no chart gives false, and the null test must stay first because the call
// goes through that pointer.
bool TIvpStatisticsItem::IsDescendantOf(const TIvpObject* container) const {
  return Statistics && Statistics->IsDescendantOf(container);
}

void TIvpStatistics::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStatistics>(catalogue, TRegister::bind<&statisticsAttributes>());
}

void TIvpStatisticsItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStatisticsItem>(catalogue, TRegister::bind<&itemAttributes>());
}

void TIvpStatisticsItemClickEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpStatisticsItemClickEvent>(catalogue, TRegister::bind<&clickAttributes>());
}

} // namespace Ivra
