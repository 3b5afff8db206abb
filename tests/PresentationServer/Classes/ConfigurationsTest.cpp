// Configuration objects in a domain store: what goes with a user and with an
// explorer-bar configuration, and whose an identifier made without a user is.
#include <gmock/gmock.h>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "PresentationServer/Support/DomainStore.h"

namespace Ivra::Testing {
namespace {

// Builds configuration objects in a fresh DomainStore, commits them through domain.change, and
// then reads what is left in the store or what an identifier refers to. Each test has a store of
// its own, so users and identifiers of one test cannot influence another. Raw pointers are taken
// before release() hands the objects to the client, and hold good only while the store keeps them.
TEST(ConfigurationsTest, IdentifiersGoWithTheirUserAndTakeTheirConfigurationAlong) {
  DomainStore domain;
  TIvaUser* ann = domain.user("ann");
  TIvsConfigurationExplorerBar* bar = nullptr;
  TIvsConfigurationExplorerBarItem* group = nullptr;
  TIvsConfigurationObjectId* id = nullptr;
  domain.change([&] {
    auto made = std::make_unique<TIvsConfigurationExplorerBar>();
    bar = made.get();
    domain.client.Insert(made.release());
    auto item = std::make_unique<TIvsConfigurationExplorerBarItem>(bar, "Devices", nullptr, nullptr, 1, true);
    group = item.get();
    domain.client.Insert(item.release());
    // The identifier is the only link between ann and the bar, so a deletion of ann can reach the
    // bar only through it, and the group only through the bar.
    id = &TIvsConfigurationObjectId::Create(domain.client, bar, 3, "Bar", "Main", ann, true);
  });
  EXPECT_EQ(id->User, ann);
  EXPECT_FALSE(group->Collapsed);

  // Deleted objects are freed with the commit: count what is left instead.
  const auto stored = [&](TClass cls) { return TIvcQueryBuilder::Select(cls).From(&domain.client).ToArray().size(); };
  // Only the user is removed explicitly. From here on id, bar and group must not be dereferenced.
  domain.remove(ann);
  EXPECT_EQ(stored(&TIvsConfigurationObjectId::classRecord), 0u);
  EXPECT_EQ(stored(&TIvsConfigurationExplorerBar::classRecord), 0u) << "the configuration goes with its identifier";
  EXPECT_EQ(stored(&TIvsConfigurationExplorerBarItem::classRecord), 0u) << "the groups go with their bar";
}

TEST(ConfigurationsTest, AnIdentifierWithoutAUserBelongsToTheSystemUser) {
  DomainStore domain;
  domain.user("ann");
  // ann was added first, so a lookup that simply took the first user would fail the final check.
  TIvaUser* system = domain.user("system", static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
  TIvsConfigurationObjectId* id = nullptr;
  domain.change([&] {
    auto bar = std::make_unique<TIvsConfigurationNavigationBar>();
    TIvsConfigurationNavigationBar* raw = bar.get();
    domain.client.Insert(bar.release());
    // The null user is the case under test: Create has to fill in the owner itself.
    id = &TIvsConfigurationObjectId::Create(domain.client, raw, 1, "Navigation", "", nullptr, true);
  });
  EXPECT_EQ(id->User, system);
}

TEST(ConfigurationsTest, DescriptionsCarryTheirCaptionsAndClassIcon) {
  DomainStore domain;
  const TIvcMetadataCatalogue& catalogue = domain.client.Catalogue();
  EXPECT_EQ(catalogue.GetMetadataByInstanceClass(&TIvsConfigurationObjectId::classRecord).Caption,
            "Configuration identifier");
  EXPECT_EQ(catalogue.GetMetadataByInstanceClass(&TIvsConfigurationExplorerBarItem::classRecord)
                .GetAttributeByName("IconByClass")
                .Caption,
            "Icon class");
  std::string icon;
  // Asserted, since the comparison below means nothing unless Find has filled the string.
  ASSERT_TRUE(TIvaClassIconIds::Find(&TIvsConfigurationObjectId::classRecord, icon));
  EXPECT_EQ(icon, kIvsConfigurationObjectIdIcon);
}

} // namespace
} // namespace Ivra::Testing
