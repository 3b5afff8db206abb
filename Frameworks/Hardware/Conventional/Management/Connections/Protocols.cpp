// Protocols and protocol tasks of local connections.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Locks.h"

namespace Ivra {

namespace {
// Carries requests and received packets between a connection's transport, its command protocol and
// its current task. A task first gets the device lock, becomes its connection's current task and
// queues at the port, which has it frame the request and tells it when that has gone out. The
// reply then comes back through the transport's Received, which offers it to the current task
// before or instead of the command protocol. The frame buffer and the reply timer belong to the
// connection, so only its current task may use them, and Finalize must give up that place before
// another task can take it.
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections.Protocols";
} // namespace

IVRA_DEFINE_CLASS(TIvhMcProtocol, TObject, "Ivra.Hardware.Management.Connections.Protocols");
IVRA_DEFINE_CLASS(TIvhMcProtocolCommand, TIvhMcProtocol, "Ivra.Hardware.Management.Connections.Protocols");
IVRA_DEFINE_CLASS(TIvhMcConnectionParser, TObject, "Ivra.Hardware.Management.Connections.Protocols");
IVRA_DEFINE_CLASS(TIvhMcProtocolTransport, TIvhMcProtocol, "Ivra.Hardware.Management.Connections.Protocols");
IVRA_DEFINE_CLASS(TIvhMcProtocolTask, TIvhMcConnectionTask, "Ivra.Hardware.Management.Connections.Protocols");

// ---------------------------------------------------------------- protocols

TIvhMcProtocol::~TIvhMcProtocol() = default;

// Needs a bound connection, since the pointer is used unchecked.
bool TIvhMcProtocolCommand::IsNetwork() const {
  return Connection()->IsNetwork();
}

// The frame is built in the member buffer because the connection holds its raw packet as a span,
// so the bytes must outlive this call. When the transport cannot frame the payload now, nothing is
// queued and the caller is not told.
void TIvhMcProtocolCommand::SendRaw(std::span<const std::uint8_t> payload) {
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection);
  std::size_t length = 0;
  if (connection->Transport()->Encode(payload, false, length, output_)) {
    IVC_ASSERT(length <= output_.size());
    connection->QueueRaw(std::span<const std::uint8_t>(output_.data(), length));
  }
}

// The base takes any packet, so a parser looking for a device's transport gets the first active
// one of the class. Transports that can tell their packets apart override this.
bool TIvhMcProtocolTransport::Matches(TIvhMcPortParser*, const TIvhMcReceivedPacket&) {
  return true;
}

void TIvhMcProtocolTransport::Received(std::span<const std::uint8_t> packet, int kind,
                                       std::span<const std::uint8_t> payload) {
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection);
  // Comes before any routing, so a packet that no task takes, or a late answer in the quiet time,
  // still counts as activity.
  connection->NotifyActivity();
  const TIvhMcReceivedPacket received{payload, packet};
  // A reply handler that raises fails its task, which then counts as having
  // taken the packet.
  auto offerToTask = [&received](TIvhMcProtocolTask* task) {
    bool taken = true;
    task->Guarded([&] { taken = task->HandleReply(received); });
    return taken;
  };
  // In the quiet time after a request answered only after a resend, what
  // comes is most likely another answer to that request: no task takes it
  // (nor could one, as no request has gone out since). The command protocol
  // still sees it, as any packet that is no reply, so that nothing the
  // device sends of its own accord is lost.
  if (kind != 1 && connection->Quiet()) {
    WriteEngineLog("Late answer to a resent request not taken as a reply", {}, ivcLogInformation);
    // A packet of kind 2 is meant for the task alone, so in the quiet time it ends with the log
    // line.
    if (kind == 0) connection->Command()->HandlePacket(received);
    return;
  }
  switch (kind) {
    case 0:
      // The command protocol gets the packet only when there is no current task or the task
      // answered false. A reply that the task took and then rejected does not come here.
      if (TIvhMcProtocolTask* task = connection->CurrentTask(); task && offerToTask(task)) return;
      connection->Command()->HandlePacket(received);
      break;
    case 1:
      connection->Command()->HandlePacket(received);
      break;
    case 2:
      // The answer is ignored: a packet the task does not take is dropped, not passed to the
      // command protocol.
      if (TIvhMcProtocolTask* task = connection->CurrentTask()) offerToTask(task);
      break;
    default:
      break;
  }
}

void TIvhMcProtocolTransport::QueueRawFramed(std::span<const std::uint8_t> data) {
  IVC_ASSERT(Connection());
  Connection()->QueueRaw(data);
}

// Both spans are views, of the task's payload and of the connection's request buffer, so use them
// only while that task stays current. When the answer is false they are left as they were.
bool TIvhMcProtocolTransport::GetCurrentRequest(std::span<const std::uint8_t>& payload,
                                                std::span<const std::uint8_t>& framed) const {
  TIvhMcProtocolTask* task = Connection() ? Connection()->CurrentTask() : nullptr;
  if (!task) return false;
  payload = task->Payload();
  framed = task->FramedRequest();
  return true;
}

// ---------------------------------------------------------------- protocol tasks

void registerManagementConnectionsLocal() {
  // Every protocol task of every family shares one statistics entry, which
  // drives the jobs' progress.
  TIvhMcJobManager::RegisterTaskClass(&TIvhMcProtocolTask::classRecord);
}

TIvhMcProtocolTask::TIvhMcProtocolTask(TIvhMcConnectionLocal* connection) : TIvhMcConnectionTask(connection) {
  IVC_ASSERT(connection->State() == TIvhMcObjectState::Active);
}

TIvhMcProtocolTask::TIvhMcProtocolTask(TIvhMcProtocolCommand* command)
    : TIvhMcProtocolTask(command ? command->Connection() : nullptr) {}

TIvhMcProtocolTask::~TIvhMcProtocolTask() = default;

std::chrono::milliseconds TIvhMcProtocolTask::ReplyTimeout() const {
  return LocalConnection()->ReplyTimeout();
}

// Copies the bytes, so the caller's buffer may go afterwards. The limit is that of a whole packet;
// whether the payload still fits once framed is for the transport's Encode to tell.
void TIvhMcProtocolTask::SetPayload(std::span<const std::uint8_t> payload) {
  IVC_ASSERT(payload.size() <= kIvhMcPacketBufferSize);
  payload_.assign(payload.begin(), payload.end());
}

// Growing keeps the bytes already there and fills the rest with zeros. The span answered is void
// after the next ResizePayload or SetPayload, which may move the storage.
std::span<std::uint8_t> TIvhMcProtocolTask::ResizePayload(std::size_t size) {
  IVC_ASSERT(size <= kIvhMcPacketBufferSize);
  payload_.resize(size);
  return payload_;
}

void TIvhMcProtocolTask::logDevice(std::string_view text) {
  // Three such lines a request, on the way from a reply to the next request.
  const TIvhMcConnectionLocal* connection = LocalConnection();
  Job()->TextLog().AddStatic(this, Depth(), ivcLogInformation, className(), text,
                             connection ? connection->Device() : nullptr, true);
}

void TIvhMcProtocolTask::Execute() {
  TIvhMcConnectionLocal* connection = LocalConnection();
  TIvhMcDevice* device = connection->Device();
  // Under a lock that an enclosing task holds, the task starts at once and its own handle stays 0,
  // so Finalize leaves releasing to the holder. Otherwise nothing is queued until lockGranted is
  // called.
  if (HasEnclosingLock(device)) {
    becomeCurrent();
    QueueSend();
    return;
  }
  logDevice("Locking device: ");
  Job()->JobManager()->LockManager()->Request(device, Job()->RootTask(), lockHandle_,
                                              TIvhMcLockGrantCall::bind<&TIvhMcProtocolTask::lockGranted>(this));
}

void TIvhMcProtocolTask::lockGranted(std::uint64_t handle) {
  // Kept before anything else, because QueueSend may fail the task straight away and Finalize
  // releases the lock by this handle.
  lockHandle_ = handle;
  logDevice("Device locked: ");
  becomeCurrent();
  QueueSend();
}

void TIvhMcProtocolTask::becomeCurrent() {
  TIvhMcConnectionLocal* connection = LocalConnection();
  // One task at a time: a second would overwrite the first one's frame in the request buffer and
  // restart its reply timer.
  IVC_ASSERT(!connection->currentTask_);
  connection->currentTask_ = this;
}

void TIvhMcProtocolTask::QueueSend() {
  // Set before the port is asked, so that a Resend while the request waits its turn does nothing.
  sendState_ = TIvhMcProtocolTaskSendState::Queued;
  TIvhMcConnectionLocal* connection = LocalConnection();
  TIvhMcPort* port = connection->Port();
  // Only Inactive fails the task. While the port is still Activating the request is queued.
  if (port->PortState() == TIvhMcPortState::Inactive) {
    Fail(TIvhMcProtocolTaskResult::NotSent, "Port is inactive");
  } else if (!connection->AcceptOutgoing()) {
    Fail(TIvhMcProtocolTaskResult::NotSent, "Outgoing transfer not accepted");
  } else {
    port->queueTask(connection);
  }
}

// Runs for each send, so a resent request is framed anew. It does not end the task on failure but
// hands Failed back through the result, for the dispatcher to act on.
void TIvhMcProtocolTask::PrepareToSend(TIvhMcTaskState& result) {
  if (result != TIvhMcTaskState::Executed) return;
  TIvhMcPacketBuffer& buffer = LocalConnection()->request_;
  std::size_t length = 0;
  if (!BuildRequest(buffer, length)) {
    Log("Request cannot be prepared", ivcLogError);
    result_ = TIvhMcProtocolTaskResult::NotSent;
    result = TIvhMcTaskState::Failed;
    return;
  }
  IVC_ASSERT(length <= buffer.size());
  // A view into the connection's buffer, not a copy; it holds until another request is framed
  // there.
  framed_ = std::span<const std::uint8_t>(buffer.data(), length);
}

bool TIvhMcProtocolTask::BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) {
  return LocalConnection()->Transport()->Encode(payload_, true, outLength, out);
}

void TIvhMcProtocolTask::RequestSent() {
  sendState_ = TIvhMcProtocolTaskSendState::Idle;
  // Stops at 255 instead of wrapping to 0, as Finalize must still see that there was more than one
  // send.
  if (sends_ < 255) ++sends_;
  // With a retry count of 0 no reply is expected: the task succeeds as soon as the request is out,
  // and no timer is started.
  if (RetryCount() < 1) {
    ChangeState(TIvhMcTaskState::Succeeded);
    return;
  }
  // Every request writes this line: its text is kept where it is, not copied.
  Job()->TextLog().AddStatic(this, Depth(), ivcLogInformation, className(), "Request sent. Waiting for reply");
  TIvhMcConnectionLocal* connection = LocalConnection();
  // Started only now, so time spent queued or sending does not use up the reply time-out. That is
  // engine time, hence the conversion to real time. The handler is bound to the connection, which
  // passes the expiry to whichever task is current.
  if (int error = connection->replyTimer_.Start(
          connection->Manager()->RealTime(ReplyTimeout()), false,
          TIvcDeadlineTimer::THandler::bind<&TIvhMcConnectionLocal::replyTimerExpired>(connection))) {
    LogOSError(error);
    result_ = TIvhMcProtocolTaskResult::TimerError;
    ChangeState(TIvhMcTaskState::Failed);
    return;
  }
  sendState_ = TIvhMcProtocolTaskSendState::AwaitingReply;
}

void TIvhMcConnectionLocal::replyTimerExpired(std::uint32_t, std::uint32_t) {
  if (currentTask_) currentTask_->replyTimerExpired();
}

void TIvhMcProtocolTask::replyTimerExpired() {
  // An expiry is ignored once the reply was accepted or the request queued again.
  if (sendState_ != TIvhMcProtocolTaskSendState::AwaitingReply || State() != TIvhMcTaskState::Executed) return;
  Guarded([this] { OnTimeout(); });
}

void TIvhMcProtocolTask::stopReplyTimer() noexcept {
  TIvhMcConnectionLocal* connection = LocalConnection();
  // The timer is shared by the connection's tasks, so a task that is not current must not stop it.
  if (connection && connection->currentTask_ == this) connection->replyTimer_.Stop();
}

void TIvhMcProtocolTask::OnTimeout() {
  sendState_ = TIvhMcProtocolTaskSendState::Idle;
  ++resendCounter_;
  // With the default count of 3, the first and second time-outs make the counter 1 and 2 and send
  // again; the third makes it 3 and fails the task, after three sends in all.
  if (resendCounter_ < RetryCount()) {
    Log("Timeout exhausted. Retrying", ivcLogWarning);
    QueueSend();
    return;
  }
  Fail(TIvhMcProtocolTaskResult::Timeout, "Timeout exhausted");
}

bool TIvhMcProtocolTask::HandleReply(const TIvhMcReceivedPacket& packet) {
  // A packet that comes before the request is reported sent, or after a reply was accepted, is not
  // taken, and Received may pass it on to the command protocol.
  if (sendState_ != TIvhMcProtocolTaskSendState::AwaitingReply || packet.Payload.empty()) return false;
  if (IsMyReply(packet)) {
    const auto length = static_cast<std::int32_t>(packet.Payload.size());
    if (length < MinReplyLength()) {
      const TIvhMcLogValue values[] = {std::string_view("Reply packet too short. Expected at least: "),
                                       std::int32_t{MinReplyLength()}, std::string_view(", received: "), length};
      Fail(TIvhMcProtocolTaskResult::Rejected, values);
      return true;
    }
    // Set before the reply is examined, so that a time-out, a further packet or CompleteIfAwaiting
    // can no longer act on this request.
    sendState_ = TIvhMcProtocolTaskSendState::ReplyAccepted;
    // Clears what an earlier reply left, so that a rejection never reports an old reason.
    replyVerdict_ = {};
    if (AcceptReply(packet)) {
      OnSuccess();
    } else {
      // The packet is valid only during this call, so the view of it is set just for Rejected and
      // cleared afterwards.
      replyRejected_ = packet.Payload;
      Rejected();
      replyRejected_ = {};
    }
    return true;
  }
  std::string reason;
  // Asked only when IsMyReply answered false, so a family whose failure replies also pass
  // IsMyReply must refuse them in AcceptReply.
  if (IsFailReply(packet, reason)) {
    const TIvhMcLogValue values[] = {std::string_view("Reply is fail. Reason: "), std::string_view(reason)};
    Fail(TIvhMcProtocolTaskResult::FailReply, values);
    return true;
  }
  return false;
}

bool TIvhMcProtocolTask::IsFailReply(const TIvhMcReceivedPacket&, std::string&) {
  return false;
}

// A task that does not override this takes no reply as its own: it can then succeed only through
// CompleteIfAwaiting or by having a retry count below 1.
bool TIvhMcProtocolTask::IsMyReply(const TIvhMcReceivedPacket&) {
  return false;
}

bool TIvhMcProtocolTask::AcceptReply(const TIvhMcReceivedPacket&) {
  return true;
}

// Only stores the reason. It has effect when AcceptReply then answers false and Rejected reads it.
void TIvhMcProtocolTask::RejectReply(TIvhMcRejection reason, std::string values) {
  replyVerdict_ = {reason, std::move(values)};
}

void TIvhMcProtocolTask::Rejected() {
  // Moved into a local that lives to the end of the method, because the values below are a view of
  // its string. If AcceptReply gave no reason, the reply is reported as Malformed with the text
  // "its contents".
  const TIvhMcVerdict verdict = std::exchange(replyVerdict_, {});
  const TIvhMcRejection reason = verdict.Rejected() ? verdict.Reason() : TIvhMcRejection::Malformed;
  const std::string_view values = verdict.Rejected() ? std::string_view(verdict.Values()) : "its contents";
  const std::string text = fmt::format("Reply rejected: {}. {}", RejectionText(reason), values);
  Log(text, ivcLogError);
  if (TIvhMcConnectionLocal* connection = LocalConnection()) connection->Reject({reason, className(), values, replyRejected_});
  result_ = TIvhMcProtocolTaskResult::Rejected;
  ChangeState(TIvhMcTaskState::Failed);
}

void TIvhMcProtocolTask::OnSuccess() {
  ChangeState(TIvhMcTaskState::Succeeded);
}

void TIvhMcProtocolTask::Fail(TIvhMcProtocolTaskResult result, std::span<const TIvhMcLogValue> values) {
  // The result is set before the state changes, since Finalize reads both to tell whether the
  // device answered.
  result_ = result;
  LogValues(values, ivcLogError);
  ChangeState(TIvhMcTaskState::Failed);
}

void TIvhMcProtocolTask::Fail(TIvhMcProtocolTaskResult result, std::string_view text) {
  const TIvhMcLogValue values[] = {text};
  Fail(result, values);
}

// Does not raise the resend counter, so it uses up none of the tries that time-outs are counted
// against; the send itself is still counted in sends_.
void TIvhMcProtocolTask::Resend(std::string_view reason) {
  if (sendState_ == TIvhMcProtocolTaskSendState::Queued) return;
  stopReplyTimer();
  sendState_ = TIvhMcProtocolTaskSendState::Idle;
  Log("Resending request. Reason: " + std::string(reason), ivcLogInformation);
  QueueSend();
}

void TIvhMcProtocolTask::CompleteIfAwaiting() {
  if (sendState_ != TIvhMcProtocolTaskSendState::AwaitingReply) return;
  // Set first, so that a second call or a late expiry finds nothing awaited.
  sendState_ = TIvhMcProtocolTaskSendState::ReplyAccepted;
  OnSuccess();
}

void TIvhMcProtocolTask::Finalize() {
  // Must come before the current task is cleared, as stopReplyTimer does nothing for a task that
  // is not current.
  stopReplyTimer();
  TIvhMcConnectionLocal* connection = LocalConnection();
  if (connection && connection->currentTask_ == this) {
    // An answer after more than one send may be followed by answers to the
    // other sends; where replies do not name their request, the next request
    // waits one reply time-out so that none of them can pass for its answer.
    // Set before the port runs the next request.
    const bool answered = State() == TIvhMcTaskState::Succeeded ||
                          (State() == TIvhMcTaskState::Failed && (result_ == TIvhMcProtocolTaskResult::FailReply ||
                                                                  result_ == TIvhMcProtocolTaskResult::Rejected));
    // For example, a request sent twice and then answered has sends_ at 2 and starts the quiet
    // time. One sent once does not, nor does one that failed by time-out, since no answer was
    // taken.
    if (answered && sends_ > 1 && !connection->Transport()->RepliesIdentifyRequest())
      connection->keepQuiet(ReplyTimeout());
    // Cleared before the port dispatches, so that the dispatcher cannot find the finished task
    // here.
    connection->currentTask_ = nullptr;
    TIvhMcPort* port = connection->Port();
    // If the port is waiting for this connection's reply, that wait is ended. Otherwise the
    // request may still be queued and is taken out, which does nothing when it is not linked.
    // Either way the port is asked to go on with other work.
    if (port->AwaitingReply() == connection) {
      port->stopAwaiting(true);
    } else {
      port->taskQueue_.Remove(connection);
      port->Dispatch();
    }
  }
  sendState_ = TIvhMcProtocolTaskSendState::Idle;
  // The lock goes only after the connection has no current task, because the next task to get it
  // calls becomeCurrent, which asserts just that. The handle is zeroed first so that it is
  // released once; 0 means this task holds no lock of its own.
  if (const std::uint64_t handle = lockHandle_) {
    lockHandle_ = 0;
    Job()->JobManager()->LockManager()->Release(handle);
    logDevice("Device unlocked: ");
  }
  TIvhMcConnectionTask::Finalize();
}

// A task run again gets its full number of tries. The send count starts over too, or sends of the
// earlier run would bring on a quiet time after a request answered at the first send.
void TIvhMcProtocolTask::Reset(TIvhMcTaskState previousState) {
  resendCounter_ = 0;
  sends_ = 0;
  TIvhMcConnectionTask::Reset(previousState);
}

} // namespace Ivra
