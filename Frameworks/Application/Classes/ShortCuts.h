// Keyboard-shortcut lists: a new list starts as a copy of the default one.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaShortCutList : public TIvaDomainObject {
  IVRA_CLASS(TIvaShortCutList)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaShortCutList() = default;

  // "Shortcut list".
  void DefaultCaption(std::string& caption) const override;
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool Default = false;
};

class TIvaShortCut : public TIvaDomainObject {
  IVRA_CLASS(TIvaShortCut)
  TIvaShortCut() = default;
  TIvaShortCut(TIvaShortCutList* list, std::string caption, std::int32_t shortCutId, std::string shortCut)
      : TIvaDomainObject(std::move(caption)), List(list), ShortCut(std::move(shortCut)), ShortCutId(shortCutId) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvaShortCutList* List = nullptr;  // the owner side: the shortcut goes with its list
  std::string ShortCut;
  std::int32_t ShortCutId = 0;
};

} // namespace Ivra
