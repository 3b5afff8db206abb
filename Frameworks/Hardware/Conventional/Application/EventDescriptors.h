// The event-descriptor table: how a device's log record becomes the caption,
// colour, source text and detail text of a stored event. Rows are keyed by a
// 32-bit event code (protocol number in the high byte, the protocol's own
// code in the low 24 bits); several rows of one code are told apart by
// predicates of the query language over the record's zone and area numbers.
// Texts carry variables, an at sign and a name in square brackets, filled
// from the record.
//
// The table is constant; a row is identified by its address for the life of
// the process. The selection runs on the domain store's thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/Definitions.h"

namespace Ivra {

class TIvcStorageAbstractClient;
struct TIvhNativeMcLogRecord;

// Kinds of item an event concerns; carried in the table for reference.
enum class TIvhEventSourceKind : std::uint8_t {
  Area = 0,
  Keyboard = 1,
  AreaPerson = 2,
  AlarmZone = 3,
  Communicator = 4,
  Device = 5,  // the device itself or an expansion module
  ModuleW4917T = 6,
  Battery = 7,
  Output = 8,
  Power = 9,
  ReceiverKey = 10,
  Tamper = 11,
  Route = 12,
};

struct TIvhEventDescriptor {
  std::uint32_t Code = 0;
  std::uint32_t Color = 0;  // $00BBGGRR; $20000000 is the toolkit's default colour
  std::string_view Caption;
  TIvhEventSourceKind SourceKind = TIvhEventSourceKind::Area;
  std::string_view SourceTemplate;
  std::string_view TextTemplate;
  std::string_view Predicate;  // chooses among the rows of one code
};
using PIvhEventDescriptor = const TIvhEventDescriptor*;

inline constexpr std::uint32_t kIvhToolkitDefaultColor = 0x20000000;

// The rows in table order, without the default row.
[[nodiscard]] std::span<const TIvhEventDescriptor> EventDescriptorTable() noexcept;
// Code 0, "Unknown event type", detail text "@[Protocol]: @[Code]".
[[nodiscard]] PIvhEventDescriptor DefaultEventDescriptor() noexcept;

// The rows of the code, in table order (the array is made afresh with
// capacity 10, doubling).
void FindEventDescriptors(std::uint32_t code, TIvcGrowArray<PIvhEventDescriptor>& rows);
// Copies into `descriptor` the row that describes the record: the default
// row for a code without rows, the one row of a code with one, else the
// first row whose predicate holds for the record's zone and area numbers, or
// else the last row without a predicate; an empty descriptor when none
// qualifies. A predicate that names a number the record does not carry does
// not hold. Each predicate is parsed once, against the first client's
// catalogue that needs it (it refers to numbers only, never to stored
// objects); the client's catalogue must describe TIvhNativeDevice.
void SelectEventDescriptor(TIvcStorageAbstractClient& client, const TIvhNativeMcLogRecord& record,
                           TIvhEventDescriptor& descriptor);
// The event's detail text: the row's text template with the area and zone
// numbers the record carries; for the default row, the protocol's name and
// the code in hexadecimal.
void FormatEventText(const TIvhEventDescriptor& descriptor, const TIvhNativeMcLogRecord& record, std::string& text);
// The event's source text: the row's source template with the area, zone and
// item numbers the record carries.
void FormatEventSource(const TIvhEventDescriptor& descriptor, const TIvhNativeMcLogRecord& record,
                       std::string& text);
// The low 16 bits of the row's code: what the event stores.
[[nodiscard]] std::uint16_t EventDescriptorCode(const TIvhEventDescriptor& descriptor) noexcept;
// "Access control", "Wendral protocol", "ContactId", "Morvask", "HVAC" for 1
// to 5; "Unknown protocol[n]" otherwise.
[[nodiscard]] std::string EventProtocolName(std::uint8_t protocol);

} // namespace Ivra
