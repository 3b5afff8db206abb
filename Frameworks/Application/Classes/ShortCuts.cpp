/*
 * Describes shortcut lists and their shortcuts to the metadata catalogue and keeps their contents
 * consistent. When a list is inserted, a callback finds the default list and inserts copies of its
 * shortcuts that point at the new list. When a shortcut's value is validated, the other shortcuts
 * of the same list are searched for an equal value. Both paths find a list's members by querying
 * the "List" attribute, since a list object holds no collection of its own.
 */
#include "Frameworks/Application/Classes/ShortCuts.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.ShortCuts";

// The query names the attribute by text, so "List" must match the name given in
// registerShortCutAttributes; the compiler does not connect the two.
TIvcInstanceDynArray shortCutsOf(TIvcStorageClient& client, TIvaShortCutList* list) {
  return TIvcQueryBuilder::Select(&TIvaShortCut::classRecord)
      .From(&client)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("List").EqualsInstance(list))
      .ToArray();
}

// A just-inserted list (flag 1) takes copies of the default list's
// shortcuts. Without a default list there is nothing to copy, and the new
// list starts empty rather than failing its insertion.
void initializeList(TObject* container, TObject* instance, std::uint8_t flag) {
  if (flag != 1) return;
  TIvcStorageClient& client = ApplicationDetail::storageClient(container, ivraModule);
  auto* list = static_cast<TIvaShortCutList*>(instance);
  // The new list is excluded from the search, so it cannot become its own source if its Default
  // flag is already set. When several other lists carry the flag, only the one returned first is
  // copied.
  const auto defaults = TIvcQueryBuilder::Select(&TIvaShortCutList::classRecord)
                            .From(&client)
                            .Where(TIvcScriptPredicateBuilder::And(
                                TIvcScriptExpressionBuilder::Instance().Attribute("Default").EqualsBoolean(true),
                                TIvcScriptExpressionBuilder::Instance().NotEqualsInstance(list)))
                            .First();
  if (!defaults) return;
  // The copies made in this loop belong to the new list, so they do not meet the condition of the
  // query being walked.
  for (TObject* object : shortCutsOf(client, static_cast<TIvaShortCutList*>(defaults))) {
    const auto* source = static_cast<TIvaShortCut*>(object);
    // Only the caption, identifier and key text are taken over; List is set to the new list, so
    // later edits to a copy leave the default list's shortcut unchanged.
    auto copy = TIvaDomainObject::Create<TIvaShortCut>(list, source->Caption, source->ShortCutId, source->ShortCut);
    // release() ends the smart pointer's ownership, so the copy is not destroyed at the end of the
    // iteration.
    client.Insert(copy.release());
  }
}

// An empty message means the value is accepted, which is why it is cleared before anything else.
// The first clash found ends the search.
void validateShortCut(TObject* container, TObject* instance, std::string& message) {
  message.clear();
  auto* shortCut = static_cast<TIvaShortCut*>(instance);
  TIvcStorageClient& client = ApplicationDetail::storageClient(container, ivraModule);
  for (TObject* object : shortCutsOf(client, shortCut->List)) {
    // The shortcut under validation can be in the result itself and must be skipped, or it would
    // clash with its own value. The comparison is exact: "Ctrl+A" and "ctrl+a" count as different.
    if (object == shortCut || static_cast<TIvaShortCut*>(object)->ShortCut != shortCut->ShortCut) continue;
    message = fmt::format("Shortcut \"{}\" is already used in this list", shortCut->ShortCut);
    return;
  }
}

IntrusivePtr<TIvcEditor> noEditor(TObject*, TObject*, TObject*, const TIvcMetadataAttribute&) { return nullptr; }

void registerListAttributes(TIvcMetadataClass& cls) {
  static constexpr std::array<std::string_view, 2> names{"No", "Yes"};
  // Queries look this attribute up by the text "Default", here in initializeList and also when a
  // new user is given its shortcut list, so the name must stay the same in all three places.
  TIvcMetadataAttribute::CreateBooleanNamed(cls, "Default", TIvcMetadataAttributeAccessorDirect::Create(&TIvaShortCutList::Default),
                                            names, ivcAttributeNoStandardEditor)
      .Caption = "Default";
}

void registerShortCutAttributes(TIvcMetadataClass& cls) {
  // Shortcuts are named by the program, not by users.
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Caption"), cls,
                                      TIvcMetadataAttributeEditor::TFactory::bind<&noEditor>(), nullptr);
  // OwnerSide marks the list as the owner of the shortcut, in line with the List field.
  TIvcMetadataObjectAttribute::Create(cls, "List", TIvcMetadataAttributeAccessorDirect::Create(&TIvaShortCut::List),
                                      &TIvaShortCutList::classRecord, TIvcReferenceKind::OwnerSide)
      .Caption = "Shortcut list";
  auto& value = TIvcMetadataAttribute::Create(cls, "ShortCut", TIvcMetadataAttributeAccessorDirect::Create(&TIvaShortCut::ShortCut),
                                              &TIvcDataAccessorString::Instance);
  value.Caption = "Value";
  // The editor and the validator are attached separately to the same attribute: the first governs
  // how a value is entered, the second whether it is unique in its list.
  TIvcMetadataAttributeEditorStatic::Create(value, cls, makeIntrusive<TIvcEditorShortCut>(nullptr, nullptr, false), nullptr);
  TIvcMetadataAttributeValidation::Create(value, cls, TIvcMetadataAttributeValidation::TValidator::bind<&validateShortCut>());
  TIvcMetadataAttribute::Create(cls, "ShortCutId", TIvcMetadataAttributeAccessorDirect::Create(&TIvaShortCut::ShortCutId),
                                &TIvcDataAccessorOrdinal32S::Instance)
      .Caption = "Identifier";
}

} // namespace

IVRA_DEFINE_CLASS(TIvaShortCutList, TIvaDomainObject, "Ivra.Application.ShortCuts");
IVRA_DEFINE_CLASS(TIvaShortCut, TIvaDomainObject, "Ivra.Application.ShortCuts");

void TIvaShortCutList::DefaultCaption(std::string& caption) const { caption = "Shortcut list"; }

void TIvaShortCutList::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvaShortCutList>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerListAttributes>(), 0);
  cls.Caption = "Shortcut list";
  // Without this callback a new list would keep no link to the default list's contents and would
  // start empty.
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeList>();
}

void TIvaShortCut::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaShortCut>(catalogue,
                                          TIvcMetadataClass::TRegisterMethod::bind<&registerShortCutAttributes>(), 0)
      .Caption = "Shortcut";
}

} // namespace Ivra
