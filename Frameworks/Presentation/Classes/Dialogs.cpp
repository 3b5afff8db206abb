/*
 * Describes the dialog model classes to the catalogue and builds the answers of file dialogs. Each
 * RegisterMetadata calls Describe, passing one of the attribute functions above when its class has
 * fields of its own. An answer with file content comes about in one of three ways: read here on
 * the calling thread, built from bytes read elsewhere, or made by Failed as a Cancel with a
 * reason. The first way takes the name from the sender, so Filename must be set on the dialog
 * before the event is constructed.
 */
#include "Frameworks/Presentation/Classes/Dialogs.h"

#include "Frameworks/Presentation/Classes/ChosenFiles.h"
#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Presentation.Dialogs";
constexpr std::string_view kUnit = "Ivra.Presentation.Dialogs";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void dialogAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Caption", &TIvpDialog::Caption);
}

void dialogFileAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Filename", &TIvpDialogFile::Filename);
  // A link, so optional: a dialog may have no filter line chosen. The opposite direction, from
  // line to dialog, is the owning side described in filterAttributes.
  Link(cls, "Filter", &TIvpDialogFile::Filter);
}

void filterAttributes(TIvcMetadataClass& cls) {
  // The one reference here marked Required, so it is created without ivcAttributeOptional. A
  // default-constructed filter has a null DialogFile and needs one set to meet this.
  Reference(cls, "DialogFile", &TIvpDialogFileFilter::DialogFile, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Caption", &TIvpDialogFileFilter::Caption);
  Field(cls, "Order", &TIvpDialogFileFilter::Order);
}

void confirmationAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Message", &TIvpDialogConfirmation::Message);
  // The enumerations are described as unsigned ordinals of one byte, after their underlying type,
  // so what is read and written is the number: Warning is 1. Renumbering an enumerator changes the
  // meaning of values already written.
  Field(cls, "MessageType", &TIvpDialogConfirmation::MessageType);
  Field(cls, "Buttons", &TIvpDialogConfirmation::Buttons);
  Field(cls, "DefaultButton", &TIvpDialogConfirmation::DefaultButton);
}

void resultAttributes(TIvcMetadataClass& cls) {
  Link(cls, "Filter", &TIvpDialogResultEvent::Filter);
  Field(cls, "Result", &TIvpDialogResultEvent::Result);
}

// Only what the open answer adds; Filter and Result are described by its base class in
// resultAttributes.
void openResultAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpDialogOpenFileResultEvent::Data);
  Field(cls, "Error", &TIvpDialogOpenFileResultEvent::Error);
}

// The command is no event and has no sender to take a name from, so it carries its own Filename
// beside the bytes.
void saveAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpDialogSaveExecute::Data);
  Field(cls, "Filename", &TIvpDialogSaveExecute::Filename);
  Field(cls, "Mode", &TIvpDialogSaveExecute::Mode);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpDialog, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogFile, TIvpDialog, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogFileOpen, TIvpDialogFile, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogFileSave, TIvpDialogFile, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogFileFilter, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogConfirmation, TIvpDialog, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogExecuteEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogResultEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogOpenFileResultEvent, TIvpDialogResultEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpDialogSaveExecute, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpCloseQueryEvent, TIvpEvent, kUnit);

// The base part is built first, then the file is read in the body. An exception from
// ReadChosenFile therefore leaves the constructor and the half-built event is destroyed. The read
// blocks the caller until the end of the file.
TIvpDialogOpenFileResultEvent::TIvpDialogOpenFileResultEvent(TIvpObject* sender, TIvpDialogResult result,
                                                             TIvpDialogFileFilter* filter)
    : TIvpDialogResultEvent(sender, result, filter) {
  // The static_cast below relies on this check: Filename exists only on file dialogs.
  IVC_ASSERT_MSG(sender && sender->inheritsFrom(&TIvpDialogFile::classRecord), "Sender is no file dialog");
  // Only Ok reads; Cancel leaves Data empty. An empty file also gives empty Data, so tell the two
  // apart by Result, not by the length.
  if (result == TIvpDialogResult::Ok) Data = ReadChosenFile(static_cast<TIvpDialogFile*>(sender)->Filename);
}

// Result is fixed to Ok and the bytes are moved in, not copied. Filename is not consulted, so the
// caller must pass the content that belongs to this sender.
TIvpDialogOpenFileResultEvent::TIvpDialogOpenFileResultEvent(TIvpObject* sender, TIvpDialogFileFilter* filter,
                                                             TIvcByteDynArray data)
    : TIvpDialogResultEvent(sender, TIvpDialogResult::Ok, filter), Data(std::move(data)) {
  IVC_ASSERT_MSG(sender && sender->inheritsFrom(&TIvpDialogFile::classRecord), "Sender is no file dialog");
}

std::unique_ptr<TIvpDialogOpenFileResultEvent> TIvpDialogOpenFileResultEvent::Failed(TIvpObject* sender,
                                                                                     TIvpDialogFileFilter* filter,
                                                                                     std::string error) {
  // Cancel keeps the constructor from reading the file, which could raise again for the same
  // reason. The sender is still checked to be a file dialog.
  auto answer = std::make_unique<TIvpDialogOpenFileResultEvent>(sender, TIvpDialogResult::Cancel, filter);
  answer->Error = std::move(error);
  return answer;
}

void TIvpDialog::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialog>(catalogue, TRegister::bind<&dialogAttributes>());
}

void TIvpDialogFile::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogFile>(catalogue, TRegister::bind<&dialogFileAttributes>());
}

void TIvpDialogFileOpen::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // No attributes of its own: open and save dialogs hold the same fields and differ by class
  // alone.
  Describe<TIvpDialogFileOpen>(catalogue);
}

void TIvpDialogFileSave::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogFileSave>(catalogue);
}

void TIvpDialogFileFilter::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogFileFilter>(catalogue, TRegister::bind<&filterAttributes>());
}

void TIvpDialogConfirmation::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogConfirmation>(catalogue, TRegister::bind<&confirmationAttributes>());
}

void TIvpDialogExecuteEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogExecuteEvent>(catalogue);
}

void TIvpDialogResultEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogResultEvent>(catalogue, TRegister::bind<&resultAttributes>());
}

void TIvpDialogOpenFileResultEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogOpenFileResultEvent>(catalogue, TRegister::bind<&openResultAttributes>());
}

void TIvpDialogSaveExecute::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpDialogSaveExecute>(catalogue, TRegister::bind<&saveAttributes>());
}

void TIvpCloseQueryEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpCloseQueryEvent>(catalogue);
}

} // namespace Ivra
