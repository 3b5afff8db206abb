#!/usr/bin/env python3
"""Writes the seed corpora: one folder per harness, each input laid out as
the harness reads it (see the comment at the top of each harness). Seeds are
small, well-formed starting points; the harnesses compute the checks the
fuzzer cannot (CRCs, digests, ciphers). Run from anywhere; rewrites the
folders beside this file."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def le16(v): return struct.pack('<H', v & 0xFFFF)
def le32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def le64(v): return struct.pack('<Q', v & 0xFFFFFFFFFFFFFFFF)
def counted(b): return bytes([len(b)]) + b
def counted16(b): return le16(len(b)) + b


def write(harness, name, data):
    folder = os.path.join(HERE, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# ---------------------------------------------------------------- payloads

SERIAL = bytes([0x10, 0x20, 0x30, 0x40, 0x50, 0x60])
USER_CODE = bytes([0x3E, 0x12, 0x34])
ANNOUNCE = bytes([0xE9, 1, 6]) + SERIAL + bytes([2, 2, 0x34, 0x12, 4, 3]) + b'abc' + bytes([5, 1, 7])
# Device states: a raw value (element 0 with a source), outputs (2), mode (6), log id (15), items from 25 on.
STATE_STREAM = (bytes([0, 1, 1, 2, 3, 4, 5, 2, 2, 1, 6, 6, 1, 15, 4, 0, 0, 0, 25])
                + bytes([26, 3, 0, 0x85, 0x02]) + bytes([28, 3, 1, 0x48, 9]) + bytes([34, 2, 0x41, 0x42]))
DEVICE_STATES = bytes([0xB2]) + STATE_STREAM
SOURCE_STATES = bytes([0xCF, 127, 3, 5, 22, 1, 1, 2, 6, 0])
SERIAL_STATES = bytes([0xE8]) + SERIAL + bytes([2, 17, 14])
LOG_RECORD_C9 = bytes([3, 10, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5])
LOG_C9 = bytes([0xC9, 1]) + LOG_RECORD_C9 + LOG_RECORD_C9
LOG_D0 = bytes([0xD0, 0]) + LOG_RECORD_C9
LOG_75 = bytes([0x75, 1, 10, 12, 30, 0, 1, 2, 20, 0x8A, 12, 30, 0, 1, 2, 20, 1, 2, 3, 4, 5, 60, 12, 30, 0, 1, 2, 20, 9, 9])
ACK = bytes([0x81])
NAK = bytes([0x82, 0x05])


def wendral_record(code, data=b'\x00\x00', party=1, channel=7):
    return (bytes([party, channel]) + le16(0x0102) + bytes([0, code]) + data.ljust(6, b'\x00')[:6]
            + bytes([0x12, 0x34, 0x56, 0x78]) + le32(77))


WENDRAL_EVENT = bytes([0xBF, 0, 0, 0, 0, 0]) + wendral_record(0x63, bytes([4, 1, 0x1B]))
WENDRAL_EVENT_SERIAL = bytes([0xC4, 0, 0, 0, 0, 0]) + wendral_record(0x55, bytes([0x12, 0x34, 0xF0])) + SERIAL[::-1]


def torvix_log(index, count, more=0):
    return bytes([0x92, 0x21, 0x00, 0x06, more]) + le32(index) + b''.join(
        bytes([0, i, 0x01, 0x20 + i, 3, 0, 7]) for i in range(count))


# ---------------------------------------------------------------- T53, T5B

def t53_seeds(harness, own):
    other = 1
    pk = lambda address, payload, marker=0: bytes([1, marker, address]) + counted(payload)
    write(harness, 'packets', le16(1) + bytes([15, 1, 5])
          + pk(5, USER_CODE) + pk(9, ANNOUNCE) + bytes([0]) + counted(bytes([own, 0, 0x7E]))
          + pk(9, bytes([0x80])) + pk(5, DEVICE_STATES) + pk(9, LOG_D0) + pk(9, WENDRAL_EVENT)
          + pk(5, SOURCE_STATES, other))
    write(harness, 'learning', le16(1) + bytes([15, 2, 5])
          + pk(9, ANNOUNCE) + pk(9, bytes([0x80])) + pk(9, LOG_D0) + pk(9, WENDRAL_EVENT) + pk(7, USER_CODE)
          + pk(9, SERIAL_STATES))
    write(harness, 'byte-by-byte', le16(7) + bytes([0, 0, 5]) + pk(5, USER_CODE) + pk(5, ACK))
    write(harness, 'broken', le16(3) + bytes([40, 0, 5])
          + bytes([2, 0, 5]) + counted(USER_CODE) + bytes([3, 0x55]) + bytes([3, 0, 5]) + counted(ANNOUNCE) + bytes([6])
          + pk(5, USER_CODE))


t53_seeds('T53Stream', 0x53)
t53_seeds('T5BStream', 0x5B)

# ---------------------------------------------------------------- T54

def t54_packet(key, source, packet_id, serial_choice, payload):
    return bytes([1, key, 0x7F, source]) + le32(packet_id) + bytes([serial_choice]) + counted16(payload)


def t54_content(key, source, packet_id, payload, tail=3):
    content = le16(len(payload)) + bytes([6]) + SERIAL[::-1] + payload + b'\x00\x00'
    return bytes([2, key, 0x7F, source, 0xC0]) + le32(packet_id) + bytes([tail, 1]) + counted16(content)


write('T54Stream', 'packets', le16(1) + bytes([31, 1, 5])
      + t54_packet(0, 5, 1, 0, USER_CODE) + t54_packet(1, 9, 2, 0, ANNOUNCE)
      + t54_content(0, 5, 3, DEVICE_STATES) + t54_packet(2, 5, 4, 0, ACK)
      + t54_packet(0, 5, 5, 0, torvix_log(0, 2)))
write('T54Stream', 'learning', le16(1) + bytes([31, 2, 5])
      + t54_packet(1, 9, 1, 1, ANNOUNCE) + t54_packet(1, 9, 2, 1, DEVICE_STATES) + t54_packet(0, 9, 3, 1, USER_CODE)
      + t54_packet(1, 8, 4, 1, LOG_D0) + t54_packet(1, 9, 5, 0, SERIAL_STATES))
write('T54Stream', 'broken', le16(9) + bytes([3, 0, 5])
      + bytes([3, 0, 0x7F, 5]) + le32(1) + bytes([0]) + counted16(USER_CODE) + le16(20) + bytes([0x40])
      + bytes([4, 1, 0x7F, 9]) + le32(2) + bytes([1]) + counted16(ANNOUNCE) + le16(17)
      + bytes([0]) + counted(bytes([0x54, 0x7F, 0x05, 0xC0]))
      + t54_packet(0, 5, 3, 0, USER_CODE))

# ---------------------------------------------------------------- TE1

def te1_packet(key, kind, packet_id, serial_choice, id_a, id_b, items):
    out = bytes([1, key, kind]) + le32(packet_id) + bytes([serial_choice, id_a, id_b, len(items)])
    for tag, data in items:
        out += bytes([tag]) + counted16(data)
    return out


def te1_body(key, body):
    return bytes([2, key]) + counted16(body)


write('TE1Stream', 'packets', le16(1) + bytes([31, 1])
      + te1_packet(0, 1, 1, 0, 2, 0, [(2, bytes([2]) + USER_CODE)])
      + te1_packet(0, 4, 3, 0, 2, 0, [])
      + te1_packet(1, 1, 5, 0, 2, 0, [(2, bytes([2]) + DEVICE_STATES)])
      + te1_packet(0, 3, 1, 0, 2, 0, [(1, le32(0x1000))])
      + te1_body(0, bytes([2]) + le32(7) + SERIAL + bytes([2, 0]) + le16(2 << 10 | 4) + bytes([2]) + USER_CODE))
write('TE1Stream', 'learning', le16(1) + bytes([31, 2])
      + te1_packet(0, 1, 1, 1, 9, 1, [(5, le16(0x1234)), (6, le16(0x0102)), (7, b'panel')])
      + te1_packet(1, 1, 3, 1, 9, 1, [(2, bytes([2]) + ANNOUNCE)])
      + te1_packet(1, 4, 5, 1, 9, 1, [])
      + te1_packet(1, 2, 1, 1, 9, 1, [(2, bytes([2]) + ACK)])
      + te1_packet(0, 7, 1, 1, 9, 1, []))
write('TE1Stream', 'broken', le16(5) + bytes([2, 0])
      + bytes([3, 0, 1]) + le32(1) + bytes([0, 2, 0, 1, 2]) + counted16(bytes([2]) + USER_CODE) + le16(12) + bytes([0x80])
      + bytes([4, 0, 1]) + le32(3) + bytes([0, 2, 0, 0]) + le16(9)
      + te1_packet(2, 1, 5, 0, 2, 0, [(2, bytes([2]) + USER_CODE)])
      + te1_packet(0, 7, 7, 0, 2, 0, []))

# ---------------------------------------------------------------- command sets

def script(*packets):
    return b''.join(bytes([1 if reply else 0]) + counted16(payload) for reply, payload in packets)


UNSOLICITED = [(False, p) for p in (USER_CODE, ANNOUNCE, DEVICE_STATES, SOURCE_STATES, SERIAL_STATES, LOG_D0,
                                    bytes([0xB4]))]

write('SembrikCommands', 'unsolicited', bytes([0, 0, 0]) + script(*UNSOLICITED))
write('SembrikCommands', 'type', bytes([0, 0, 1]) + script((True, bytes([0x71, 0x34, 0x12, 0x02, 0x05]))))
write('SembrikCommands', 'state', bytes([0, 0, 2]) + script((False, USER_CODE), (True, bytes([0x73]) + STATE_STREAM)))
write('SembrikCommands', 'memory', bytes([0, 0, 3, 3]) + le32(0x100) + script((True, bytes([0x7E, 1, 2, 3, 4]))))
write('SembrikCommands', 'log', bytes([1, 0, 4, 5]) + script((True, LOG_C9)))
write('SembrikCommands', 'whole-log', bytes([0, 0, 5])
      + script((True, LOG_75), (True, ACK), (True, bytes([0x75, 0])), (True, ACK)))
write('SembrikCommands', 'memory-pages', bytes([0, 0, 6]) + le16(300) + le32(0xF0) + bytes([2])
      + script(*[(True, bytes([0x7E]) + bytes(range(255))) for _ in range(3)]))
write('SembrikCommands', 'empty-log', bytes([1, 0, 7, 13])
      + script((True, ACK), (True, bytes([0xC9, 0])), (True, ACK), (True, ACK)))
write('SembrikCommands', 'refused', bytes([0, 1, 1]) + script((True, NAK)))

# ---------------------------------------------------------------- firmware files (sealed by the harnesses)

def firmware_block(kind, address, data):
    return bytes([kind]) + le32(len(data)) + le32(address) + bytes(23) + data + bytes(16)


def firmware_header(fmt, size, device_type=0x1234):
    return (b'CGF' + bytes([fmt]) + le32(device_type) + le16(0x0205)).ljust(size, b'\x00')


IMAGE = bytes((i * 7 + 3) & 0xFF for i in range(64))
UPDATE_FILE = firmware_header(2, 32) + firmware_block(1, 0xF0, IMAGE)

write('SembrikCommands', 'firmware-update', bytes([0, 0, 8, 0, 2, 1]) + le16(0x1234) + bytes([3]) + counted16(UPDATE_FILE)
      + script(*[(True, ACK)] * 12))

write('TorvixCommands', 'memory', bytes([0, 1, 3]) + le16(0x10)
      + script((True, bytes([0x92, 0x21, 0x00, 0x0B, 0x10, 0x00, 4, 1, 2, 3, 4]))))
write('TorvixCommands', 'memory-requests', bytes([0, 2]) + le16(300) + le16(0x100)
      + script(*[(True, bytes([0x92, 0x21, 0x00, 0x0B]) + le16(0x100 + 240 * i) + bytes([240]) + bytes(240))
                 for i in range(2)]))
write('TorvixCommands', 'log', bytes([0, 3]) + le32(0)
      + script((True, torvix_log(0, 2, more=1)), (True, torvix_log(2, 1))))
write('TorvixCommands', 'log-after-state', bytes([0, 4]) + le32(1)
      + script((True, bytes([0x73, 15]) + le32(3)), (True, torvix_log(0, 3))))
write('TorvixCommands', 'events', bytes([1, 0])
      + script((False, bytes([0x65, 6, 0x1B, 0x02])), (False, bytes([0x63, 4, 2, 0xE4])), (False, bytes([0x70, 60])),
               (False, bytes([0x66, 0, 0x29])), *UNSOLICITED[:3]))

write('WendralCommands', 'events', bytes([0, 0])
      + script((False, WENDRAL_EVENT), (False, WENDRAL_EVENT_SERIAL),
               (False, bytes([0xBF, 0, 0, 0, 0, 0]) + wendral_record(0x36, le16(0x4321) + le16(5) + le16(6))),
               (False, bytes([0xBF, 0, 0, 0, 0, 0]) + wendral_record(0x61, bytes([1, 9])))))
write('WendralCommands', 'bootloader', bytes([0, 1, 1]) + script((True, ACK)))
write('WendralCommands', 'type', bytes([1, 2]) + script((False, USER_CODE), (True, bytes([0x71, 0x34, 0x12, 0x02, 0x05]))))
write('WendralCommands', 'firmware-transfer', bytes([0, 3, 1, 1, 1]) + le16(0x1234) + bytes([3]) + counted16(UPDATE_FILE)
      + script(*[(True, ACK)] * 8))

# ---------------------------------------------------------------- files

write('FirmwareFile', 'one-block', bytes([3]) + le32(0x1234)
      + firmware_header(2, 32) + firmware_block(1, 0x1000, IMAGE))
write('FirmwareFile', 'two-blocks', bytes([3]) + le32(0)
      + firmware_header(3, 32) + firmware_block(1, 0x1000, IMAGE) + firmware_block(2, 0x8000, IMAGE[:40]))
v1 = bytearray(firmware_header(1, 24))
v1[10:14] = le32(0x2000)
write('FirmwareFile', 'version-1', bytes([5]) + le32(0x1234) + bytes(v1) + IMAGE + bytes(16))
write('FirmwareFile', 'unsealed', bytes([0]) + le32(0) + firmware_header(2, 32) + firmware_block(1, 0, IMAGE))


def log_records(*records):
    out = bytes([len(records)])
    for kind, data in records:
        out += bytes([kind, 0, 1]) + counted16(data)
    return out


MESSAGE = bytes([5]) + le32(1234) + bytes([8]) + le64(5) + bytes([10]) + le64(6) + bytes([8]) + le64(0) + bytes([17]) + le32(3) + b'hey'
write('LogFile', 'closed-then-open', bytes([1])
      + bytes([0, 0, 1]) + log_records((2, MESSAGE), (2, MESSAGE))
      + bytes([1]) + log_records((2, MESSAGE), (4, MESSAGE)) + le16(64))
write('LogFile', 'older-header', bytes([1]) + bytes([3, 0]) + le16(20) + bytes([0, 0, 1]) + log_records((2, MESSAGE)))
write('LogFile', 'crashed', bytes([1]) + bytes([1]) + log_records((2, MESSAGE), (5, MESSAGE)) + le16(300))
write('LogFile', 'not-a-log', bytes([0]) + bytes(range(120)))

KEY = bytes(range(32)).hex()
write('KeyFile', 'keys', ('# keys\n\nt54 = ' + KEY + '\nte1=' + KEY.upper() + '\r\n  files\t=\t' + KEY[::-1] + '\n').encode())
write('KeyFile', 'malformed', ('t54 = ' + KEY + '\nte1 ' + KEY + '\n').encode())
write('KeyFile', 'twice', ('t54 = ' + KEY + '\nt54 = ' + KEY + '\n').encode())

write('RegistryValues', 'values', counted(b'Width') + le32(800) + bytes([0])
      + b'"Width"=dword:00000320\n"Note"="a \\"quoted\\" text"\n# comment\n"Blob"=hex:01,02\n"T"=hex(4):58,02,00,00\n')
write('RegistryValues', 'crlf', counted(b'Height') + le32(7) + bytes([1]) + b'"Width"=dword:00000001\n"height"=dword:00000002\n')
write('RegistryValues', 'empty', counted(b'X') + le32(1))


def version_node(key, value=b'', value_length=None, kind=1, children=b''):
    body = le16(0) + le16(len(value) // (2 if kind == 1 else 1) if value_length is None else value_length) + le16(kind)
    body += (key + '\0').encode('utf-16-le')
    body = body.ljust((len(body) + 3) // 4 * 4, b'\x00') + value
    if children:
        body = body.ljust((len(body) + 3) // 4 * 4, b'\x00') + children
    return le16(len(body)) + body[2:]


def padded(node):
    return node.ljust((len(node) + 3) // 4 * 4, b'\x00')


FIXED = le32(0xFEEF04BD) + le32(0x10000) + le32(0x30019) + le32(0x00010000) + le32(0x30019) + le32(0x00010000) \
    + le32(0x3F) + le32(8) + le32(4) + le32(1) + le32(0) + le32(0) + le32(0)
strings = padded(version_node('CompanyName', 'Quorvane\0'.encode('utf-16-le'))) \
    + version_node('FileVersion', '3.25.0.1\0'.encode('utf-16-le'))
table = version_node('040904B0', children=padded(strings), value_length=0)
file_info = version_node('StringFileInfo', children=padded(table), value_length=0)
write('VersionBlock', 'block', version_node('VS_VERSION_INFO', FIXED, value_length=52, kind=0, children=padded(file_info)))

for name, text in (('max', b'4294967295'), ('version', b'1.2.3'), ('signed', b'+42'),
                   ('lowest', b'-9223372036854775808'), ('tail', b'12abc'), ('too-big', b'4294967296')):
    write('DecimalText', name, le32(0x80000000) + text)

write('DurationText', 'compound', le16(90) + bytes([2, 1]) + le16(2) + bytes([3, 0]) + le64(5400000000) + bytes([0, 0])
      + struct.pack('<d', 0.5))
write('DurationText', 'days', le16(65535) + bytes([5, 0]) + le16(1) + bytes([0, 0]) + le64(65535 * 86400) + bytes([2, 1])
      + struct.pack('<d', 65535.0))

# Icons: the layer's overlay over the icon test files, each seed one size class
# of one file (the test files themselves come from their own maker).
ICONS = os.path.join(HERE, '..', '..', 'tests', 'Presentation', 'Classes', 'Icons')
with open(os.path.join(HERE, '..', '..', 'Frameworks', 'Presentation', 'Resources',
                       'Ivra.PresentationServer.Common.Modified.ico'), 'rb') as f:
    MODIFIED = f.read()
for size_class, name in ((0, 'Base'), (1, 'Png'), (2, 'Mixed'), (2, 'PngModified'), (1, 'SizeLies'), (2, 'BitmapLies')):
    with open(os.path.join(ICONS, name + '.ico'), 'rb') as f:
        write('IconFile', name, bytes([size_class]) + counted16(MODIFIED) + f.read())

# Settings files: a Halvane template's three blocks and a container of a
# 499-byte image, both sealed by the harness; and one file left as it is.
def utf16_text(text): return le32(len(text)) + text.encode('utf-16-le')
def file_block(kind, version, body): return le32(kind) + le32(version) + le32(len(body)) + le32(0) + body
DEVICE_SETTINGS = (struct.pack('<d', 10 / 86400) + le16(28001) + bytes([0, 0]) + le32(0x0100007F) + le32(0)
                   + utf16_text('server.example') + utf16_text('') + le16(28002) + le32(0) * 5 + le32(0x00FFFFFF))
WIFI = le32(1) + bytes([0, 2, 0]) + utf16_text('a passphrase') + utf16_text('home') \
    + le32(2) + bytes([1, 3, 1]) + utf16_text('12345') + utf16_text('adhoc')
TEMPLATE_BODY = (file_block(43, 1, DEVICE_SETTINGS) + file_block(43, 2, DEVICE_SETTINGS + le16(28003))
                 + file_block(44, 3, WIFI))
write('SettingsFiles', 'template', bytes([2, 1]) + TEMPLATE_BODY)
write('SettingsFiles', 'template-unknown-kind', bytes([2, 0]) + file_block(50, 1, le32(7)) + TEMPLATE_BODY)
CONTAINER = bytes([1, 0]) + le16(577) + le16(4321) + SERIAL + bytes(range(256)) * 3 + bytes(998 - 768)
write('SettingsFiles', 'container', bytes([7]) + CONTAINER)
write('SettingsFiles', 'unsealed', bytes([0]) + bytes(64) + TEMPLATE_BODY)

# Rich text: what the rich edit writes, what other writers write, and plain text.
write('RtfText', 'written', b'{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fnil;}}{\\colortbl;\\red255\\green0'
      b'\\blue0;}\n\\pard{\\b bold}{\\cf1\\fs28  red 14}\\par\n\\pard\\qc{\\i\\ul \\u1046?\\u-10179?\\u-8704? \\{\\}'
      b'\\\\\\tab x\\line y}}\n')
write('RtfText', 'foreign', b'{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\*\\generator w;}'
      b'{\\info{\\author a}}\\viewkind4\\uc2\\pard\\qr\\f0\\fs20 Caf\\\'e9 \\plain\\ulnone'
      b'{\\field{\\*\\fldinst HYPERLINK "x"}{\\fldrslt link}}\\~\\emdash\\bin2 ab{\\pict 00}\\par}')
write('RtfText', 'plain', 'two lines\r\nsecond \u00e9\n'.encode('utf-8'))
