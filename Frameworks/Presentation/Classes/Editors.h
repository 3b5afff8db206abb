// Editor descriptions: what kind of input the renderer offers for a value
// (a list to pick from, integer ranges, text with or without a mask or a
// length limit, colours, dates, durations, icons, sounds, shortcuts, image
// lists, IP addresses, buttons, check boxes). The server's editors make them
// and place them in grid cells, tool editors, action controls and edit
// controls; the editor renderers read them.
//
// The meanings of ValueType, Emptyness, DateTimeType and the bound types are
// those of the server editors that set them and of the editor renderers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpEditorLookupItem;
class TIvpEditorIntegerInterval;

class TIvpEditor : public TIvpObject {
  IVRA_CLASS(TIvpEditor)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

enum class TIvpLookupOrderType : std::uint8_t { ByCaption = 0, ByOrder = 1 };

// A choice among the lookup items whose Editor is this lookup; the renderer
// writes the chosen item into SelectedItem.
class TIvpEditorLookup : public TIvpEditor {
  IVRA_CLASS(TIvpEditorLookup)

  TIvpEditorLookup() = default;
  explicit TIvpEditorLookup(TIvpLookupOrderType orderType) : OrderType(orderType) {}

  // The lookup's items as the renderer lists them: by Caption (ignoring
  // ASCII case) or by Order, as OrderType says; items that compare equal
  // keep the order `client` enumerates them in.
  [[nodiscard]] std::vector<TIvpEditorLookupItem*> GetItems(TIvcStorageAbstractClient& client) const;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpLookupOrderType OrderType = TIvpLookupOrderType::ByCaption;
  TIvpEditorLookupItem* SelectedItem = nullptr;
};

class TIvpEditorLookupItem : public TIvpObject {
  IVRA_CLASS(TIvpEditorLookupItem)

  TIvpEditorLookupItem() = default;
  // Caption and Order are set afterwards.
  explicit TIvpEditorLookupItem(TIvpEditorLookup* editor) : Editor(editor) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditorLookup* Editor = nullptr;
  std::string Caption;
  std::int32_t Order = 0;
};

// Integers: the values inside any of its intervals.
class TIvpEditorIntegerLine : public TIvpEditor {
  IVRA_CLASS(TIvpEditorIntegerLine)

  TIvpEditorIntegerLine() = default;
  explicit TIvpEditorIntegerLine(std::uint8_t valueType) : ValueType(valueType) {}

  // Whether some interval of this editor holds `value` (both ends included);
  // an editor without intervals accepts nothing.
  [[nodiscard]] bool Accepts(TIvcStorageAbstractClient& client, std::int64_t value) const;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t ValueType = 0;
};

class TIvpEditorIntegerInterval : public TIvpObject {
  IVRA_CLASS(TIvpEditorIntegerInterval)

  TIvpEditorIntegerInterval() = default;
  TIvpEditorIntegerInterval(TIvpEditorIntegerLine* editor, std::int32_t start, std::int32_t finish)
      : Editor(editor), Start(start), Finish(finish) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditorIntegerLine* Editor = nullptr;
  std::int32_t Start = 0;
  std::int32_t Finish = 0;
};

class TIvpEditorString : public TIvpEditor {
  IVRA_CLASS(TIvpEditorString)

  TIvpEditorString() = default;
  explicit TIvpEditorString(std::uint8_t emptyness) : Emptyness(emptyness) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  // Whether and how an empty text is accepted.
  std::uint8_t Emptyness = 0;
};

class TIvpEditorStringExtended : public TIvpEditorString {
  IVRA_CLASS(TIvpEditorStringExtended)

  static constexpr std::uint8_t kPassword = 1;  // StringType: the value is shown hidden

  TIvpEditorStringExtended() = default;
  TIvpEditorStringExtended(std::int32_t maxLength, std::uint8_t stringType, std::uint8_t emptyness)
      : TIvpEditorString(emptyness), StringType(stringType), MaxLength(maxLength) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t StringType = 0;
  std::int32_t MaxLength = 0;
};

enum class TIvpEchoMode : std::uint8_t { Normal = 0, Password = 1 };

class TIvpEditorStringMasked : public TIvpEditorString {
  IVRA_CLASS(TIvpEditorStringMasked)

  TIvpEditorStringMasked() = default;
  TIvpEditorStringMasked(std::string mask, std::uint8_t emptyness, TIvpEchoMode echoMode)
      : TIvpEditorString(emptyness), EchoMode(echoMode), Mask(std::move(mask)) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEchoMode EchoMode = TIvpEchoMode::Normal;
  std::string Mask;
};

class TIvpEditorDateTime : public TIvpEditor {
  IVRA_CLASS(TIvpEditorDateTime)

  TIvpEditorDateTime() = default;
  // Bounds unset (0).
  explicit TIvpEditorDateTime(std::uint8_t dateTimeType) : DateTimeType(dateTimeType) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t DateTimeType = 0;
  std::uint8_t MinBoundType = 0;
  double MinValue = 0;  // a date-time
  std::uint8_t MaxBoundType = 0;
  double MaxValue = 0;  // a date-time
};

class TIvpEditorDuration : public TIvpEditor {
  IVRA_CLASS(TIvpEditorDuration)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t MinBoundType = 0;
  TIvcDuration MinValue;
  std::uint8_t MaxBoundType = 0;
  TIvcDuration MaxValue;
};

// Editors whose class alone says which input is offered. Icons and sounds
// are loaded and removed through the add and remove events of their units.
class TIvpEditorColor : public TIvpEditor {
  IVRA_CLASS(TIvpEditorColor)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorIcon : public TIvpEditor {
  IVRA_CLASS(TIvpEditorIcon)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorSound : public TIvpEditor {
  IVRA_CLASS(TIvpEditorSound)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorShortCut : public TIvpEditor {
  IVRA_CLASS(TIvpEditorShortCut)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorImageList : public TIvpEditor {
  IVRA_CLASS(TIvpEditorImageList)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorIPAddress : public TIvpEditor {
  IVRA_CLASS(TIvpEditorIPAddress)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorButton : public TIvpEditor {
  IVRA_CLASS(TIvpEditorButton)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpEditorBoolean : public TIvpEditor {
  IVRA_CLASS(TIvpEditorBoolean)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

} // namespace Ivra
