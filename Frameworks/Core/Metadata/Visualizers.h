// How an attribute's value is turned into the text users see and back:
// as it stands, by enumeration names, as a decimal or hexadecimal integer, or
// (references) by the object's text or the class's caption. Text a user types
// is refused with EIvcMetadataAttributeValidationError, never with an
// assertion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcEditor;
class TIvcMetadataAttribute;
class TIvcMetadataAttributeAccessor;

class TIvcMetadataAttributeVisualizer : public TObject {
  IVRA_CLASS(TIvcMetadataAttributeVisualizer)

  TIvcMetadataAttributeVisualizer() = default;

  // Turns a shown value into the attribute's value and sets it through
  // TIvcMetadataAttribute::SetValue; the base passes the value on as it is.
  // `editor` is the value's editor, when there is one.
  virtual void SetText(TObject* container, TObject* instance, TIvcEditor* editor, const TIvcDataContainer& value);
  // Replaces a value by its shown form; the base leaves it as it is.
  virtual void ToText(TIvcDataContainer& value);

  // Set by the attribute constructor.
  const TIvcMetadataAttribute* Attribute = nullptr;
  TIvcMetadataAttributeAccessor* Accessor = nullptr;
  TIvcDataAccessorClass ValueType = nullptr;
};

// Integers shown by the names of the keys Min..Max. A value outside them
// (device data can bring one) is shown as its decimal number.
class TIvcMetadataAttributeVisualizerEnumeration : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvcMetadataAttributeVisualizerEnumeration)

  // names[0] is the name of min; there must be a name for every key.
  TIvcMetadataAttributeVisualizerEnumeration(std::int32_t min, std::int32_t max,
                                             std::span<const std::string_view> names);

  // The value must be text (a broken invariant otherwise). A name, in any
  // letter case, gives its key; an empty name marks an unused key and is
  // never matched. Any other text is refused with the list of names.
  void SetText(TObject* container, TObject* instance, TIvcEditor* editor, const TIvcDataContainer& value) override;
  void ToText(TIvcDataContainer& value) override;

  std::vector<std::string> Names;
  std::int32_t Min;
  std::int32_t Count;
};

// Integers in decimal, or in upper-case hexadecimal without prefix, filled
// with zeros to the kind's width unless Compact. A signed value in
// hexadecimal shows its two's-complement bits at its own width, and reads
// back from them.
class TIvcMetadataAttributeVisualizerInteger : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvcMetadataAttributeVisualizerInteger)

  TIvcMetadataAttributeVisualizerInteger(bool hexadecimal, bool compact)
      : Hexadecimal(hexadecimal), Compact(compact) {}

  // The value must be text (a broken invariant otherwise). Text that is no
  // number, and a number outside the attribute's kind ("Value is out of
  // bounds"), are refused.
  void SetText(TObject* container, TObject* instance, TIvcEditor* editor, const TIvcDataContainer& value) override;
  void ToText(TIvcDataContainer& value) override;

  // The shown text of an ordinal value (kinds 1-8); false for any other kind.
  [[nodiscard]] bool FormatOrdinal(const TIvcDataContainer& value, std::string& text) const;

  bool Hexadecimal;
  bool Compact;
};

// References: nil is shown as NilText, anything else by ObjectToText. A text
// reads back through the lookup editor of the value: the item of that caption.
class TIvcMetadataAttributeVisualizerPointer : public TIvcMetadataAttributeVisualizer {
  IVRA_CLASS(TIvcMetadataAttributeVisualizerPointer)

  explicit TIvcMetadataAttributeVisualizerPointer(std::string nilText) : NilText(std::move(nilText)) {}

  // `reference` is a non-nil object (kind 13) or class (kind 14).
  virtual void ObjectToText(const TIvcDataContainer& reference, std::string& text) = 0;

  // The value must be text and the editor a lookup (broken invariants
  // otherwise); a caption that is no item is refused with the list of captions.
  void SetText(TObject* container, TObject* instance, TIvcEditor* editor, const TIvcDataContainer& value) override;
  void ToText(TIvcDataContainer& value) override;

  std::string NilText;
};

// An object reference shown by the object's text.
class TIvcMetadataAttributeVisualizerInstance : public TIvcMetadataAttributeVisualizerPointer {
  IVRA_CLASS(TIvcMetadataAttributeVisualizerInstance)

  explicit TIvcMetadataAttributeVisualizerInstance(std::string nilText = {})
      : TIvcMetadataAttributeVisualizerPointer(std::move(nilText)) {}

  void ObjectToText(const TIvcDataContainer& reference, std::string& text) override;
};

// A class reference shown by the caption of the class's metadata in the
// attribute's catalogue.
class TIvcMetadataAttributeVisualizerInstanceClass : public TIvcMetadataAttributeVisualizerPointer {
  IVRA_CLASS(TIvcMetadataAttributeVisualizerInstanceClass)

  explicit TIvcMetadataAttributeVisualizerInstanceClass(std::string nilText = {})
      : TIvcMetadataAttributeVisualizerPointer(std::move(nilText)) {}

  void ObjectToText(const TIvcDataContainer& reference, std::string& text) override;
};

} // namespace Ivra
