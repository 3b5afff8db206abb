// Qualifier entries and their registration; the choice of an attribute's
// editor and the validation of whole instances.
#include "Frameworks/Core/Metadata/Qualifiers.h"

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Validation.h"

namespace Ivra {
namespace {
// Builds, for each class and attribute, the entry listing the restrictions, validations and
// editors that apply, and later reads those entries to choose an editor or validate an instance. A
// registration goes from a Create method through attach, which finds or makes the class's own
// entry, gives it ownership of the qualifier and calls the qualifier's Register to place it in the
// lists. Descendants without an entry of their own share the nearest ancestor's, while those with
// one hold copied pointers, so each Register also updates descendant entries. Parent and
// descendant links must therefore exist before anything is registered here.
constexpr std::string_view ivraModule = "Ivra.Core.Metadata";
constexpr std::string_view kUnit = "Ivra.Core.Metadata";

// Gives the accessor's name for the message raised by CheckValueType. The container accessor is
// tested by address first, because its values vary in kind and the table has no entry for it.
std::string_view accessorName(TIvcDataAccessorClass valueType) {
  if (valueType == &TIvcDataAccessorContainer::Instance) return "TIvcDataAccessorContainer";
  // Indexed by the numeric value of the kind, so the order must follow TIvcDataKind: kind 9
  // answers the Boolean accessor, for example. The index is not range-checked, so a new kind needs
  // its name added at its own position.
  static constexpr std::string_view names[] = {
      "TIvcDataAccessor",          "TIvcDataAccessorOrdinal8U",  "TIvcDataAccessorOrdinal8S",
      "TIvcDataAccessorOrdinal16U", "TIvcDataAccessorOrdinal16S", "TIvcDataAccessorOrdinal32U",
      "TIvcDataAccessorOrdinal32S", "TIvcDataAccessorOrdinal64U", "TIvcDataAccessorOrdinal64S",
      "TIvcDataAccessorBoolean",   "TIvcDataAccessorDateTime",   "TIvcDataAccessorString",
      "TIvcDataAccessorByteDynArray", "TIvcDataAccessorInstance", "TIvcDataAccessorInstanceClass",
      "TIvcDataAccessorContainerDynArray", "TIvcDataAccessorDouble", "TIvcDataAccessorDuration"};
  return names[static_cast<std::size_t>(valueType->Kind())];
}

// Inserts `qualifier` just after the last one registered for its class or an
// ancestor of it (at the front when there is none), so that ancestors'
// qualifiers run first whatever the order of registration.
template <class Q>
void insertAfterAncestors(std::vector<Q*>& list, Q* qualifier) {
  // The search runs backwards and stops at the first qualifier whose class is the new one's class
  // or an ancestor of it. With A the parent of B and B the parent of C, adding B's qualifier to
  // [A, C] passes C, stops at A and gives [A, B, C].
  std::size_t position = list.size();
  while (position > 0 && !qualifier->Class().InheritsFrom(&list[position - 1]->Class())) --position;
  // InheritsFrom also holds for the class itself, so qualifiers of one class keep their order of
  // registration.
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), qualifier);
}

// An editor with a context class in a most-specific-first list.
void placeContextEditor(std::vector<TIvcMetadataAttributeEditor*>& list, TIvcMetadataAttributeEditor* editor) {
  // Needs a non-null ContextClass; Register sends editors without one to DefaultEditor instead.
  // The order matters because CreateAttributeEditor takes the first match: were a base context
  // listed before a derived one, the derived one's editor would be reached only if the base's
  // factory answered nothing.
  for (std::size_t i = 0; i < list.size(); ++i) {
    TIvcMetadataAttributeEditor* present = list[i];
    if (present->ContextClass == editor->ContextClass) {
      // One context class has one place in the list. An editor of the same or a more derived
      // metadata class takes that place, whereas an ancestor's editor registered late leaves the
      // descendant's alone. The displaced editor is only unlisted; the entry that owns it still
      // keeps it alive.
      if (editor->Class().InheritsFrom(&present->Class())) list[i] = editor;
      return;
    }
    // With [Base] present, an editor for Derived goes in front and gives [Derived, Base]. A
    // context unrelated to those present, or more general than them, reaches the end of the list.
    if (editor->ContextClass->inheritsFrom(present->ContextClass)) {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), editor);
      return;
    }
  }
  list.push_back(editor);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataAttributeQualifiers, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeQualifier, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeRestriction, TIvcMetadataAttributeQualifier, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeValidation, TIvcMetadataAttributeQualifier, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeEditor, TIvcMetadataAttributeQualifier, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeEditorStatic, TIvcMetadataAttributeEditor, kUnit);

// ---------------------------------------------------------------------------
// Entries

TIvcMetadataAttributeQualifiers::TIvcMetadataAttributeQualifiers(TIvcMetadataClass& cls,
                                                                 const TIvcMetadataAttribute& attribute)
    : Class(&cls), Attribute(&attribute) {}

TIvcMetadataAttributeQualifiers::~TIvcMetadataAttributeQualifiers() = default;

// The class's own entry for the attribute. A class that had only an
// ancestor's gets a copy of it, and so do the descendants that shared it.
TIvcMetadataAttributeQualifiers& TIvcMetadataAttributeQualifier::entryFor(const TIvcMetadataAttribute& attribute,
                                                                          TIvcMetadataClass& cls) {
  // The owner of the attribute passes too, since InheritsFrom includes the class itself.
  IVC_ASSERT_MSG(cls.InheritsFrom(&attribute.Owner()), "Qualifier registered outside the attribute's hierarchy");
  TIvcMetadataAttributeQualifiers* previous = cls.FindQualifiers(attribute);
  if (previous && previous->Class == &cls) return *previous;
  auto entry = std::make_unique<TIvcMetadataAttributeQualifiers>(cls, attribute);
  // Only the pointers are copied; the qualifiers stay owned by the entries they were attached to.
  // The copy reflects this moment, so what an ancestor registers later reaches it only through
  // that qualifier's Register.
  if (previous) {
    entry->Restrictions = previous->Restrictions;
    entry->Validations = previous->Validations;
    entry->DefaultEditor = previous->DefaultEditor;
    entry->Editors = previous->Editors;
  }
  TIvcMetadataAttributeQualifiers& result = cls.adoptQualifiers(std::move(entry));
  cls.setQualifiers(attribute, &result);
  // A descendant with a different entry keeps it, because that entry belongs to itself or to a
  // class between the two. Only those with no entry, or still pointing to the one just copied,
  // move to the new one; otherwise they would miss what this class registers.
  for (TIvcMetadataClass* descendant : cls.Descendants()) {
    TIvcMetadataAttributeQualifiers* present = descendant->FindQualifiers(attribute);
    if (!present || present == previous) descendant->setQualifiers(attribute, &result);
  }
  return result;
}

void TIvcMetadataAttributeQualifier::attach(std::unique_ptr<TIvcMetadataAttributeQualifier> qualifier,
                                            const TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls) {
  // The entry must be found and stored in qualifiers_ before Register runs, because Register
  // reaches its lists through Qualifiers().
  TIvcMetadataAttributeQualifiers& entry = entryFor(attribute, cls);
  // Taken before the move: the qualifier object stays at the same address when its unique_ptr goes
  // into owned_, so the reference remains valid for the call to Register.
  TIvcMetadataAttributeQualifier& registered = *qualifier;
  registered.qualifiers_ = &entry;
  entry.owned_.push_back(std::move(qualifier));
  registered.Register();
}

// Passes when the attribute's accessor is one of valueTypes, and otherwise fails an assertion
// naming the qualifier class, the accessor and the attribute. An empty list refuses every
// attribute.
void TIvcMetadataAttributeQualifier::CheckValueType(const TIvcMetadataAttribute& attribute,
                                                    std::initializer_list<TIvcDataAccessorClass> valueTypes) const {
  TIvcDataAccessorClass valueType = attribute.ValueType();
  for (const TIvcDataAccessorClass accepted : valueTypes) {
    // Accessors are compared by address, so descent between them is spelled out: a Boolean
    // attribute is accepted where Ordinal8U is. The reverse does not hold.
    const bool descends = valueType == accepted ||
                          (valueType == &TIvcDataAccessorBoolean::Instance && accepted == &TIvcDataAccessorOrdinal8U::Instance);
    if (descends) return;
  }
  assertionFailed(ivraModule, __LINE__,
                  fmt::format("{} is not applicable to {} for attribute: {}.{}", className(),
                              accessorName(valueType), attribute.Owner().Name(), attribute.Name()));
}

// ---------------------------------------------------------------------------
// Restrictions and validations

TIvcMetadataAttributeRestriction& TIvcMetadataAttributeRestriction::Create(TIvcMetadataAttribute& attribute,
                                                                           TIvcMetadataClass& cls, TCheck check) {
  return Attach(std::unique_ptr<TIvcMetadataAttributeRestriction>(new TIvcMetadataAttributeRestriction(check)),
                attribute, cls);
}

void TIvcMetadataAttributeRestriction::Register() {
  // Appending is enough here, since the class's own entry holds only qualifiers of this class and
  // its ancestors. Descendants sharing this entry see the addition at once.
  Qualifiers().Restrictions.push_back(this);
  // A descendant's own entry may already hold qualifiers of more derived classes, so the new one
  // is inserted ahead of those rather than appended.
  ForEachDescendantEntry(
      [this](TIvcMetadataAttributeQualifiers& entry) { insertAfterAncestors(entry.Restrictions, this); });
}

TIvcMetadataAttributeValidation& TIvcMetadataAttributeValidation::Create(TIvcMetadataAttribute& attribute,
                                                                         TIvcMetadataClass& cls,
                                                                         TValidator validator) {
  return Attach(std::unique_ptr<TIvcMetadataAttributeValidation>(new TIvcMetadataAttributeValidation(validator)),
                attribute, cls);
}

void TIvcMetadataAttributeValidation::Register() {
  // Follows the same placement as restrictions; the resulting order is the order in which
  // ValidateInstance joins the messages.
  Qualifiers().Validations.push_back(this);
  ForEachDescendantEntry(
      [this](TIvcMetadataAttributeQualifiers& entry) { insertAfterAncestors(entry.Validations, this); });
}

// ---------------------------------------------------------------------------
// Editors

TIvcMetadataAttributeEditor& TIvcMetadataAttributeEditor::Create(TIvcMetadataAttribute& attribute,
                                                                 TIvcMetadataClass& cls, TFactory factory,
                                                                 TClass contextClass) {
  return Attach(std::unique_ptr<TIvcMetadataAttributeEditor>(new TIvcMetadataAttributeEditor(factory, contextClass)),
                attribute, cls);
}

TIvcMetadataAttributeEditor& TIvcMetadataAttributeEditor::Attach(std::unique_ptr<TIvcMetadataAttributeEditor> editor,
                                                                 TIvcMetadataAttribute& attribute,
                                                                 TIvcMetadataClass& cls) {
  // The flag belongs to the attribute, not to the entry, so an editor attached for one descendant
  // class clears it for every class that has the attribute.
  attribute.defaultEditor_ = false;
  return TIvcMetadataAttributeQualifier::Attach(std::move(editor), attribute, cls);
}

void TIvcMetadataAttributeEditor::Register() {
  if (ContextClass) {
    placeContextEditor(Qualifiers().Editors, this);
    ForEachDescendantEntry([this](TIvcMetadataAttributeQualifiers& entry) { placeContextEditor(entry.Editors, this); });
    return;
  }
  // Replaces an inherited default as well as an earlier one of this class, so the last
  // registration in a class wins.
  Qualifiers().DefaultEditor = this;
  ForEachDescendantEntry([this](TIvcMetadataAttributeQualifiers& entry) {
    // A descendant's entry takes the new default if it has none or if its present one comes from
    // this class or an ancestor. With A, B and C in descending order, a default registered for B
    // replaces A's in C's entry but not one C registered itself.
    if (!entry.DefaultEditor || Class().InheritsFrom(&entry.DefaultEditor->Class())) entry.DefaultEditor = this;
  });
}

TIvcMetadataAttributeEditorStatic::TIvcMetadataAttributeEditorStatic(IntrusivePtr<TIvcEditor> editor)
    : TIvcMetadataAttributeEditor({}, nullptr), Editor(std::move(editor)) {
  // The factory is bound to this object's address, so the qualifier must stay where it was
  // constructed; holding it by unique_ptr ensures that.
  Factory = TFactory::bind<&TIvcMetadataAttributeEditorStatic::answer>(this);
}

TIvcMetadataAttributeEditorStatic& TIvcMetadataAttributeEditorStatic::Create(TIvcMetadataAttribute& attribute,
                                                                             TIvcMetadataClass& cls,
                                                                             IntrusivePtr<TIvcEditor> editor,
                                                                             TClass contextClass) {
  std::unique_ptr<TIvcMetadataAttributeEditorStatic> qualifier(new TIvcMetadataAttributeEditorStatic(std::move(editor)));
  // Must be set before Attach, because Register reads it to decide between the context list and
  // DefaultEditor.
  qualifier->ContextClass = contextClass;
  return static_cast<TIvcMetadataAttributeEditorStatic&>(
      TIvcMetadataAttributeEditor::Attach(std::move(qualifier), attribute, cls));
}

IntrusivePtr<TIvcEditor> TIvcMetadataAttributeEditorStatic::answer(TObject*, TObject*, TObject*,
                                                                   const TIvcMetadataAttribute&) {
  // Every request gets the same editor object, whatever the instance or context, so state kept in
  // that editor is shared by all its users.
  return Editor;
}

// ---------------------------------------------------------------------------
// The class's operations over its qualifiers

IntrusivePtr<TIvcEditor> TIvcMetadataClass::CreateAttributeEditor(const TIvcMetadataAttribute& attribute,
                                                                  TObject* container, TObject* instance) const {
  const TIvcMetadataAttributeQualifiers* entry = FindQualifiers(attribute);
  if (!entry) return nullptr;
  if (!entry->Editors.empty()) {
    // The nearest class with an EditorContext callback decides alone. If its callback answers
    // null, the ancestors' callbacks are not tried and the default editor is used.
    const TIvcMetadataClass* withContext = this;
    while (withContext && !withContext->EditorContext) withContext = withContext->Parent();
    if (TObject* context = withContext ? withContext->EditorContext(container, instance) : nullptr) {
      for (TIvcMetadataAttributeEditor* editor : entry->Editors) {
        if (!context->inheritsFrom(editor->ContextClass)) continue;
        // A factory may decline by answering null, in which case the search goes on to the next,
        // less specific or unrelated, matching context and finally to the default.
        if (auto result = editor->Factory(context, container, instance, attribute)) return result;
      }
    }
  }
  if (!entry->DefaultEditor) return nullptr;
  // The default editor has no separate context, so the instance itself is passed in that position.
  // Its factory may also answer null, so callers must handle having no editor.
  return entry->DefaultEditor->Factory(instance, container, instance, attribute);
}

// Each attribute's message is its editor's verdict, then every validation's,
// the non-empty ones joined by "\r"; an empty message clears the attribute's.
void TIvcMetadataClass::ValidateInstance(TObject* container, TObject* instance,
                                         TIvcMetadataValidationTree& tree) const {
  // One message object serves all attributes in turn, so its attribute, text and value are set
  // anew in each round.
  TIvcMetadataValidationMessage message;
  std::string text;
  message.Instance = instance;
  ForEachQualifiers([&](const TIvcMetadataAttribute& attribute, const TIvcMetadataAttributeQualifiers& entry) {
    // The value is read below without a context, which a calculated attribute may need.
    if (attribute.IsCalculated()) return;
    message.Attribute = &attribute;
    message.Text.clear();
    attribute.GetValue(instance, message.Value);
    if (const IntrusivePtr<TIvcEditor> editor = CreateAttributeEditor(attribute, container, instance))
      editor->Validate(message.Value, message.Text);
    for (const TIvcMetadataAttributeValidation* validation : entry.Validations) {
      // Cleared before each call so that a validator that writes nothing counts as having no
      // objection, instead of repeating the previous validator's text.
      text.clear();
      validation->Validator(container, instance, text);
      if (text.empty()) continue;
      // The separator is added only between texts: with no editor verdict and validators giving
      // "A", nothing and "B", the message becomes "A\rB".
      if (!message.Text.empty()) message.Text += '\r';
      message.Text += text;
    }
    // Called even when the text is empty, since that is how a message left by an earlier
    // validation disappears once the value is accepted.
    tree.SetMessage(message);
  });
}

} // namespace Ivra
