/*
 * Publishes a person's text fields to the metadata catalogue and builds the display name from
 * them. RegisterMetadata hands the catalogue a method that walks a table of member pointers,
 * giving each field an attribute and an editor. The full name is not stored: its attribute calls
 * FullName() on each read.
 */
#include "Frameworks/Application/Classes/Persons.h"

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {

// The accessor passes a plain TObject; the static_cast checks nothing, so this getter may be bound
// only to the class of TIvaPerson or one derived from it.
void getFullName(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(static_cast<TIvaPerson*>(instance)->FullName());
}

void registerPersonAttributes(TIvcMetadataClass& cls) {
  struct Field {
    const char* name;
    const char* caption;
    std::string TIvaPerson::*member;
  };
  // A new text field needs only a row here: the loop below derives the accessor, caption and
  // editor from it.
  static constexpr Field fields[] = {
      {"CellularPhone", "Cellular phone", &TIvaPerson::CellularPhone},
      {"Description", "Miscellaneous", &TIvaPerson::Description},
      {"Email", "E-mail", &TIvaPerson::Email},
      {"FirstName", "First name", &TIvaPerson::FirstName},
      {"HomePhone", "Home phone", &TIvaPerson::HomePhone},
      {"LastName", "Last name", &TIvaPerson::LastName},
      {"MiddleNames", "Middle name(s)", &TIvaPerson::MiddleNames},
      {"WorkPhone", "Work phone", &TIvaPerson::WorkPhone},
  };
  for (const Field& field : fields) {
    auto& attribute = TIvcMetadataAttribute::Create(cls, field.name, TIvcMetadataAttributeAccessorDirect::Create(field.member),
                                                    &TIvcDataAccessorString::Instance);
    attribute.Caption = field.caption;
    IntrusivePtr<TIvcEditor> editor;
    // Email alone gets a masked editor; comparing member pointers keeps this choice independent of
    // the attribute's name.
    if (field.member == &TIvaPerson::Email)
      editor = makeIntrusive<TIvcEditorStringMasked>(kIvaPersonEmailMask, 0, 0, nullptr, nullptr, false);
    else
      editor = makeIntrusive<TIvcEditorString>(0, nullptr, nullptr, false);
    TIvcMetadataAttributeEditorStatic::Create(attribute, cls, editor, nullptr);
  }
  // Only a getter is bound, so the name changes through its parts.
  TIvcMetadataAttribute::Create(
      cls, "FullName", TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getFullName>()),
      &TIvcDataAccessorString::Instance)
      .Caption = "Full name";
}

} // namespace

IVRA_DEFINE_CLASS(TIvaPerson, TIvaObject, "Ivra.Application.Persons");

std::string TIvaPerson::FullName() const {
  std::string given = FirstName;
  // The blank goes in only after a first name: "Ann", "B." and "Lee" give "Lee, Ann B.", while
  // without "Ann" the result is "Lee, B.".
  if (!MiddleNames.empty()) given += given.empty() ? MiddleNames : " " + MiddleNames;
  std::string text = LastName;
  if (!given.empty()) text += text.empty() ? given : ", " + given;
  return text;
}

void TIvaPerson::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaPerson>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerPersonAttributes>(), 0)
      .Caption = "Person";
}

} // namespace Ivra
