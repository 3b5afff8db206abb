// The orderer of queries: objects compared by one attribute after another,
// each ascending or descending.
#pragma once

#include <cstdint>
#include <vector>

#include "Frameworks/Core/Containers/Definitions.h"

namespace Ivra {

class TIvcMetadataAttribute;

class TIvcScriptOrderByAttribute : public TIvcInstanceOrderer {
  IVRA_CLASS(TIvcScriptOrderByAttribute)

  struct TOrderByAttribute {
    const TIvcMetadataAttribute* Attribute = nullptr;
    int Sign = 1;  // +1 ascending, -1 descending
    std::uint8_t Descending = 0;
  };
  using TOrderByAttributes = std::vector<TOrderByAttribute>;

  TIvcScriptOrderByAttribute();

  // Appended after the keys there are: it decides only among equals of those.
  void Add(const TIvcMetadataAttribute& attribute, bool descending);
  // Negative, 0 or positive: the first key whose values differ decides.
  [[nodiscard]] int Compare(TObject* a, TObject* b);
  // Sorts as Compare orders, reading each key of each object once rather
  // than at every comparison (a text value is copied when read). Objects
  // that compare equal keep their order.
  void Sort(TIvcInstanceDynArray& instances);

  TOrderByAttributes Attributes;
  // What calculated attributes are read in (the queried container); may be null.
  TObject* Context = nullptr;
};

} // namespace Ivra
