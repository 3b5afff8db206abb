/*
 * Describes the editor classes to the metadata catalogue and answers two questions about stored
 * data: which items a lookup offers, and whether an integer line accepts a value. Editors hold no
 * list of their items or intervals; those objects point back through their Editor member. Both
 * queries therefore scan storage through collect, keep the objects that point at this editor, and
 * then sort or test them. Nothing is cached here, so a result reflects what the given client
 * enumerates at the time of the call.
 */
#include "Frameworks/Presentation/Classes/Editors.h"

#include <algorithm>

#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Text.h"
#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Editors";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

// Every stored object of class T that `belongs` accepts, in the order the
// client enumerates them.
template <class T, class Belongs>
std::vector<T*> collect(TIvcStorageAbstractClient& client, Belongs belongs) {
  // Works in two passes: the client's handler fills an array with the objects of the class, then
  // the predicate picks from it. The predicate sees the whole class, so the cost grows with all
  // enumerated objects of T, not just those of one editor.
  TIvcEnumerationRequest request;
  request.Context = &client;
  // The static_cast below is unchecked and relies on this class record limiting the enumeration to
  // T objects.
  request.Class = &T::classRecord;
  TIvcInstanceDynArray found;
  client.EnumerateHandler(request)->ToArray(found);
  std::vector<T*> result;
  for (TObject* object : found)
    if (T* item = static_cast<T*>(object); belongs(*item)) result.push_back(item);
  // The pointers refer to the enumerated objects themselves, not to copies, and the vector is
  // empty when nothing matched.
  return result;
}

void lookupAttributes(TIvcMetadataClass& cls) {
  Field(cls, "OrderType", &TIvpEditorLookup::OrderType);
  Link(cls, "SelectedItem", &TIvpEditorLookup::SelectedItem);
}

void lookupItemAttributes(TIvcMetadataClass& cls) {
  // GetItems finds items through this back pointer, so an item whose Editor is null appears in no
  // lookup's list.
  Reference(cls, "Editor", &TIvpEditorLookupItem::Editor, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Caption", &TIvpEditorLookupItem::Caption);
  Field(cls, "Order", &TIvpEditorLookupItem::Order);
}

void integerLineAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ValueType", &TIvpEditorIntegerLine::ValueType);
}

void integerIntervalAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Editor", &TIvpEditorIntegerInterval::Editor, TIvcReferenceKind::OwnerSide, Presence::Required);
  Field(cls, "Start", &TIvpEditorIntegerInterval::Start);
  Field(cls, "Finish", &TIvpEditorIntegerInterval::Finish);
}

void stringAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Emptyness", &TIvpEditorString::Emptyness);
}

void stringExtendedAttributes(TIvcMetadataClass& cls) {
  // Emptyness is left to stringAttributes, since it belongs to the base class TIvpEditorString;
  // the masked variant does the same.
  Field(cls, "StringType", &TIvpEditorStringExtended::StringType);
  Field(cls, "MaxLength", &TIvpEditorStringExtended::MaxLength);
}

void stringMaskedAttributes(TIvcMetadataClass& cls) {
  Field(cls, "EchoMode", &TIvpEditorStringMasked::EchoMode);
  Field(cls, "Mask", &TIvpEditorStringMasked::Mask);
}

void dateTimeAttributes(TIvcMetadataClass& cls) {
  Field(cls, "DateTimeType", &TIvpEditorDateTime::DateTimeType);
  Field(cls, "MinBoundType", &TIvpEditorDateTime::MinBoundType);
  // MinValue and MaxValue are plain doubles, so they are registered through DateTime, not Field,
  // to mark them as date-times. The bounds of TIvpEditorDuration have a type of their own and use
  // Field.
  DateTime(cls, "MinValue", &TIvpEditorDateTime::MinValue);
  Field(cls, "MaxBoundType", &TIvpEditorDateTime::MaxBoundType);
  DateTime(cls, "MaxValue", &TIvpEditorDateTime::MaxValue);
}

void durationAttributes(TIvcMetadataClass& cls) {
  Field(cls, "MinBoundType", &TIvpEditorDuration::MinBoundType);
  Field(cls, "MinValue", &TIvpEditorDuration::MinValue);
  Field(cls, "MaxBoundType", &TIvpEditorDuration::MaxBoundType);
  Field(cls, "MaxValue", &TIvpEditorDuration::MaxValue);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpEditor, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorLookup, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorLookupItem, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorIntegerLine, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorIntegerInterval, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorString, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorStringExtended, TIvpEditorString, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorStringMasked, TIvpEditorString, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorDateTime, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorDuration, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorColor, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorIcon, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorSound, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorShortCut, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorImageList, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorIPAddress, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorButton, TIvpEditor, kUnit);
IVRA_DEFINE_CLASS(TIvpEditorBoolean, TIvpEditor, kUnit);

std::vector<TIvpEditorLookupItem*> TIvpEditorLookup::GetItems(TIvcStorageAbstractClient& client) const {
  auto items = collect<TIvpEditorLookupItem>(client, [this](const TIvpEditorLookupItem& item) {
    return item.Editor == this;
  });
  // An OrderType other than ByOrder sorts by caption. The sort has to be stable to keep ties in
  // enumeration order: items A, B and C with Order 2, 1 and 2 come out as B, A, C, whereas
  // std::sort could put C before A.
  if (OrderType == TIvpLookupOrderType::ByOrder)
    std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Order < b->Order; });
  else
    std::stable_sort(items.begin(), items.end(),
                     [](auto* a, auto* b) { return CompareTextIgnoringCase(a->Caption, b->Caption) < 0; });
  return items;
}

bool TIvpEditorIntegerLine::Accepts(TIvcStorageAbstractClient& client, std::int64_t value) const {
  const auto intervals = collect<TIvpEditorIntegerInterval>(client, [this](const TIvpEditorIntegerInterval& interval) {
    return interval.Editor == this;
  });
  // Intervals may overlap or come in any order, as one match is enough. With intervals 1 to 5 and
  // 10 to 20, the value 10 is accepted and 7 is not.
  return std::any_of(intervals.begin(), intervals.end(), [value](const TIvpEditorIntegerInterval* interval) {
    // Start and Finish are 32-bit and widen to 64 bits here, so a value beyond the 32-bit range is
    // compared whole and not cut down. An interval whose Start exceeds its Finish matches nothing.
    return interval->Start <= value && value <= interval->Finish;
  });
}

void TIvpEditor::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditor>(catalogue);
}

void TIvpEditorLookup::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorLookup>(catalogue, TRegister::bind<&lookupAttributes>());
}

void TIvpEditorLookupItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorLookupItem>(catalogue, TRegister::bind<&lookupItemAttributes>());
}

void TIvpEditorIntegerLine::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorIntegerLine>(catalogue, TRegister::bind<&integerLineAttributes>());
}

void TIvpEditorIntegerInterval::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorIntegerInterval>(catalogue, TRegister::bind<&integerIntervalAttributes>());
}

void TIvpEditorString::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorString>(catalogue, TRegister::bind<&stringAttributes>());
}

void TIvpEditorStringExtended::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorStringExtended>(catalogue, TRegister::bind<&stringExtendedAttributes>());
}

void TIvpEditorStringMasked::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorStringMasked>(catalogue, TRegister::bind<&stringMaskedAttributes>());
}

void TIvpEditorDateTime::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorDateTime>(catalogue, TRegister::bind<&dateTimeAttributes>());
}

void TIvpEditorDuration::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorDuration>(catalogue, TRegister::bind<&durationAttributes>());
}

// From here on the editors carry no data of their own, so Describe gets the catalogue alone; a
// member added to one of them needs an attribute function as well if the catalogue is to know it.
void TIvpEditorColor::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorColor>(catalogue);
}

void TIvpEditorIcon::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorIcon>(catalogue);
}

void TIvpEditorSound::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorSound>(catalogue);
}

void TIvpEditorShortCut::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorShortCut>(catalogue);
}

void TIvpEditorImageList::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorImageList>(catalogue);
}

void TIvpEditorIPAddress::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorIPAddress>(catalogue);
}

void TIvpEditorButton::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorButton>(catalogue);
}

void TIvpEditorBoolean::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpEditorBoolean>(catalogue);
}

} // namespace Ivra
