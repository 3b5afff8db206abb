/*
 * Turns a log record into the descriptor and the texts of an event. The constant table is indexed
 * once by code; a record's code gives a range of rows, and where there are several, their
 * predicates are tested against the record's zone and area numbers. The chosen row is copied out,
 * and the formatting functions then fill its templates from the same record. Parsed predicates and
 * their two variables are kept per thread, so selection needs no lock.
 */
#include "Frameworks/Hardware/Conventional/Application/EventDescriptors.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"
#include "Frameworks/Core/Scripting/Variables.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"

namespace Ivra {
namespace {

// The bracketed names occur in the templates and, for zone and group, in the predicates too, where
// SelectEventDescriptor searches for them as plain text.
constexpr std::string_view kZoneVariable = "@[AlarmZoneNumber]";
constexpr std::string_view kGroupVariable = "@[AlarmGroupNumber]";
constexpr std::string_view kBatteryVariable = "@[DeviceBatteryNumber]";
constexpr std::string_view kCommunicatorVariable = "@[CommunicatorNumber]";

// The rows ordered by code, rows of one code in table order: a code's rows
// are found without walking the table.
const std::vector<PIvhEventDescriptor>& codeIndex() {
  static const std::vector<PIvhEventDescriptor> index = [] {
    std::vector<PIvhEventDescriptor> rows;
    for (const TIvhEventDescriptor& row : EventDescriptorTable()) rows.push_back(&row);
    // The sort must be stable: SelectEventDescriptor takes the first row whose predicate holds, so
    // rows of one code have to keep their table order.
    std::stable_sort(rows.begin(), rows.end(), [](PIvhEventDescriptor a, PIvhEventDescriptor b) { return a->Code < b->Code; });
    return rows;
  }();
  return index;
}

std::pair<std::vector<PIvhEventDescriptor>::const_iterator, std::vector<PIvhEventDescriptor>::const_iterator>
rowsOf(std::uint32_t code) {
  const auto& index = codeIndex();
  return std::equal_range(index.begin(), index.end(), code, [](const auto& a, const auto& b) {
    // equal_range calls the comparison with the code on the left as well as on the right, so the
    // type of the first argument decides which side is the row.
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::uint32_t>)
      return a < b->Code;
    else
      return a->Code < b;
  });
}

void replaceAll(std::string& text, std::string_view variable, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contained the variable would not
  // be replaced again without end.
  for (std::size_t at = text.find(variable); at != std::string::npos; at = text.find(variable, at + value.size()))
    text.replace(at, variable.size(), value);
}

bool hasZone(const TIvhNativeMcLogRecord& record) { return (record.Flags & TIvhNativeMcLogRecord::ivhWord2) != 0; }
bool hasArea(const TIvhNativeMcLogRecord& record) { return (record.Flags & TIvhNativeMcLogRecord::ivhWord3) != 0; }
bool hasItem(const TIvhNativeMcLogRecord& record) {
  return (record.Flags & TIvhNativeMcLogRecord::ivhItemNumber) != 0;
}

void fillNumbers(std::string& text, const TIvhNativeMcLogRecord& record) {
  // A number the record does not carry leaves its variable standing in the text.
  if (hasArea(record)) replaceAll(text, kGroupVariable, fmt::format("{}", record.Word3));
  if (hasZone(record)) replaceAll(text, kZoneVariable, fmt::format("{}", record.Word2));
}

// The predicates of the rows, parsed once per thread and catalogue. They
// compare the two numbers with constants and refer to no stored object, so
// one parse serves every client of the catalogue.
struct PredicateCache {
  const TIvcMetadataCatalogue* Catalogue = nullptr;
  TIvcScriptVariableList Variables;
  // The name must equal the one inside the brackets of kZoneVariable, and likewise for the group.
  // Both pointers are declared after Variables because members are initialised in declaration
  // order.
  TIvcScriptVariable* Zone = &Variables.GetOrAdd("AlarmZoneNumber");
  TIvcScriptVariable* Group = &Variables.GetOrAdd("AlarmGroupNumber");
  std::vector<IntrusivePtr<TIvcScriptPredicate>> Parsed = std::vector<IntrusivePtr<TIvcScriptPredicate>>(
      EventDescriptorTable().size());

  TIvcScriptPredicate& Get(TIvcStorageAbstractClient& client, PIvhEventDescriptor row) {
    // The predicates were parsed against another catalogue, so they are dropped and parsed again
    // when next needed.
    if (Catalogue != &client.Catalogue()) {
      std::fill(Parsed.begin(), Parsed.end(), nullptr);
      Catalogue = &client.Catalogue();
    }
    // The slot is the row's offset in the table, so the row must point into EventDescriptorTable
    // itself; a copy of a row or the default row has no slot.
    IntrusivePtr<TIvcScriptPredicate>& slot = Parsed[static_cast<std::size_t>(row - EventDescriptorTable().data())];
    if (!slot)
      slot = TIvcScriptParser::ParsePredicate(row->Predicate, &TIvhNativeDevice::classRecord, false, &Variables, &client);
    return *slot;
  }
};

PredicateCache& predicateCache() {
  thread_local PredicateCache cache;
  return cache;
}

} // namespace

void FindEventDescriptors(std::uint32_t code, TIvcGrowArray<PIvhEventDescriptor>& rows) {
  rows.Init(10, 0, 2, 1);
  const auto [first, last] = rowsOf(code);
  for (auto row = first; row != last; ++row) rows.Add(*row);
}

void SelectEventDescriptor(TIvcStorageAbstractClient& client, const TIvhNativeMcLogRecord& record,
                           TIvhEventDescriptor& descriptor) {
  const auto [first, last] = rowsOf(static_cast<std::uint32_t>(record.EventCode));
  if (first == last) {
    descriptor = *DefaultEventDescriptor();
    return;
  }
  // A single row is taken without testing its predicate.
  if (last - first == 1) {
    descriptor = **first;
    return;
  }
  PredicateCache& cache = predicateCache();
  const bool zone = hasZone(record), area = hasArea(record);
  // Both variables are set for each record, to an empty value where the number is absent, so that
  // no number of an earlier record remains in the shared cache.
  cache.Zone->SetValue(zone ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{record.Word2})
                            : TIvcDataContainer());
  cache.Group->SetValue(area ? TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{record.Word3})
                             : TIvcDataContainer());
  PIvhEventDescriptor fallback = nullptr;
  for (auto walk = first; walk != last; ++walk) {
    PIvhEventDescriptor row = *walk;
    if (row->Predicate.empty()) {
      // A later row without a predicate replaces an earlier one, and it is used only after the
      // other rows have failed.
      fallback = row;
      continue;
    }
    // A number the record does not carry cannot be compared: the row does
    // not describe the record, and the rest of the log stays readable.
    if ((!zone && row->Predicate.find(kZoneVariable) != std::string_view::npos) ||
        (!area && row->Predicate.find(kGroupVariable) != std::string_view::npos))
      continue;
    if (cache.Get(client, row).Test(&client, nullptr)) {
      descriptor = *row;
      return;
    }
  }
  // The empty descriptor also has Code 0, but its text template is empty, so FormatEventText
  // returns before it could take it for the default row.
  descriptor = fallback ? *fallback : TIvhEventDescriptor{};
}

void FormatEventText(const TIvhEventDescriptor& descriptor, const TIvhNativeMcLogRecord& record, std::string& text) {
  text.assign(descriptor.TextTemplate);
  if (text.empty()) return;
  if (descriptor.Code != 0) {
    fillNumbers(text, record);
    return;
  }
  // Code 0 marks the default row, so the number comes from the record: 0x03001130 has protocol 3
  // and code 0x001130, and the text becomes "ContactId: 1130".
  const auto code = static_cast<std::uint32_t>(record.EventCode);
  replaceAll(text, "@[Protocol]", EventProtocolName(static_cast<std::uint8_t>(code >> 24)));
  replaceAll(text, "@[Code]", fmt::format("{:X}", code & 0xFFFFFF));
}

void FormatEventSource(const TIvhEventDescriptor& descriptor, const TIvhNativeMcLogRecord& record,
                       std::string& text) {
  text.assign(descriptor.SourceTemplate);
  if (text.empty()) return;
  fillNumbers(text, record);
  if (hasItem(record)) {
    const std::string item = fmt::format("{}", record.ItemNumber);
    replaceAll(text, kBatteryVariable, item);
    replaceAll(text, kCommunicatorVariable, item);
  }
}

std::uint16_t EventDescriptorCode(const TIvhEventDescriptor& descriptor) noexcept {
  // Drops the protocol byte and the byte below it: 0x03001130 is stored as 0x1130.
  return static_cast<std::uint16_t>(descriptor.Code & 0xFFFF);
}

std::string EventProtocolName(std::uint8_t protocol) {
  static constexpr std::string_view kNames[] = {"Access control", "Wendral protocol", "ContactId", "Morvask", "HVAC"};
  if (protocol >= 1 && protocol <= 5) return std::string(kNames[protocol - 1]);
  return fmt::format("Unknown protocol[{}]", protocol);
}

} // namespace Ivra
