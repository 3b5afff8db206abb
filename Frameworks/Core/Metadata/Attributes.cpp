// Attributes: their registration with their class, the convenience
// constructors with their standard editors, and the checked write.
#include <fmt/format.h>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Restrictions.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Metadata";
constexpr std::string_view kUnit = "Ivra.Core.Metadata";

// Guarantees that visualizer_ is never null, which Register relies on when it fills in the
// visualizer's links.
std::unique_ptr<TIvcMetadataAttributeVisualizer> orPlain(std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer) {
  return visualizer ? std::move(visualizer) : std::make_unique<TIvcMetadataAttributeVisualizer>();
}

} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataAttribute, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataObjectAttribute, TIvcMetadataAttribute, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataMethod, TObject, kUnit);

// ---------------------------------------------------------------------------
// TIvcMetadataAttribute

TIvcMetadataAttribute::TIvcMetadataAttribute(TIvcMetadataClass& cls, std::string name,
                                             std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                             TIvcDataAccessorClass valueType, std::uint8_t flags,
                                             std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer)
    : Caption(name), owner_(&cls), name_(std::move(name)), valueType_(valueType), accessor_(std::move(accessor)),
      visualizer_(orPlain(std::move(visualizer))) {
  // The parameters were moved from in the initialiser list, so the members are tested. The
  // accessor is dereferenced just below and must exist by then.
  IVC_ASSERT(accessor_ && valueType_);
  // Attributes join the lists of the classes linked below their owner, so
  // the owner must be linked already: attributes are made by RegisterAttributes.
  IVC_ASSERT_MSG(cls.Linked(), "Attributes are created while the catalogue is prepared");
  calculated_ = accessor_->inheritsFrom(&TIvcMetadataAttributeAccessorCalculated::classRecord);
  // The first match wins: an ordinary attribute of a volatile class gets level 1, not 2. Level 3
  // is left for attributes of persistent classes that are neither volatile, ordinary nor
  // calculated.
  if ((flags & ivcAttributeVolatile) || cls.Volatile() || calculated_)
    changeLevel_ = 1;
  else if ((flags & ivcAttributeOrdinary) || !cls.Persistent())
    changeLevel_ = 2;
  else
    changeLevel_ = 3;
}

TIvcMetadataAttribute::~TIvcMetadataAttribute() = default;

// Takes ownership of a finished attribute, ties its accessor and visualizer to it and hands it to
// its class. Binding comes first, so a field that cannot hold the value type asserts before the
// class knows the attribute.
TIvcMetadataAttribute& TIvcMetadataAttribute::Register(std::unique_ptr<TIvcMetadataAttribute> attribute) {
  // The references are taken before the pointer is moved into the class; the attribute stays at
  // the same address, so they remain valid to the end.
  TIvcMetadataAttribute& result = *attribute;
  TIvcMetadataClass& owner = result.Owner();
  result.accessor_->Bind(result, result.valueType_);
  result.visualizer_->Attribute = &result;
  result.visualizer_->Accessor = result.accessor_.get();
  result.visualizer_->ValueType = result.valueType_;
  // The class becomes the owner before addAttribute spreads the plain pointer to the attribute
  // lists, which do not own it.
  owner.ownAttributes_.push_back(std::move(attribute));
  owner.addAttribute(&result);
  return result;
}

// The typed shortcuts below come through here and so share its check. Object attributes call
// Register directly, since their value type is the one refused here.
TIvcMetadataAttribute& TIvcMetadataAttribute::Create(TIvcMetadataClass& cls, std::string name,
                                                     std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                     TIvcDataAccessorClass valueType, std::uint8_t flags,
                                                     std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer) {
  // Only object attributes hold instances: a plain one would escape the reference index.
  IVC_ASSERT(valueType != &TIvcDataAccessorInstance::Instance);
  return Register(std::unique_ptr<TIvcMetadataAttribute>(
      new TIvcMetadataAttribute(cls, std::move(name), std::move(accessor), valueType, flags, std::move(visualizer))));
}

TIvcMetadataAttribute& TIvcMetadataAttribute::CreateBoolean(TIvcMetadataClass& cls, std::string name,
                                                            std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                            std::uint8_t flags) {
  TIvcMetadataAttribute& attribute =
      Create(cls, std::move(name), std::move(accessor), &TIvcDataAccessorBoolean::Instance, flags);
  // The editor is attached after Create because it needs the registered attribute. It is given no
  // container or instance, as it serves the attribute in this class rather than one object.
  if (!(flags & ivcAttributeNoStandardEditor))
    TIvcMetadataAttributeEditorStatic::Create(attribute, cls, makeIntrusive<TIvcEditorBoolean>(nullptr, nullptr, false),
                                              nullptr);
  return attribute;
}

TIvcMetadataAttribute& TIvcMetadataAttribute::CreateBooleanNamed(
    TIvcMetadataClass& cls, std::string name, std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
    std::span<const std::string_view> names, std::uint8_t flags) {
  // Taking first(2) of a shorter span is undefined, so the count is checked first. The names stand
  // for the values 0 and 1: the first is shown for false, the second for true.
  IVC_ASSERT(names.size() >= 2);
  TIvcMetadataAttribute& attribute =
      Create(cls, std::move(name), std::move(accessor), &TIvcDataAccessorBoolean::Instance, flags,
             std::make_unique<TIvcMetadataAttributeVisualizerEnumeration>(0, 1, names.first(2)));
  if (!(flags & ivcAttributeNoStandardEditor))
    TIvcMetadataAttributeEditorStatic::Create(
        attribute, cls, TIvcEditorLookup::CreateFromNames(0, 1, names, 0, nullptr, nullptr), nullptr);
  return attribute;
}

TIvcMetadataAttribute& TIvcMetadataAttribute::CreateDuration(TIvcMetadataClass& cls, std::string name,
                                                             std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                             std::uint8_t flags) {
  // No standard editor is made for durations, so ivcAttributeNoStandardEditor makes no difference
  // here.
  return Create(cls, std::move(name), std::move(accessor), &TIvcDataAccessorDuration::Instance, flags);
}

TIvcMetadataAttribute& TIvcMetadataAttribute::CreateEnumeration(
    TIvcMetadataClass& cls, std::string name, std::unique_ptr<TIvcMetadataAttributeAccessor> accessor, unsigned size,
    std::int32_t min, std::int32_t max, std::span<const std::string_view> names, std::uint8_t flags) {
  // The sign of the value type follows from min alone. With size 1, a min of -1 asks for a signed
  // byte and a min of 0 for an unsigned one; a field over int8_t with min 0 would then fail in
  // Bind.
  const TIvcDataAccessorClass valueType = TIvcDataAccessor::OrdinalAccessor(size, min < 0);
  IVC_ASSERT(valueType != nullptr && min <= max);
  TIvcMetadataAttribute& attribute =
      Create(cls, std::move(name), std::move(accessor), valueType, flags,
             std::make_unique<TIvcMetadataAttributeVisualizerEnumeration>(min, max, names));
  // The range restriction is made whatever the flags say: leaving out the standard editor does not
  // leave out the limits.
  TIvcMetadataAttributeRestrictionInteger::Create(attribute, cls, min, max);
  if (!(flags & ivcAttributeNoStandardEditor))
    TIvcMetadataAttributeEditorStatic::Create(
        attribute, cls, TIvcEditorLookup::CreateFromNames(min, max, names, 0, nullptr, nullptr), nullptr);
  return attribute;
}

bool TIvcMetadataAttribute::IsCalculated() const noexcept { return calculated_; }

bool TIvcMetadataAttribute::IsObjectAttribute() const noexcept {
  return inheritsFrom(&TIvcMetadataObjectAttribute::classRecord);
}

bool TIvcMetadataAttribute::IsVarying() const noexcept { return valueType_ == &TIvcDataAccessorContainer::Instance; }

// Serves field attributes; for a calculated one the accessor asserts, and the overload with a
// context must be used.
void TIvcMetadataAttribute::GetValue(TObject* instance, TIvcDataContainer& value) const {
  accessor_->GetValue(instance, value);
}

void TIvcMetadataAttribute::GetValue(TObject* context, TObject* instance, TIvcDataContainer& value) const {
  accessor_->GetValue(context, instance, value);
}

// A value whose kind varies takes any kind as it is.
void TIvcMetadataAttribute::CheckValue(TObject* container, TObject* instance, TIvcDataContainer& value) const {
  // The instance's class is needed below to find the restrictions, so null is refused at the
  // start.
  IVC_ASSERT(instance != nullptr);
  const TIvcDataKind required = DataKind();
  if (!IsVarying() && value.Kind != required) {
    // The kind is noted before the conversion because ConvertTo works on value itself, and the
    // error message has to name what the caller passed.
    const TIvcDataKind given = value.Kind;
    if (value.ConvertTo(required) != TIvcConvertResult::Done)
      throw EIvcMetadataAttributeValidationError(
          fmt::format("Invalid value type \"{}\". Required type: {}, value type: {}", Caption,
                      static_cast<int>(required), static_cast<int>(given)));
  }
  // Restrictions are looked up by the instance's actual class, not by the attribute's owner, so an
  // object of a derived class is checked against the qualifiers found for that class. They run
  // after the conversion and see the required kind.
  const TIvcMetadataClass& cls = owner_->Catalogue().GetMetadataByInstanceClass(instance->classType());
  if (const TIvcMetadataAttributeQualifiers* qualifiers = cls.FindQualifiers(*this))
    for (TIvcMetadataAttributeRestriction* restriction : qualifiers->Restrictions)
      restriction->Check(container, instance, value);
}

// What is written is the value as the check left it (converted to the
// attribute's kind), never the caller's original.
void TIvcMetadataAttribute::SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value) const {
  TIvcDataContainer checked = value;
  CheckValue(container, instance, checked);
  // A setter takes over completely: it gets the checked value even when that equals the stored
  // one, and the comparison and the change report below are skipped.
  if (accessor_->Setter) {
    accessor_->Setter(container, instance, checked);
    return;
  }
  // An identical value ends here, so writing the same value twice reports one change. The
  // restrictions have already run by then, even for an unchanged value.
  if (!accessor_->Exchange(instance, checked)) return;
  if (!container) return;
  // The report follows the write, so whoever receives it finds the new value in the instance.
  // Without a container, or with one whose class has no ApplyChange, the write stands but nothing
  // is reported.
  if (TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(container->classType()); info && info->ApplyChange)
    info->ApplyChange(container, instance, TIvcInstanceState::ivcInstanceChanged);
}

// ---------------------------------------------------------------------------
// TIvcMetadataObjectAttribute

TIvcMetadataObjectAttribute::TIvcMetadataObjectAttribute(TIvcMetadataClass& cls, std::string name,
                                                         std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                         TIvcMetadataClass& referencedClass, std::uint8_t flags,
                                                         std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer)
    : TIvcMetadataAttribute(cls, std::move(name), std::move(accessor), &TIvcDataAccessorInstance::Instance, flags,
                            visualizer ? std::move(visualizer)
                                       : std::make_unique<TIvcMetadataAttributeVisualizerInstance>()),
      referencedClass_(&referencedClass), marked_((flags & ivcAttributeMarked) != 0) {
  // Replaces the caption that the base constructor took from the attribute's name; a caller who
  // wants another caption sets it after Create.
  Caption = referencedClass.Caption;
}

TIvcMetadataObjectAttribute& TIvcMetadataObjectAttribute::Create(
    TIvcMetadataClass& cls, std::string name, std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
    TClass referencedClass, TIvcReferenceKind kind, std::uint8_t flags,
    std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer) {
  TIvcMetadataClass& referenced = cls.Catalogue().GetMetadataByInstanceClass(referencedClass);
  auto* attribute = new TIvcMetadataObjectAttribute(cls, std::move(name), std::move(accessor), referenced, flags,
                                                    std::move(visualizer));
  // Register returns the base type; the cast is valid because the object was created as an object
  // attribute just above.
  auto& result = static_cast<TIvcMetadataObjectAttribute&>(Register(std::unique_ptr<TIvcMetadataAttribute>(attribute)));
  if (result.marked_) cls.hasReferenceFlag8_ = true;
  // The reference kind and the optional mark are set only after Register, so addAttribute runs
  // before they have their final values and must not depend on them.
  result.referenceKind_ = kind;
  // Link and Child references are optional even without the flag; for other kinds the flag
  // decides.
  result.optional_ = (flags & ivcAttributeOptional) || kind == TIvcReferenceKind::Link || kind == TIvcReferenceKind::Child;
  return result;
}

// ---------------------------------------------------------------------------
// TIvcMetadataMethod

TIvcMetadataMethod& TIvcMetadataMethod::Create(TIvcMetadataClass& cls, std::string name, THandler handler,
                                               TIvcDataAccessorClass resultType) {
  // The class owns the method through a pointer, so the reference returned and the one in the name
  // index stay valid when the list grows.
  auto& method = *cls.ownMethods_.emplace_back(std::make_unique<TIvcMetadataMethod>(std::move(name), handler, resultType));
  // The index uses method.Name because the name parameter was moved from in the line above.
  cls.methodNameIndex_.Add(method.Name, &method);
  return method;
}

} // namespace Ivra
