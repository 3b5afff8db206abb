/*
 * Answers lookups and field queries over a constant table of device types. A row is a set of
 * pointers into separate type, extension, transport and key tables, so several rows can share one
 * record and an equal type pointer means the same type. The two finders scan the rows in table
 * order and end at the default row, so they never return null. The accessors then walk from row to
 * extension to transport to key and stop at the first missing link.
 */
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"

#include <cstddef>
#include <iterator>

namespace Ivra {
namespace {

// Both transport ciphers use the box made of the first rows of the DES S-boxes.
constexpr TIvhNativeMdKeyDescriptor kKeys[] = {
    {0, &kIvcGostDesSubstitutionBox, TIvcCipherKeyName::t54},
    {1, &kIvcGostDesSubstitutionBox, TIvcCipherKeyName::te1},
};

// Serial packet size, baud rate, poll interval (ms), network packet size, key.
constexpr TIvhNativeMdTransportDescriptor kTransports[] = {
    {256, 115200, 600000, 1047, &kKeys[1]},
    {248, 115200, 3000, 1036, &kKeys[0]},
    {120, 115200, 3000, 120, &kKeys[0]},
    {120, 19200, 10000, 120, &kKeys[0]},
    {248, 115200, 3000, 248, &kKeys[0]},
};

// Type records in order of first use; the rows of codes 577 and 581 share theirs.
constexpr TIvhNativeMdDeviceDescriptor kTypes[] = {
    {582, "", "00:18"},  // row 0
    {578, "", "00:1A"},  // row 1
    {89, "", "00:08:59"},  // row 2
    {90, "", "00:08:5A"},  // row 3
    {91, "", "00:08:5B"},  // row 4
    {92, "", "00:08:5C"},  // row 5
    {597, "", "00:28"},  // row 6
    {589, "", "00:29"},  // row 7
    {600, "", "00:2C"},  // row 8
    {132, "", "00:08:84"},  // row 9
    {47, "", "00:01"},  // row 10
    {85, "", "00:0C:18, 00:0C:19, 00:03"},  // row 11
    {266, "", "00:30"},  // row 12
    {56, "", "00:38"},  // row 13
    {97, "", "00:16, 00:03"},  // row 14
    {265, "", "00:2F, 00:03"},  // row 15
    {35, "", ""},  // row 16
    {581, "Ketrax Q27 IP", "00:1A"},  // rows 17, 68
    {48, "", "00:09, 00:0A, 00:03"},  // row 18
    {55, "", "00:37"},  // row 19
    {593, "", ""},  // row 20
    {577, "Brivel Tarn", "00:18"},  // rows 21, 35, 69
    {127, "", "00:08:7F"},  // row 22
    {129, "", "00:08:81"},  // row 23
    {66, "", "00:04:A3"},  // row 24
    {63, "", "00:08:3F"},  // row 25
    {9, "", ""},  // row 26
    {87, "", "00:57"},  // row 27
    {64, "", "00:08:40"},  // row 28
    {31, "", "00:60:35, 00:03"},  // row 29
    {67, "", "00:06, 00:07, 00:03"},  // row 30
    {768, "", "00:1D"},  // row 31
    {57, "", "00:39"},  // row 32
    {128, "", "00:08:80"},  // row 33
    {126, "", "00:08:7E"},  // row 34
    {42, "", "00:57, 00:03"},  // row 36
    {262, "", "00:0C:20, 00:0C:21"},  // row 37
    {240, "", ""},  // row 38
    {84, "", "00:0C:08, 00:0C:09, 00:03"},  // row 39
    {86, "", "00:0C:00, 00:0C:01, 00:0C:02, 00:03"},  // row 40
    {770, "", "00:1E"},  // row 41
    {45, "", "00:25, 00:03"},  // row 42
    {37, "", "00:60:35"},  // row 43
    {62, "Ordisk LWQ3T", "00:08:3E"},  // row 44
    {50, "", ""},  // row 45
    {51, "", "00:60:35"},  // row 46
    {38, "", ""},  // row 47
    {65284, "", "00:01:0A"},  // row 48
    {133, "", "00:08:85"},  // row 49
    {261, "", "00:60:35"},  // row 50
    {65, "", "00:41"},  // row 51
    {81, "", "00:0C:10, 00:03"},  // row 52
    {65294, "Unknown linear card", ""},  // row 53
    {54, "", "00:36"},  // row 54
    {70, "", "00:57, 00:03"},  // row 55
    {131, "", "00:08:83"},  // row 56
    {40, "", ""},  // row 57
    {139, "", "00:08:8B"},  // row 58
    {143, "", "00:08:8F"},  // row 59
    {144, "", "00:08:90, 00:03"},  // row 60
    {140, "", "00:08:8C"},  // row 61
    {141, "", "00:08:8D"},  // row 62
    {142, "", "00:08:8E"},  // row 63
    {152, "", "00:08:98"},  // row 64
    {145, "", "00:08:91"},  // row 65
    {263, "", "00:2A"},  // row 66
    {264, "", "00:2B"},  // row 67
    {73, "Brivel Pold", "00:08:49"},  // row 70
    {74, "Brivel Zamt", "00:08:4A"},  // row 71
    {75, "Brivel Sorn", "00:08:4B"},  // row 72
    {76, "Brivel Dumo", "00:08:4C"},  // row 73
    {598, "Brivel Fosk", "00:28"},  // row 74
    {590, "Brivel Gilm", "00:29"},  // row 75
    {601, "Brivel Velt", "00:2D"},  // row 76
    {599, "Brivel Norv", "00:2E"},  // row 77
    {146, "", "00:08:92"},  // row 78
    {148, "", "00:08:94"},  // row 79
    {147, "", "00:08:93"},  // row 80
    {149, "", "00:08:93"},  // row 81
    {150, "", "00:08:96"},  // row 82
    {151, "Ordisk KEYPAD", "00:08:97"},  // row 83
    {153, "", "00:08:99"},  // row 84
    {154, "", "00:08:9A"},  // row 85
    {611, "Brivel Rilk", "00:35"},  // row 86
    {0, "Unknown device", ""},  // row 87
};

// Extensions in row order; the rows of codes 147 and 149 share one.
constexpr TIvhNativeMdDeviceDescriptorExtension kExtensions[] = {
    {499, &kTransports[0], 0x0DD},  // row 0
    {499, &kTransports[0], 0x0DD},  // row 1
    {499, &kTransports[0], 0x0D9},  // row 2
    {499, &kTransports[0], 0x0D9},  // row 3
    {499, &kTransports[0], 0x0D9},  // row 4
    {499, &kTransports[0], 0x0D9},  // row 5
    {499, &kTransports[0], 0x0D9},  // row 6
    {499, &kTransports[0], 0x0D9},  // row 7
    {499, &kTransports[0], 0x0DD},  // row 8
    {6882, &kTransports[1], 0x00D},  // row 11
    {10454, &kTransports[1], 0x00D},  // row 12
    {2673, &kTransports[1], 0x00D},  // row 14
    {1485, &kTransports[1], 0x00D},  // row 15
    {499, &kTransports[0], 0x0D9},  // row 17
    {7814, &kTransports[2], 0x00D},  // row 18
    {499, &kTransports[0], 0x0D9},  // row 21
    {2728, &kTransports[1], 0x00D},  // row 37
    {2728, &kTransports[1], 0x40D},  // row 39
    {19742, &kTransports[1], 0x00D},  // row 40
    {460, &kTransports[2], 0x087},  // row 41
    {0, &kTransports[3], 0x07F},  // row 43
    {0, &kTransports[3], 0x07F},  // row 50
    {576, &kTransports[2], 0x00D},  // row 52
    {2244, &kTransports[1], 0x79D},  // row 60
    {0, &kTransports[4], 0x0FF},  // row 66
    {0, &kTransports[4], 0x0FD},  // row 67
    {499, &kTransports[0], 0x0D9},  // row 68
    {499, &kTransports[0], 0x0D9},  // row 69
    {499, &kTransports[0], 0x0D9},  // row 71
    {499, &kTransports[0], 0x0D9},  // row 72
    {499, &kTransports[0], 0x0D9},  // row 73
    {499, &kTransports[0], 0x0D9},  // row 74
    {499, &kTransports[0], 0x0D9},  // row 75
    {499, &kTransports[0], 0x0D9},  // row 76
    {499, &kTransports[0], 0x0D9},  // row 77
    {3685, &kTransports[1], 0x79D},  // row 79
    {12334, &kTransports[1], 0x79D},  // rows 80, 81
    {499, &kTransports[0], 0x0D9},  // row 86
};

// The position of a row matters twice: lookups return the first match, and the rows name their
// records by index. Code 577 stands in rows 21, 35 and 69, so a lookup yields row 21 with its
// extension, while row 35, which has none, is reached only by walking the table. A reused type
// adds no record, so from row 36 on the type index lags behind the row number (row 36 uses
// kTypes[35]). Inserting a type or extension record anywhere but at the end shifts the indices
// that follow it.
constexpr TIvhNativeMdDeviceDescriptorExtended kRows[] = {
    {&kTypes[0], nullptr, &kExtensions[0]},  // 0: 582
    {&kTypes[1], nullptr, &kExtensions[1]},  // 1: 578
    {&kTypes[2], nullptr, &kExtensions[2]},  // 2: 89
    {&kTypes[3], nullptr, &kExtensions[3]},  // 3: 90
    {&kTypes[4], nullptr, &kExtensions[4]},  // 4: 91
    {&kTypes[5], nullptr, &kExtensions[5]},  // 5: 92
    {&kTypes[6], nullptr, &kExtensions[6]},  // 6: 597
    {&kTypes[7], nullptr, &kExtensions[7]},  // 7: 589
    {&kTypes[8], nullptr, &kExtensions[8]},  // 8: 600
    {&kTypes[9], nullptr, nullptr},  // 9: 132
    {&kTypes[10], nullptr, nullptr},  // 10: 47
    {&kTypes[11], nullptr, &kExtensions[9]},  // 11: 85
    {&kTypes[12], nullptr, &kExtensions[10]},  // 12: 266
    {&kTypes[13], nullptr, nullptr},  // 13: 56
    {&kTypes[14], nullptr, &kExtensions[11]},  // 14: 97
    {&kTypes[15], nullptr, &kExtensions[12]},  // 15: 265
    {&kTypes[16], nullptr, nullptr},  // 16: 35
    {&kTypes[17], nullptr, &kExtensions[13]},  // 17: 581 Ketrax Q27 IP
    {&kTypes[18], nullptr, &kExtensions[14]},  // 18: 48
    {&kTypes[19], nullptr, nullptr},  // 19: 55
    {&kTypes[20], nullptr, nullptr},  // 20: 593
    {&kTypes[21], nullptr, &kExtensions[15]},  // 21: 577 Brivel Tarn
    {&kTypes[22], nullptr, nullptr},  // 22: 127
    {&kTypes[23], nullptr, nullptr},  // 23: 129
    {&kTypes[24], nullptr, nullptr},  // 24: 66
    {&kTypes[25], nullptr, nullptr},  // 25: 63
    {&kTypes[26], nullptr, nullptr},  // 26: 9
    {&kTypes[27], nullptr, nullptr},  // 27: 87
    {&kTypes[28], nullptr, nullptr},  // 28: 64
    {&kTypes[29], nullptr, nullptr},  // 29: 31
    {&kTypes[30], nullptr, nullptr},  // 30: 67
    {&kTypes[31], nullptr, nullptr},  // 31: 768
    {&kTypes[32], nullptr, nullptr},  // 32: 57
    {&kTypes[33], nullptr, nullptr},  // 33: 128
    {&kTypes[34], nullptr, nullptr},  // 34: 126
    {&kTypes[21], nullptr, nullptr},  // 35: 577 Brivel Tarn
    {&kTypes[35], nullptr, nullptr},  // 36: 42
    {&kTypes[36], nullptr, &kExtensions[16]},  // 37: 262
    {&kTypes[37], nullptr, nullptr},  // 38: 240
    {&kTypes[38], nullptr, &kExtensions[17]},  // 39: 84
    {&kTypes[39], nullptr, &kExtensions[18]},  // 40: 86
    {&kTypes[40], nullptr, &kExtensions[19]},  // 41: 770
    {&kTypes[41], nullptr, nullptr},  // 42: 45
    {&kTypes[42], nullptr, &kExtensions[20]},  // 43: 37
    {&kTypes[43], nullptr, nullptr},  // 44: 62 Ordisk LWQ3T
    {&kTypes[44], nullptr, nullptr},  // 45: 50
    {&kTypes[45], nullptr, nullptr},  // 46: 51
    {&kTypes[46], nullptr, nullptr},  // 47: 38
    {&kTypes[47], nullptr, nullptr},  // 48: 65284
    {&kTypes[48], nullptr, nullptr},  // 49: 133
    {&kTypes[49], nullptr, &kExtensions[21]},  // 50: 261
    {&kTypes[50], nullptr, nullptr},  // 51: 65
    {&kTypes[51], nullptr, &kExtensions[22]},  // 52: 81
    {&kTypes[52], nullptr, nullptr},  // 53: 65294 Unknown linear card
    {&kTypes[53], nullptr, nullptr},  // 54: 54
    {&kTypes[54], nullptr, nullptr},  // 55: 70
    {&kTypes[55], nullptr, nullptr},  // 56: 131
    {&kTypes[56], nullptr, nullptr},  // 57: 40
    {&kTypes[57], nullptr, nullptr},  // 58: 139
    {&kTypes[58], nullptr, nullptr},  // 59: 143
    {&kTypes[59], nullptr, &kExtensions[23]},  // 60: 144
    {&kTypes[60], nullptr, nullptr},  // 61: 140
    {&kTypes[61], nullptr, nullptr},  // 62: 141
    {&kTypes[62], nullptr, nullptr},  // 63: 142
    {&kTypes[63], nullptr, nullptr},  // 64: 152
    {&kTypes[64], nullptr, nullptr},  // 65: 145
    {&kTypes[65], nullptr, &kExtensions[24]},  // 66: 263
    {&kTypes[66], nullptr, &kExtensions[25]},  // 67: 264
    {&kTypes[17], nullptr, &kExtensions[26]},  // 68: 581 Ketrax Q27 IP
    {&kTypes[21], nullptr, &kExtensions[27]},  // 69: 577 Brivel Tarn
    {&kTypes[67], nullptr, nullptr},  // 70: 73 Brivel Pold
    {&kTypes[68], nullptr, &kExtensions[28]},  // 71: 74 Brivel Zamt
    {&kTypes[69], nullptr, &kExtensions[29]},  // 72: 75 Brivel Sorn
    {&kTypes[70], nullptr, &kExtensions[30]},  // 73: 76 Brivel Dumo
    {&kTypes[71], nullptr, &kExtensions[31]},  // 74: 598 Brivel Fosk
    {&kTypes[72], nullptr, &kExtensions[32]},  // 75: 590 Brivel Gilm
    {&kTypes[73], nullptr, &kExtensions[33]},  // 76: 601 Brivel Velt
    {&kTypes[74], nullptr, &kExtensions[34]},  // 77: 599 Brivel Norv
    {&kTypes[75], nullptr, nullptr},  // 78: 146
    {&kTypes[76], nullptr, &kExtensions[35]},  // 79: 148
    {&kTypes[77], &kTypes[78], &kExtensions[36]},  // 80: 147
    {&kTypes[78], &kTypes[77], &kExtensions[36]},  // 81: 149
    {&kTypes[79], nullptr, nullptr},  // 82: 150
    {&kTypes[80], nullptr, nullptr},  // 83: 151 Ordisk KEYPAD
    {&kTypes[81], nullptr, nullptr},  // 84: 153
    {&kTypes[82], nullptr, nullptr},  // 85: 154
    {&kTypes[83], nullptr, &kExtensions[37]},  // 86: 611 Brivel Rilk
    {&kTypes[84], nullptr, nullptr},  // 87: 0 Unknown device
};

// With 88 rows this is 87, the index of the default row as well as the number of searchable rows.
constexpr std::size_t kRowCount = std::size(kRows) - 1;  // the last row is the default one
// A new row has to go before the last one; a row appended at the end would itself become the
// default, and the present default would turn into a searchable row.
constexpr PIvhNativeMdDeviceDescriptorExtended kDefaultRow = &kRows[kRowCount];

// The rows never change, so first-match lookups are plain scans of them.
template <class Match>
PIvhNativeMdDeviceDescriptorExtended findFirst(Match match) noexcept {
  // The scan stops short of the default row, so the predicate never sees it. Descriptor is
  // dereferenced unchecked, which requires a type record in each row; the alternative and the
  // extension may be null.
  for (std::size_t i = 0; i < kRowCount; ++i)
    if (match(*kRows[i].Descriptor)) return &kRows[i];
  // A miss gives the default row rather than null, so callers can pass the result straight to the
  // accessors.
  return kDefaultRow;
}

// The one place that steps from a row to its transport; the transport accessors and the key
// accessor share its null checks.
PIvhNativeMdTransportDescriptor transportOf(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // Null covers both a null row and a type that is only named, such as row 9 (code 132).
  return row && row->Extension ? row->Extension->Transport : nullptr;
}

// A field of the row's extension or transport record; 0 when the row lacks the record.
template <auto Field>
auto extensionValue(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // The literal 0 makes the result an int even for a 16-bit field, because the conditional
  // operator promotes both sides; the capability accessor therefore narrows it again.
  return row && row->Extension ? row->Extension->*Field : 0;
}

// The return type is fixed at 32 bits, which suits the four numeric transport fields. The key is a
// pointer and has its own accessor.
template <auto Field>
std::uint32_t transportValue(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  const auto transport = transportOf(row);
  // Every transport in the table holds nonzero numbers, so a 0 from here means that the row has no
  // transport.
  return transport ? transport->*Field : 0;
}

} // namespace

// The span views the static table itself, so its elements have the same addresses as the rows the
// finders return and can be compared with them by pointer.
std::span<const TIvhNativeMdDeviceDescriptorExtended> DeviceDescriptorTable() noexcept { return {kRows, kRowCount}; }

// Failed lookups return this same address, so comparing a result with it tells whether a lookup
// found a known type.
PIvhNativeMdDeviceDescriptorExtended DefaultDeviceDescriptor() noexcept { return kDefaultRow; }

// Narrowing makes both forms of a code equal: 65284 sign-extended from 16 bits arrives as -252,
// and the cast turns it back into 65284, which finds row 48.
PIvhNativeMdDeviceDescriptorExtended FindDeviceDescriptorByTypeId(std::int32_t typeId) noexcept {
  // Devices report 16-bit codes, which may reach us sign-extended.
  const auto code = static_cast<std::uint16_t>(typeId);
  // The test comes after narrowing, so a value such as 0x10000, whose low 16 bits are zero, also
  // ends here. No searchable row has code 0, so a scan could only end at the same row.
  if (code == 0) return kDefaultRow;
  // The stored code is narrowed like the argument, so a record could hold either the signed or the
  // unsigned form and still match.
  return findFirst([code](const TIvhNativeMdDeviceDescriptor& type) { return static_cast<std::uint16_t>(type.TypeId) == code; });
}

// The view is used only during the scan, so the caller's text need not outlive the call.
PIvhNativeMdDeviceDescriptorExtended FindDeviceDescriptorByCaption(std::string_view caption) noexcept {
  // Without this test an empty caption would match row 0, whose own caption is empty, and an
  // unnamed device would pass for code 582.
  if (caption.empty()) return kDefaultRow;
  // The comparison is exact, including case and spaces. A caption used by several rows gives the
  // first: "Ketrax Q27 IP" finds row 17, not row 68.
  return findFirst([caption](const TIvhNativeMdDeviceDescriptor& type) { return type.Caption == caption; });
}

std::int32_t DeviceDescriptorTypeId(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // The default row also has code 0, so the result does not tell a null row from an unknown
  // device. The stored form is returned, so row 48 gives 65284 and not -252.
  return row && row->Descriptor ? row->Descriptor->TypeId : 0;
}

// Writes into the caller's string, which may have to allocate; that is why this accessor, unlike
// the others, is not noexcept.
void DeviceDescriptorCaption(PIvhNativeMdDeviceDescriptorExtended row, std::string& caption) {
  // The string is overwritten on both paths, so text from an earlier call never remains. An empty
  // result can also come from a type that has a record but no caption.
  if (row && row->Descriptor)
    caption.assign(row->Descriptor->Caption);
  else
    caption.clear();
}

std::int32_t DeviceDescriptorMemorySize(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // A 0 does not prove that the extension is missing: row 43 (code 37) has a transport and
  // capabilities but a memory size of 0.
  return extensionValue<&TIvhNativeMdDeviceDescriptorExtension::MemorySize>(row);
}

std::uint16_t DeviceDescriptorCapabilities(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // Row 0 gives 0x0DD, which is 0x80 + 0x40 + 0x10 + 0x08 + 0x04 + 0x01: firmware update, restart,
  // factory reset, settings, event log and serial, but neither UDP nor clock. A row without an
  // extension gives 0, so no capability test succeeds on it.
  return static_cast<std::uint16_t>(extensionValue<&TIvhNativeMdDeviceDescriptorExtension::Capabilities>(row));
}

std::uint32_t DeviceDescriptorSerialPacketSize(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // Row 0 leads through kExtensions[0] to kTransports[0] and gives 256.
  return transportValue<&TIvhNativeMdTransportDescriptor::SerialPacketSize>(row);
}

std::uint32_t DeviceDescriptorBaudRate(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // Row 43 uses kTransports[3] and gives 19200; the other four transports run at 115200.
  return transportValue<&TIvhNativeMdTransportDescriptor::BaudRate>(row);
}

std::uint32_t DeviceDescriptorPollInterval(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // The value is in milliseconds: 600000, or ten minutes, for rows on kTransports[0], but 3000 for
  // rows on kTransports[1].
  return transportValue<&TIvhNativeMdTransportDescriptor::PollInterval>(row);
}

std::uint32_t DeviceDescriptorNetworkPacketSize(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  // Independent of the serial limit: kTransports[0] allows 1047 bytes here against 256 on the
  // serial line, while kTransports[2] has 120 for both.
  return transportValue<&TIvhNativeMdTransportDescriptor::NetworkPacketSize>(row);
}

// Returns a pointer into the static key table, so the caller must not free it. The record only
// names the key; the key bytes are fetched when its Key() is called.
PIvhNativeMdKeyDescriptor DeviceDescriptorKey(PIvhNativeMdDeviceDescriptorExtended row) noexcept {
  const auto transport = transportOf(row);
  return transport ? transport->Key : nullptr;
}

// Compares type records by address, not by code or caption. Rows 21, 35 and 69 share one record,
// so a device found as row 21 matches a registration under any of the three.
bool DeviceDescriptorMatches(PIvhNativeMdDeviceDescriptorExtended registered,
                             PIvhNativeMdDeviceDescriptorExtended found) noexcept {
  // The test of the found record is essential: most rows have a null alternative, and a null found
  // record would compare equal to it and match.
  if (!registered || !found || !found->Descriptor) return false;
  // Only the registered row's alternative is consulted. Rows 80 and 81 (codes 147 and 149) name
  // each other, so that pair matches in both directions; a one-sided alternative would match only
  // when its own row is the registered one.
  return found->Descriptor == registered->Descriptor || found->Descriptor == registered->AlternativeDescriptor;
}

} // namespace Ivra
