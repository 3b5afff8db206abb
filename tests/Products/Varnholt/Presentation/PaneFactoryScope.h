// The process's pane factory for the length of one test: empty at first, and
// put back as it was when the test ends, so that the panes one test registers
// are not offered in the next one's main form.
#pragma once

#include "Products/Varnholt/Presentation/DevicePaneFactory.h"

namespace Ivra::Testing {

class PaneFactoryScope {
public:
  PaneFactoryScope() : saved_(TIvhSoDevicePaneFactory::Instance()) {
    TIvhSoDevicePaneFactory::Instance() = TIvhSoDevicePaneFactory();
  }
  ~PaneFactoryScope() { TIvhSoDevicePaneFactory::Instance() = saved_; }
  PaneFactoryScope(const PaneFactoryScope&) = delete;
  PaneFactoryScope& operator=(const PaneFactoryScope&) = delete;

private:
  TIvhSoDevicePaneFactory saved_;
};

} // namespace Ivra::Testing
