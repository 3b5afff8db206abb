/*
 * Describes the base event, key presses, the command to run a program and the event with its
 * result to the metadata catalogue. Calling RegisterMetadata on a class passes its attribute
 * function to Describe. Sender is registered once, on TIvpEvent, and the derived events add only
 * their own members.
 */
#include "Frameworks/Presentation/Classes/Events.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Events";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void eventAttributes(TIvcMetadataClass& cls) {
  // Declared Required, while the default constructor leaves Sender null, so an event made that way
  // needs its Sender set afterwards.
  Reference(cls, "Sender", &TIvpEvent::Sender, TIvcReferenceKind::OwnerSide, Presence::Required);
}

void keyPressAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ShiftPressed", &TIvpKeyPressEvent::ShiftPressed);
  Field(cls, "CtrlPressed", &TIvpKeyPressEvent::CtrlPressed);
  Field(cls, "AltPressed", &TIvpKeyPressEvent::AltPressed);
  Field(cls, "Key", &TIvpKeyPressEvent::Key);
  Field(cls, "CurrentText", &TIvpKeyPressEvent::CurrentText);
  Field(cls, "CurrentPosition", &TIvpKeyPressEvent::CurrentPosition);
}

void executeProcessAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ExecutableFilePath", &TIvpExecuteProcess::ExecutableFilePath);
  Field(cls, "Parameters", &TIvpExecuteProcess::Parameters);
}

void executeProcessResultAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Result", &TIvpExecuteProcessResultEvent::Result);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpEvent, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpKeyPressEvent, TIvpEvent, kUnit);
// Derives from TIvpObject and not from TIvpEvent, so the command has no Sender; it is itself the
// Sender of the result event.
IVRA_DEFINE_CLASS(TIvpExecuteProcess, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpExecuteProcessResultEvent, TIvpEvent, kUnit);

void TIvpEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEvent>(catalogue, TRegister::bind<&eventAttributes>());
}

void TIvpKeyPressEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpKeyPressEvent>(catalogue, TRegister::bind<&keyPressAttributes>());
}

void TIvpExecuteProcess::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpExecuteProcess>(catalogue, TRegister::bind<&executeProcessAttributes>());
}

void TIvpExecuteProcessResultEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpExecuteProcessResultEvent>(catalogue, TRegister::bind<&executeProcessResultAttributes>());
}

} // namespace Ivra
