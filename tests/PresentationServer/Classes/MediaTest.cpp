// Pictures, sounds and plugins reaching the presentation store: stored icons
// and sounds mirrored by the application's managers, the resource icon cache
// and its overlay, and the plugin manager refusing a library it cannot verify.
#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Plugins.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Icons.h"
#include "Frameworks/PresentationServer/Classes/Plugins.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/Sounds.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/RendererHarness.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;

class MediaTest : public RendererHarness {
protected:
  void SetUp() override {
    watchSubscriptions(domain.client);
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, &domain.storage, nullptr); });
  }
  void TearDown() override {
    serverChange([&] { form.reset(); });
    RendererHarness::TearDown();
  }
  TIvsApplication& app() { return form->Application(); }

  DomainStore domain;
  std::unique_ptr<TIvsMainForm> form;
};

TEST_F(MediaTest, StoredIconsAndSoundsReachThePresentationStoreAndLeaveWithTheirObjects) {
  TIvaIcon* icon = domain.add(TIvaBinaryObject::CreateFromResource<TIvaIcon>("Ivra.Application.User"));
  const std::uint8_t wave[] = {'R', 'I', 'F', 'F', 1, 2, 3};
  TIvaSound* sound = domain.add(std::make_unique<TIvaSound>(wave, sizeof wave));
  TObject* mirroredIcon = nullptr;
  TObject* mirroredSound = nullptr;
  serverChange([&] {
    bool added = false;
    mirroredIcon = app().IconItemManager().AddObject(icon, 0, added).Definition;
    mirroredSound = app().SoundItemManager().AddObject(sound, 0, added).Definition;
  });
  ASSERT_THAT(liveOf<TIvpIcon>(), SizeIs(1));
  EXPECT_EQ(liveOf<TIvpIcon>()[0], mirroredIcon);
  EXPECT_THAT(liveOf<TIvpIcon>()[0]->Data, ElementsAreArray(icon->Data));
  ASSERT_THAT(liveOf<TIvpSound>(), SizeIs(1));
  EXPECT_EQ(liveOf<TIvpSound>()[0], mirroredSound);
  EXPECT_THAT(liveOf<TIvpSound>()[0]->Data, ElementsAreArray(wave));

  // Asking again gives the same item.
  serverChange([&] {
    bool added = true;
    EXPECT_EQ(app().IconItemManager().AddObject(icon, 0, added).Definition, mirroredIcon);
    EXPECT_FALSE(added);
  });

  domain.remove(icon);
  domain.remove(sound);
  pump();
  EXPECT_THAT(liveOf<TIvpIcon>(), IsEmpty());
  EXPECT_THAT(liveOf<TIvpSound>(), IsEmpty());
  EXPECT_EQ(app().IconItemManager().Count(), 0u);
}

TEST_F(MediaTest, ResourceIconsAreSharedPerNameAndOverlayAndLeaveWithTheRootApplication) {
  TIvsResourceIconManager& icons = app().ResourceIconManager();
  TIvpIcon* plain = nullptr;
  TIvpIcon* modified = nullptr;
  serverChange([&] {
    plain = icons.GetIcon("Ivra.Application.User", false);
    // ASCII case does not matter; the overlay makes another icon.
    EXPECT_EQ(icons.GetIcon("IVRA.APPLICATION.USER", false), plain);
    modified = icons.GetIcon("ivra.application.user", true);
    EXPECT_EQ(icons.GetIcon("Ivra.Application.User", true), modified);
  });
  EXPECT_NE(plain, modified);
  EXPECT_TRUE(live(plain));
  EXPECT_TRUE(live(modified));
  EXPECT_NE(plain->Data, modified->Data);
  EXPECT_EQ(icons.Count(), 2u);

  // A name with no resource raises and caches nothing.
  serverChange([&] { EXPECT_ANY_THROW(icons.GetIcon("Ivra.PresentationServer.NoSuchIcon", false)); });
  EXPECT_EQ(icons.Count(), 2u);
  EXPECT_THAT(liveOf<TIvpIcon>(), SizeIs(2));
  // TearDown frees the form, and with it every cached icon.
}

TEST_F(MediaTest, AResourceIconMadeInACancelledChangeIsMadeAgain) {
  TIvsResourceIconManager& icons = app().ResourceIconManager();
  server.BeginUpdate();
  (void)icons.GetIcon("Ivra.Application.User", false);
  server.CancelUpdate();
  TIvpIcon* again = nullptr;
  serverChange([&] { again = icons.GetIcon("Ivra.Application.User", false); });
  EXPECT_TRUE(live(again));
  EXPECT_THAT(liveOf<TIvpIcon>(), SizeIs(1));

  // Cancelled again, and a commit of something else comes first: the cache
  // forgets the icon then, and freeing it deletes only what is stored.
  server.BeginUpdate();
  (void)icons.GetIcon("Ivra.Application.User", true);
  server.CancelUpdate();
  serverChange([&] { (void)icons.GetIcon(kIvsModifiedOverlayResource, false); });
  EXPECT_EQ(icons.Count(), 2u);
  EXPECT_THAT(liveOf<TIvpIcon>(), SizeIs(2));
}

TEST_F(MediaTest, ResourceIconKeysFoldOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"Foo", "FOO", 0},  {"foo", "fop", -1}, {"Fo", "foo", -1},
      {"a_b", "A_B", 0},
      {"_", "a", 1},                 // letters fold to upper case, below "_"
      {"\xc3\xa9", "\xc3\x89", 1},  // é and É stay two entries
  };
  TIvsResourceIconManager& icons = app().ResourceIconManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    TIvsResourceIconManager::TKey key{c.a, false};
    TIvsResourceIconManager::TNode node;
    node.Key = {c.b, false};
    EXPECT_EQ(icons.CompareKey(&key, &node), c.order);
    node.Key.Modified = true;
    EXPECT_EQ(icons.CompareKey(&key, &node), -1) << "plain icons come first";
  }
}

TEST_F(MediaTest, PluginManagerPublishesOnlyWhatItCanVerify) {
  const std::uint8_t library[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  const TIvcMd5Digest right = Md5OfBuffer(library, sizeof library);
  TIvcMd5Digest wrong = right;
  wrong.bytes[15] ^= 1;
  TIvsPluginManager& plugins = app().PluginManager();

  serverChange([&] {
    try {
      plugins.AddPlugin("forged.so", library, wrong);
      ADD_FAILURE() << "a plugin that does not match its digest was published";
    } catch (const Exception& refused) {
      EXPECT_STREQ(refused.what(), kIvsPluginNotVerifiedMessage);
    }
  });
  EXPECT_THAT(liveOf<TIvpPlugin>(), IsEmpty());
  EXPECT_EQ(plugins.Count(), 0u);

  serverChange([&] { plugins.AddPlugin("clock.so", library, right); });
  ASSERT_THAT(liveOf<TIvpPlugin>(), SizeIs(1));
  const TIvpPlugin& published = *liveOf<TIvpPlugin>()[0];
  EXPECT_EQ(published.Name, "clock.so");
  EXPECT_THAT(published.Data, ElementsAreArray(library));
  EXPECT_EQ(published.Hash(), right.bytes);
  // TearDown frees the form: the plugin leaves with the root application.
}

} // namespace
} // namespace Ivra::Testing
