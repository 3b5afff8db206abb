/*
 * Builds the metadata and the store that the scripting tests share. The register functions
 * describe the C++ members of Holder and Card as named attributes, which is how query texts reach
 * them; makeScriptCatalogue collects them into a catalogue, and ScriptStore opens a storage and
 * one client on it. Its parse helpers hand the same variables and client to the parser, so values
 * set by a test are seen by the texts it parses next.
 */
#include "Core/Scripting/ScriptFixture.h"

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Registration.h"

namespace Ivra::Testing {
namespace {

// Deduces class and member type from the member pointer, so each registration names only the
// member.
template <class C, class F>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F C::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// Computes the value of Label on each read, for example "card #7" for the name "card" and Number
// 7. The cast relies on its being registered for Card only, whose subclasses also qualify.
void label(TObject*, TObject* instance, TIvcDataContainer& value) {
  const auto* card = static_cast<const Card*>(instance);
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(fmt::format("{} #{}", card->Name, card->Number));
}

// Multiplies Number by the first argument, or by 2 when there is none: 7 gives 14, and 21 with the
// argument 3. The product is formed in 64 bits and then narrowed to the declared 32-bit result.
void twice(TObject*, TObject* instance, std::span<const TIvcDataContainer> arguments, TIvcDataContainer& result) {
  const std::int64_t factor = arguments.empty() ? 2 : arguments[0].AsInteger();
  result = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(
      static_cast<std::int32_t>(static_cast<const Card*>(instance)->Number * factor));
}

void registerHolder(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Holder::Name), &TIvcDataAccessorString::Instance);
}

// The names given here are the ones query texts use, as in "$.[Number]". Each data accessor has to
// suit the C++ type of its member, so changing a field's type in Card means changing its line
// here.
void registerCard(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Card::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute::Create(cls, "Number", field(&Card::Number), &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttribute::Create(cls, "Small", field(&Card::Small), &TIvcDataAccessorOrdinal8S::Instance);
  TIvcMetadataAttribute::Create(cls, "Big", field(&Card::Big), &TIvcDataAccessorOrdinal64S::Instance);
  TIvcMetadataAttribute::Create(cls, "Flags", field(&Card::Flags), &TIvcDataAccessorOrdinal32U::Instance);
  TIvcMetadataAttribute::Create(cls, "Ratio", field(&Card::Ratio), &TIvcDataAccessorDouble::Instance);
  TIvcMetadataAttribute::CreateBoolean(cls, "Enabled", field(&Card::Enabled));
  TIvcMetadataObjectAttribute::Create(cls, "Next", field(&Card::Next), &Card::classRecord, TIvcReferenceKind::Link);
  TIvcMetadataObjectAttribute::Create(cls, "Owner", field(&Card::Owner), &Holder::classRecord,
                                      TIvcReferenceKind::Link);
  // The container accessor lets this attribute hold a value of any kind, which the tests use for
  // numbers and classes alike.
  TIvcMetadataAttribute::Create(cls, "Extra", field(&Card::Extra), &TIvcDataAccessorContainer::Instance);
  TIvcMetadataAttribute::Create(cls, "Label",
                                TIvcMetadataAttributeAccessorCalculated::Create(
                                    TIvcMetadataAttributeGetter::bind<&label>()),
                                &TIvcDataAccessorString::Instance);
  TIvcMetadataMethod::Create(cls, "Twice", TIvcMetadataMethod::THandler::bind<&twice>(),
                             &TIvcDataAccessorOrdinal32S::Instance);
}

} // namespace

IVRA_DEFINE_CLASS(Holder, TObject, "Ivra.Tests.Scripting");
IVRA_DEFINE_CLASS(Card, TObject, "Ivra.Tests.Scripting");
IVRA_DEFINE_CLASS(Badge, Card, "Ivra.Tests.Scripting");

// Core metadata is registered first, then the test classes, with Card ahead of the Badge derived
// from it; Prepare runs once all of them are present.
std::unique_ptr<TIvcMetadataCatalogue> makeScriptCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  TIvcMetadataClass::Create<Holder>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerHolder>(),
                                    ivcClassHierarchyRoot);
  TIvcMetadataClass::Create<Card>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerCard>(),
                                  ivcClassHierarchyRoot);
  // Badge registers no attributes of its own; those of Card, such as Number, serve for it too.
  TIvcMetadataClass::Create<Badge>(*catalogue, {}, 0).Caption = "Badge card";
  catalogue->Prepare();
  return catalogue;
}

// The client is built on the storage, so the storage must stay declared before it in the struct:
// members are constructed in that order and destroyed in reverse.
ScriptStore::ScriptStore()
    : storage(makeScriptCatalogue()), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {}

ScriptStore::~ScriptStore() = default;

// The attribute is looked up by the object's own class, so a Badge or Holder works as well as a
// Card. The write goes through the client inside a change block.
void ScriptStore::Set(TObject* object, std::string_view attribute, const TIvcDataContainer& value) {
  client.BeginUpdate();
  Metadata(object->classType()).GetAttributeByName(attribute).SetValue(&client, object, value);
  client.EndUpdate();
}

IntrusivePtr<TIvcScriptPredicate> ScriptStore::Predicate(std::string_view text, TClass cls) {
  return TIvcScriptParser::ParsePredicate(text, cls, false, &variables, &client);
}

// Differs from Predicate only in the flag passed to the parser, which makes it take variables as
// constants.
IntrusivePtr<TIvcScriptPredicate> ScriptStore::ConstantPredicate(std::string_view text, TClass cls) {
  return TIvcScriptParser::ParsePredicate(text, cls, true, &variables, &client);
}

IntrusivePtr<TIvcScriptExpression> ScriptStore::Expression(std::string_view text, TClass cls) {
  return TIvcScriptParser::ParseExpression(text, cls, false, &variables, &client);
}

// Only the parser's own exception becomes a message; any other passes through and fails the
// calling test.
std::string ScriptStore::ParseError(std::string_view text, TClass cls) {
  try {
    (void)TIvcScriptParser::ParsePredicate(text, cls, true, &variables, &client);
  } catch (const EIvcScriptParser& error) {
    return error.what();
  }
  return {};
}

} // namespace Ivra::Testing
