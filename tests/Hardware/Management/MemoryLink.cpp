/*
 * Plays the wire for protocol tests without any socket. Outgoing requests are framed by the
 * transport and recorded by the port, which completes each send on a later worker turn or when a
 * test asks; bytes injected by a test go through the parser to the transport of the addressed
 * device. Open, Close and Send share a generation counter that ties a queued completion to the
 * opening it was sent in. The task adds negative replies and deliberate exceptions before handing
 * over to its base class.
 */
#include "Hardware/Management/MemoryLink.h"

#include <algorithm>
#include <cerrno>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra::testing_support {

IVRA_DEFINE_CLASS(MemoryPort, TIvhMcPort, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryTransport, TIvhMcProtocolTransport, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryCommand, TIvhMcProtocolCommand, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryDevice, TIvhMcDevice, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryConnection, TIvhMcConnectionLocal, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryParser, TIvhMcPortParser, "Tests.Management.MemoryLink");
IVRA_DEFINE_CLASS(MemoryTask, TIvhMcProtocolTask, "Tests.Management.MemoryLink");

MemoryPort::~MemoryPort() = default;

void MemoryPort::Initialize() {
  TIvhMcPort::Initialize();
  Parser = std::make_unique<MemoryParser>(this);
}

void MemoryPort::Finalize() {
  // The parser was built with a pointer to this port, so it goes before the base class finalizes.
  Parser.reset();
  TIvhMcPort::Finalize();
}

void MemoryPort::Open() {
  OpenAttempts.push_back(performanceCounter());
  ++generation_;
  // With FailOpens at 2, the first two opens deactivate the port and the third goes through.
  if (FailOpens > 0) {
    --FailOpens;
    DeactivateOnError(ECONNREFUSED);
  }
}

void MemoryPort::Close() {
  ++Closes;
  // Completions still queued from before the close now carry an old number and are dropped: one
  // queued at generation 1 finds 2 and does nothing.
  ++generation_;
  held_ = false;
}

void MemoryPort::Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) {
  // The bytes are copied, because the span only borrows the caller's buffer.
  SentPackets.push_back({{buffer.begin(), buffer.end()}, connection, performanceCounter()});
  if (HoldCompletions) {
    held_ = true;
  } else {
    // Completions come on a later turn, as they do from the kernel.
    QueueToWorker([this, generation = generation_] {
      if (generation == generation_) SendCompleted();
    });
  }
  // Runs once the completion is queued or held, so a hook may call CompleteHeldSend or inject a
  // reply that overtakes the completion. The reference points into SentPackets and lasts only
  // until that vector grows.
  if (OnSend) OnSend(*this, SentPackets.back());
}

void MemoryPort::CompleteHeldSend() {
  if (!held_) return;
  // Cleared first, so that a new send started from within SendCompleted can be held in its turn.
  held_ = false;
  SendCompleted();
}

bool MemoryTransport::Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                             std::span<std::uint8_t> out) {
  // One byte is needed for the framing: a 3-byte payload takes 4 bytes of `out`. On refusal
  // outLength stays untouched.
  if (RefuseEncode || payload.size() + 1 > out.size()) return false;
  out[0] = isRequest ? 'Q' : 'A';
  std::copy(payload.begin(), payload.end(), out.begin() + 1);
  outLength = payload.size() + 1;
  return true;
}

MemoryConnection::MemoryConnection(TIvhMcPort* port, TIvhMcDevice* device, const Options& options)
    : TIvhMcConnectionLocal(port, options.AcceptOutgoing, options.ReplyTimeout, options.ActivityTimeout,
                            std::make_unique<MemoryCommand>(options.MinimumGap),
                            std::make_unique<MemoryTransport>(), device),
      network_(options.Network) {
  MemTransport().Identified = options.Identified;
}

void MemoryParser::Parse(std::span<const std::uint8_t> data) {
  // The identifier and kind must be there; the payload may be empty. The bytes 7, 1, 'h', 'i'
  // reach device 7 as kind 1 with payload "hi".
  if (data.size() < 2) return;
  auto* devices = static_cast<TIvhMcDeviceManager*>(
      Port()->Manager()->FindInternalObject(&TIvhMcDeviceManager::classRecord));
  TIvhMcDevice* device = devices ? devices->FindDevice(data[0]) : nullptr;
  if (!device) return;
  const TIvhMcReceivedPacket packet{data.subspan(2), data};
  TIvhMcProtocolTransport* transport = FindTransport(device, &MemoryTransport::classRecord, packet);
  bool deliver = false;
  Claim(transport, deliver);
  if (transport && deliver) transport->Received(packet.Packet, data[1], packet.Payload);
}

MemoryTask::MemoryTask(TIvhMcConnectionLocal* connection, std::string_view payload, int retryCount,
                       int minReplyLength)
    : TIvhMcProtocolTask(connection), retryCount_(retryCount), minReplyLength_(minReplyLength) {
  SetPayload(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

bool MemoryTask::IsFailReply(const TIvhMcReceivedPacket& packet, std::string& reason) {
  // Needs a payload of at least one byte. "Nbusy" yields the reason "busy".
  if (packet.Payload[0] != 'N') return false;
  reason.assign(packet.Payload.begin() + 1, packet.Payload.end());
  return true;
}

bool MemoryTask::BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) {
  if (ThrowOnBuild) throw Exception("framing broke");
  return TIvhMcProtocolTask::BuildRequest(out, outLength);
}

bool MemoryTask::AcceptReply(const TIvhMcReceivedPacket& packet) {
  if (ThrowOnReply) throw Exception("reply broke");
  return TIvhMcProtocolTask::AcceptReply(packet);
}

std::vector<std::uint8_t> incomingPacket(std::uint8_t deviceId, std::uint8_t kind, std::string_view payload) {
  std::vector<std::uint8_t> packet(payload.size() + 2);
  packet[0] = deviceId;
  packet[1] = kind;
  std::copy(payload.begin(), payload.end(), packet.begin() + 2);
  return packet;
}

std::string sentPayload(const MemoryPort::Sent& sent) {
  // The check keeps begin() + 1 from stepping past the end of an empty record; "Qget" gives "get".
  return sent.Bytes.empty() ? std::string() : std::string(sent.Bytes.begin() + 1, sent.Bytes.end());
}

} // namespace Ivra::testing_support
