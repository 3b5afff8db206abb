/*
 * Puts the sound classes into the metadata catalogue and builds the add event from a chosen file.
 * A sound and an add event each hold their bytes in Data, while the play command refers to a sound
 * and the remove event carries just the editor.
 */
#include "Frameworks/Presentation/Classes/Sounds.h"

#include "Frameworks/Presentation/Classes/ChosenFiles.h"
#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Sounds";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void soundAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpSound::Data);
}

void playAttributes(TIvcMetadataClass& cls) {
  Field(cls, "PlayType", &TIvpSoundPlay::PlayType);
  // The command refers to its sound as OwnerSide, not as an OwnedPart, and cannot do without it.
  Reference(cls, "Sound", &TIvpSoundPlay::Sound, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "QueueId", &TIvpSoundPlay::QueueId);
}

void addAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpSoundAddEvent::Data);
  // Editor is a Link in both events; the type is only forward-declared beside the classes, so
  // Editors.h is included above.
  Link(cls, "Editor", &TIvpSoundAddEvent::Editor);
}

void removeAttributes(TIvcMetadataClass& cls) {
  Link(cls, "Editor", &TIvpSoundRemoveEvent::Editor);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpSound, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpSoundPlay, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpSoundAddEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpSoundRemoveEvent, TIvpEvent, kUnit);

// The file is read while the members are being initialised, after the base has taken the sender
// and before Editor is set, so the constructor returns only when the whole content is in Data. The
// file name is not kept: the event carries the bytes alone.
TIvpSoundAddEvent::TIvpSoundAddEvent(TIvpObject* sender, TIvpEditor* editor, const std::string& fileName)
    : TIvpEvent(sender), Data(ReadChosenFile(fileName)), Editor(editor) {}

void TIvpSound::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSound>(catalogue, TRegister::bind<&soundAttributes>());
}

void TIvpSoundPlay::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSoundPlay>(catalogue, TRegister::bind<&playAttributes>());
}

void TIvpSoundAddEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSoundAddEvent>(catalogue, TRegister::bind<&addAttributes>());
}

void TIvpSoundRemoveEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSoundRemoveEvent>(catalogue, TRegister::bind<&removeAttributes>());
}

} // namespace Ivra
