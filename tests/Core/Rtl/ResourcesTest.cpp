#include <cerrno>
#include <system_error>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Resources.h"

namespace Ivra {
namespace {

constexpr std::uint8_t kIcon[] = {0, 0, 1, 0};
constexpr std::uint8_t kOther[] = {1};
constexpr TIvcResource kTable[] = {{"Ivra.Test.Icon", kIcon}, {"Ivra.Test.Empty", {}}};

TEST(Resources, FoundByNameWithoutRegardToAsciiCase) {
  TIvcResourceModule module;
  module.Add(kTable);
  module.Add(kTable);  // a layer registered twice
  std::span<const std::uint8_t> data;
  ASSERT_TRUE(TryLoadResourceData(module, "IVRA.test.icon", data));
  EXPECT_EQ(data.data(), kIcon);
  EXPECT_EQ(LoadResourceData(module, "ivra.TEST.Icon").size(), sizeof kIcon);
  // Missing and empty resources raise the "no such file" error naming them.
  for (const char* name : {"Ivra.Test.Ico", "Ivra.Test.Empty"}) {
    EXPECT_FALSE(TryLoadResourceData(module, name, data)) << name;
    EXPECT_THAT([&] { (void)LoadResourceData(module, name); },
                testing::Throws<std::system_error>(testing::Property(&std::system_error::code,
                                                                     std::make_error_code(std::errc::no_such_file_or_directory))));
  }
  // Another resource under a name already taken is a broken invariant.
  const TIvcResource clash[] = {{"ivra.test.ICON", kOther}};
  EXPECT_THROW(module.Add(clash), EAssertionFailed);
  ASSERT_TRUE(TryLoadResourceData(module, "Ivra.Test.Icon", data));
  EXPECT_EQ(data.data(), kIcon);
}

} // namespace
} // namespace Ivra
