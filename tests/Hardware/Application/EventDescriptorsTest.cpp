// The event-descriptor table and how a log record finds its row and texts.
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"
#include "Frameworks/Core/Scripting/Variables.h"
#include "Frameworks/Hardware/Conventional/Application/EventDescriptors.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Hardware/Application/DomainStore.h"

namespace Ivra {
namespace {

using testing_support::DomainStore;

// Builds a log record in which a number that was not given differs from the number 0: an empty
// optional leaves the flag clear. So record(0x03001120, 0) has zone 0 and no area. The comma
// expressions keep each flag together with its value.
TIvhNativeMcLogRecord record(std::uint32_t code, std::optional<std::uint16_t> zone = {},
                             std::optional<std::uint16_t> area = {}, std::optional<std::int32_t> item = {}) {
  TIvhNativeMcLogRecord r;
  r.EventCode = static_cast<std::int32_t>(code);
  if (zone) r.Flags |= TIvhNativeMcLogRecord::ivhWord2, r.Word2 = *zone;
  if (area) r.Flags |= TIvhNativeMcLogRecord::ivhWord3, r.Word3 = *area;
  if (item) r.Flags |= TIvhNativeMcLogRecord::ivhItemNumber, r.ItemNumber = *item;
  return r;
}

TEST(EventDescriptorTable, RowsByProtocolCodesAndTheDefaultRow) {
  const auto table = EventDescriptorTable();
  ASSERT_EQ(table.size(), 681u);
  std::map<int, int> perProtocol;
  std::map<std::uint32_t, int> perCode;
  for (const TIvhEventDescriptor& row : table) {
    // The top byte of a code is its protocol: 0x03001350 >> 24 is 3.
    ++perProtocol[static_cast<int>(row.Code >> 24)];
    ++perCode[row.Code];
  }
  // 90 + 534 + 57 is 681, the whole table, so no row belongs to another protocol.
  EXPECT_EQ(perProtocol, (std::map<int, int>{{2, 90}, {3, 534}, {4, 57}}));
  // 550 distinct codes, 27 of them with several rows, leave 523 codes with a single row. The other
  // 158 rows share those 27 codes and have to be told apart by predicate and order.
  EXPECT_EQ(perCode.size(), 550u);
  EXPECT_EQ(std::count_if(perCode.begin(), perCode.end(), [](const auto& c) { return c.second > 1; }), 27);

  // The row for codes the table does not know. Its code is 0, and its text template names the
  // protocol and the code.
  const TIvhEventDescriptor& fallback = *DefaultEventDescriptor();
  EXPECT_EQ(fallback.Code, 0u);
  EXPECT_EQ(fallback.Color, 0xCDFAFFu);
  EXPECT_EQ(fallback.Caption, "Unknown event type");
  EXPECT_EQ(fallback.SourceKind, TIvhEventSourceKind::Device);
  EXPECT_EQ(fallback.TextTemplate, "@[Protocol]: @[Code]");
  EXPECT_TRUE(fallback.SourceTemplate.empty() && fallback.Predicate.empty());
}

// The events log shows an event in its row's colour: each colour marks as
// many rows as the table has events of its kind.
TEST(EventDescriptorTable, RowsPerColour) {
  std::map<std::uint32_t, int> perColour;
  for (const TIvhEventDescriptor& row : EventDescriptorTable()) ++perColour[row.Color];
  // The counts add up to 681, so each row is covered. A changed colour fails two entries, and a
  // new colour fails as an extra key.
  const std::map<std::uint32_t, int> expected{
      {0xCDFAFF, 402},  // restores, resets, levels, information
      {0x80F4EF, 124},  // troubles and failures
      {0x5959FF, 37},   // zone and burglary violations, general alarms
      {0x6694FF, 21},   // tamper violations
      {0xB5F4B3, 21},   // arming
      {0x4DDCF0, 19},   // device troubles
      {0x38E034, 18},   // disarming
      {0x008CFF, 16},   // fire and related alarms
      {0x0D0DFF, 12},   // panic, duress, silent alarms, forced access
      {0xB0BCFF, 9},    // sabotage, leakage and non-burglary alarms
      {kIvhToolkitDefaultColor, 2},  // medical alarm, personal emergency
  };
  EXPECT_EQ(perColour, expected);
}

TEST(EventDescriptorTable, OnlyRowsOfCodesWithSeveralRowsHavePredicatesAndEveryOneParses) {
  DomainStore store;
  // Counted in a pass of its own, because a predicate is judged below by how many rows its code
  // has in the whole table.
  std::map<std::uint32_t, int> perCode;
  for (const TIvhEventDescriptor& row : EventDescriptorTable()) ++perCode[row.Code];
  // One list for all the parses. It gathers the variables that the predicates name, for the check
  // at the end.
  TIvcScriptVariableList variables;
  for (const TIvhEventDescriptor& row : EventDescriptorTable()) {
    if (row.Predicate.empty()) continue;
    SCOPED_TRACE(std::string(row.Predicate));
    // A predicate serves to choose between rows, so a code with a single row must not carry one.
    EXPECT_GT(perCode[row.Code], 1);
    EXPECT_NE(TIvcScriptParser::ParsePredicate(row.Predicate, &TIvhNativeDevice::classRecord, false, &variables,
                                               &store.client),
              nullptr);
  }
  // The predicates name the two numbers and nothing else.
  for (auto walk = variables.GetEnumerator(); walk->MoveNext();) {
    const std::string& name = static_cast<const TIvcScriptVariableList::TNode*>(walk->Current())->Variable->Name;
    EXPECT_TRUE(name == "AlarmZoneNumber" || name == "AlarmGroupNumber") << name;
  }
}

TEST(EventDescriptorTable, TheQuotedCaptionsAndTheMarkedCodesKeepTheirCharacters) {
  std::set<std::string_view> captions;
  for (const TIvhEventDescriptor& row : EventDescriptorTable()) captions.insert(row.Caption);
  // The lookup compares whole strings, so a lost quotation mark or a hyphen in place of the dash
  // makes a caption go missing.
  for (std::string_view caption : {"\"Trouble\" zone violation", "\"Trouble\" zone restore", "Keyswitch arm \"stay\"",
                                   "Arm \"stay\"", "Duress – access granted"})
    EXPECT_TRUE(captions.count(caption)) << caption;
}

TEST(EventDescriptorTable, FindAnswersTheCodesRowsInTableOrder) {
  // The same array serves both searches, so the second also shows that earlier results are
  // cleared.
  TIvcGrowArray<PIvhEventDescriptor> rows;
  FindEventDescriptors(0x03001350, rows);
  ASSERT_EQ(rows.Count, 15);
  EXPECT_EQ(rows.Capacity() >= 15, true);
  // The entries point into the table, so rising addresses mean table order. The strict comparison
  // also rules out a row listed twice.
  for (std::int32_t i = 1; i < rows.Count; ++i) EXPECT_LT(rows[i - 1], rows[i]);
  EXPECT_EQ(rows[0]->Caption, "Communication trouble");
  FindEventDescriptors(0x05000001, rows);
  EXPECT_EQ(rows.Count, 0);
  // A search without a result also brings the capacity back to 10, although the array has just
  // held 15 rows.
  EXPECT_EQ(rows.Capacity(), 10);
}

// One record and the caption, source and text expected for it. Source and Text are the finished
// strings, after the templates have been filled in.
struct SelectionCase {
  const char* Name;
  TIvhNativeMcLogRecord Record;
  const char* Caption;
  const char* Source;
  const char* Text;
};

TEST(EventDescriptorSelection, RowsTextsAndSources) {
  // The zone fills AlarmZoneNumber and the area AlarmGroupNumber: area 5 with zone 113 gives
  // "TQX4492 №5 / GSM №1". A variable the record lacks stays in the text as its placeholder. For
  // protocol 4 the numbers come from the code, so 0x43 gives zone 4. Codes of unknown events are
  // printed in hexadecimal without leading zeros, as 0x00000ABC gives "ABC".
  const SelectionCase cases[] = {
      {"second fallback wins", record(0x03001122, 4, 2), "Keyboard silent alarm", "Keyboard №1", "Area person №4"},
      {"module not listed", record(0x03001333, 200, 1), "Expansion module failure", "Expansion module", ""},
      {"module by zone", record(0x03001333, 19, 2), "Expansion module trouble", "TQ2611 №2", ""},
      {"area 0 zone 113", record(0x03001350, 113, 0), "Communicator trouble", "GSM №1", ""},
      {"area 5 zone 113", record(0x03001350, 113, 5), "Communicator trouble", "TQX4492 №5 / GSM №1", ""},
      {"zone 19", record(0x03001350, 19, 7), "Master device trouble", "", ""},
      {"restore in its own order", record(0x03003350, 4, 0), "Communicator restore", "GPRS №1", ""},
      {"two fallbacks, the second without source", record(0x02004001, {}, {}, 3), "Communicator trouble", "", ""},
      {"keyboard panic by zone", record(0x03001120, 0, 3), "Keyboard panic alarm", "Keyboard №1", ""},
      {"keyboard panic by area", record(0x03001120, 6, 0), "Keyboard panic alarm", "Area person№6", "Area person №6"},
      {"walk test with an area", record(0x03001615, 9, 2), "Alarm walk test by keyboard", "Alarm zone №2",
       "Area person №9"},
      {"GSM level", record(0x03006614, 3, 1), "GSM level", "GSM №@[CommunicatorNumber]", "60%"},
      {"GSM level off the scale", record(0x03006614, 9, 1), "GSM level", "GSM №@[CommunicatorNumber]",
       "GSM Level 9"},
      {"one row, version text", record(0x03001305, 2, 7), "Device reset", "", "Version: 7.2"},
      {"protocol 4 zone", record(0x04000043), "Zone trouble", "Alarm zone №4", ""},
      {"protocol 4 disarm", record(0x04000072), "Disarm", "Area №1", "Area person №3"},
      {"battery by item", record(0x02002006, {}, {}, 2), "Battery low", "Battery №2", ""},
      {"unknown code", record(0x05000001), "Unknown event type", "", "HVAC: 1"},
      {"protocol 0", record(0x00000ABC), "Unknown event type", "", "Unknown protocol[0]: ABC"},
      {"protocol 7", record(0x07000010), "Unknown event type", "", "Unknown protocol[7]: 10"},
      {"absent variable stays", record(0x03001130), "Burglary zone violation", "Alarm zone №@[AlarmZoneNumber]", ""},
      {"user event without numbers", record(0x03001401), "Disarm by user", "Area №@[AlarmGroupNumber]",
       "Area person №@[AlarmZoneNumber]"},
  };
  DomainStore store;
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIvhEventDescriptor row;
    // Chooses among the rows of the record's code and copies the choice into row. The two format
    // calls below need that row together with the same record.
    SelectEventDescriptor(store.client, c.Record, row);
    std::string source, text;
    FormatEventSource(row, c.Record, source);
    FormatEventText(row, c.Record, text);
    EXPECT_EQ(row.Caption, c.Caption);
    EXPECT_EQ(source, c.Source);
    EXPECT_EQ(text, c.Text);
    // The code without its protocol is the low 16 bits: 0x03001350 gives 0x1350.
    EXPECT_EQ(EventDescriptorCode(row), row.Code & 0xFFFF);
  }
}

// A row whose predicate names a number the record lacks does not describe
// it: the record still gets an event (the codes's fallback, or no row at
// all), so the rest of the device's log can be read.
TEST(EventDescriptorSelection, PredicatesOverMissingNumbersDoNotHold) {
  // The two records of code 0x03001120 differ in which number is missing. Zone 0 without an area
  // still selects the keyboard, while area 0 without a zone selects the person row and leaves its
  // placeholder unfilled.
  const SelectionCase cases[] = {
      {"no zone", record(0x03001110), "Fire alarm", "Alarm zone №@[AlarmZoneNumber]", ""},
      {"no area, zone 0", record(0x03001120, 0), "Keyboard panic alarm", "Keyboard №1", ""},
      {"no area, zone 144", record(0x03001350, 144), "Communication trouble", "Communicator №@[CommunicatorNumber]", ""},
      {"no zone, area 0", record(0x03001120, {}, 0), "Keyboard panic alarm", "Area person№@[AlarmZoneNumber]",
       "Area person №@[AlarmZoneNumber]"},
      {"no numbers: the fallback after the modules", record(0x03001341), "Expansion module tamper violation", "", ""},
  };
  DomainStore store;
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIvhEventDescriptor row;
    // A throw here would leave the row without a selection, so the test stops before formatting
    // it.
    ASSERT_NO_THROW(SelectEventDescriptor(store.client, c.Record, row));
    std::string source, text;
    FormatEventSource(row, c.Record, source);
    FormatEventText(row, c.Record, text);
    EXPECT_EQ(row.Caption, c.Caption);
    EXPECT_EQ(source, c.Source);
    EXPECT_EQ(text, c.Text);
  }
}

TEST(EventDescriptorSelection, AStoreOfAnotherCatalogueParsesAfresh) {
  // The store of the first round is gone when the second begins. A predicate parsed for the old
  // catalogue must not be used with the new one, and the second round has to find the same row
  // again.
  for (int round = 0; round < 2; ++round) {
    DomainStore store;
    TIvhEventDescriptor row;
    SelectEventDescriptor(store.client, record(0x03001333, 115, 3), row);
    // The template is checked as it stands in the row. The area 3 would be filled in only by
    // FormatEventSource.
    EXPECT_EQ(row.SourceTemplate, "TQX4492 №@[AlarmGroupNumber]");
  }
}

TEST(EventDescriptorSelection, ProtocolNames) {
  // 0 and 6 lie just outside the named protocols 1 to 5, and 255 is the largest value the argument
  // can hold. An unnamed protocol shows its number in decimal.
  const std::pair<int, const char*> names[] = {{0, "Unknown protocol[0]"}, {1, "Access control"},
                                               {2, "Wendral protocol"}, {3, "ContactId"}, {4, "Morvask"},
                                               {5, "HVAC"}, {6, "Unknown protocol[6]"}, {255, "Unknown protocol[255]"}};
  for (const auto& [protocol, name] : names) EXPECT_EQ(EventProtocolName(static_cast<std::uint8_t>(protocol)), name);
}

} // namespace
} // namespace Ivra
