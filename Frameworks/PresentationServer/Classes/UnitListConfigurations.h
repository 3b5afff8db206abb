// Stored settings of item lists: a view (a grid layout of its own) and the
// remembered choice of view and filter for one list.
#pragma once

#include <string>
#include <string_view>

#include "Frameworks/PresentationServer/Classes/Configurations.h"

namespace Ivra {

class TIvaFilter;
class TIvaGrid;
class TIvcMetadataCatalogue;

inline constexpr std::string_view kIvsSoUnitListViewIcon = "Ivra.PresentationServer.UnitList.View";

class TIvsSoConfigurationUnitListView : public TIvaDomainObject {
  IVRA_CLASS(TIvsSoConfigurationUnitListView)

  using TIvaDomainObject::TIvaDomainObject;
  TIvsSoConfigurationUnitListView() = default;

  // "Item list view settings".
  void DefaultCaption(std::string& caption) const override;

  // "Item list view settings". A view stored through the instance factory
  // gets a grid of its own over TIvaDomainObject.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvaGrid* Grid = nullptr;  // owned part, mandatory
};

class TIvsSoConfigurationUnitList : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsSoConfigurationUnitList)

  // "Item list settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvsSoConfigurationUnitListView* View = nullptr;  // link: cleared when the view goes
  TIvaFilter* Filter = nullptr;                     // link
};

} // namespace Ivra
