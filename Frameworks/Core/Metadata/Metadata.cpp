// The catalogue, its classes and their value snapshots.
#include "Frameworks/Core/Metadata/Metadata.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Metadata";
constexpr std::string_view kUnit = "Ivra.Core.Metadata";

// Shared by the lookups that must succeed and by Prepare. Being noreturn, it lets a caller
// dereference the pointer straight after its null test.
[[noreturn]] void cannotFindClass(std::string_view name) {
  throw Exception(fmt::format("Cannot find class type {}", name));
}

} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataSnapshot, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataClass, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataCatalogue, TObject, kUnit);

// ---------------------------------------------------------------------------
// TIvcMetadataSnapshot

const TIvcDataContainer& TIvcMetadataSnapshot::GetValue(const TIvcMetadataAttribute& attribute) const {
  const std::int32_t index = attribute.StoredIndex();
  // The identity test matters as well as the range: sibling classes can each have an attribute at
  // index 3, and without it a snapshot of one would answer for an attribute of the other.
  IVC_ASSERT(index >= 0 && static_cast<std::size_t>(index) < Values.size() &&
             Class->StoredAttributes()[static_cast<std::size_t>(index)] == &attribute);
  return Values[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------
// TIvcMetadataCatalogue

TIvcMetadataCatalogue::TClassTypeIndex::~TClassTypeIndex() {
  // Clearing here, while the object is still a TClassTypeIndex, lets its own ReleaseNode free the
  // classes; a base destructor could no longer reach it.
  Clear();
}

// The map stores untyped pointers, so the value is cast back to its real type before deletion.
// This is where the catalogue's classes are destroyed.
std::int64_t TIvcMetadataCatalogue::TClassTypeIndex::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  auto* entry = static_cast<TIvcUniquePointerMapAvlTreeNode*>(node);
  delete static_cast<TIvcMetadataClass*>(entry->Value);
  entry->Value = nullptr;
  remove = true;
  return 1;
}

// Describes TObject first, with no attribute callback. Prepare follows parent records upwards and
// throws for a parent that is not described, so the chain needs this end point.
TIvcMetadataCatalogue::TIvcMetadataCatalogue(TIvcVersion version) : version_(version) {
  TIvcMetadataClass::Create(*this, {}, &TObject::classRecord, ivcClassHierarchyRoot | ivcClassOption1,
                            sizeof(TObject));
}

// The name index goes first (it owns nothing), then the classes with their
// index.
TIvcMetadataCatalogue::~TIvcMetadataCatalogue() {
  classNameIndex_.Clear();
  classTypeIndex_.Clear();
}

// Ownership passes to classTypeIndex_; classLookup_ and classNameIndex_ hold plain pointers to the
// same object. The raw pointer is taken first because cls is null once released.
void TIvcMetadataCatalogue::add(std::unique_ptr<TIvcMetadataClass> cls) {
  TIvcMetadataClass* raw = cls.get();
  IVC_ASSERT_MSG(!prepared_, "Catalogue is sealed");
  IVC_ASSERT_MSG(!FindMetadataByInstanceClass(raw->InstanceClass()), "Class is already described");
  classTypeIndex_.Add(const_cast<ClassRecord*>(raw->InstanceClass()), cls.release());
  classLookup_.Insert(raw->InstanceClass(), raw);
  classNameIndex_.Add(raw->Name(), raw);
}

TIvcMetadataClass* TIvcMetadataCatalogue::FindMetadataByInstanceClass(TClass cls) const {
  TIvcMetadataClass* const* found = classLookup_.Find(cls);
  return found ? *found : nullptr;
}

// For callers that require the class: a miss throws with the class name, where
// FindMetadataByInstanceClass answers null.
TIvcMetadataClass& TIvcMetadataCatalogue::GetMetadataByInstanceClass(TClass cls) const {
  IVC_ASSERT(cls != nullptr);
  TIvcMetadataClass* found = FindMetadataByInstanceClass(cls);
  if (!found) cannotFindClass(cls->name);
  return *found;
}

// A miss overwrites the caller's pointer with null, so an earlier value does not survive a failed
// lookup.
bool TIvcMetadataCatalogue::TryGetMetadataByName(std::string_view name, TIvcMetadataClass*& cls) const {
  cls = classNameIndex_.FindItem(name);
  return cls != nullptr;
}

TIvcMetadataClass& TIvcMetadataCatalogue::GetMetadataByName(std::string_view name) const {
  TIvcMetadataClass* found = classNameIndex_.FindItem(name);
  if (!found) cannotFindClass(name);
  return *found;
}

// The order is that of the index, keyed by class pointer. It does not promise parents before
// children, so Prepare arranges that itself.
std::vector<TIvcMetadataClass*> TIvcMetadataCatalogue::Classes() const {
  std::vector<TIvcMetadataClass*> result;
  result.reserve(classTypeIndex_.Count());
  for (auto walk = classTypeIndex_.GetEnumerator(); walk->MoveNext();)
    result.push_back(static_cast<TIvcMetadataClass*>(
        static_cast<const TIvcUniquePointerMapAvlTreeNode*>(walk->Current())->Value));
  return result;
}

// Three passes over every class, each visiting a class's ancestors before
// the class: link the hierarchy, then create the attributes, then the
// qualifiers (which may refer to attributes of any class).
void TIvcMetadataCatalogue::Prepare() {
  if (prepared_) return;
  // Set before any callback runs, so a register method that tries to describe another class meets
  // the assertion in add. The list of classes taken next is therefore complete.
  prepared_ = true;
  const std::vector<TIvcMetadataClass*> classes = Classes();
  std::unordered_set<const TIvcMetadataClass*> visited;

  // The lambda receives itself as self because it cannot name itself. With C derived from B, B
  // from TObject, and the list C, TObject, B, the visit to C links TObject, B, then C; the later
  // two entries return at once.
  const auto linkAll = [&](auto& self, TIvcMetadataClass* cls) -> void {
    if (!visited.insert(cls).second) return;
    maxInstanceSize_ = std::max(maxInstanceSize_, cls->InstanceSize());
    TIvcMetadataClass* parent = nullptr;
    // The parent comes from the runtime class record, since parent_ is not set until link runs.
    if (const TClass parentClass = cls->InstanceClass()->parent) {
      parent = FindMetadataByInstanceClass(parentClass);
      if (!parent) cannotFindClass(parentClass->name);
      // The parent must be linked first: link copies its style, flags and callback state, and
      // walks its parent_ chain to record descendants.
      self(self, parent);
    }
    cls->link(parent);
  };
  for (TIvcMetadataClass* cls : classes) linkAll(linkAll, cls);

  // Takes a pointer to the callback member, so one walk serves both registration passes. The
  // visited set is cleared because the pass before has filled it.
  const auto runAll = [&](TIvcMetadataClass::TRegisterMethod TIvcMetadataClass::*method) {
    visited.clear();
    const auto run = [&](auto& self, TIvcMetadataClass* cls) -> void {
      if (!visited.insert(cls).second) return;
      if (cls->Parent()) self(self, cls->Parent());
      if (const auto& registerMethod = cls->*method) registerMethod(*cls);
    };
    for (TIvcMetadataClass* cls : classes) run(run, cls);
  };
  // Runs after all linking, because addAttribute passes each attribute down through children_,
  // which link fills.
  runAll(&TIvcMetadataClass::RegisterAttributes);
  runAll(&TIvcMetadataClass::RegisterQualifiers);
}

// ---------------------------------------------------------------------------
// TIvcMetadataClass

TIvcMetadataClass::TIvcMetadataClass(TIvcMetadataCatalogue& catalogue, TRegisterMethod registerAttributes,
                                     TClass instanceClass, std::uint8_t flags, std::size_t instanceSize)
    : Caption(instanceClass->name), RegisterAttributes(registerAttributes), catalogue_(&catalogue),
      instanceClass_(instanceClass), instanceSize_(instanceSize),
      hierarchyRoot_((flags & ivcClassHierarchyRoot) != 0 || !instanceClass->parent),
      option1_((flags & ivcClassOption1) != 0), volatile_((flags & ivcClassVolatile) != 0),
      persistent_((flags & ivcClassPersistent) != 0) {}

TIvcMetadataClass::~TIvcMetadataClass() {
  // The indexes point into the attributes and entries: empty them first.
  attributeNameIndex_.Clear();
  methodNameIndex_.Clear();
  qualifierIndex_.Clear();
}

TIvcMetadataClass& TIvcMetadataClass::Create(TIvcMetadataCatalogue& catalogue, TRegisterMethod registerAttributes,
                                             TClass instanceClass, std::uint8_t flags, std::size_t instanceSize) {
  // Checked before construction, as the constructor reads the name and parent of instanceClass.
  IVC_ASSERT(instanceClass != nullptr);
  std::unique_ptr<TIvcMetadataClass> cls(
      new TIvcMetadataClass(catalogue, registerAttributes, instanceClass, flags, instanceSize));
  // The reference is taken before the move and stays valid afterwards, because the catalogue keeps
  // the same heap object.
  TIvcMetadataClass& result = *cls;
  catalogue.add(std::move(cls));
  return result;
}

// Runs once per class from Prepare, parent first. Callbacks and InstanceStyle have to be set
// between Create and Prepare: what is derived from them here is not computed again.
void TIvcMetadataClass::link(TIvcMetadataClass* parent) {
  parent_ = parent;
  // Each flag means that this class or some ancestor has the callback, which lets
  // InitializeInstance and NotifyInstanceDeleted return early without climbing the chain.
  hasInitialize_ = static_cast<bool>(InitializeInstanceCallback);
  hasDeleted_ = static_cast<bool>(InstanceDeleted);
  if (parent) {
    if (!InstanceStyle) InstanceStyle = parent->InstanceStyle;
    hasInitialize_ = hasInitialize_ || parent->hasInitialize_;
    hasDeleted_ = hasDeleted_ || parent->hasDeleted_;
    // Below a hierarchy root the parent's volatile and persistent settings replace the class's own
    // flags; a root keeps its own. A root also leaves its parent's hasDescendants_ alone, though
    // it still joins children_ and descendants_.
    if (!hierarchyRoot_) {
      volatile_ = parent->volatile_;
      persistent_ = parent->persistent_;
      parent->hasDescendants_ = true;
    }
    parent->children_.push_back(this);
    for (TIvcMetadataClass* ancestor = parent; ancestor; ancestor = ancestor->parent_)
      ancestor->descendants_.push_back(this);
  }
  // Climbs to the nearest class marked as a hierarchy root, which may be this class itself, or to
  // the top of the chain.
  root_ = this;
  while (!root_->hierarchyRoot_ && root_->parent_) root_ = root_->parent_;
  linked_ = true;
}

// A class counts as inheriting from itself, which insertGrouped relies on to place an attribute
// after others of the same class. A null ancestor gives false.
bool TIvcMetadataClass::InheritsFrom(const TIvcMetadataClass* ancestor) const noexcept {
  for (const TIvcMetadataClass* c = this; c; c = c->parent_)
    if (c == ancestor) return true;
  return false;
}

namespace {

// Puts the attribute just after the last one declared by its own class or an
// ancestor of it, so that each list stays grouped by declaring class,
// ancestors first. Answers the position.
std::size_t insertGrouped(TIvcMetadataClass::TAttributeList& list, TIvcMetadataAttribute* attribute) {
  // With P derived from TObject and C from P, adding P.d to [TObject.a, P.b, C.c] steps back over
  // C.c, stops at P.b and gives [a, b, d, c]. If no entry matches, the position is 0.
  std::size_t position = list.size();
  while (position > 0 && !attribute->Owner().InheritsFrom(&list[position - 1]->Owner())) --position;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), attribute);
  return position;
}

} // namespace

// Called for the declaring class, then repeated down the tree, so each class's lists and name
// index also hold inherited attributes. Calculated attributes stop at the name index and
// attributes_; they get no stored index and no place in a snapshot.
void TIvcMetadataClass::addAttribute(TIvcMetadataAttribute* attribute) {
  attributeNameIndex_.Add(attribute->Name(), attribute);
  insertGrouped(attributes_, attribute);
  if (!attribute->IsCalculated()) {
    // A class's stored list begins with each ancestor's, so an attribute has
    // the same position in every class that lists it.
    const std::size_t position = insertGrouped(storedAttributes_, attribute);
    // Entries behind the insertion move by one, so the tail is renumbered. If P stores [a] and C
    // stores [a, c], adding b to P gives b index 1; the recursion into C then makes [a, b, c],
    // with b still 1 and c moved from 1 to 2.
    for (std::size_t i = position; i < storedAttributes_.size(); ++i)
      storedAttributes_[i]->storedIndex_ = static_cast<std::int32_t>(i);
    // Each stored attribute joins exactly one of three lists. The object test comes first, so an
    // attribute that passes both tests is filed as a reference.
    if (attribute->IsObjectAttribute())
      insertGrouped(referenceAttributes_, attribute);
    else if (attribute->IsVarying())
      insertGrouped(varyingAttributes_, attribute);
    else
      insertGrouped(valueAttributes_, attribute);
  }
  for (TIvcMetadataClass* child : children_) child->addAttribute(attribute);
}

// Needs no climb through the parents, because addAttribute has already put inherited attributes in
// this index. A miss is reported as a failed assertion, not through cannotFindClass.
TIvcMetadataAttribute& TIvcMetadataClass::GetAttributeByName(std::string_view name) const {
  TIvcMetadataAttribute* attribute = attributeNameIndex_.FindItem(name);
  if (!attribute) assertionFailed(ivraModule, __LINE__, fmt::format("Cannot find attribute {}.{}", Name(), name));
  return *attribute;
}

bool TIvcMetadataClass::TryGetAttributeByName(std::string_view name, TIvcMetadataAttribute*& attribute) const {
  attribute = attributeNameIndex_.FindItem(name);
  return attribute != nullptr;
}

// Methods, unlike attributes, are not copied to subclasses, so the search climbs from this class.
// The nearest match wins, and a subclass method hides an ancestor's of the same name.
bool TIvcMetadataClass::TryGetMethodByName(std::string_view name, TIvcMetadataMethod*& method) const {
  for (const TIvcMetadataClass* c = this; c; c = c->parent_)
    if ((method = c->methodNameIndex_.FindItem(name))) return true;
  method = nullptr;
  return false;
}

TIvcMetadataMethod& TIvcMetadataClass::GetMethodByName(std::string_view name) const {
  TIvcMetadataMethod* method;
  if (!TryGetMethodByName(name, method))
    assertionFailed(ivraModule, __LINE__, fmt::format("Cannot find function {}.{}", Name(), name));
  return *method;
}

void TIvcMetadataClass::InitializeInstance(TObject* container, TObject* instance, std::uint8_t flag) const {
  if (!hasInitialize_) return;
  // Ancestors run first, so a subclass callback finds the inherited part already initialized.
  if (parent_) parent_->InitializeInstance(container, instance, flag);
  if (InitializeInstanceCallback) InitializeInstanceCallback(container, instance, flag);
}

void TIvcMetadataClass::NotifyInstanceDeleted(TObject* container, TObject* instance) const {
  if (!hasDeleted_) return;
  // Deletion also runs from the ancestor down, the same order as initialization and the reverse of
  // C++ destructors.
  if (parent_) parent_->NotifyInstanceDeleted(container, instance);
  if (InstanceDeleted) InstanceDeleted(container, instance);
}

// Calls a single callback, not a chain: link has copied the nearest ancestor's style into a class
// without one. With none at all, the three outputs keep the caller's values.
void TIvcMetadataClass::GetInstanceStyle(TObject* container, TObject* instance, std::uint32_t& backgroundColor,
                                         bool& highlighted, std::uint32_t& textColor) const {
  if (InstanceStyle) InstanceStyle(container, instance, backgroundColor, highlighted, textColor);
}

TIvcMetadataAttributeQualifiers* TIvcMetadataClass::FindQualifiers(const TIvcMetadataAttribute& attribute) const {
  void* entry = nullptr;
  qualifierIndex_.TryGetValue(&attribute, entry);
  return static_cast<TIvcMetadataAttributeQualifiers*>(entry);
}

void TIvcMetadataClass::setQualifiers(const TIvcMetadataAttribute& attribute,
                                      TIvcMetadataAttributeQualifiers* entry) {
  // Find expects the address of the key, hence the local variable. An existing node is redirected
  // to the new entry; the old entry is not freed here.
  const void* key = &attribute;
  if (auto* node = static_cast<TIvcUniquePointerMapAvlTreeNode*>(qualifierIndex_.Find(&key)))
    node->Value = entry;
  else
    qualifierIndex_.Add(const_cast<TIvcMetadataAttribute*>(&attribute), entry);
}

// The entry lives on the heap, so the returned reference stays valid as ownQualifiers_ grows.
TIvcMetadataAttributeQualifiers& TIvcMetadataClass::adoptQualifiers(
    std::unique_ptr<TIvcMetadataAttributeQualifiers> entry) {
  return *ownQualifiers_.emplace_back(std::move(entry));
}

// --- values of the stored attributes ---

int TIvcMetadataClass::CompareWithEmpty(TObject* instance) const {
  // The result is the highest ChangeLevel among attributes that differ from their type's empty
  // value, or 0 if none does. With levels 1, 3 and 2 all differing, it goes to 1, then 3, and the
  // third is skipped unread because it cannot raise the result.
  int level = 0;
  TIvcDataContainer value, empty;
  for (const TIvcMetadataAttribute* attribute : storedAttributes_) {
    if (attribute->ChangeLevel() <= level) continue;
    attribute->GetValue(instance, value);
    attribute->ValueType()->InitContainer(empty);
    if (!ValuesIdentical(value, empty)) level = attribute->ChangeLevel();
  }
  return level;
}

int TIvcMetadataClass::CompareWithSnapshot(TObject* instance, const TIvcMetadataSnapshot& snapshot) const {
  // Values are paired with attributes by position, so the snapshot must have one value per stored
  // attribute.
  IVC_ASSERT(snapshot.Values.size() == storedAttributes_.size());
  int level = 0;
  TIvcDataContainer value;
  for (std::size_t i = 0; i < storedAttributes_.size(); ++i) {
    const TIvcMetadataAttribute* attribute = storedAttributes_[i];
    if (attribute->ChangeLevel() <= level) continue;
    attribute->GetValue(instance, value);
    if (!ValuesIdentical(value, snapshot.Values[i])) level = attribute->ChangeLevel();
  }
  return level;
}

int TIvcMetadataClass::AssignValues(TObject* source, TObject* target, TTranslate translate) const {
  int level = 0;
  TIvcDataContainer value;
  for (const TIvcMetadataAttribute* attribute : storedAttributes_) {
    attribute->GetValue(source, value);
    // References are mapped through translate, so that the target can point at counterparts of the
    // source's objects. A null reference is assigned as it is, without calling translate.
    if (value.Kind == TIvcDataKind::Instance) {
      if (TObject* object = value.Get<TObject*>())
        value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(translate(object));
    }
    // No attribute is skipped by level here, unlike in the comparisons, because each value has to
    // reach the target. Only assignments that answer true count towards the returned level.
    if (attribute->Accessor().Assign(target, value)) level = std::max<int>(level, attribute->ChangeLevel());
  }
  return level;
}

// Object references are copied untranslated, so source and target end up referring to the same
// objects, and no change level is reported.
void TIvcMetadataClass::CopyValues(TObject* source, TObject* target) const {
  TIvcDataContainer value;
  for (const TIvcMetadataAttribute* attribute : storedAttributes_) {
    attribute->GetValue(source, value);
    attribute->Accessor().SetValue(target, value);
  }
}

std::unique_ptr<TIvcMetadataSnapshot> TIvcMetadataClass::CreateSnapshot(TObject* instance) const {
  // Sized up front so that each value sits at its attribute's stored index, the position
  // TIvcMetadataSnapshot::GetValue reads.
  std::vector<TIvcDataContainer> values(storedAttributes_.size());
  for (std::size_t i = 0; i < storedAttributes_.size(); ++i) storedAttributes_[i]->GetValue(instance, values[i]);
  return std::make_unique<TIvcMetadataSnapshot>(*this, std::move(values));
}

// Writes a snapshot back by position, the counterpart of CreateSnapshot; calculated attributes are
// not touched directly.
void TIvcMetadataClass::CopyValues(const TIvcMetadataSnapshot& source, TObject* target) const {
  IVC_ASSERT(source.Values.size() == storedAttributes_.size());
  for (std::size_t i = 0; i < storedAttributes_.size(); ++i)
    storedAttributes_[i]->Accessor().SetValue(target, source.Values[i]);
}

} // namespace Ivra
