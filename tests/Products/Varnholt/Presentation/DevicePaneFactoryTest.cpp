// The device pane factory: the program's registrations sorted as the main
// form offers them, a type found at its first place, and panes made through
// their class's virtual constructor, seen by the renderer.
#include <gmock/gmock.h>

#include <stdexcept>
#include <vector>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "Products/Varnholt/Presentation/DevicePaneFactory.h"
#include "Products/Varnholt/Presentation/DevicePaneModes.h"
#include "Products/Varnholt/Presentation/PaneFactoryScope.h"

namespace Ivra {

// Two small pane classes standing for the family panes: a device without a
// type, and no operations.
class TestPaneA : public TIvhSoCaDevicePane {
  IVRA_CLASS(TestPaneA)
  TestPaneA(TIvsApplication& application, std::uint8_t connectChannel)
      : TIvhSoCaDevicePane(application, connectChannel) {}

protected:
  std::unique_ptr<TIvsSoModeController> CreateModeController() override { return makeTestPaneModes(*this); }
  void SaveDeviceMap(const std::string&, const std::string&) override {}
  // The caller gets an empty map whatever its buffer held before, since this pane has no settings
  // to lay out.
  void GetConfiguratorMap(std::vector<std::uint8_t>& bytes) override { bytes.clear(); }
  TIvhNativeDevice* CreateDevice() override {
    // release() ends the smart pointer's ownership, so the plain pointer stays valid after this
    // method returns. The device is posted to the domain client before the pane receives it.
    TIvhNativeDevice* device = TIvhNativeDevice::Create(&DomainClient(), 0).release();
    DomainClient().Post(device);
    return device;
  }
  std::uint8_t Features() const override { return 0; }
  TIvhCaDeviceIOControllerJobConnection* CreateConnectionJob(TIvhSoActionDeviceConnect&) override { return nullptr; }
  TIvhCaDeviceIOControllerJob* CreateSetSettingsJob() override { return nullptr; }
};
// It behaves as TestPaneA does and differs only in its class record, which is how the tests tell
// which registration a lookup or a creation used.
class TestPaneB : public TestPaneA {
  IVRA_CLASS(TestPaneB)
  using TestPaneA::TestPaneA;
};
IVRA_DEFINE_CLASS(TestPaneA, TIvhSoCaDevicePane, "Tests.Varnholt");
IVRA_DEFINE_CLASS(TestPaneB, TestPaneA, "Tests.Varnholt");

namespace Testing {
namespace {

using Factory = TIvhSoDevicePaneFactory;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The program's ten registrations, in the order it makes them: (Order, device type).
struct Registration {
  std::uint8_t Order;
  std::uint16_t Type;
};
// The rows are out of order on purpose: type 590 has Order 1 but stands seventh, so a list left
// unsorted cannot pass for a sorted one.
constexpr Registration kProgram[] = {{20, 581}, {21, 577}, {11, 74}, {12, 75}, {10, 76},
                                     {2, 598},  {1, 590},  {23, 601}, {24, 611}, {25, 599}};

std::vector<int> orders(const Factory::TDescriptors& list) {
  std::vector<int> result;
  for (const auto& d : list) result.push_back(d.Order);
  return result;
}

TEST(DevicePaneFactory, SortsByKindThenOrderAsUnsignedBytesAndTrims) {
  Factory factory;
  // There is room for ten before anything is registered, so the program's ten entries fit without
  // growing the list.
  EXPECT_EQ(factory.Descriptors().Capacity(), 10);
  for (const Registration& r : kProgram)
    factory.Register(r.Order, TIvhSoCaDevicePane::ClassOf<TestPaneA>(), r.Type, Factory::kKindDevice);
  EXPECT_THAT(orders(factory.GetSorted()), ElementsAre(1, 2, 10, 11, 12, 20, 21, 23, 24, 25));
  EXPECT_EQ(factory.Descriptors().Capacity(), 10);
  // GetSorted() reorders the factory's own list, so the entry with Order 1 has moved from index 6
  // to index 0.
  EXPECT_EQ(DeviceDescriptorTypeId(factory.Descriptors()[0].DeviceDescriptor), 590);

  // An eleventh entry grows the list (10 -> 20); sorting trims it back to the
  // count. Kind sorts first, and orders above 127 stay above the rest.
  factory.Register(200, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 590, Factory::kKindDevice);
  // Order 5 with the raw map kind must come ahead of Order 1 with the device kind, which shows
  // that Order only decides within one kind.
  factory.Register(5, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 590, Factory::kKindRawMemoryMap);
  EXPECT_EQ(factory.Descriptors().Capacity(), 20);
  const auto& sorted = factory.GetSorted();
  EXPECT_EQ(sorted.Capacity(), 12);
  // As a signed byte 200 would be -56 and come before 1 within its kind; its last place shows the
  // comparison is unsigned.
  EXPECT_THAT(orders(sorted), ElementsAre(5, 1, 2, 10, 11, 12, 20, 21, 23, 24, 25, 200));
}

TEST(DevicePaneFactory, FindsATypeAtItsFirstPlaceInTheCurrentOrder) {
  Factory factory;
  factory.Register(20, TIvhSoCaDevicePane::ClassOf<TestPaneA>(), 581, Factory::kKindDevice);
  // The same type is registered twice: Order 20 stands first until the sort, Order 3 after it. So
  // Find() has to answer TestPaneA now and TestPaneB later.
  factory.Register(3, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 581, Factory::kKindDevice);
  // A type the table lacks gets the "Unknown device" row, whose type no one asks for.
  factory.Register(4, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 4242, Factory::kKindDevice);
  // Nothing has sorted the list yet, so index 2 is still the third registration.
  EXPECT_EQ(factory.Descriptors()[2].DeviceDescriptor, DefaultDeviceDescriptor());

  Factory::TDevicePaneDescriptor found;
  ASSERT_TRUE(factory.Find(581, found));
  EXPECT_EQ(found.PaneClass.Class, &TestPaneA::classRecord);
  (void)factory.GetSorted();
  ASSERT_TRUE(factory.Find(581, found));
  EXPECT_EQ(found.PaneClass.Class, &TestPaneB::classRecord);
  EXPECT_EQ(found.Order, 3);
  // 4242 was registered, yet its entry holds the default descriptor and the number itself is not
  // kept to match on. 577 was not registered here at all.
  EXPECT_FALSE(factory.Find(4242, found));
  EXPECT_FALSE(factory.Find(577, found));
}

TEST(DevicePaneFactory, NoRegistrationOfTheProgramOpensARawMemoryMap) {
  Factory factory;
  for (const Registration& r : kProgram)
    factory.Register(r.Order, TIvhSoCaDevicePane::ClassOf<TestPaneA>(), r.Type, Factory::kKindDevice);
  Factory::TDevicePaneDescriptor found;
  for (const Registration& r : kProgram) {
    const std::int32_t size = DeviceDescriptorMemorySize(FindDeviceDescriptorByTypeId(r.Type));
    // The entry of this very type is in the list with this memory size, so only its kind keeps it
    // from being found.
    EXPECT_FALSE(factory.FindByMemorySize(size, found)) << r.Type;
  }
  // Kind 1 with a memory size is found by it; a size of 0 never is.
  const std::int32_t size = DeviceDescriptorMemorySize(FindDeviceDescriptorByTypeId(577));
  // With a size of 0 the lookup below would fail whatever the kind, so the test stops here rather
  // than blame the kind.
  ASSERT_NE(size, 0);
  factory.Register(9, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 577, Factory::kKindRawMemoryMap);
  ASSERT_TRUE(factory.FindByMemorySize(size, found));
  // 577 is in the list twice, as a device with TestPaneA and as a raw map with TestPaneB; the
  // class shows that the raw map entry was taken.
  EXPECT_EQ(found.PaneClass.Class, &TestPaneB::classRecord);
  EXPECT_FALSE(factory.FindByMemorySize(0, found));
}

TEST(DevicePaneFactory, TheProcessSingletonStartsEmptyAndStays) {
  // The scope comes before the first use of the singleton, because the test counts from an empty
  // list and then adds an entry of its own.
  const PaneFactoryScope scope;
  Factory& factory = Factory::Instance();
  EXPECT_EQ(factory.Descriptors().Count, 0);
  factory.Register(1, TIvhSoCaDevicePane::ClassOf<TestPaneA>(), 590, Factory::kKindDevice);
  EXPECT_EQ(&Factory::Instance(), &factory);
  EXPECT_EQ(Factory::Instance().Descriptors().Count, 1);
}

class DevicePaneFactoryPanes : public RendererHarness {
protected:
  void SetUp() override {
    // The form comes first because CreatePane() needs its application. The factory is the
    // fixture's own, so the process singleton is not touched.
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
    factory.Register(21, TIvhSoCaDevicePane::ClassOf<TestPaneA>(), 577, Factory::kKindDevice);
    factory.Register(1, TIvhSoCaDevicePane::ClassOf<TestPaneB>(), 590, Factory::kKindDevice);
  }
  // The pane goes before the form whose application it was made with, and both go before the
  // harness they run in is taken down.
  void TearDown() override {
    serverChange([&] {
      pane.reset();
      form.reset();
    });
    RendererHarness::TearDown();
  }

  Factory factory;
  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TIvhSoCaDevicePane> pane;
};

TEST_F(DevicePaneFactoryPanes, MakesThePaneOfTheTypeWithoutAConnection) {
  serverChange([&] { pane = factory.CreatePane(590, form->Application()); });
  ASSERT_TRUE(pane);
  // Comparing class records tests for the exact class; a cast to TestPaneA would succeed for
  // either pane, as TestPaneB derives from it.
  EXPECT_EQ(pane->classType(), &TestPaneB::classRecord);
  EXPECT_EQ(pane->ConnectChannel(), 0);
  EXPECT_EQ(pane->LifeState(), TIvsLifeState::Alive);
  EXPECT_TRUE(live(pane->Splitter()));
}

TEST_F(DevicePaneFactoryPanes, ATypeWithoutAPaneIsRefusedAndNothingIsMade) {
  // Counted before the attempts, so that objects the form already has in the renderer do not
  // matter.
  const auto before = liveOf<TIvpObject>().size();
  // The two types lack a pane for different reasons: 74 is one of the program's types but is not
  // registered in this fixture, while 4242 is not in the device table. Both must give the same
  // message.
  for (std::uint16_t type : {std::uint16_t{74}, std::uint16_t{4242}}) {
    try {
      serverChange([&] { pane = factory.CreatePane(type, form->Application()); });
      ADD_FAILURE() << type << " made a pane";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Unknown device type");
    }
  }
  // The exception leaves CreatePane() before the assignment, so the pointer is still empty after
  // both attempts.
  EXPECT_FALSE(pane);
  EXPECT_EQ(liveOf<TIvpObject>().size(), before);
}

} // namespace
} // namespace Testing
} // namespace Ivra
