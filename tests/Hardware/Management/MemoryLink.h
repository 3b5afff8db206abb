// An in-memory port, transport, command protocol and device for exercising
// the port dispatcher and protocol tasks without sockets.
//
// Framing: a request is 'Q' followed by the payload, anything else 'A' and
// the payload. Incoming packets for the parser are: the device identifier
// (one byte), the kind (0, 1 or 2), then the payload. A reply payload starts
// with 'R'; a negative reply is 'N' followed by the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"

namespace Ivra::testing_support {

class MemoryPort : public TIvhMcPort {
  IVRA_CLASS(MemoryPort)

  struct Sent {
    std::vector<std::uint8_t> Bytes;
    TIvhMcConnectionLocal* Connection;
    std::int64_t Time;  // performance counter
  };

  explicit MemoryPort(bool releaseWhileAwaitingReply = true) : releaseWhileAwaitingReply_(releaseWhileAwaitingReply) {}
  ~MemoryPort() override;

  // With its parser, made and freed in the worker.
  void Initialize() override;
  void Finalize() override;
  void Open() override;
  void Close() override;
  void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) override;
  [[nodiscard]] bool ReleaseWhileAwaitingReply() const override { return releaseWhileAwaitingReply_; }

  // Completes the send held back (HoldCompletions); worker only.
  void CompleteHeldSend();

  // --- set by tests (worker, or before the port is attached) ---
  int FailOpens = 0;              // how many opens fail before one succeeds
  bool HoldCompletions = false;   // completions wait for CompleteHeldSend
  // Called after each send has been recorded, in the worker.
  std::function<void(MemoryPort& port, const Sent& sent)> OnSend;

  // --- seen by tests (read in the worker) ---
  std::vector<Sent> SentPackets;
  std::vector<std::int64_t> OpenAttempts;  // performance counter
  std::unique_ptr<class MemoryParser> Parser;
  int Closes = 0;
  bool HasHeldSend() const noexcept { return held_; }

private:
  bool releaseWhileAwaitingReply_;
  std::uint32_t generation_ = 0;  // a send issued before a close completes nothing
  bool held_ = false;
};

class MemoryTransport : public TIvhMcProtocolTransport {
  IVRA_CLASS(MemoryTransport)

  std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() override { return nullptr; }
  [[nodiscard]] int MaxPayload() const override { return 9000; }
  [[nodiscard]] bool DeviceIdentified() const override { return Identified; }
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;

  bool Identified = true;
  bool RefuseEncode = false;
};

class MemoryCommand : public TIvhMcProtocolCommand {
  IVRA_CLASS(MemoryCommand)

  explicit MemoryCommand(std::chrono::microseconds minimumGap = {}) : minimumGap_(minimumGap) {}

  [[nodiscard]] std::chrono::microseconds MinimumGap() const override { return minimumGap_; }
  void HandlePacket(const TIvhMcReceivedPacket& packet) override {
    Unsolicited.emplace_back(packet.Payload.begin(), packet.Payload.end());
  }

  std::vector<std::string> Unsolicited;

private:
  std::chrono::microseconds minimumGap_;
};

class MemoryDevice : public TIvhMcDevice {
  IVRA_CLASS(MemoryDevice)
  MemoryDevice() = default;
};

class MemoryConnection : public TIvhMcConnectionLocal {
  IVRA_CLASS(MemoryConnection)

  struct Options {
    bool AcceptOutgoing = true;
    std::chrono::milliseconds ReplyTimeout{1000};
    std::chrono::milliseconds ActivityTimeout{0};  // none
    std::chrono::microseconds MinimumGap{0};
    bool Network = true;
    bool Identified = true;
  };

  MemoryConnection(TIvhMcPort* port, TIvhMcDevice* device, const Options& options);

  [[nodiscard]] bool IsNetwork() const override { return network_; }
  [[nodiscard]] MemoryCommand& MemCommand() const { return static_cast<MemoryCommand&>(*Command()); }
  [[nodiscard]] MemoryTransport& MemTransport() const { return static_cast<MemoryTransport&>(*Transport()); }

private:
  bool network_;
};

// Routes incoming packets by their device identifier byte.
class MemoryParser : public TIvhMcPortParser {
  IVRA_CLASS(MemoryParser)

  using TIvhMcPortParser::TIvhMcPortParser;
  void Parse(std::span<const std::uint8_t> data) override;
};

// A protocol task whose reply starts with 'R' and whose negative reply is 'N'.
class MemoryTask : public TIvhMcProtocolTask {
  IVRA_CLASS(MemoryTask)

  MemoryTask(TIvhMcConnectionLocal* connection, std::string_view payload, int retryCount = 3, int minReplyLength = 1);

  [[nodiscard]] int MinReplyLength() const override { return minReplyLength_; }
  [[nodiscard]] int RetryCount() const override { return retryCount_; }
  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const override {
    return ReplyWait > ReplyWait.zero() ? ReplyWait : TIvhMcProtocolTask::ReplyTimeout();
  }
  bool IsMyReply(const TIvhMcReceivedPacket& packet) override { return packet.Payload[0] == 'R'; }
  bool IsFailReply(const TIvhMcReceivedPacket& packet, std::string& reason) override;
  bool BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) override;
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;

  bool ThrowOnBuild = false;
  bool ThrowOnReply = false;
  // Engine time; zero waits the connection's reply time-out.
  std::chrono::milliseconds ReplyWait{};

private:
  int retryCount_;
  int minReplyLength_;
};

// An incoming packet for MemoryParser.
[[nodiscard]] std::vector<std::uint8_t> incomingPacket(std::uint8_t deviceId, std::uint8_t kind,
                                                       std::string_view payload);
// The payload of a recorded send, without its framing byte.
[[nodiscard]] std::string sentPayload(const MemoryPort::Sent& sent);

} // namespace Ivra::testing_support
