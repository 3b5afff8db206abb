// A small domain for item-list and controller tests: folders (a tree, a
// subfolder goes with its folder), gadgets filed in a folder (going with it),
// and widgets, a kind of gadget. Stored views and filters over them are made
// by the helpers below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {
class TIvaFilter;
class TIvcMetadataCatalogue;
class TIvcStorageAbstractClient;
class TIvsSoConfigurationUnitListView;
} // namespace Ivra

namespace Ivra::Testing {

class GadgetFolder : public TIvaDomainObject {
  IVRA_CLASS(GadgetFolder)
  using TIvaDomainObject::TIvaDomainObject;
  GadgetFolder() = default;
  GadgetFolder* Parent = nullptr;  // owner side
};

class Gadget : public TIvaDomainObject {
  IVRA_CLASS(Gadget)
  using TIvaDomainObject::TIvaDomainObject;
  Gadget() = default;
  GadgetFolder* Folder = nullptr;  // owner side, optional
  std::int32_t Size = 0;
};

class Widget : public Gadget {
  IVRA_CLASS(Widget)
  using Gadget::Gadget;
  Widget() = default;
};

// Describes the layout configurations (as FormFixture's default does) and
// the three classes above.
void describeGadgets(TIvcMetadataCatalogue& catalogue);

// Inside a change block of the client: a stored view over `cls` whose grid
// has one caption column and the predicate.
TIvsSoConfigurationUnitListView& storeView(TIvcStorageAbstractClient& client, std::string caption, TClass cls,
                                           std::string predicate = "");
// Inside a change block of the client: a stored filter.
TIvaFilter& storeFilter(TIvcStorageAbstractClient& client, std::string caption, TClass cls, std::string predicate);

} // namespace Ivra::Testing
