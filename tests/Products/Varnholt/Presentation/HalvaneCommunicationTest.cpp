// The Halvane "Communication" page through the renderer, over a domain store
// holding the page's layout: the groups the selected channel calls for, and
// the groups following the channel as it changes.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "PresentationServer/Support/FormFixture.h"
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;
using testing::UnorderedElementsAre;

void describe(TIvcMetadataCatalogue& catalogue) {
  describeLayoutConfigurations(catalogue);
  registerHardwareMetadata(catalogue);
  RegisterHalvaneMetadata(catalogue);
}

class CommunicationFormManager : public TIvsFormManager {
public:
  using TIvsFormManager::TIvsFormManager;

protected:
  TIvsForm* CreateForm(TObject* object) override {
    return &TIvsForm::Make<TIvhHalvaneSoFormCommunication>(*this, TIvsFormMode::EditWithoutSubmit,
                                                           static_cast<TIvhHalvane*>(object));
  }
};

class HalvaneCommunication : public FormFixture {
protected:
  HalvaneCommunication() : FormFixture(&describe) {}

  void SetUp() override {
    FormFixture::SetUp();
    domain.change([&] {
      TIvhHalvaneSoFormCommunication::CreateConfiguration(domain.client);
      device = TIvhHalvane::Create(&domain.client, 582, 7).release();
    });
    pump();
    pane = show<TIvsDetailPane>([&] {
      return TIvsObject::Create<TIvsDetailPane>(app(), std::make_unique<CommunicationFormManager>(*form), 0);
    });
  }

  TIvhHalvaneSoFormCommunication* open() {
    TIvsForm* shown = nullptr;
    serverChange([&] { shown = pane->FormManager().ShowForm(device); });
    return dynamic_cast<TIvhHalvaneSoFormCommunication*>(shown);
  }

  // In the order the bar shows them, by Order: the server makes the groups
  // in whatever order the domain store hands their settings out.
  std::vector<std::string> visibleGroups() {
    std::vector<TIvpExplorerBarItem*> groups = liveOf<TIvpExplorerBarItem>();
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TIvpExplorerBarItem* a, const TIvpExplorerBarItem* b) { return a->Order < b->Order; });
    std::vector<std::string> result;
    for (const TIvpExplorerBarItem* group : groups)
      if (!group->Hidden) result.push_back(group->Caption);
    return result;
  }

  TIvhHalvane* device = nullptr;
  TIvsDetailPane* pane = nullptr;
};

TEST_F(HalvaneCommunication, GroupsFollowTheSelectedChannel) {
  struct Case {
    TIvhHalvaneChannel Channel;
    std::vector<std::string> Groups;
  };
  const Case cases[] = {
      {TIvhHalvaneChannel::Ethernet, {"Generic", "Ethernet settings"}},
      {TIvhHalvaneChannel::Wifi, {"Generic", "Ethernet settings", "Wifi settings"}},
      {TIvhHalvaneChannel::RS485, {"Generic", "RS485 settings"}},
  };
  ASSERT_NE(open(), nullptr);
  // Each group carries its place on the page, whatever order it was made in.
  std::vector<std::pair<std::string, std::int32_t>> places;
  for (const TIvpExplorerBarItem* group : liveOf<TIvpExplorerBarItem>())
    places.emplace_back(group->Caption, group->Order);
  EXPECT_THAT(places, UnorderedElementsAre(Pair("Generic", 0), Pair("Ethernet settings", 1), Pair("Wifi settings", 2),
                                           Pair("RS485 settings", 3)));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Channel));
    edit(device, [&](TIvhHalvane& d) { d.SelectedChannel = static_cast<std::uint8_t>(c.Channel); });
    EXPECT_THAT(visibleGroups(), ElementsAreArray(c.Groups));
  }
}

TEST_F(HalvaneCommunication, APageOpenedOnRS485ShowsOnlyItsGroups) {
  edit(device, [](TIvhHalvane& d) { d.SelectedChannel = static_cast<std::uint8_t>(TIvhHalvaneChannel::RS485); });
  TIvhHalvaneSoFormCommunication* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_THAT(visibleGroups(), ElementsAre("Generic", "RS485 settings"));
  TIvpIcon* icon = nullptr;
  TIvpIcon* expected = nullptr;
  serverChange([&] {
    icon = page->GetIcon();
    expected = app().ResourceIconManager().GetIcon(kIvhHalvaneCommunicationIcon, false);
  });
  EXPECT_EQ(icon, expected);
  // Every grid of the page is there, over its own settings: one card each
  // for the device (twice) and its Ethernet object, a row per Wi-Fi profile.
  EXPECT_EQ(liveOf<TIvpGrid>().size(), 4u);
  std::map<TIvpGrid*, int> rows;
  for (TIvpGridItem* row : liveOf<TIvpGridItem>()) ++rows[row->Grid];
  std::vector<int> counts;
  for (TIvpGrid* grid : liveOf<TIvpGrid>()) counts.push_back(rows[grid]);
  EXPECT_THAT(counts, ElementsAre(1, 1, 2, 1));
  // The Wi-Fi key is the one masked column.
  std::vector<std::string> masked;
  for (TIvpGridField* field : liveOf<TIvpGridField>())
    if (field->ViewType == TIvpGridFieldViewType::Password) masked.push_back(field->Caption);
  EXPECT_EQ(masked.size(), 1u);

  // The channel edited on the page itself moves the groups at once.
  TIvcStorageAbstractClient& own = *page->Application().DomainClient();
  serverChange([&] {
    IvsChangeBlock(own, [&] {
      page->Device()->SelectedChannel = static_cast<std::uint8_t>(TIvhHalvaneChannel::Wifi);
      own.Update(page->Device());
    });
  });
  EXPECT_THAT(visibleGroups(), ElementsAre("Generic", "Ethernet settings", "Wifi settings"));
}

} // namespace
} // namespace Ivra::Testing
