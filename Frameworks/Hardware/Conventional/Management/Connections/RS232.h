// The serial-line port and its connection. The port opens its tty
// non-blocking and exclusive, raw 8N1 at the device type's baud rate, reads
// whatever arrives in the worker's loop and hands it to the port parsers,
// writes one framed packet at a time (a partial write goes on when the line
// takes more), and puts the line's previous settings back when it closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/SerialDevice.h"

namespace Ivra {

class TIvhMcPortRS232 : public TIvhMcPort {
  IVRA_CLASS(TIvhMcPortRS232)

  // The port number is the port's identity in the program; the path is the
  // tty (or the link to it) that the serial-port list gives for that number.
  TIvhMcPortRS232(std::uint32_t baudRate, std::int32_t portNumber, std::string path);
  ~TIvhMcPortRS232() override;
  static TIvhMcPortRS232* Create(TIvhMcManager* manager, std::uint32_t baudRate, std::int32_t portNumber,
                                 std::string path);

  void Open() override;
  void Close() override;
  void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) override;
  // While a request waits for its reply no other request goes out on the line.
  [[nodiscard]] bool ReleaseWhileAwaitingReply() const override { return false; }

  [[nodiscard]] std::uint32_t BaudRate() const noexcept { return baudRate_; }
  [[nodiscard]] std::int32_t PortNumber() const noexcept { return portNumber_; }
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

private:
  void readable(std::uint32_t events);
  void writable(std::uint32_t events);
  // Writes what the line takes; answers false after deactivating the port.
  bool writeSome();
  void completeSend();
  void stopWriteWatch() noexcept;

  std::uint32_t baudRate_;
  std::int32_t portNumber_;
  std::string path_;
  SerialDevice line_;
  // A second descriptor of the line, watched for room to write only while a
  // write is unfinished (the first stays watched for input).
  int writeFd_ = -1;
  // The flags, not the tokens' values, tell whether a watch is held.
  std::uint64_t readWatch_ = 0;
  std::uint64_t writeWatch_ = 0;
  bool readWatched_ = false;
  bool writeWatched_ = false;
  TIvhMcPacketBuffer receiveBuffer_;
  TIvhMcPacketBuffer sendBuffer_;
  std::size_t sendLength_ = 0;
  std::size_t sent_ = 0;
  // A finished write whose completion has not run yet.
  bool completionPending_ = false;
  // The line is being read: readable completes the writes made meanwhile.
  bool readingLine_ = false;
  // Calls queued to a later turn hold a weak reference: closing the port
  // replaces it, so a completion for an abandoned send never runs.
  std::shared_ptr<int> turnToken_;
};

class TIvhMcConnectionRS232 : public TIvhMcConnectionLocal {
  IVRA_CLASS(TIvhMcConnectionRS232)

  // Accepts outgoing packets from the start; replies are awaited 1,000 ms.
  TIvhMcConnectionRS232(TIvhMcPortRS232* port, std::chrono::milliseconds activityTimeout,
                        std::unique_ptr<TIvhMcProtocolCommand> command,
                        std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device);

  [[nodiscard]] bool IsNetwork() const override { return false; }

  static constexpr std::chrono::milliseconds kReplyTimeout{1000};
};

} // namespace Ivra
