/*
 * Mirrors a stored sound into the presentation store: CreateDefinition copies its data into a new
 * definition, which the destructor deletes again.
 */
#include "Frameworks/PresentationServer/Classes/Sounds.h"

#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Presentation/Classes/Sounds.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsItemSound, TIvsItem, "Ivra.PresentationServer.Sounds");

TIvsItemSound::~TIvsItemSound() {
  // Sound stays null until CreateDefinition has run; then there is nothing to delete.
  if (Sound && Manager) Manager->PresentationClient().Delete(Sound);
}

void TIvsItemSound::CreateDefinition(TIvpObject*& definition) {
  const auto& data = static_cast<TIvaSound*>(KeyObject)->Data;
  auto sound = std::make_unique<TIvpSound>(data);
  Sound = sound.get();
  Manager->PresentationClient().Insert(sound.release());
  definition = Sound;
}

} // namespace Ivra
