/*
 * Shares each port among its connections and lets one send run at a time. Raw packets and tasks
 * wait in two queues; Dispatch picks the next sender, SendCompleted frees the port and dispatches
 * again, and a reply wait holds back further requests but not raw packets. The first connection
 * opens the port and the last one to leave closes it; an error fails the waiting tasks and arms a
 * timer that tries to reopen. Received bytes go to the registered parsers, whose helpers find the
 * transport they belong to.
 */
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections.Local";
} // namespace

IVRA_DEFINE_CLASS(TIvhMcConnectionLocal, TIvhMcConnection, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcPortManager, TIvhMcObjectExternalManager, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcPortParser, TObject, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcPort, TIvhMcObjectExternalOwned, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcEventPortActivated, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcEventPortDeactivated, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections.Local");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionChanged, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections.Local");

// ---------------------------------------------------------------- local connections

TIvhMcConnectionLocal::TIvhMcConnectionLocal(TIvhMcPort* port, bool acceptOutgoing,
                                             std::chrono::milliseconds replyTimeout,
                                             std::chrono::milliseconds activityTimeout,
                                             std::unique_ptr<TIvhMcProtocolCommand> command,
                                             std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device)
    : TIvhMcConnection(device, activityTimeout),
      acceptOutgoing_(acceptOutgoing),
      port_(port),
      command_(std::move(command)),
      transport_(std::move(transport)),
      replyTimeout_(replyTimeout) {
  IVC_ASSERT(port && port->State() == TIvhMcObjectState::Active);
  IVC_ASSERT(command_ && !command_->connection_);
  IVC_ASSERT(transport_ && !transport_->connection_);
  command_->connection_ = this;
  transport_->connection_ = this;
}

TIvhMcConnectionLocal::~TIvhMcConnectionLocal() {
  command_->connection_ = nullptr;
  transport_->connection_ = nullptr;
}

void TIvhMcConnectionLocal::Initialize() {
  TIvhMcConnection::Initialize();
  transport_->Attach();
  command_->Attach();
  // Comes last, since joining the port may open it and start sending at once; by then the
  // transport and command are attached.
  port_->AddConnection(this);
}

void TIvhMcConnectionLocal::Finalize() {
  // The reverse of Initialize: off the port first, so that it can no longer pick this connection
  // while the rest is taken down. The base then cancels the tasks.
  port_->RemoveConnection(this);
  currentTask_ = nullptr;
  replyTimer_.Close();
  raw_ = {};
  command_->Detach();
  transport_->Detach();
  TIvhMcConnection::Finalize();
}

// Always returns true. The flag decides whether QueueRaw lets packets out, and the event is raised
// only when it changes.
bool TIvhMcConnectionLocal::AcceptIncomingPacket(bool acceptOutgoing) {
  if (acceptOutgoing_ != acceptOutgoing) {
    acceptOutgoing_ = acceptOutgoing;
    TIvhMcEventExternal::Raise<TIvhMcEventConnectionChanged>(this);
  }
  return true;
}

void TIvhMcConnectionLocal::Reject(const TIvhMcRejectionReport& report) {
  rejections_.Add(report.Reason);
  rejectionLog_.Write(report);
}

void TIvhMcConnectionLocal::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  TIvhMcEventExternal::Raise<TIvhMcEventConnectionChanged>(this);
}

void TIvhMcConnectionLocal::QueueRaw(std::span<const std::uint8_t> data) {
  if (port_->state_ == TIvhMcPortState::Inactive || !acceptOutgoing_) return;
  // One pending packet per connection: a newer one replaces it and keeps the place in the queue,
  // so with A and then B queued during a gap only B is sent. The span is borrowed, so its bytes
  // must stay valid while the packet waits and is sent.
  raw_ = data;
  if (TIvhMcPort::RawQueue::Contains(this)) return;
  port_->rawQueue_.PushBack(this);
  port_->Dispatch();
}

bool TIvhMcConnectionLocal::Quiet() const noexcept {
  // Most connections never keep quiet: no clock read for them.
  return quietUntil_ != 0 && quietUntil_ > performanceCounter();
}

void TIvhMcConnectionLocal::keepQuiet(std::chrono::milliseconds time) noexcept {
  // The later end wins: with 900 set, a call at 500 for 100 more gives 600 and leaves 900.
  quietUntil_ = std::max(quietUntil_, performanceCounter() + Manager()->RealTime(time).count());
}

void TIvhMcConnectionLocal::FailCurrentTask(std::span<const TIvhMcLogValue> values) {
  // The task ends through its own finalization, which also takes it out of
  // the port's queue or reply wait; forgetting it first would leave the port
  // waiting for a reply that nobody expects.
  if (TIvhMcProtocolTask* task = currentTask_) task->Fail(TIvhMcProtocolTaskResult::None, values);
}

std::vector<TIvhMcConnectionLocal*> TIvhMcConnectionLocal::EnumerateAll(TIvhMcManager* manager,
                                                                         TClass transportClass) {
  std::vector<TIvhMcConnectionLocal*> result;
  auto* ports = static_cast<TIvhMcPortManager*>(manager->FindInternalObject(&TIvhMcPortManager::classRecord));
  if (!ports) return result;
  for (TIvhMcObjectExternalOwned* owned = ports->FirstOwned(); owned; owned = ports->NextOwned(owned)) {
    auto* port = static_cast<TIvhMcPort*>(owned);
    for (TIvhMcConnectionLocal* c = port->FirstConnection(); c; c = TIvhMcPort::NextConnection(c))
      if (!transportClass || c->transport_->inheritsFrom(transportClass)) result.push_back(c);
  }
  return result;
}

// ---------------------------------------------------------------- port manager and parsers

TIvhMcPortManager::TIvhMcPortManager(TIvhMcManager& manager) : TIvhMcObjectExternalManager(manager) {
  FindOrCreateOwnerObject<TIvhMcDeviceManager>();
}

// Registers a bare pointer with the port, which the destructor takes out again; ownership passes
// to the port only through adopt.
TIvhMcPortParser::TIvhMcPortParser(TIvhMcPort* port) : port_(port) {
  IVC_ASSERT(port);
  port->parsers_.push_back(this);
}

TIvhMcPortParser::~TIvhMcPortParser() {
  std::erase(port_->parsers_, this);
}

TIvhMcProtocolTransport* TIvhMcPortParser::FindTransport(TIvhMcDevice* device, TClass transportClass,
                                                         const TIvhMcReceivedPacket& packet) {
  // The device may also be connected through other ports or with other transports, so port and
  // class are checked before Matches sees the packet.
  for (TIvhMcConnection* c = device->FirstConnection(); c; c = c->NextOfDevice) {
    if (!c->inheritsFrom(&TIvhMcConnectionLocal::classRecord)) continue;
    auto* local = static_cast<TIvhMcConnectionLocal*>(c);
    TIvhMcProtocolTransport* transport = local->Transport();
    if (local->Active() && local->Port() == port_ && transport->inheritsFrom(transportClass) &&
        transport->Matches(this, packet))
      return transport;
  }
  return nullptr;
}

// UpdateActiveConnections leaves at most one unidentified connection active, so the first hit is
// enough.
TIvhMcProtocolTransport* TIvhMcPortParser::FindUnidentifiedTransport(TClass transportClass) const {
  for (TIvhMcConnectionLocal* c = port_->FirstConnection(); c; c = TIvhMcPort::NextConnection(c)) {
    TIvhMcProtocolTransport* transport = c->Transport();
    if (c->Active() && transport->inheritsFrom(transportClass) && !transport->DeviceIdentified()) return transport;
  }
  return nullptr;
}

void TIvhMcPortParser::Claim(TIvhMcProtocolTransport* transport, bool& deliver) {
  port_->ClaimPacket(transport ? transport->Connection() : nullptr, deliver);
}

bool TIvhMcPortParser::Serves(const TIvhMcProtocolTransport*) const {
  return false;
}

void TIvhMcPortParser::Reject(const TIvhMcRejectionReport& report) {
  rejectionLog_.Write(report);
  for (TIvhMcConnectionLocal* c = port_->FirstConnection(); c; c = TIvhMcPort::NextConnection(c))
    if (Serves(c->Transport())) c->CountRejection(report.Reason);
}

// ---------------------------------------------------------------- ports

TIvhMcPort::~TIvhMcPort() = default;

TIvhMcObjectExternalOwned::TOwnerClass TIvhMcPort::OwnerClass() const {
  return OwnerClassOf<TIvhMcPortManager>();
}

void TIvhMcPort::CollectDependents(TIvcInstanceGrowArray& list) {
  for (TIvhMcConnectionLocal* c = connections_.head(); c; c = NextConnection(c)) list.Add(c);
}

void TIvhMcPort::Finalize() {
  // By now the connections must have left through RemoveConnection, and adopted parsers through
  // ReleaseParser.
  IVC_ASSERT(!awaiting_);
  IVC_ASSERT(connections_.empty() && parsers_.empty());
  IVC_ASSERT(rawQueue_.empty() && taskQueue_.empty());
  Shutdown();
  reactivationTimer_.Close();
  gapTimer_.Close();
  TIvhMcObjectExternalOwned::Finalize();
}

void TIvhMcPort::ClaimPacket(TIvhMcConnectionLocal*, bool& deliver) {
  deliver = true;
}

void TIvhMcPort::AddConnection(TIvhMcConnectionLocal* connection) {
  // The newest connection goes to the front, which makes it the unidentified one that
  // UpdateActiveConnections prefers.
  connections_.PushFront(connection);
  UpdateActiveConnections();
  Activate();
}

void TIvhMcPort::RemoveConnection(TIvhMcConnectionLocal* connection) {
  connections_.Remove(connection);
  rawQueue_.Remove(connection);
  taskQueue_.Remove(connection);
  if (awaiting_ == connection) {
    awaiting_ = nullptr;
    // The send is still under way: Abandoned keeps the port busy until SendCompleted, which then
    // notifies no task.
    if (transfer_ == TIvhMcPortTransferState::AwaitingReply) transfer_ = TIvhMcPortTransferState::Abandoned;
  }
  if (lastSender_ == connection) {
    lastSender_ = nullptr;
    stopGapTimer();  // only a gap wait: a pending re-activation stays armed
  }
  if (connections_.empty()) {
    Shutdown();
    return;
  }
  UpdateActiveConnections();
  Dispatch();
}

void TIvhMcPort::adopt(std::unique_ptr<TIvhMcPortParser> parser) {
  IVC_ASSERT(parser && parser->Port() == this && std::find(parsers_.begin(), parsers_.end(), parser.get()) != parsers_.end());
  ownedParsers_.push_back(std::move(parser));
}

void TIvhMcPort::ReleaseParser(TIvhMcPortParser* parser) {
  const auto owned = std::find_if(ownedParsers_.begin(), ownedParsers_.end(),
                                  [parser](const std::unique_ptr<TIvhMcPortParser>& p) { return p.get() == parser; });
  IVC_ASSERT(owned != ownedParsers_.end());
  // Destroys the parser, whose destructor also takes it out of parsers_.
  ownedParsers_.erase(owned);
}

// Among connections whose device is not identified, only the first may be active, and only if no
// connection on the port is identified. With A and C unidentified, A is active and C is not; once
// a connection B is identified, both are inactive. Identified connections are left as they are.
void TIvhMcPort::UpdateActiveConnections() {
  bool anyIdentified = false;
  for (TIvhMcConnectionLocal* c = connections_.head(); c && !anyIdentified; c = NextConnection(c))
    anyIdentified = c->Transport()->DeviceIdentified();
  bool first = true;
  for (TIvhMcConnectionLocal* c = connections_.head(); c; c = NextConnection(c)) {
    if (c->Transport()->DeviceIdentified()) continue;
    c->SetActive(first && !anyIdentified);
    first = false;
  }
}

void TIvhMcPort::Activate() {
  if (state_ != TIvhMcPortState::Inactive) return;
  reactivationTimer_.Stop(false);
  stopGapTimer();
  // A nested Activate returns at once in this state, so the port is not opened twice.
  state_ = TIvhMcPortState::Activating;
  try {
    Open();
  } catch (const std::exception& e) {
    WriteEngineLog("Port open failed", e.what(), 2);
    Deactivate(e.what());
  }
  if (state_ != TIvhMcPortState::Activating) return;
  state_ = TIvhMcPortState::Active;
  TIvhMcEventExternal::Raise<TIvhMcEventPortActivated>(this);
  Dispatch();
}

void TIvhMcPort::Shutdown() {
  // Stopped even when the port is already inactive, or a pending retry would reopen a port with no
  // connections left.
  reactivationTimer_.Stop(false);
  stopGapTimer();
  if (state_ == TIvhMcPortState::Inactive) return;
  try {
    Close();
  } catch (const std::exception& e) {
    WriteEngineLog("Port close failed", e.what(), ivcLogError);
  }
  // Idle makes SendCompleted ignore a late completion. awaiting_ stays set, so that Deactivate can
  // still fail its task.
  transfer_ = TIvhMcPortTransferState::Idle;
  state_ = TIvhMcPortState::Inactive;
  TIvhMcEventExternal::Raise<TIvhMcEventPortDeactivated>(this);
}

void TIvhMcPort::DeactivateOnError(int errorCode) {
  const char* text = std::strerror(errorCode);
  WriteEngineLog("Port I/O failed", std::to_string(errorCode) + " " + text, ivcLogError);
  Deactivate(text);
}

void TIvhMcPort::Deactivate(std::string_view reason) {
  // The port closes before the tasks fail, so what their hooks queue is not sent on it:
  // dispatchOnce returns while the port is inactive.
  Shutdown();
  while (TIvhMcConnectionLocal* c = rawQueue_.PopFront()) c->raw_ = {};
  const TIvhMcLogValue text[] = {std::string_view("Port deactivated \""), reason, std::string_view("\"")};
  if (TIvhMcConnectionLocal* c = awaiting_) {
    awaiting_ = nullptr;
    c->FailCurrentTask(text);
  }
  while (TIvhMcConnectionLocal* c = taskQueue_.PopFront()) c->FailCurrentTask(text);
  // First delay and period are equal, so the attempt repeats until Activate or Shutdown stops the
  // timer.
  const std::chrono::nanoseconds period = Manager()->RealTime(kReactivationPeriod);
  if (int error = reactivationTimer_.Start(period, period, false,
                                           TIvcWaitableTimer::THandler::bind<&TIvhMcPort::reactivationExpired>(this)))
    WriteEngineLog("Port re-activation timer failed", std::strerror(error), ivcLogError);
}

void TIvhMcPort::reactivationExpired(std::uint32_t, std::uint32_t) {
  Activate();
}

void TIvhMcPort::gapExpired(std::uint32_t, std::uint32_t) {
  Dispatch();
}

void TIvhMcPort::stopGapTimer() noexcept {
  gapTimer_.Stop(false);
}

// Zero or less means the connection may send now. The gap holds back only the connection that sent
// last. With an unscaled gap of 10 ms, a send that ended 4 ms ago and 8 ms of quiet time left, a
// raw packet waits 6 ms and a request 8 ms.
std::chrono::nanoseconds TIvhMcPort::sendWait(const TIvhMcConnectionLocal* connection, bool request) const {
  // The clock is read only where a gap or a quiet time may apply.
  std::int64_t now = 0;
  std::chrono::nanoseconds wait{0};
  if (connection == lastSender_) {
    if (const std::chrono::microseconds gap = connection->Command()->MinimumGap(); gap > gap.zero()) {
      now = performanceCounter();
      wait = Manager()->RealTime(gap) - std::chrono::nanoseconds(now - lastSendTime_);
    }
  }
  // A request must not go out before the quiet time is over.
  if (request && connection->quietUntil_ != 0) {
    if (now == 0) now = performanceCounter();
    if (connection->quietUntil_ > now) wait = std::max(wait, std::chrono::nanoseconds(connection->quietUntil_ - now));
  }
  return wait;
}

// The first connection of the queue that may send now, taken out of it; the
// others keep their places. None: `wait` is the shortest wait of those queued.
template <class Queue>
TIvhMcConnectionLocal* TIvhMcPort::TakeNext(Queue& queue, std::chrono::nanoseconds& wait) {
  constexpr bool requests = std::is_same_v<Queue, TaskQueue>;
  wait = wait.zero();
  for (TIvhMcConnectionLocal* c = queue.head(); c; c = Queue::Next(c)) {
    const std::chrono::nanoseconds w = sendWait(c, requests);
    if (w <= w.zero()) {
      queue.Remove(c);
      wait = wait.zero();
      return c;
    }
    // Zero stands for no wait seen yet, which is unambiguous since w is above zero here. Waits of
    // 6 and then 3 leave 3.
    if (wait == wait.zero() || w < wait) wait = w;
  }
  return nullptr;
}

void TIvhMcPort::Dispatch() {
  // A send may complete, or a task may queue work, inside dispatchOnce. Such nested calls only
  // leave a note and the outer loop runs again, so the calls do not pile up on the stack.
  if (dispatching_) {
    dispatchAgain_ = true;
    return;
  }
  dispatching_ = true;
  try {
    do {
      dispatchAgain_ = false;
      dispatchOnce();
    } while (dispatchAgain_);
  } catch (...) {
    // Left set, the flag would turn every later Dispatch into a mere note and nothing more would
    // be sent.
    dispatching_ = false;
    throw;
  }
  dispatching_ = false;
}

void TIvhMcPort::dispatchOnce() {
  if (state_ != TIvhMcPortState::Active || transfer_ != TIvhMcPortTransferState::Idle) return;
  std::chrono::nanoseconds rawWait{0};
  if (TIvhMcConnectionLocal* c = TakeNext(rawQueue_, rawWait)) {
    const std::span<const std::uint8_t> packet = c->raw_;
    // Taken off the connection before sending, so QueueRaw can store the next packet while this
    // one is on its way.
    c->raw_ = {};
    transfer_ = TIvhMcPortTransferState::SendingRaw;
    lastSender_ = c;
    stopGapTimer();
    startSend(packet, c);
    return;
  }
  std::chrono::nanoseconds taskWait{0};
  if (!awaiting_) {
    while (TIvhMcConnectionLocal* c = TakeNext(taskQueue_, taskWait)) {
      TIvhMcProtocolTask* task = c->currentTask_;
      IVC_ASSERT(task);
      TIvhMcTaskState result = TIvhMcTaskState::Executed;
      try {
        // The task may settle itself here by changing the result; it then ends without sending and
        // the next one is tried.
        task->PrepareToSend(result);
      } catch (const std::exception& e) {
        task->result_ = TIvhMcProtocolTaskResult::NotSent;
        task->Log(e.what(), ivcLogError);
        result = TIvhMcTaskState::Failed;
      }
      if (result == TIvhMcTaskState::Executed) {
        awaiting_ = c;
        transfer_ = TIvhMcPortTransferState::AwaitingReply;
        lastSender_ = c;
        stopGapTimer();
        startSend(task->framed_, c);
        return;
      }
      IVC_ASSERT(result == TIvhMcTaskState::Succeeded || result == TIvhMcTaskState::Failed ||
                 result == TIvhMcTaskState::Cancelled);
      task->ChangeState(result);
      // The ended task's hooks may have changed the port; the next round of
      // Dispatch (asked for by them) starts over.
      if (state_ != TIvhMcPortState::Active || transfer_ != TIvhMcPortTransferState::Idle || awaiting_) return;
    }
  }
  // The sooner of the two: a raw packet's gap must not wait out a request's quiet time.
  const auto zero = std::chrono::nanoseconds::zero();
  // Zero means nobody waits on that side: raw 6 and task 3 give 3, raw 0 and task 3 give 3, raw 6
  // and task 0 give 6.
  const std::chrono::nanoseconds wait = taskWait > zero && (rawWait <= zero || taskWait < rawWait) ? taskWait : rawWait;
  if (wait <= zero) return;
  if (int error = gapTimer_.Start(wait, {}, false, TIvcWaitableTimer::THandler::bind<&TIvhMcPort::gapExpired>(this)))
    WriteEngineLog("Port gap timer failed", std::strerror(error), ivcLogError);
}

void TIvhMcPort::startSend(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) {
  try {
    Send(buffer, connection);
  } catch (const std::exception& e) {
    Deactivate(e.what());
  }
}

void TIvhMcPort::SendCompleted() {
  // A completion for a send that closing the port already abandoned.
  if (transfer_ == TIvhMcPortTransferState::Idle) return;
  // The gap is measured from the end of the send, abandoned ones included.
  lastSendTime_ = performanceCounter();
  if (transfer_ == TIvhMcPortTransferState::AwaitingReply) {
    TIvhMcConnectionLocal* c = awaiting_;
    IVC_ASSERT(c && c->currentTask_);
    // A port that releases here may send another request before this reply arrives; the task is
    // then reached through c, as awaiting_ is null.
    if (ReleaseWhileAwaitingReply()) awaiting_ = nullptr;
    TIvhMcProtocolTask* task = c->currentTask_;
    task->Guarded([task] { task->RequestSent(); });
  }
  // Set only after RequestSent, so that its hooks cannot start another send. It also clears
  // Abandoned, which stopAwaiting leaves when the wait ended during the send.
  transfer_ = TIvhMcPortTransferState::Idle;
  Dispatch();
}

// Ends the reply wait. If the request is still being sent, the port stays busy and SendCompleted
// dispatches later, whatever the argument says.
void TIvhMcPort::stopAwaiting(bool dispatch) {
  awaiting_ = nullptr;
  if (transfer_ == TIvhMcPortTransferState::AwaitingReply) {
    transfer_ = TIvhMcPortTransferState::Abandoned;
    return;
  }
  if (dispatch) Dispatch();
}

void TIvhMcPort::queueTask(TIvhMcConnectionLocal* connection) {
  if (awaiting_ == connection) {
    // A resend goes ahead of every other request on the port.
    stopAwaiting(false);
    // stopAwaiting was told not to dispatch, because before this push it could have picked another
    // request.
    taskQueue_.PushFront(connection);
  } else {
    taskQueue_.PushBack(connection);
  }
  Dispatch();
}

void TIvhMcPort::FeedParsers(std::span<const std::uint8_t> data) {
  // An index, since a Parse that adds or removes parsers would invalidate iterators. Exceptions
  // are caught per parser so that the others still get the data.
  for (std::size_t i = 0; i < parsers_.size(); ++i) {
    try {
      parsers_[i]->Parse(data);
    } catch (const std::exception& e) {
      WriteEngineLog("Packet parsing failed", e.what(), ivcLogError);
    }
  }
}

} // namespace Ivra
