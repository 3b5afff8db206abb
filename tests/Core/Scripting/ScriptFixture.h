// Stored classes for the query language tests: a Card with a value of most
// kinds, a reference to another card and one to its Holder, a Badge that is
// a kind of card, and a Holder; all in a store with one client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"
#include "Frameworks/Core/Scripting/Variables.h"

namespace Ivra::Testing {

class Holder : public TObject {
  IVRA_CLASS(Holder)
  Holder() = default;
  explicit Holder(std::string name) : Name(std::move(name)) {}
  std::string ToString() const override { return Name; }

  std::string Name;
};

class Card : public TObject {
  IVRA_CLASS(Card)
  Card() = default;
  explicit Card(std::string name, std::int32_t number = 0) : Name(std::move(name)), Number(number) {}
  std::string ToString() const override { return Name; }

  std::string Name;
  std::int32_t Number = 0;
  std::int8_t Small = 0;
  std::int64_t Big = 0;
  std::uint32_t Flags = 0;
  double Ratio = 0;
  bool Enabled = false;
  Card* Next = nullptr;      // a link to another card
  Holder* Owner = nullptr;   // a link to its holder
  TIvcDataContainer Extra;   // of any kind
};

class Badge : public Card {
  IVRA_CLASS(Badge)
  using Card::Card;
};

// A calculated attribute of Card, "Label": the name and the number.
// A method of Card, "Twice"(n): the number times n.

std::unique_ptr<TIvcMetadataCatalogue> makeScriptCatalogue();

struct ScriptStore {
  ScriptStore();
  ~ScriptStore();

  // Stores the object in one change block and answers it.
  template <class T>
  T* Add(std::unique_ptr<T> object) {
    T* raw = object.get();
    client.BeginUpdate();
    client.Insert(object.release());
    client.EndUpdate();
    return raw;
  }
  Card* AddCard(std::string name, std::int32_t number = 0) { return Add(std::make_unique<Card>(std::move(name), number)); }
  // Sets an attribute of a stored object in its own change block.
  void Set(TObject* object, std::string_view attribute, const TIvcDataContainer& value);

  IntrusivePtr<TIvcScriptPredicate> Predicate(std::string_view text, TClass cls = &Card::classRecord);
  IntrusivePtr<TIvcScriptExpression> Expression(std::string_view text, TClass cls = &Card::classRecord);
  IntrusivePtr<TIvcScriptPredicate> ConstantPredicate(std::string_view text, TClass cls = &Card::classRecord);
  // The message of the EIvcScriptParser the text raises ("" when it parses).
  std::string ParseError(std::string_view text, TClass cls = &Card::classRecord);
  bool Test(TIvcScriptPredicate& predicate, TObject* object) { return predicate.Test(&client, object); }
  const TIvcMetadataClass& Metadata(TClass cls) const { return catalogue().GetMetadataByInstanceClass(cls); }
  const TIvcMetadataAttribute& CardAttribute(std::string_view name) const {
    return Metadata(&Card::classRecord).GetAttributeByName(name);
  }
  const TIvcMetadataCatalogue& catalogue() const { return storage.Catalogue(); }

  TIvcStorage storage;
  TIvcStorageClient client;
  TIvcScriptVariableList variables;
};

} // namespace Ivra::Testing
