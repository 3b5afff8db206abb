// Qualifiers attach behaviour to one attribute for one class and its
// descendants: restrictions refuse a value before it is written, validations
// report an unacceptable stored state as a message, and editor qualifiers
// give the value editor a user edits through.
//
// Each class keeps, per attribute, the entry of qualifiers it applies: its
// own, or the nearest ancestor's. In every entry, qualifiers registered for
// ancestors run before those registered for descendants, whatever the order
// of registration; among one class's, in registration order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {

class TIvcMetadataAttributeEditor;
class TIvcMetadataAttributeQualifier;
class TIvcMetadataAttributeRestriction;
class TIvcMetadataAttributeValidation;

// The qualifiers of one attribute as one class applies them.
class TIvcMetadataAttributeQualifiers : public TObject {
  IVRA_CLASS(TIvcMetadataAttributeQualifiers)

  TIvcMetadataAttributeQualifiers(TIvcMetadataClass& cls, const TIvcMetadataAttribute& attribute);
  ~TIvcMetadataAttributeQualifiers() override;

  TIvcMetadataClass* Class;
  const TIvcMetadataAttribute* Attribute;
  // In the order they run.
  std::vector<TIvcMetadataAttributeRestriction*> Restrictions;
  std::vector<TIvcMetadataAttributeValidation*> Validations;
  // The editor without a context class, or null.
  TIvcMetadataAttributeEditor* DefaultEditor = nullptr;
  // Editors with a context class, the most specific context class first.
  std::vector<TIvcMetadataAttributeEditor*> Editors;

private:
  friend class TIvcMetadataAttributeQualifier;
  // The qualifiers registered for this entry's class; those copied from an
  // ancestor's entry stay that entry's.
  std::vector<std::unique_ptr<TIvcMetadataAttributeQualifier>> owned_;
};

class TIvcMetadataAttributeQualifier : public TObject {
  IVRA_CLASS(TIvcMetadataAttributeQualifier)

  // The entry of the class for which the qualifier was registered.
  [[nodiscard]] TIvcMetadataAttributeQualifiers& Qualifiers() const noexcept { return *qualifiers_; }
  [[nodiscard]] TIvcMetadataClass& Class() const noexcept { return *qualifiers_->Class; }
  [[nodiscard]] const TIvcMetadataAttribute& Attribute() const noexcept { return *qualifiers_->Attribute; }

  // For a qualifier that accepts only some value types: asserts that the
  // attribute's value type is one of them (Boolean counts as an unsigned byte).
  void CheckValueType(const TIvcMetadataAttribute& attribute,
                      std::initializer_list<TIvcDataAccessorClass> valueTypes) const;

protected:
  TIvcMetadataAttributeQualifier() = default;
  // Adds the qualifier to its entry and to the entries of the class's descendants.
  virtual void Register() = 0;
  // The last step of every qualifier constructor: the qualifier joins the
  // entry of `cls` for the attribute (made when the class had none of its
  // own), which owns it, and registers.
  template <class T>
  static T& Attach(std::unique_ptr<T> qualifier, const TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls) {
    T& result = *qualifier;
    attach(std::move(qualifier), attribute, cls);
    return result;
  }
  // Calls f(entry) for every entry of the class's descendants that differs
  // from the qualifier's own, once each.
  template <class F>
  void ForEachDescendantEntry(F&& f) const;

private:
  static void attach(std::unique_ptr<TIvcMetadataAttributeQualifier> qualifier, const TIvcMetadataAttribute& attribute,
                     TIvcMetadataClass& cls);
  static TIvcMetadataAttributeQualifiers& entryFor(const TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls);

  TIvcMetadataAttributeQualifiers* qualifiers_ = nullptr;
};

// Refuses a value by raising (as a rule EIvcMetadataAttributeValidationError).
class TIvcMetadataAttributeRestriction : public TIvcMetadataAttributeQualifier {
  IVRA_CLASS(TIvcMetadataAttributeRestriction)

  // May convert the value it is given; raises to refuse it.
  using TCheck = Delegate<void(TObject* container, TObject* instance, TIvcDataContainer& value)>;

  static TIvcMetadataAttributeRestriction& Create(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls,
                                                  TCheck check);

  TCheck Check;

protected:
  explicit TIvcMetadataAttributeRestriction(TCheck check) : Check(check) {}
  void Register() override;
};

// Reports a message for an unacceptable stored state; an empty message means valid.
class TIvcMetadataAttributeValidation : public TIvcMetadataAttributeQualifier {
  IVRA_CLASS(TIvcMetadataAttributeValidation)

  using TValidator = Delegate<void(TObject* container, TObject* instance, std::string& message)>;

  static TIvcMetadataAttributeValidation& Create(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls,
                                                 TValidator validator);

  TValidator Validator;

protected:
  explicit TIvcMetadataAttributeValidation(TValidator validator) : Validator(validator) {}
  void Register() override;
};

// Gives the attribute's editor. With a context class it serves when the
// class's editor context object is of that class; without one it is the
// default editor.
class TIvcMetadataAttributeEditor : public TIvcMetadataAttributeQualifier {
  IVRA_CLASS(TIvcMetadataAttributeEditor)

  // `self` is the context object for an editor with a context class and the
  // instance for the default editor (a factory bound to an object of its own
  // can ignore it). A null answer means "no editor from me".
  using TFactory = Delegate<IntrusivePtr<TIvcEditor>(TObject* self, TObject* container, TObject* instance,
                                                     const TIvcMetadataAttribute& attribute)>;

  // Also marks the attribute as having an editor of its own.
  static TIvcMetadataAttributeEditor& Create(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls,
                                             TFactory factory, TClass contextClass);

  TClass ContextClass = nullptr;
  TFactory Factory;

protected:
  TIvcMetadataAttributeEditor(TFactory factory, TClass contextClass) : ContextClass(contextClass), Factory(factory) {}
  static TIvcMetadataAttributeEditor& Attach(std::unique_ptr<TIvcMetadataAttributeEditor> editor,
                                             TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls);
  void Register() override;
};

// One editor shared by every instance: the factory answers it.
class TIvcMetadataAttributeEditorStatic : public TIvcMetadataAttributeEditor {
  IVRA_CLASS(TIvcMetadataAttributeEditorStatic)

  static TIvcMetadataAttributeEditorStatic& Create(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls,
                                                   IntrusivePtr<TIvcEditor> editor, TClass contextClass);

  IntrusivePtr<TIvcEditor> Editor;

private:
  explicit TIvcMetadataAttributeEditorStatic(IntrusivePtr<TIvcEditor> editor);
  IntrusivePtr<TIvcEditor> answer(TObject* self, TObject* container, TObject* instance,
                                  const TIvcMetadataAttribute& attribute);
};

template <class F>
void TIvcMetadataAttributeQualifier::ForEachDescendantEntry(F&& f) const {
  std::vector<const TIvcMetadataAttributeQualifiers*> seen{qualifiers_};
  for (TIvcMetadataClass* descendant : Class().Descendants()) {
    TIvcMetadataAttributeQualifiers* entry = descendant->FindQualifiers(Attribute());
    if (!entry || std::find(seen.begin(), seen.end(), entry) != seen.end()) continue;
    seen.push_back(entry);
    f(*entry);
  }
}

} // namespace Ivra
