// The metadata catalogue: how every class whose instances live in an object
// store describes itself (name and caption, parent, attributes and how their
// values are read, written, shown and validated, and a few per-class
// callbacks). Stores, change logs, queries, editors and the presentation work
// on objects only through this description.
//
// A catalogue is filled by explicit registration calls (each class's
// RegisterMetadata), then prepared once: Prepare links every class to its
// parent and has every class create its attributes, ancestors first, then
// its qualifiers (Qualifiers.h). It is read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Containers/AddressHash.h"
#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/NameIndex.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"

namespace Ivra {

class TIvcEditor;
class TIvcMetadataAttribute;
class TIvcMetadataAttributeAccessor;
class TIvcMetadataAttributeQualifiers;
class TIvcMetadataAttributeVisualizer;
class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcMetadataMethod;
class TIvcMetadataValidationTree;

// A value refused by an attribute: of the wrong kind, or by a restriction.
class EIvcMetadataAttributeValidationError : public Exception {
public:
  using Exception::Exception;
};

// Class creation flags.
inline constexpr std::uint8_t ivcClassHierarchyRoot = 1;
inline constexpr std::uint8_t ivcClassOption1 = 2;  // kept, not read by the core
inline constexpr std::uint8_t ivcClassPersistent = 4;
inline constexpr std::uint8_t ivcClassVolatile = 8;

// Attribute creation flags.
inline constexpr std::uint8_t ivcAttributeVolatile = 1;      // change level 1
inline constexpr std::uint8_t ivcAttributeOrdinary = 2;      // change level 2 in a Persistent class
inline constexpr std::uint8_t ivcAttributeOptional = 4;      // a reference that may be nil
inline constexpr std::uint8_t ivcAttributeMarked = 8;        // marks the reference (see HasReferenceFlag8)
inline constexpr std::uint8_t ivcAttributeNoStandardEditor = 16;  // the convenience constructors attach none

// What deleting the holder or the referenced object does with a reference.
enum class TIvcReferenceKind : std::uint8_t {
  Reference = 0,  // blocks the deletion of its target
  Link = 1,       // cleared when its target is deleted
  OwnerSide = 2,  // the holder is deleted with its target
  OwnedPart = 3,  // the target is deleted with its holder; blocks the target's own deletion
  Child = 4,      // the target is deleted with its holder; cleared when the target is deleted
};

// The stored values of one instance, in the order of its class's
// StoredAttributes: what a change is compared with and restored from. A
// value, never an object of the described class.
class TIvcMetadataSnapshot : public TObject {
  IVRA_CLASS(TIvcMetadataSnapshot)

  TIvcMetadataSnapshot(const TIvcMetadataClass& cls, std::vector<TIvcDataContainer> values)
      : Class(&cls), Values(std::move(values)) {}

  // The value of a stored attribute of the snapshot's class.
  [[nodiscard]] const TIvcDataContainer& GetValue(const TIvcMetadataAttribute& attribute) const;

  const TIvcMetadataClass* Class;
  std::vector<TIvcDataContainer> Values;
};

class TIvcMetadataAttribute : public TObject {
  IVRA_CLASS(TIvcMetadataAttribute)

  // Each constructor registers the attribute with its class at once (the
  // class owns it) and answers it. Attributes are made while the catalogue is
  // prepared, by the classes' RegisterAttributes.
  static TIvcMetadataAttribute& Create(TIvcMetadataClass& cls, std::string name,
                                       std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                       TIvcDataAccessorClass valueType, std::uint8_t flags = 0,
                                       std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer = nullptr);
  // A Boolean, with a Boolean editor unless flags has ivcAttributeNoStandardEditor.
  static TIvcMetadataAttribute& CreateBoolean(TIvcMetadataClass& cls, std::string name,
                                              std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                              std::uint8_t flags = 0);
  // A Boolean shown by two names (false, true), chosen from a lookup of them.
  static TIvcMetadataAttribute& CreateBooleanNamed(TIvcMetadataClass& cls, std::string name,
                                                   std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                   std::span<const std::string_view> names, std::uint8_t flags = 0);
  static TIvcMetadataAttribute& CreateDuration(TIvcMetadataClass& cls, std::string name,
                                               std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                               std::uint8_t flags = 0);
  // An integer of `size` bytes (signed when min < 0) shown by the names of the
  // keys min..max, restricted to min..max and chosen from a lookup of the names.
  static TIvcMetadataAttribute& CreateEnumeration(TIvcMetadataClass& cls, std::string name,
                                                  std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                                  unsigned size, std::int32_t min, std::int32_t max,
                                                  std::span<const std::string_view> names, std::uint8_t flags = 0);

  ~TIvcMetadataAttribute() override;

  // Converts `value` in place to the attribute's kind, then runs the
  // restrictions that the instance's class has for the attribute. Raises
  // EIvcMetadataAttributeValidationError to refuse; the instance is not touched.
  void CheckValue(TObject* container, TObject* instance, TIvcDataContainer& value) const;
  // Checks a copy of `value` and writes that checked (converted) value through
  // the setter, or through the accessor; a write that changed the value is
  // reported to the container as a change of the instance.
  void SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value) const;
  // The value in the instance (stored attributes) or calculated in `context`.
  void GetValue(TObject* instance, TIvcDataContainer& value) const;
  void GetValue(TObject* context, TObject* instance, TIvcDataContainer& value) const;

  [[nodiscard]] bool IsCalculated() const noexcept;
  [[nodiscard]] bool IsObjectAttribute() const noexcept;
  // Whether the value type is the varying-kind accessor.
  [[nodiscard]] bool IsVarying() const noexcept;

  [[nodiscard]] bool Optional() const noexcept { return optional_; }
  [[nodiscard]] TIvcMetadataClass& Owner() const noexcept { return *owner_; }
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] TIvcDataAccessorClass ValueType() const noexcept { return valueType_; }
  // The kind of the attribute's values (0 for a value whose kind varies).
  [[nodiscard]] TIvcDataKind DataKind() const noexcept { return valueType_->Kind(); }
  [[nodiscard]] TIvcMetadataAttributeAccessor& Accessor() const noexcept { return *accessor_; }
  [[nodiscard]] TIvcMetadataAttributeVisualizer& Visualizer() const noexcept { return *visualizer_; }
  // Plain attributes are links: an object held in a varying-kind attribute is
  // cleared when that object is deleted.
  [[nodiscard]] TIvcReferenceKind ReferenceKind() const noexcept { return referenceKind_; }
  // 1 volatile, 2 ordinary, 3 persistent: how a change of it is logged.
  [[nodiscard]] std::uint8_t ChangeLevel() const noexcept { return changeLevel_; }
  // True until an editor qualifier is attached to the attribute.
  [[nodiscard]] bool DefaultEditor() const noexcept { return defaultEditor_; }
  // The attribute's position in the StoredAttributes of every class that has
  // it; -1 for a calculated attribute.
  [[nodiscard]] std::int32_t StoredIndex() const noexcept { return storedIndex_; }

  // What users see (grid headers, messages); initially the name.
  std::string Caption;

protected:
  TIvcMetadataAttribute(TIvcMetadataClass& cls, std::string name,
                        std::unique_ptr<TIvcMetadataAttributeAccessor> accessor, TIvcDataAccessorClass valueType,
                        std::uint8_t flags, std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer);
  // Binds accessor and visualizer and hands the attribute to its class.
  static TIvcMetadataAttribute& Register(std::unique_ptr<TIvcMetadataAttribute> attribute);

  bool optional_ = true;
  TIvcReferenceKind referenceKind_ = TIvcReferenceKind::Link;

private:
  friend class TIvcMetadataClass;
  friend class TIvcMetadataAttributeEditor;

  TIvcMetadataClass* owner_;
  const std::string name_;
  TIvcDataAccessorClass valueType_;
  std::unique_ptr<TIvcMetadataAttributeAccessor> accessor_;
  std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer_;
  std::uint8_t changeLevel_ = 2;
  bool defaultEditor_ = true;
  bool calculated_ = false;
  std::int32_t storedIndex_ = -1;
};

// A reference to another stored object. Its caption is the referenced class's.
class TIvcMetadataObjectAttribute : public TIvcMetadataAttribute {
  IVRA_CLASS(TIvcMetadataObjectAttribute)

  // The referenced class must be described in the same catalogue. Without a
  // visualizer the reference is shown by the object's text, nil as nothing.
  static TIvcMetadataObjectAttribute& Create(TIvcMetadataClass& cls, std::string name,
                                             std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                                             TClass referencedClass, TIvcReferenceKind kind, std::uint8_t flags = 0,
                                             std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer = nullptr);

  [[nodiscard]] TIvcMetadataClass& ReferencedClass() const noexcept { return *referencedClass_; }
  [[nodiscard]] bool Marked() const noexcept { return marked_; }

private:
  TIvcMetadataObjectAttribute(TIvcMetadataClass& cls, std::string name,
                              std::unique_ptr<TIvcMetadataAttributeAccessor> accessor,
                              TIvcMetadataClass& referencedClass, std::uint8_t flags,
                              std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer);

  TIvcMetadataClass* referencedClass_;
  bool marked_;
};

// A callable member found by name for method calls of the query language.
// The system registers none.
class TIvcMetadataMethod : public TObject {
  IVRA_CLASS(TIvcMetadataMethod)

  using THandler = Delegate<void(TObject* context, TObject* instance, std::span<const TIvcDataContainer> arguments,
                                 TIvcDataContainer& result)>;

  // Registers the method with its class (which owns it) and answers it.
  static TIvcMetadataMethod& Create(TIvcMetadataClass& cls, std::string name, THandler handler,
                                    TIvcDataAccessorClass resultType);

  TIvcMetadataMethod(std::string name, THandler handler, TIvcDataAccessorClass resultType)
      : Name(std::move(name)), Handler(handler), ResultType(resultType) {}

  const std::string Name;
  THandler Handler;
  TIvcDataAccessorClass ResultType;
};

class TIvcMetadataClass : public TObject {
  IVRA_CLASS(TIvcMetadataClass)

  using TRegisterMethod = Delegate<void(TIvcMetadataClass& cls)>;
  // Every callback is a delegate: bound to an object, it runs on that object;
  // a free function receives the instance among its arguments.
  using TInitializeInstance = Delegate<void(TObject* container, TObject* instance, std::uint8_t flag)>;
  using TInstanceDeleted = Delegate<void(TObject* container, TObject* instance)>;
  using TEditorContext = Delegate<TObject*(TObject* container, TObject* instance)>;
  using TInstanceStyle = Delegate<void(TObject* container, TObject* instance, std::uint32_t& backgroundColor,
                                       bool& highlighted, std::uint32_t& textColor)>;
  // Maps an object of the source side to the matching object of the target side.
  using TTranslate = TIvcInstanceMapping;

  // Describes `instanceClass` to the catalogue, which owns the result; name
  // and caption are the class's name. `instanceSize` is the size of an
  // instance, 0 when unknown (the template form fills it in).
  static TIvcMetadataClass& Create(TIvcMetadataCatalogue& catalogue, TRegisterMethod registerAttributes,
                                   TClass instanceClass, std::uint8_t flags, std::size_t instanceSize = 0);
  template <class T>
  static TIvcMetadataClass& Create(TIvcMetadataCatalogue& catalogue, TRegisterMethod registerAttributes,
                                   std::uint8_t flags) {
    return Create(catalogue, registerAttributes, &T::classRecord, flags, sizeof(T));
  }
  ~TIvcMetadataClass() override;

  // The caption.
  [[nodiscard]] std::string ToString() const override { return Caption; }

  // By name, ignoring case, inherited attributes included. A missing name is
  // a broken invariant ("Cannot find attribute class.name").
  [[nodiscard]] TIvcMetadataAttribute& GetAttributeByName(std::string_view name) const;
  [[nodiscard]] bool TryGetAttributeByName(std::string_view name, TIvcMetadataAttribute*& attribute) const;
  // By name, ignoring case, this class's methods and then its ancestors'.
  [[nodiscard]] TIvcMetadataMethod& GetMethodByName(std::string_view name) const;
  [[nodiscard]] bool TryGetMethodByName(std::string_view name, TIvcMetadataMethod*& method) const;
  // Whether this class is `ancestor` or descends from it.
  [[nodiscard]] bool InheritsFrom(const TIvcMetadataClass* ancestor) const noexcept;

  // The initialisation callbacks of the ancestors, then this class's
  // (flag 0 a new instance, 1 one initialised again).
  void InitializeInstance(TObject* container, TObject* instance, std::uint8_t flag) const;
  void GetInstanceStyle(TObject* container, TObject* instance, std::uint32_t& backgroundColor, bool& highlighted,
                        std::uint32_t& textColor) const;
  // The deletion callbacks of the ancestors, then this class's.
  void NotifyInstanceDeleted(TObject* container, TObject* instance) const;

  // Over the stored attributes. The answers that are levels are the highest
  // ChangeLevel among the attributes concerned, 0 for none.
  //
  // Level of the attributes whose value is not the empty value of its kind.
  [[nodiscard]] int CompareWithEmpty(TObject* instance) const;
  // Level of the attributes whose value differs from the snapshot's.
  [[nodiscard]] int CompareWithSnapshot(TObject* instance, const TIvcMetadataSnapshot& snapshot) const;
  // Writes source's values into target where they differ, references
  // translated (a non-nil object through `translate`); level of those written.
  int AssignValues(TObject* source, TObject* target, TTranslate translate) const;
  // Writes every stored value of source into target.
  void CopyValues(TObject* source, TObject* target) const;
  [[nodiscard]] std::unique_ptr<TIvcMetadataSnapshot> CreateSnapshot(TObject* instance) const;
  // Writes every value of the snapshot back into the instance.
  void CopyValues(const TIvcMetadataSnapshot& source, TObject* target) const;
  // Discards a snapshot; nothing for none.
  static void FreeCopy(std::unique_ptr<TIvcMetadataSnapshot>& copy) noexcept { copy.reset(); }

  // The editor for the attribute of an instance of this class (Qualifiers.h); null for none.
  [[nodiscard]] IntrusivePtr<TIvcEditor> CreateAttributeEditor(const TIvcMetadataAttribute& attribute,
                                                              TObject* container, TObject* instance) const;
  // Records in `tree` the messages of every attribute that has qualifiers in this class.
  void ValidateInstance(TObject* container, TObject* instance, TIvcMetadataValidationTree& tree) const;
  // The qualifiers this class applies to the attribute (its own entry or an
  // ancestor's); null for none.
  [[nodiscard]] TIvcMetadataAttributeQualifiers* FindQualifiers(const TIvcMetadataAttribute& attribute) const;
  // Calls f(attribute, qualifiers) for every entry, in attribute address order.
  template <class F>
  void ForEachQualifiers(F&& f) const {
    for (auto walk = qualifierIndex_.GetEnumerator(); walk->MoveNext();) {
      const auto* node = static_cast<const TIvcUniquePointerMapAvlTreeNode*>(walk->Current());
      f(*static_cast<const TIvcMetadataAttribute*>(node->Key), *static_cast<TIvcMetadataAttributeQualifiers*>(node->Value));
    }
  }

  [[nodiscard]] TIvcMetadataCatalogue& Catalogue() const noexcept { return *catalogue_; }
  [[nodiscard]] std::string_view Name() const noexcept { return instanceClass_->name; }
  [[nodiscard]] TClass InstanceClass() const noexcept { return instanceClass_; }
  [[nodiscard]] std::size_t InstanceSize() const noexcept { return instanceSize_; }
  // Set by Prepare; null for TObject.
  [[nodiscard]] TIvcMetadataClass* Parent() const noexcept { return parent_; }
  // The nearest class up the parent chain, itself included, that is a hierarchy root.
  [[nodiscard]] TIvcMetadataClass* Root() const noexcept { return root_; }

  using TAttributeList = std::vector<TIvcMetadataAttribute*>;
  [[nodiscard]] const std::vector<std::unique_ptr<TIvcMetadataAttribute>>& OwnAttributes() const noexcept {
    return ownAttributes_;
  }
  // Every list below holds inherited attributes too, grouped by declaring
  // class, ancestors' groups first, declaration order within a group.
  [[nodiscard]] const TAttributeList& Attributes() const noexcept { return attributes_; }
  // The attributes that are not calculated: compared, copied and snapshotted.
  [[nodiscard]] const TAttributeList& StoredAttributes() const noexcept { return storedAttributes_; }
  // Of the stored: references; values whose kind varies; all others.
  [[nodiscard]] const TAttributeList& ReferenceAttributes() const noexcept { return referenceAttributes_; }
  [[nodiscard]] const TAttributeList& VaryingAttributes() const noexcept { return varyingAttributes_; }
  [[nodiscard]] const TAttributeList& ValueAttributes() const noexcept { return valueAttributes_; }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvcMetadataMethod>>& OwnMethods() const noexcept {
    return ownMethods_;
  }
  [[nodiscard]] const std::vector<TIvcMetadataClass*>& Children() const noexcept { return children_; }
  [[nodiscard]] const std::vector<TIvcMetadataClass*>& Descendants() const noexcept { return descendants_; }

  [[nodiscard]] bool HierarchyRoot() const noexcept { return hierarchyRoot_; }
  [[nodiscard]] bool Option1() const noexcept { return option1_; }
  [[nodiscard]] bool Volatile() const noexcept { return volatile_; }
  [[nodiscard]] bool Persistent() const noexcept { return persistent_; }
  [[nodiscard]] bool HasReferenceFlag8() const noexcept { return hasReferenceFlag8_; }
  [[nodiscard]] bool HasDescendants() const noexcept { return hasDescendants_; }
  [[nodiscard]] bool HasInitialize() const noexcept { return hasInitialize_; }
  [[nodiscard]] bool HasDeleted() const noexcept { return hasDeleted_; }
  // Whether Prepare has linked the class to its parent.
  [[nodiscard]] bool Linked() const noexcept { return linked_; }

  // Set by the class's registration code.
  std::string Caption;
  TRegisterMethod RegisterAttributes;
  // Called once every class's attributes exist: qualifiers that refer to
  // attributes of other classes are attached here.
  TRegisterMethod RegisterQualifiers;
  TInitializeInstance InitializeInstanceCallback;
  TInstanceDeleted InstanceDeleted;
  // The object by whose class an attribute's context editor is chosen.
  TEditorContext EditorContext;
  TInstanceStyle InstanceStyle;

private:
  friend class TIvcMetadataCatalogue;
  friend class TIvcMetadataAttribute;
  friend class TIvcMetadataObjectAttribute;
  friend class TIvcMetadataMethod;
  friend class TIvcMetadataAttributeQualifier;

  TIvcMetadataClass(TIvcMetadataCatalogue& catalogue, TRegisterMethod registerAttributes, TClass instanceClass,
                    std::uint8_t flags, std::size_t instanceSize);

  void link(TIvcMetadataClass* parent);
  // Lists the attribute here and in every descendant class.
  void addAttribute(TIvcMetadataAttribute* attribute);
  void setQualifiers(const TIvcMetadataAttribute& attribute, TIvcMetadataAttributeQualifiers* entry);
  TIvcMetadataAttributeQualifiers& adoptQualifiers(std::unique_ptr<TIvcMetadataAttributeQualifiers> entry);

  TIvcMetadataCatalogue* catalogue_;
  TClass instanceClass_;
  std::size_t instanceSize_;
  TIvcMetadataClass* parent_ = nullptr;
  TIvcMetadataClass* root_ = nullptr;
  std::vector<std::unique_ptr<TIvcMetadataAttribute>> ownAttributes_;
  TAttributeList attributes_;
  TAttributeList storedAttributes_;
  TAttributeList referenceAttributes_;
  TAttributeList varyingAttributes_;
  TAttributeList valueAttributes_;
  TIvcMetadataNameIndex<TIvcMetadataAttribute> attributeNameIndex_;
  std::vector<std::unique_ptr<TIvcMetadataMethod>> ownMethods_;
  TIvcMetadataNameIndex<TIvcMetadataMethod> methodNameIndex_;
  std::vector<TIvcMetadataClass*> children_;
  std::vector<TIvcMetadataClass*> descendants_;
  // Attribute -> the qualifiers entry this class applies; entries of this
  // class are owned here, an ancestor's are shared.
  TIvcUniquePointerMapAvlTree qualifierIndex_;
  std::vector<std::unique_ptr<TIvcMetadataAttributeQualifiers>> ownQualifiers_;
  bool hierarchyRoot_;
  bool option1_;
  bool volatile_;
  bool persistent_;
  bool hasReferenceFlag8_ = false;
  bool hasDescendants_ = false;
  bool hasInitialize_ = false;
  bool hasDeleted_ = false;
  bool linked_ = false;
};

class TIvcMetadataCatalogue : public TObject {
  IVRA_CLASS(TIvcMetadataCatalogue)

  // Describes TObject itself, the root of every hierarchy.
  explicit TIvcMetadataCatalogue(TIvcVersion version);
  ~TIvcMetadataCatalogue() override;
  TIvcMetadataCatalogue(const TIvcMetadataCatalogue&) = delete;
  TIvcMetadataCatalogue& operator=(const TIvcMetadataCatalogue&) = delete;

  // Exactly this class; raises Exception "Cannot find class type <name>" when
  // it is not described here. A null class is a broken invariant.
  [[nodiscard]] TIvcMetadataClass& GetMetadataByInstanceClass(TClass cls) const;
  // The same, null when the class is not described.
  [[nodiscard]] TIvcMetadataClass* FindMetadataByInstanceClass(TClass cls) const;
  // By class name, ignoring case.
  [[nodiscard]] TIvcMetadataClass& GetMetadataByName(std::string_view name) const;
  [[nodiscard]] bool TryGetMetadataByName(std::string_view name, TIvcMetadataClass*& cls) const;

  // Called once by the catalogue's owner after every RegisterMetadata call; a
  // second call does nothing. A class described once Prepare has begun would
  // never be linked, so describing one then is a broken invariant.
  void Prepare();

  [[nodiscard]] const TIvcVersion& Version() const noexcept { return version_; }
  [[nodiscard]] bool Prepared() const noexcept { return prepared_; }
  // The largest instance size among the classes, known after Prepare.
  [[nodiscard]] std::size_t MaxInstanceSize() const noexcept { return maxInstanceSize_; }
  [[nodiscard]] std::size_t ClassCount() const noexcept { return classTypeIndex_.Count(); }
  // Every class, in the order of their class records' addresses.
  [[nodiscard]] std::vector<TIvcMetadataClass*> Classes() const;

  // The class-type index owns the metadata classes; the name index owns nothing.
  class TClassTypeIndex : public TIvcUniquePointerMapAvlTree {
  public:
    ~TClassTypeIndex() override;
    std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;
  };
  using TClassNameIndex = TIvcMetadataNameIndex<TIvcMetadataClass>;

private:
  friend class TIvcMetadataClass;

  void add(std::unique_ptr<TIvcMetadataClass> cls);

  TIvcVersion version_;
  TClassTypeIndex classTypeIndex_;
  // The same classes by class record, hashed: the store asks for an
  // instance's metadata several times for every object a commit touches.
  TIvcAddressHashMap<TIvcMetadataClass*> classLookup_;
  TClassNameIndex classNameIndex_;
  std::size_t maxInstanceSize_ = 0;
  bool prepared_ = false;
};

} // namespace Ivra
