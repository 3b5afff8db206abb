#include <vector>

#include <gtest/gtest.h>

#include "Tools/DeviceSimulator/Model.h"

namespace Ivra::Simulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> ask(DeviceModel& model, const Bytes& request) { return model.Handle(request); }

DeviceIdentity identity(std::uint16_t type, std::uint8_t major = 1, std::uint8_t minor = 0) {
  DeviceIdentity result;
  result.Type = type;
  result.VersionMajor = major;
  result.VersionMinor = minor;
  return result;
}

TEST(DeviceModel, AnswersItsTypeAndVersion) {
  DeviceModel model(identity(578, 2, 5));
  EXPECT_EQ(ask(model, {0x02}), (std::vector<Bytes>{{0x71, 0x42, 0x02, 0x02, 0x05}}));
}

} // namespace
} // namespace Ivra::Simulator
