/*
 * Gives stored objects their base behaviour: default captions, caption checks, binary data loaded
 * from resources, and the metadata for these. A caption gets its default either from
 * AfterConstruction or from the metadata initializer, and both ask the virtual DefaultCaption.
 * ValidateCaptionUnique turns a storage query into a message for the validators of derived
 * classes. Apart from that, two registries map classes to icons and grid texts; both search with
 * findMostDerived, so a class without an entry uses that of its nearest registered ancestor.
 */
#include "Frameworks/Application/Classes/Definitions.h"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Definitions";

// ---------------------------------------------------------------- metadata

void initializeDomainObject(TObject*, TObject* instance, std::uint8_t flag) {
  // With any other flag the caption stays as it is. With 0 it is overwritten without a look at its
  // present value, unlike in AfterConstruction.
  if (flag != 0) return;
  auto* object = static_cast<TIvaDomainObject*>(instance);
  object->DefaultCaption(object->Caption);
}

void validateCaption(TObject*, TObject* instance, std::string& message) {
  // Writes the message only on failure. The test is for a zero-length string, so a caption of one
  // space passes.
  if (static_cast<TIvaDomainObject*>(instance)->Caption.empty()) message = "Caption cannot be empty";
}

void registerDomainObjectAttributes(TIvcMetadataClass& cls) {
  auto& caption = TIvcMetadataAttribute::Create(
      cls, "Caption", TIvcMetadataAttributeAccessorDirect::Create(&TIvaDomainObject::Caption),
      &TIvcDataAccessorString::Instance);
  // Users see "Name", while code and scripts find the attribute as "Caption"; changing that key
  // would break the lookups by name.
  caption.Caption = "Name";
  // The validation, not the editor, refuses an empty caption: the editor lets
  // a user clear the field while typing.
  TIvcMetadataAttributeEditorStatic::Create(caption, cls, makeIntrusive<TIvcEditorString>(0, nullptr, nullptr, false),
                                            nullptr);
  TIvcMetadataAttributeValidation::Create(caption, cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validateCaption>());
}

void registerBinaryObjectAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Data", TIvcMetadataAttributeAccessorDirect::Create(&TIvaBinaryObject::Data),
                                &TIvcDataAccessorByteDynArray::Instance)
      .Caption = "Data";
}

// ---------------------------------------------------------------- registries

// The most derived registration that the class is or descends from; of two
// for one class, the later.
template <class Item>
const Item* findMostDerived(const TIvcGrowArray<Item>& items, TClass cls) {
  const Item* best = nullptr;
  for (const Item& item : items) {
    if (!cls->inheritsFrom(item.Class)) continue;
    // Ancestors of one class form a chain, so the deeper one wins whatever the order. With entries
    // Domain, Filter, Domain and a search for Filter, best goes from Domain to Filter, and the
    // last Domain does not replace it because it does not descend from Filter.
    if (!best || item.Class->inheritsFrom(best->Class)) best = &item;
  }
  return best;
}

struct IconItem {
  TClass Class = nullptr;
  std::string IconId;
};

struct ManagementItem {
  TClass Class = nullptr;
  std::string AddHint;
  std::string DeleteConfirmation;
  std::string DeleteHint;
};

// Each Item type has its own array, created on first use, so a registration made early in start-up
// finds it ready, and clearing the icons leaves the texts alone.
template <class Item>
TIvcGrowArray<Item>& registry() {
  static TIvcGrowArray<Item> items = TIvcGrowArray<Item>::Create(16, 0, 2, 1);
  return items;
}

} // namespace

IVRA_DEFINE_CLASS(TIvaObject, TObject, "Ivra.Application.Definitions");
IVRA_DEFINE_CLASS(TIvaDomainObject, TIvaObject, "Ivra.Application.Definitions");
IVRA_DEFINE_CLASS(TIvaBinaryObject, TIvaObject, "Ivra.Application.Definitions");

bool TIvaObject::IsInDomain(TObject*) const { return true; }

void TIvaObject::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaObject>(catalogue, {}, ivcClassHierarchyRoot | ivcClassOption1 | ivcClassPersistent)
      .Caption = "";
}

// A class that does not override this keeps an empty caption, which validateCaption then refuses
// until a name is given.
void TIvaDomainObject::DefaultCaption(std::string& caption) const { caption.clear(); }

void TIvaDomainObject::AfterConstruction() {
  // Create<TIvaField>() ends up as "Field", whereas Create<TIvaField>("Size") keeps "Size".
  if (Caption.empty()) DefaultCaption(Caption);
}

void TIvaDomainObject::ValidateCaptionUnique(TIvcStorageAbstractClient& client, TClass instanceClass,
                                             std::string& message, TIvcScriptPredicate* extra) const {
  // Cleared first, so an empty message after the call means that no clash was found.
  message.clear();
  const auto self = TIvcScriptExpressionBuilder::Instance();
  // The object may already be in the store with this very caption; without the first term it would
  // clash with itself.
  TIvcScriptPredicateBuilder condition =
      TIvcScriptPredicateBuilder::And(self.NotEqualsInstance(const_cast<TIvaDomainObject*>(this)),
                                      self.Attribute("Caption").EqualsString(Caption));
  if (extra) condition = TIvcScriptPredicateBuilder::And(condition, TIvcScriptPredicateBuilder(IntrusivePtr<TIvcScriptPredicate>(extra)));
  // One match is enough to refuse, so the query stops at the first.
  if (!TIvcQueryBuilder::Select(instanceClass).From(&client).Where(condition).First()) return;
  // Names the class that was asked for, not the class of the object found.
  message = fmt::format("{} with specified caption already exists",
                        client.Catalogue().GetMetadataByInstanceClass(instanceClass).Caption);
}

void TIvaDomainObject::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvaDomainObject>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerDomainObjectAttributes>(), ivcClassOption1);
  cls.Caption = "Domain object";
  // Covers instances set up through the metadata; those made with Create get their caption from
  // AfterConstruction.
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeDomainObject>();
}

TIvaBinaryObject::TIvaBinaryObject(const void* data, std::size_t size) : Data(size) {
  // Skipped for size 0, when data may be null: memcpy requires valid pointers even for no bytes.
  if (size) std::memcpy(Data.data(), data, size);
}

void TIvaBinaryObject::LoadFromResource(std::string_view resourceName) {
  // The resource layer raises the system's "no such file" error; users and
  // logs see which resource is missing.
  try {
    // Data is touched only after loading has succeeded, so a missing resource leaves the former
    // bytes in place.
    const std::span<const std::uint8_t> data = LoadResourceData(TIvcResourceModule::Program(), resourceName);
    Data.assign(data.begin(), data.end());
  } catch (const std::system_error& error) {
    throw Exception(fmt::format("Resource \"{}\" cannot be loaded: {}", resourceName, error.what()));
  }
}

void TIvaBinaryObject::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaBinaryObject>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerBinaryObjectAttributes>(), 0)
      .Caption = "Binary object";
}

void TIvaClassIconIds::Register(TClass cls, std::string_view iconId) {
  IVC_ASSERT(cls != nullptr);
  // Appends without looking for an earlier entry; the later one wins in Find. The name is copied,
  // so the caller's text need not outlive the call.
  registry<IconItem>().Add(IconItem{cls, std::string(iconId)});
}

bool TIvaClassIconIds::Find(TClass cls, std::string& iconId) {
  const IconItem* item = cls ? findMostDerived(registry<IconItem>(), cls) : nullptr;
  // The output is overwritten even when nothing is found, so no old value is left in it.
  iconId = item ? item->IconId : std::string();
  return item != nullptr;
}

void TIvaClassIconIds::Clear() { registry<IconItem>().Clear(); }

void TIvaClassManagementStrings::Register(TClass cls, std::string_view addHint, std::string_view deleteHint,
                                          std::string_view deleteConfirmation) {
  IVC_ASSERT(cls != nullptr);
  // The fields are filled by position, and ManagementItem puts the confirmation before the delete
  // hint, the reverse of the parameters. Swapping them would still compile and show the wrong
  // texts.
  registry<ManagementItem>().Add(
      ManagementItem{cls, std::string(addHint), std::string(deleteConfirmation), std::string(deleteHint)});
}

bool TIvaClassManagementStrings::Find(TClass cls, std::string& addHint, std::string& deleteHint,
                                      std::string& deleteConfirmation) {
  // A null class finds nothing and yields three empty texts.
  const ManagementItem* item = cls ? findMostDerived(registry<ManagementItem>(), cls) : nullptr;
  addHint = item ? item->AddHint : std::string();
  deleteHint = item ? item->DeleteHint : std::string();
  deleteConfirmation = item ? item->DeleteConfirmation : std::string();
  return item != nullptr;
}

void TIvaClassManagementStrings::Clear() { registry<ManagementItem>().Clear(); }

} // namespace Ivra
