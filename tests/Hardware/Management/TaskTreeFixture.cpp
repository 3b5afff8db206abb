/*
 * Defines the class record that the header's leaf type declares.
 */
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra::testing_support {
IVRA_DEFINE_CLASS(Leaf, TIvhMcTask, "Tests.Management");
} // namespace Ivra::testing_support
