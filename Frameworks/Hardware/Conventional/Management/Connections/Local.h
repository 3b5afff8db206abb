// Local connections over ports, the port dispatcher, and the protocols and
// protocol tasks that run over them.
//
// A port is one local endpoint (a serial line, a UDP port) shared by any number
// of local connections, each to one device. It opens itself when its first
// connection arrives, reopens every 10 seconds after an I/O error, and sends
// one thing at a time: raw packets (acknowledgements) first, then requests of
// protocol tasks, taking the connections in turn and keeping each command
// protocol's minimum gap between two sends to the same connection.
//
// Every local connection carries a transport (framing and security) and a
// command protocol (the device family's command set). A protocol task sends one
// request through them and waits for its reply, resending after a time-out.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections.h"
#include "Frameworks/Hardware/Conventional/Management/Rejections.h"

namespace Ivra {

class TIvhMcConnectionLocal;
class TIvhMcPort;
class TIvhMcPortParser;
class TIvhMcProtocolTask;

// The size of a protocol's packet buffers: the largest framed packet.
inline constexpr std::size_t kIvhMcPacketBufferSize = 9217;
using TIvhMcPacketBuffer = std::array<std::uint8_t, kIvhMcPacketBufferSize>;

// What transports hand to tasks and command protocols: the family's command
// data without framing, and the whole framed packet it came in, as received.
struct TIvhMcReceivedPacket {
  std::span<const std::uint8_t> Payload;
  std::span<const std::uint8_t> Packet;
};

enum class TIvhMcPortState : std::uint8_t { Inactive = 0, Activating = 1, Active = 2 };

// Abandoned: the connection of the request being sent went away or must resend.
enum class TIvhMcPortTransferState : std::uint8_t { Idle = 0, AwaitingReply = 1, SendingRaw = 2, Abandoned = 3 };

// Where a protocol task's request stands.
enum class TIvhMcProtocolTaskSendState : std::uint8_t { Idle = 0, Queued = 1, AwaitingReply = 2, ReplyAccepted = 3 };

// 0 also stands for "port deactivated"; 2 is not used.
enum class TIvhMcProtocolTaskResult : std::uint8_t {
  None = 0,
  NotSent = 1,
  TimerError = 3,
  FailReply = 4,
  Rejected = 5,
  Timeout = 6
};

// ---------------------------------------------------------------- protocols

class TIvhMcProtocol : public TObject {
  IVRA_CLASS(TIvhMcProtocol)

  ~TIvhMcProtocol() override;
  TIvhMcProtocol(const TIvhMcProtocol&) = delete;
  TIvhMcProtocol& operator=(const TIvhMcProtocol&) = delete;

  // Worker side, when the connection is initialized and finalized.
  virtual void Detach() {}
  virtual void Attach() {}

  [[nodiscard]] TIvhMcConnectionLocal* Connection() const noexcept { return connection_; }

protected:
  TIvhMcProtocol() = default;

private:
  friend class TIvhMcConnectionLocal;
  TIvhMcConnectionLocal* connection_ = nullptr;
};

// A device family's command set.
class TIvhMcProtocolCommand : public TIvhMcProtocol {
  IVRA_CLASS(TIvhMcProtocolCommand)

  // The least engine time between two sends to the connection.
  [[nodiscard]] virtual std::chrono::microseconds MinimumGap() const { return {}; }
  // A packet that is no reply to the current request.
  virtual void HandlePacket(const TIvhMcReceivedPacket& packet) = 0;
  [[nodiscard]] virtual bool IsNetwork() const;

  // Frames the payload as a non-request into the output buffer and queues it
  // as the connection's raw packet (acknowledgements of unsolicited packets).
  void SendRaw(std::span<const std::uint8_t> payload);

protected:
  TIvhMcProtocolCommand() = default;

private:
  TIvhMcPacketBuffer output_;
};

// The parser a transport gives to a stream that belongs to one connection.
class TIvhMcConnectionParser : public TObject {
  IVRA_CLASS(TIvhMcConnectionParser)

  virtual void Parse(std::span<const std::uint8_t> data) = 0;
};

// Framing and security of a connection.
class TIvhMcProtocolTransport : public TIvhMcProtocol {
  IVRA_CLASS(TIvhMcProtocolTransport)

  [[nodiscard]] virtual bool Matches(TIvhMcPortParser* parser, const TIvhMcReceivedPacket& packet);
  [[nodiscard]] virtual std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() = 0;
  [[nodiscard]] virtual int MaxPayload() const = 0;
  [[nodiscard]] virtual bool DeviceIdentified() const { return true; }
  // Whether a reply names the request it answers (a packet id). Where it does
  // not, a request sent more than once may be answered once per send, and
  // the connection keeps quiet for a while after it was answered so that the
  // extra answers cannot pass for the next request's.
  [[nodiscard]] virtual bool RepliesIdentifyRequest() const { return true; }
  // Frames a payload into `out`; false when it cannot be framed now.
  virtual bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                      std::span<std::uint8_t> out) = 0;

  // A packet accepted for this connection. Kind 0: a reply when the current
  // task takes it, else for the command protocol; kind 1: for the command
  // protocol only; kind 2: for the current task only.
  void Received(std::span<const std::uint8_t> packet, int kind, std::span<const std::uint8_t> payload);
  // Queues an already framed packet as the connection's raw packet.
  void QueueRawFramed(std::span<const std::uint8_t> data);
  // The outstanding request, for matching replies; false when there is none.
  bool GetCurrentRequest(std::span<const std::uint8_t>& payload, std::span<const std::uint8_t>& framed) const;

protected:
  TIvhMcProtocolTransport() = default;
};

// ---------------------------------------------------------------- local connections

// A connection's place in one of its port's lists.
struct TIvhMcConnectionLink {
  TIvhMcConnectionLocal* Previous = nullptr;
  TIvhMcConnectionLocal* Next = nullptr;
  bool Linked = false;
};

class TIvhMcConnectionLocal : public TIvhMcConnection {
  IVRA_CLASS(TIvhMcConnectionLocal)

  // Frees both protocols.
  ~TIvhMcConnectionLocal() override;

  void Initialize() override;
  void Finalize() override;

  [[nodiscard]] virtual bool IsNetwork() const = 0;
  // The device told whether it accepts packets from this side. The base keeps
  // the flag, reports a change and answers true.
  virtual bool AcceptIncomingPacket(bool acceptOutgoing);

  // Whether the connection takes part in packet routing.
  void SetActive(bool value);
  // Sends a framed packet ahead of requests; a second one before the first
  // went replaces it. Ignored unless the port is (being) activated and the
  // device accepts outgoing packets.
  void QueueRaw(std::span<const std::uint8_t> data);
  // Fails the current task, if any, with result 0 and a level-2 line made of the values.
  void FailCurrentTask(std::span<const TIvhMcLogValue> values);
  // A packet rejected as this connection's (by its transport, its command
  // protocol or a parser that serves it): one line in the process log (see
  // TIvhMcRejectionLog), one count. Worker only.
  void Reject(const TIvhMcRejectionReport& report);
  // Counts a rejection that was written to the log otherwise.
  void CountRejection(TIvhMcRejection reason) noexcept { rejections_.Add(reason); }
  // The connection's rejections so far, by reason. Worker only.
  [[nodiscard]] const TIvhMcRejectionCounts& Rejections() const noexcept { return rejections_; }

  // The local connections of every port of the engine (ports in the port
  // manager's order, connections in each port's order), optionally only those
  // whose transport is of the class given. Worker only.
  [[nodiscard]] static std::vector<TIvhMcConnectionLocal*> EnumerateAll(TIvhMcManager* manager,
                                                                        TClass transportClass = nullptr);

  [[nodiscard]] TIvhMcPort* Port() const noexcept { return port_; }
  [[nodiscard]] TIvhMcProtocolCommand* Command() const noexcept { return command_.get(); }
  [[nodiscard]] TIvhMcProtocolTransport* Transport() const noexcept { return transport_.get(); }
  [[nodiscard]] TIvhMcProtocolTask* CurrentTask() const noexcept { return currentTask_; }
  [[nodiscard]] bool Active() const noexcept { return active_; }
  [[nodiscard]] bool AcceptOutgoing() const noexcept { return acceptOutgoing_; }
  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const noexcept { return replyTimeout_; }
  [[nodiscard]] bool HasPendingRaw() const noexcept { return !raw_.empty(); }
  // Whether the connection is in the quiet time after a request answered
  // only after a resend (see TIvhMcProtocolTransport::RepliesIdentifyRequest).
  [[nodiscard]] bool Quiet() const noexcept;

  TIvhMcConnectionLink RawLink;
  TIvhMcConnectionLink TaskLink;
  TIvhMcConnectionLink ListLink;

protected:
  // The port must be Active (attached) and both protocols bound to no
  // connection yet; they are bound to this one.
  TIvhMcConnectionLocal(TIvhMcPort* port, bool acceptOutgoing, std::chrono::milliseconds replyTimeout,
                        std::chrono::milliseconds activityTimeout, std::unique_ptr<TIvhMcProtocolCommand> command,
                        std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device);

  // Sets the flag without raising anything; answers whether it changed.
  bool ChangeAcceptOutgoing(bool value) noexcept {
    const bool changed = acceptOutgoing_ != value;
    acceptOutgoing_ = value;
    return changed;
  }

private:
  friend class TIvhMcPort;
  friend class TIvhMcProtocolTask;

  void replyTimerExpired(std::uint32_t, std::uint32_t);
  // No request goes out before this much engine time has passed.
  void keepQuiet(std::chrono::milliseconds time) noexcept;

  TIvhMcProtocolTask* currentTask_ = nullptr;
  std::span<const std::uint8_t> raw_;
  bool active_ = true;
  bool acceptOutgoing_;
  TIvhMcPort* port_;
  std::unique_ptr<TIvhMcProtocolCommand> command_;
  std::unique_ptr<TIvhMcProtocolTransport> transport_;
  std::chrono::milliseconds replyTimeout_;
  // The performance-counter time the quiet time ends; 0 when there was none.
  std::int64_t quietUntil_ = 0;
  // The framed request and its reply timer serve the current task: only it
  // ever has a request out, so the tasks waiting their turn (a firmware job
  // makes thousands) carry neither a frame buffer nor a timer of their own.
  // The timer is set per request and mostly cleared by the reply: a deadline
  // timer does both without a system call.
  TIvhMcPacketBuffer request_;
  TIvcDeadlineTimer replyTimer_;
  TIvhMcRejectionCounts rejections_;
  TIvhMcRejectionLog rejectionLog_;
};

// A first-in first-out list of connections through one of their links.
template <TIvhMcConnectionLink TIvhMcConnectionLocal::*Link>
class TIvhMcConnectionQueue {
public:
  [[nodiscard]] bool empty() const noexcept { return !head_; }
  [[nodiscard]] TIvhMcConnectionLocal* head() const noexcept { return head_; }
  [[nodiscard]] static bool Contains(const TIvhMcConnectionLocal* c) noexcept { return (c->*Link).Linked; }
  [[nodiscard]] static TIvhMcConnectionLocal* Next(const TIvhMcConnectionLocal* c) noexcept { return (c->*Link).Next; }

  void PushBack(TIvhMcConnectionLocal* c) noexcept {
    TIvhMcConnectionLink& link = c->*Link;
    link = {tail_, nullptr, true};
    (tail_ ? (tail_->*Link).Next : head_) = c;
    tail_ = c;
  }
  void PushFront(TIvhMcConnectionLocal* c) noexcept {
    TIvhMcConnectionLink& link = c->*Link;
    link = {nullptr, head_, true};
    (head_ ? (head_->*Link).Previous : tail_) = c;
    head_ = c;
  }
  TIvhMcConnectionLocal* PopFront() noexcept {
    TIvhMcConnectionLocal* c = head_;
    if (c) Remove(c);
    return c;
  }
  void Remove(TIvhMcConnectionLocal* c) noexcept {
    TIvhMcConnectionLink& link = c->*Link;
    if (!link.Linked) return;
    (link.Previous ? (link.Previous->*Link).Next : head_) = link.Next;
    (link.Next ? (link.Next->*Link).Previous : tail_) = link.Previous;
    link = {};
  }

private:
  TIvhMcConnectionLocal* head_ = nullptr;
  TIvhMcConnectionLocal* tail_ = nullptr;
};

// ---------------------------------------------------------------- ports

class TIvhMcPortManager : public TIvhMcObjectExternalManager {
  IVRA_CLASS(TIvhMcPortManager)

  // Finds or makes the engine's device manager as well.
  explicit TIvhMcPortManager(TIvhMcManager& manager);
};

// Bytes received on a port, for one transport family; routes packets to
// connections. Linked into its port's parser list while it lives; a parser
// that a transport makes for its port is the port's to keep (AdoptParser).
class TIvhMcPortParser : public TObject {
  IVRA_CLASS(TIvhMcPortParser)

  explicit TIvhMcPortParser(TIvhMcPort* port);
  ~TIvhMcPortParser() override;
  TIvhMcPortParser(const TIvhMcPortParser&) = delete;
  TIvhMcPortParser& operator=(const TIvhMcPortParser&) = delete;

  virtual void Parse(std::span<const std::uint8_t> data) = 0;
  // A parser of the same framing for one byte stream of the port (a TCP
  // socket), routing through the port like this one without being one of the
  // port's parsers, so that a stream's partial packets never mix with those
  // of other streams or datagrams. Null when the framing is not carried on
  // streams.
  [[nodiscard]] virtual std::unique_ptr<TIvhMcPortParser> CreateStreamParser() { return nullptr; }

  // The transport of the device's first active local connection on this port
  // whose transport is of the class and matches the packet; null when none.
  [[nodiscard]] TIvhMcProtocolTransport* FindTransport(TIvhMcDevice* device, TClass transportClass,
                                                       const TIvhMcReceivedPacket& packet);
  // The transport of the port's first active connection of the class whose
  // device is not identified yet; null when none.
  [[nodiscard]] TIvhMcProtocolTransport* FindUnidentifiedTransport(TClass transportClass) const;
  // Asks the port whether the packet found for the transport is delivered.
  void Claim(TIvhMcProtocolTransport* transport, bool& deliver);

  // Whether the parser reads the packets of the transport: the connections
  // it counts its rejections on. The base reads none.
  [[nodiscard]] virtual bool Serves(const TIvhMcProtocolTransport* transport) const;
  // What the parser rejected before it could tell whose it was: one line in
  // the process log (the parser's own, see TIvhMcRejectionLog), and one count
  // on each connection of the port whose transport the parser serves.
  void Reject(const TIvhMcRejectionReport& report);

  [[nodiscard]] TIvhMcPort* Port() const noexcept { return port_; }

protected:
  // A stream parser: routes through the port but is not in its parser list.
  struct TStreamOnly {};
  TIvhMcPortParser(TIvhMcPort* port, TStreamOnly) noexcept : port_(port) {}

private:
  TIvhMcPort* port_;
  TIvhMcRejectionLog rejectionLog_;
};

class TIvhMcPort : public TIvhMcObjectExternalOwned {
  IVRA_CLASS(TIvhMcPort)

  ~TIvhMcPort() override;

  [[nodiscard]] TOwnerClass OwnerClass() const override;
  // Its connections: releasing a port (or stopping the engine) finalizes
  // them first.
  void CollectDependents(TIvcInstanceGrowArray& list) override;
  // The port must be left by every connection and parser first.
  void Finalize() override;

  // --- what a port implementation supplies (worker) ---
  // Opens the endpoint; a failure ends in DeactivateOnError (or raises).
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Whether a packet that a parser found for the connection is delivered.
  virtual void ClaimPacket(TIvhMcConnectionLocal* connection, bool& deliver);
  // Starts sending; SendCompleted follows on a later turn of the worker.
  virtual void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) = 0;
  // True: other connections may send while a reply is outstanding.
  [[nodiscard]] virtual bool ReleaseWhileAwaitingReply() const = 0;

  // --- called by connections and port implementations (worker) ---
  void AddConnection(TIvhMcConnectionLocal* connection);
  void RemoveConnection(TIvhMcConnectionLocal* connection);
  // The port keeps the parser (made for it, so in its list) until
  // ReleaseParser; answers it.
  template <class Parser>
  Parser* AdoptParser(std::unique_ptr<Parser> parser) {
    Parser* raw = parser.get();
    adopt(std::move(parser));
    return raw;
  }
  // Frees a parser the port adopted.
  void ReleaseParser(TIvhMcPortParser* parser);
  void FeedParsers(std::span<const std::uint8_t> data);
  void SendCompleted();
  void DeactivateOnError(int errorCode);
  void Deactivate(std::string_view reason);
  void Activate();
  void UpdateActiveConnections();
  void Dispatch();

  [[nodiscard]] TIvhMcPortState PortState() const noexcept { return state_; }
  [[nodiscard]] TIvhMcPortTransferState TransferState() const noexcept { return transfer_; }
  [[nodiscard]] TIvhMcConnectionLocal* AwaitingReply() const noexcept { return awaiting_; }
  [[nodiscard]] TIvhMcConnectionLocal* FirstConnection() const noexcept { return connections_.head(); }
  // The parsers fed by the port, so that a transport finds the one it shares.
  [[nodiscard]] std::span<TIvhMcPortParser* const> Parsers() const noexcept { return parsers_; }
  [[nodiscard]] static TIvhMcConnectionLocal* NextConnection(const TIvhMcConnectionLocal* c) noexcept {
    return ConnectionList::Next(c);
  }

  // The port's own re-activation period (engine time).
  static constexpr std::chrono::seconds kReactivationPeriod{10};

protected:
  TIvhMcPort() = default;

  // Sets a port's flag for its lifetime: its read handler marks the time its
  // parsers run, so that what they send completes once the handler is through
  // rather than in a call queued for a later turn.
  class ReadingScope {
  public:
    explicit ReadingScope(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~ReadingScope() { flag_ = false; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

  private:
    bool& flag_;
  };

private:
  friend class TIvhMcConnectionLocal;
  friend class TIvhMcPortParser;
  friend class TIvhMcProtocolTask;

  using ConnectionList = TIvhMcConnectionQueue<&TIvhMcConnectionLocal::ListLink>;
  using RawQueue = TIvhMcConnectionQueue<&TIvhMcConnectionLocal::RawLink>;
  using TaskQueue = TIvhMcConnectionQueue<&TIvhMcConnectionLocal::TaskLink>;

  template <class Queue>
  TIvhMcConnectionLocal* TakeNext(Queue& queue, std::chrono::nanoseconds& wait);
  // How long (real time) the connection must still wait before it may
  // send; requests also wait out its quiet time.
  std::chrono::nanoseconds sendWait(const TIvhMcConnectionLocal* connection, bool request) const;
  void Shutdown();
  void dispatchOnce();
  void startSend(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection);
  // Stops waiting for the connection's reply; a transfer in flight is
  // abandoned (its completion runs the dispatcher), otherwise the dispatcher
  // runs now when asked.
  void stopAwaiting(bool dispatch);
  void queueTask(TIvhMcConnectionLocal* connection);
  void stopGapTimer() noexcept;
  void reactivationExpired(std::uint32_t, std::uint32_t);
  void gapExpired(std::uint32_t, std::uint32_t);
  void adopt(std::unique_ptr<TIvhMcPortParser> parser);

  TIvhMcConnectionLocal* awaiting_ = nullptr;
  ConnectionList connections_;
  TIvhMcConnectionLocal* lastSender_ = nullptr;
  std::int64_t lastSendTime_ = 0;
  RawQueue rawQueue_;
  TaskQueue taskQueue_;
  std::vector<TIvhMcPortParser*> parsers_;
  // The parsers the port keeps; after parsers_, which their destructors leave.
  std::vector<std::unique_ptr<TIvhMcPortParser>> ownedParsers_;
  TIvhMcPortState state_ = TIvhMcPortState::Inactive;
  // Two timers, so that a gap wait stopped by a connection leaving can never
  // take the 10-second re-activation with it.
  TIvcWaitableTimer reactivationTimer_;
  TIvcWaitableTimer gapTimer_;
  TIvhMcPortTransferState transfer_ = TIvhMcPortTransferState::Idle;
  // The dispatcher is entered again from the hooks it runs (a task failed by
  // it ends, its parent queues the next request): such a call only asks the
  // running pass for one more round.
  bool dispatching_ = false;
  bool dispatchAgain_ = false;
};

// ---------------------------------------------------------------- protocol tasks

// The leaf task that sends one request through its connection's transport and
// waits for the reply, resending after a time-out.
class TIvhMcProtocolTask : public TIvhMcConnectionTask {
  IVRA_CLASS(TIvhMcProtocolTask)

  // The connection must be given and Active.
  explicit TIvhMcProtocolTask(TIvhMcConnectionLocal* connection);
  // Over the command protocol's connection.
  explicit TIvhMcProtocolTask(TIvhMcProtocolCommand* command);
  ~TIvhMcProtocolTask() override;

  // --- what a family task may change ---
  [[nodiscard]] virtual int MinReplyLength() const { return 1; }
  // Engine time; the base answers the connection's reply time-out.
  [[nodiscard]] virtual std::chrono::milliseconds ReplyTimeout() const;
  // Answers true when the packet was taken.
  virtual bool HandleReply(const TIvhMcReceivedPacket& packet);
  // Result is Executed on entry; Succeeded, Failed or Cancelled makes the
  // dispatcher end the task in that state instead of sending.
  virtual void PrepareToSend(TIvhMcTaskState& result);
  virtual bool BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength);
  virtual bool IsFailReply(const TIvhMcReceivedPacket& packet, std::string& reason);
  virtual bool IsMyReply(const TIvhMcReceivedPacket& packet);
  // A reply AcceptReply did not accept: written to the job's log and the
  // process log with its reason (RejectReply), counted on the connection,
  // and the task fails with result Rejected.
  virtual void Rejected();
  virtual bool AcceptReply(const TIvhMcReceivedPacket& packet);
  virtual void OnSuccess();
  virtual void OnTimeout();
  [[nodiscard]] virtual int RetryCount() const { return 3; }

  // Sends the request again unless it is already queued.
  void Resend(std::string_view reason);
  // For a transport that learned by other means that the request was answered.
  void CompleteIfAwaiting();
  // Told by the port when the request has gone out.
  void RequestSent();

  void Execute() override;
  void Finalize() override;
  void Reset(TIvhMcTaskState previousState) override;

  [[nodiscard]] TIvhMcConnectionLocal* LocalConnection() const noexcept {
    return static_cast<TIvhMcConnectionLocal*>(Connection());
  }
  [[nodiscard]] TIvhMcProtocolTaskResult Result() const noexcept { return result_; }
  [[nodiscard]] TIvhMcProtocolTaskSendState SendState() const noexcept { return sendState_; }
  [[nodiscard]] int ResendCounter() const noexcept { return resendCounter_; }
  [[nodiscard]] std::span<const std::uint8_t> Payload() const noexcept { return payload_; }
  // The request as last framed; valid while the task is its connection's current one.
  [[nodiscard]] std::span<const std::uint8_t> FramedRequest() const noexcept { return framed_; }

protected:
  // Copies the request's command data into the payload.
  void SetPayload(std::span<const std::uint8_t> payload);
  // Sizes the payload (at most a packet buffer) and answers it, for the task to write in place.
  std::span<std::uint8_t> ResizePayload(std::size_t size);
  // The payload as set, for the task to change in place.
  [[nodiscard]] std::span<std::uint8_t> WritablePayload() noexcept { return payload_; }
  // Result code, a level-2 line made of the values, Failed.
  void Fail(TIvhMcProtocolTaskResult result, std::span<const TIvhMcLogValue> values);
  void Fail(TIvhMcProtocolTaskResult result, std::string_view text);
  // For AcceptReply, before it answers false: why the reply is not taken.
  void RejectReply(TIvhMcRejection reason, std::string values);

private:
  friend class TIvhMcPort;
  friend class TIvhMcConnectionLocal;

  void lockGranted(std::uint64_t handle);
  void becomeCurrent();
  void QueueSend();
  void replyTimerExpired();
  void stopReplyTimer() noexcept;
  // An information line of the text (a literal) and the device's address, as the lock lines show it.
  void logDevice(std::string_view text);

  int resendCounter_ = 0;
  std::uint64_t lockHandle_ = 0;
  TIvhMcProtocolTaskResult result_ = TIvhMcProtocolTaskResult::None;
  // The request's command data, only as long as it is: a firmware job makes
  // thousands of tasks at once, and a buffer of the largest packet in each
  // cost more to allocate and fault in than sending the requests took.
  std::vector<std::uint8_t> payload_;
  std::span<const std::uint8_t> framed_;
  // Why AcceptReply refused the reply being handled, and the reply.
  TIvhMcVerdict replyVerdict_;
  std::span<const std::uint8_t> replyRejected_;
  TIvhMcProtocolTaskSendState sendState_ = TIvhMcProtocolTaskSendState::Idle;
  // How often the request went out since the task was reset (at most 255).
  std::uint8_t sends_ = 0;
};

// ---------------------------------------------------------------- events

// Registers the protocol task as the job manager's statistics class; called
// once by the layer's registration.
void registerManagementConnectionsLocal();

class TIvhMcEventPortActivated : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventPortActivated)
  explicit TIvhMcEventPortActivated(TIvhMcPort* source) : TIvhMcEventExternal(source, {}) {}
};

class TIvhMcEventPortDeactivated : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventPortDeactivated)
  explicit TIvhMcEventPortDeactivated(TIvhMcPort* source) : TIvhMcEventExternal(source, {}) {}
};

class TIvhMcEventConnectionChanged : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventConnectionChanged)
  explicit TIvhMcEventConnectionChanged(TIvhMcConnectionLocal* source)
      : TIvhMcEventExternal(source, {}), Active(source->Active()), AcceptOutgoing(source->AcceptOutgoing()) {}

  std::uint8_t Active;
  std::uint8_t AcceptOutgoing;
};

} // namespace Ivra
