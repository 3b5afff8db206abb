#include "Frameworks/Hardware/Conventional/Application/Setups/States.h"

#include <memory>
#include <string>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.Setups.States";
}

IVRA_DEFINE_CLASS(TIvhSetupStates, TIvaSetupItem, "Ivra.Hardware.Application.Setups.States");

void TIvhSetupStates::Execute() {
  auto* client = dynamic_cast<TIvcStorageAbstractClient*>(Container);
  IVC_ASSERT(client != nullptr);
  for (const TIvhStateCatalogueRow& row : kIvhStateCatalogue) {
    // The icon is loaded before anything of the row is posted, so a missing
    // resource leaves no half row behind.
    std::unique_ptr<TIvaIcon> icon = TIvaBinaryObject::CreateFromResource<TIvaIcon>(row.Icon);
    auto state = std::make_unique<TIvhState>(std::string(row.Caption), row.StateCode, row.Priority,
                                             row.BackgroundColor, icon.get(), row.TextColor);
    client->Post(icon.release());
    client->Post(state.release());
  }
}

} // namespace Ivra
