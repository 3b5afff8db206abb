// Configuration objects: stored settings of parts of the user interface
// (grid layouts, bar groups, item-list views), each bound by an identifier
// object to an integer ConfigurationId and a user, so that every user has a
// copy of their own. Server controls find theirs with
// TIvsApplication::GetConfiguration.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaIcon;
class TIvaUser;
class TIvcStorageAbstractClient;

inline constexpr std::string_view kIvsConfigurationObjectIdIcon = "Ivra.PresentationServer.ConfigurationObjectId";

class TIvsConfigurationObject : public TIvaObject {
  IVRA_CLASS(TIvsConfigurationObject)

  // "Configuration object", no attributes.
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvsConfigurationObjectId : public TIvaDomainObject {
  IVRA_CLASS(TIvsConfigurationObjectId)

  TIvsConfigurationObjectId() = default;

  // Inside a change block of the client: a new identifier of `instance`,
  // stored. Without a user, the first user whose store user is a system
  // user is taken.
  static TIvsConfigurationObjectId& Create(TIvcStorageAbstractClient& client, TIvaObject* instance,
                                           std::int32_t configurationId, std::string caption,
                                           std::string frameCaption, TIvaUser* user, bool migratable);

  // "Configuration identifier".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t ConfigurationId = 0;
  TIvaObject* Instance = nullptr;  // owned part: goes with the identifier
  std::string FrameCaption;
  bool Migratable = false;
  TIvaUser* User = nullptr;  // owner side: the identifier goes with its user
};

class TIvsConfigurationExplorerBar : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsConfigurationExplorerBar)

  // "Pane settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvsConfigurationExplorerBarItem : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsConfigurationExplorerBarItem)

  TIvsConfigurationExplorerBarItem() = default;
  // A group's configuration, not collapsed until set.
  TIvsConfigurationExplorerBarItem(TIvsConfigurationExplorerBar* explorerBar, std::string caption, TIvaIcon* icon,
                                   TClass iconByClass, std::int32_t order, bool collapsible)
      : ExplorerBar(explorerBar), Caption(std::move(caption)), Order(order), Icon(icon), IconByClass(iconByClass),
        Collapsible(collapsible) {}

  // "Pane item settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvsConfigurationExplorerBar* ExplorerBar = nullptr;  // owner side
  std::string Caption;
  std::int32_t Order = 0;
  TIvaIcon* Icon = nullptr;  // owned part
  TClass IconByClass = nullptr;
  bool Collapsible = false;
  bool Collapsed = false;
};

class TIvsConfigurationNavigationBar : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsConfigurationNavigationBar)

  // "Navigation pane settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t Behaviour = 0;  // 0 "Default", 1 "Simple"
  bool Collapsed = false;
};

// Read by splitters and page lists; no store of this system describes them.
class TIvsConfigurationSplitter : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsConfigurationSplitter)
  double Position = 0;
};

class TIvsConfigurationPageList : public TIvsConfigurationObject {
  IVRA_CLASS(TIvsConfigurationPageList)
  std::uint8_t PagesPosition = 0;
};

} // namespace Ivra
