/*
 * Builds a presentation icon from the bytes of the stored icon an item stands for, and deletes it
 * through the same client.
 */
#include "Frameworks/PresentationServer/Classes/Icons.h"

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsItemIcon, TIvsItem, "Ivra.PresentationServer.Icons");

TIvsItemIcon::~TIvsItemIcon() {
  if (Icon && Manager) Manager->PresentationClient().Delete(Icon);
}

void TIvsItemIcon::CreateDefinition(TIvpObject*& definition) {
  const auto& data = static_cast<TIvaIcon*>(KeyObject)->Data;
  std::unique_ptr<TIvpIcon> icon = TIvpIcon::CreateFromBytes(data);
  // Taken before release() empties the smart pointer; the destructor needs it to delete the icon.
  Icon = icon.get();
  Manager->PresentationClient().Insert(icon.release());
  definition = Icon;
}

} // namespace Ivra
