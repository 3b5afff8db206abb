/*
 * Exercises request/reply traffic on a port through in-memory devices, ports and connections. A
 * test sets up the port's behaviour, attaches connections, starts a job around one or more tasks,
 * waits for it to finish, then checks the job's state, its text and the packets the port recorded.
 * Objects belonging to the worker are read or changed inside inWorker, and the results are copied
 * out for checking. Tests that loop over cases release their objects and clear the recorded events
 * at each pass, so one case does not count another's.
 */
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::kFailed;
using testing_support::kSucceeded;
using testing_support::LinkFixture;
using testing_support::MemoryConnection;
using testing_support::MemoryDevice;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

using namespace std::chrono_literals;
using testing_support::EngineTime;

// EngineTime converts a real duration to the engine's scale, so this stands for 200 ms of real
// waiting; a resend within that time would show up as an extra packet.
constexpr std::chrono::milliseconds kLongReply = EngineTime(200ms);  // replies always arrive first

// Adds two readers to the link fixture: who sent, in order, and how a request ended.
class Ports : public LinkFixture {
protected:
  // Keeps one entry per packet in send order, so a resend appears as a repeated pointer and the
  // whole sequence can be compared at once.
  std::vector<TIvhMcConnectionLocal*> senders(MemoryPort* port) {
    std::vector<TIvhMcConnectionLocal*> result;
    for (const MemoryPort::Sent& s : sentOn(port)) result.push_back(s.Connection);
    return result;
  }
  // The cast is unchecked: the job's root must itself be a protocol task, so this does not fit
  // jobs whose root is a block, loop or lock. Call it before the job is released.
  TIvhMcProtocolTaskResult resultOf(TIvhMcJob* job) {
    TIvhMcProtocolTaskResult result{};
    inWorker([&] { result = static_cast<TIvhMcProtocolTask*>(job->RootTask())->Result(); });
    return result;
  }
};

// ---------------------------------------------------------------- replies

TEST_F(Ports, RepliesDecideTheOutcomeAfterOneSend) {
  // state is how the job ended, result is why. "R1" has 2 bytes against a minimum of 4, so it is
  // rejected even though it starts like a good reply; "Rok" has 3 against 1 and passes. For
  // "Nbusy" the reason in the text is what follows the N.
  struct Case {
    const char* reply;
    int minReplyLength;
    int state;
    TIvhMcProtocolTaskResult result;
    const char* line;
  };
  const Case cases[] = {
      {"Rok", 1, kSucceeded, TIvhMcProtocolTaskResult::None, "MemoryTask: Succeeded"},
      {"R1", 4, kFailed, TIvhMcProtocolTaskResult::Rejected,
       "MemoryTask: Reply packet too short. Expected at least: 4, received: 2"},
      {"Nbusy", 1, kFailed, TIvhMcProtocolTaskResult::FailReply, "MemoryTask: Reply is fail. Reason: busy"},
  };
  MemoryDevice* device = makeDevice(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    seen.clear();  // freed jobs' addresses come back
    MemoryPort* port = makePort(true, [&](MemoryPort& p) {
      // Something that is neither the reply nor a refusal goes to the command protocol first.
      p.OnSend = [reply = std::string(c.reply)](MemoryPort& port, const MemoryPort::Sent&) {
        // Both packets are fed in one queued call, so "Xnews" is parsed while the task is still
        // waiting. It must neither finish the task nor use up its wait.
        port.QueueToWorker([&port, reply] {
          port.FeedParsers(testing_support::incomingPacket(1, 0, "Xnews"));
          port.FeedParsers(testing_support::incomingPacket(1, 0, reply));
        });
      };
    });
    MemoryConnection* connection = makeConnection(port, device, {.ReplyTimeout = kLongReply});
    TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "get", 3, c.minReplyLength));
    EXPECT_EQ(waitFinished(job), c.state);
    EXPECT_EQ(resultOf(job), c.result);
    EXPECT_THAT(jobText(job), HasSubstr(c.line));
    const std::vector<MemoryPort::Sent> sent = sentOn(port);
    // One packet means that neither the stray packet, the short reply nor the refusal caused a
    // resend. It also guards the access to sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(testing_support::sentPayload(sent[0]), "get");
    std::vector<std::string> unsolicited;
    inWorker([&] { unsolicited = connection->MemCommand().Unsolicited; });
    // Exactly one entry: the real reply went to the task and was not passed on here as well.
    EXPECT_EQ(unsolicited, std::vector<std::string>{"Xnews"});
    job->Release();
    connection->Release();
    port->Release();
  }
}

TEST_F(Ports, ThreeSendsThenTimeoutExhausted) {
  MemoryDevice* device = makeDevice(1);
  // Without a setup callback nothing answers, so each send runs into the timeout.
  MemoryPort* port = makePort();
  MemoryConnection* connection = makeConnection(port, device, {.ReplyTimeout = 5ms});
  TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "get"));
  EXPECT_EQ(waitFinished(job), kFailed);
  EXPECT_EQ(resultOf(job), TIvhMcProtocolTaskResult::Timeout);
  EXPECT_EQ(sentOn(port).size(), 3u);
  const std::string text = jobText(job);
  const std::string retrying = "MemoryTask: Timeout exhausted. Retrying\r\nMemoryTask: Request sent. Waiting for reply";
  // Three sends give two "Retrying" lines, one before each resend. The doubled string demands that
  // they follow each other directly; the third timeout ends in plain failure, checked next.
  EXPECT_THAT(text, HasSubstr(retrying + "\r\n" + retrying));
  EXPECT_THAT(text, HasSubstr("MemoryTask: Timeout exhausted\r\nMemoryTask: Failed"));
  // The device must be unlocked after a failure too, or later requests to it would be held up.
  EXPECT_THAT(text, HasSubstr("MemoryTask: Device unlocked: "));
}

TEST_F(Ports, NoRetriesMeansDoneWhenSent) {
  MemoryDevice* device = makeDevice(1);
  MemoryPort* port = makePort();
  MemoryConnection* connection = makeConnection(port, device);
  // With 0 as the third argument the task does not wait for a reply. Nothing answers on this port,
  // so success can only come from the send itself.
  TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "ack", 0));
  EXPECT_EQ(waitFinished(job), kSucceeded);
  EXPECT_THAT(jobText(job), Not(HasSubstr("Waiting for reply")));
}

TEST_F(Ports, RequestsThatCannotGoOutFailAsNotSent) {
  // Each row breaks one condition and leaves the other two good, so the expected line shows which
  // check stopped the request.
  struct Case {
    const char* name;
    bool portOpens;
    bool acceptOutgoing;
    bool refuseEncode;
    const char* line;
  };
  const Case cases[] = {
      {"inactive port", false, true, false, "MemoryTask: Port is inactive"},
      {"outgoing refused", true, false, false, "MemoryTask: Outgoing transfer not accepted"},
      {"cannot frame", true, true, true, "MemoryTask: Request cannot be prepared"},
  };
  MemoryDevice* device = makeDevice(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // FailOpens is the number of opens that fail before one works: 0 opens at once, while 1000 is
    // more than this test can reach, so the port stays inactive.
    MemoryPort* port = makePort(true, [&](MemoryPort& p) { p.FailOpens = c.portOpens ? 0 : 1000; });
    MemoryConnection* connection = makeConnection(port, device, {.AcceptOutgoing = c.acceptOutgoing});
    // Must be set before the job starts, since the task may ask for its frame right away.
    inWorker([&] { connection->MemTransport().RefuseEncode = c.refuseEncode; });
    TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "get"));
    EXPECT_EQ(waitFinished(job), kFailed);
    EXPECT_EQ(resultOf(job), TIvhMcProtocolTaskResult::NotSent);
    EXPECT_THAT(jobText(job), HasSubstr(c.line));
    EXPECT_TRUE(sentOn(port).empty());
    job->Release();
    connection->Release();
    port->Release();
  }
}

// A task whose own code raises fails with the message; the port goes on with
// the next request.
TEST_F(Ports, ATaskThatRaisesFailsAndThePortGoesOn) {
  MemoryDevice* device = makeDevice(1);
  for (const bool inReply : {false, true}) {
    SCOPED_TRACE(inReply ? "reply" : "request");
    seen.clear();
    MemoryPort* port = makePort(true, [](MemoryPort& p) { answerWith(p, 1, "Rok"); });
    MemoryConnection* connection = makeConnection(port, device, {.ReplyTimeout = kLongReply});
    // The flag is set while bad still owns the task; after the move into children the pointer is
    // empty.
    auto bad = std::make_unique<MemoryTask>(connection, "bad");
    (inReply ? bad->ThrowOnReply : bad->ThrowOnBuild) = true;
    TIvhMcTaskDynArray children;
    children.push_back(std::move(bad));
    children.push_back(std::make_unique<MemoryTask>(connection, "good"));
    TIvhMcJob* job = startJob(std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll));
    // The RunAll block succeeds although its first child failed, so that failure has to be looked
    // for in the text.
    EXPECT_EQ(waitFinished(job), kSucceeded);
    const std::string text = jobText(job);
    EXPECT_THAT(text, HasSubstr(inReply ? "reply broke" : "framing broke"));
    EXPECT_THAT(text, HasSubstr("MemoryTask: Failed"));
    // Raising while building stops "bad" before it reaches the port, leaving only "good": 1
    // packet. Raising on the reply comes after the send: 2 packets. A resend of "bad" would make
    // it 3.
    EXPECT_EQ(sentOn(port).size(), inReply ? 2u : 1u);
    job->Release();
    connection->Release();
    port->Release();
  }
}

// ---------------------------------------------------------------- dispatcher

TEST_F(Ports, RawPacketsGoFirstAndALaterOneReplacesAPendingOne) {
  MemoryDevice* a = makeDevice(1);
  MemoryDevice* b = makeDevice(2);
  // Sends stay in flight until CompleteHeldSend, so the test decides when the port may pick its
  // next packet.
  MemoryPort* port = makePort(true, [](MemoryPort& p) { p.HoldCompletions = true; });
  MemoryConnection* ca = makeConnection(port, a, {.ReplyTimeout = kLongReply});
  MemoryConnection* cb = makeConnection(port, b, {.ReplyTimeout = kLongReply});
  startJob(std::make_unique<MemoryTask>(ca, "a1"));
  startJob(std::make_unique<MemoryTask>(cb, "b1"));
  inWorker([&] {
    ASSERT_EQ(port->SentPackets.size(), 1u);  // a1 in flight, b1 queued
    const std::uint8_t first[] = {'x'};
    const std::uint8_t second[] = {'y'};
    // Both raw packets are handed over while a1 is still in flight, so the second finds the first
    // pending and takes its place.
    ca->Command()->SendRaw(first);
    ca->Command()->SendRaw(second);
    port->CompleteHeldSend();  // the raw packet follows
  });
  inWorker([&] { port->CompleteHeldSend(); });  // then the other request
  const std::vector<MemoryPort::Sent> sent = sentOn(port);
  std::vector<std::string> order;
  for (const MemoryPort::Sent& s : sent) order.emplace_back(s.Bytes.begin(), s.Bytes.end());
  // Requests are framed with Q and raw packets with A. "Ax" is missing because 'y' replaced 'x',
  // and "Ay" overtakes "Qb1" although b1 was queued earlier.
  EXPECT_THAT(order, testing::ElementsAre("Qa1", "Ay", "Qb1"));
  EXPECT_EQ(sent[1].Connection, ca);
}

TEST_F(Ports, GapsDelayOneConnectionButNotTheOther) {
  // Half a real millisecond would be too short to see: 50 ms of real time.
  constexpr std::chrono::milliseconds kRealGap = 50ms;
  MemoryDevice* a = makeDevice(1);
  MemoryDevice* b = makeDevice(2);
  MemoryPort* port = makePort(true, [](MemoryPort& p) {
    p.OnSend = [](MemoryPort& port, const MemoryPort::Sent& sent) {
      // The reply must carry the id of the device that was asked, or it would not reach the
      // waiting connection. It is taken here, while sent is still valid, and the finished packet
      // is stored in the queued call.
      const auto device = static_cast<std::uint8_t>(sent.Connection->Device()->FirstIdentifier()->Id);
      port.QueueToWorker([&port, packet = testing_support::incomingPacket(device, 0, "Rok")] {
        port.FeedParsers(packet);
      });
    };
  });
  // The gap is converted to engine time, while the checks below compare real timestamps with
  // kRealGap.
  const MemoryConnection::Options options{.ReplyTimeout = kLongReply, .MinimumGap = EngineTime(kRealGap)};
  MemoryConnection* ca = makeConnection(port, a, options);
  MemoryConnection* cb = makeConnection(port, b, options);

  auto twoRequests = [](MemoryConnection* c) {
    TIvhMcTaskDynArray children;
    children.push_back(std::make_unique<MemoryTask>(c, "1"));
    children.push_back(std::make_unique<MemoryTask>(c, "2"));
    return std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll);
  };
  // Both connections at once: they take turns, so nobody waits.
  TIvhMcJob* jobA = startJob(twoRequests(ca));
  TIvhMcJob* jobB = startJob(twoRequests(cb));
  ASSERT_EQ(waitFinished(jobA), kSucceeded);
  ASSERT_EQ(waitFinished(jobB), kSucceeded);
  std::vector<MemoryPort::Sent> sent = sentOn(port);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[0].Connection, sent[1].Connection);
  // With the connections alternating, the third send may follow the first in under 50 ms: another
  // connection's send in between means the gap need not be waited out.
  EXPECT_LT(std::chrono::nanoseconds(sent[2].Time - sent[0].Time), kRealGap);

  // One connection alone waits out its gap.
  TIvhMcJob* jobAlone = startJob(twoRequests(ca));
  ASSERT_EQ(waitFinished(jobAlone), kSucceeded);
  sent = sentOn(port);
  ASSERT_EQ(sent.size(), 6u);
  // Entries 0 to 3 belong to the earlier jobs, so 4 and 5 are this job's two requests. Both use
  // the same connection with nothing in between, so the full gap applies.
  EXPECT_GE(std::chrono::nanoseconds(sent[5].Time - sent[4].Time), kRealGap);
}

// The serial line keeps waiting for the reply, so the resend goes before the
// other connection's request; a network port sends that request meanwhile.
TEST_F(Ports, ResendGoesAheadOnALineThatWaitsForItsReply) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network" : "serial");
    seen.clear();
    // The serial pass uses ids 1 and 2, the network pass 3 and 4, so the passes share no device
    // id.
    const std::uint8_t idA = network ? 3 : 1;
    const std::uint8_t idB = idA + 1;
    MemoryDevice* a = makeDevice(idA);
    MemoryDevice* b = makeDevice(idB);
    MemoryPort* port = makePort(network, [idA](MemoryPort& p) {
      // A's first send goes unanswered; everything else is answered.
      p.OnSend = [idA, sendsToA = 0](MemoryPort& port, const MemoryPort::Sent& sent) mutable {
        const auto device = static_cast<std::uint8_t>(sent.Connection->Device()->FirstIdentifier()->Id);
        // The counter moves only for A, because && skips it for B. A's first send returns without
        // a reply; its second makes the count 2 and is answered.
        if (device == idA && ++sendsToA == 1) return;
        port.QueueToWorker([&port, packet = testing_support::incomingPacket(device, 0, "Rok")] {
          port.FeedParsers(packet);
        });
      };
    });
    // A's timeout is long enough for B's request to be queued before the resend falls due;
    // otherwise the order would not tell the two kinds of port apart.
    MemoryConnection* ca = makeConnection(port, a, {.ReplyTimeout = EngineTime(50ms)});
    MemoryConnection* cb = makeConnection(port, b, {.ReplyTimeout = kLongReply});
    TIvhMcJob* jobA = startJob(std::make_unique<MemoryTask>(ca, "a"));
    TIvhMcJob* jobB = startJob(std::make_unique<MemoryTask>(cb, "b"));
    ASSERT_EQ(waitFinished(jobA), kSucceeded);
    ASSERT_EQ(waitFinished(jobB), kSucceeded);
    const std::vector<TIvhMcConnectionLocal*> expected =
        network ? std::vector<TIvhMcConnectionLocal*>{ca, cb, ca} : std::vector<TIvhMcConnectionLocal*>{ca, ca, cb};
    EXPECT_EQ(senders(port), expected);
    // This test also releases the devices, as each pass makes its own. Jobs go first, then
    // connections, the port and the devices.
    for (TIvhMcObjectExternal* o : std::initializer_list<TIvhMcObjectExternal*>{jobA, jobB, ca, cb, port, a, b})
      o->Release();
  }
}

// ---------------------------------------------------------------- activation

TEST_F(Ports, AFailedOpenIsRetriedEveryTenSeconds) {
  // The retry period in real time, for comparison with the recorded timestamps. A floating-point
  // duration keeps fractions that an integer one would cut off.
  constexpr auto kTenEngineSeconds = std::chrono::duration<double>(10s) * kTimeScale;
  MemoryDevice* device = makeDevice(1);
  MemoryPort* port = makePort(true, [](MemoryPort& p) { p.FailOpens = 2; });
  makeConnection(port, device);
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port) == 1; }));
  std::vector<std::int64_t> attempts;
  inWorker([&] { attempts = port->OpenAttempts; });
  // Two failed opens and the one that works; the check also guards the indexes below.
  ASSERT_EQ(attempts.size(), 3u);
  // Only a lower bound, with a tenth of slack: a busy machine may delay a retry, but it must not
  // come early.
  EXPECT_GE(std::chrono::nanoseconds(attempts[1] - attempts[0]), kTenEngineSeconds * 0.9);
  EXPECT_GE(std::chrono::nanoseconds(attempts[2] - attempts[1]), kTenEngineSeconds * 0.9);
  // Each failed open is reported as a deactivation, even though the port had not been active yet.
  EXPECT_EQ(count(&TIvhMcEventPortDeactivated::classRecord, port), 2);
}

TEST_F(Ports, DeactivationFailsEveryWaitingTaskAndThePortReopens) {
  MemoryDevice* a = makeDevice(1);
  MemoryDevice* b = makeDevice(2);
  // Holding the first send leaves one task in flight and the other still queued, so the error
  // meets both kinds of waiting.
  MemoryPort* port = makePort(true, [](MemoryPort& p) { p.HoldCompletions = true; });
  MemoryConnection* ca = makeConnection(port, a, {.ReplyTimeout = kLongReply});
  MemoryConnection* cb = makeConnection(port, b, {.ReplyTimeout = kLongReply});
  TIvhMcJob* jobA = startJob(std::make_unique<MemoryTask>(ca, "a"));
  TIvhMcJob* jobB = startJob(std::make_unique<MemoryTask>(cb, "b"));
  inWorker([&] {
    ASSERT_EQ(port->SentPackets.size(), 1u);
    port->DeactivateOnError(EIO);
  });
  for (TIvhMcJob* job : {jobA, jobB}) {
    EXPECT_EQ(waitFinished(job), kFailed);
    // The result stays None, unlike the NotSent of a request that finds the port inactive; the
    // cause appears only in the text.
    EXPECT_EQ(resultOf(job), TIvhMcProtocolTaskResult::None);
    EXPECT_THAT(jobText(job), HasSubstr("MemoryTask: Port deactivated \"Input/output error\""));
  }
  // The first activation was the initial open, the second is the recovery after the error.
  EXPECT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port) == 2; }));
}

TEST_F(Ports, TheRetryOutlivesTheLastSenderLeavingButNotTheLastConnection) {
  MemoryDevice* a = makeDevice(1);
  MemoryDevice* b = makeDevice(2);
  MemoryPort* port = makePort(true, [](MemoryPort& p) { answerWith(p, 1, "Rok"); });
  MemoryConnection* ca = makeConnection(port, a, {.ReplyTimeout = kLongReply});
  MemoryConnection* cb = makeConnection(port, b);
  ASSERT_EQ(waitFinished(startJob(std::make_unique<MemoryTask>(ca, "a"))), kSucceeded);
  inWorker([&] { port->DeactivateOnError(EIO); });

  ca->Release();  // the connection that sent last
  // Another connection is still attached, so the pending retry must survive the release and open
  // the port a second time.
  EXPECT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port) == 2; }));

  inWorker([&] { port->DeactivateOnError(EIO); });
  cb->Release();
  // Waits until the connection is really gone. Counting attempts before that could include a retry
  // that was still allowed.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, cb) == 1; }));
  std::size_t attempts = 0;
  inWorker([&] { attempts = port->OpenAttempts.size(); });
  // The condition is never true, so this simply lets the time pass; its return value does not
  // matter.
  runUntil([] { return false; }, 50);  // five retry periods
  inWorker([&] { EXPECT_EQ(port->OpenAttempts.size(), attempts); });
}

// A loop whose request cannot go out re-runs it on later worker turns, so the
// port's re-activation timer gets its turn and the loop ends once it opens.
TEST_F(Ports, ALoopRetriesARequestUntilThePortOpens) {
  MemoryDevice* device = makeDevice(1);
  MemoryPort* port = makePort(true, [](MemoryPort& p) {
    // Two failing opens make the third attempt the successful one, matching the count of 3 below.
    p.FailOpens = 2;
    answerWith(p, 1, "Rok");
  });
  MemoryConnection* connection = makeConnection(port, device, {.ReplyTimeout = kLongReply});
  TIvhMcJob* job = startJob(std::make_unique<TIvhMcTaskLoop>(std::make_unique<MemoryTask>(connection, "hello"),
                                                            TIvhMcTaskLoopMode::UntilChildSucceeds));
  EXPECT_EQ(waitFinished(job), kSucceeded);
  inWorker([&] { EXPECT_EQ(port->OpenAttempts.size(), 3u); });
  // The loop's earlier rounds failed before anything was sent, so only the round after the opening
  // leaves a packet.
  EXPECT_EQ(sentOn(port).size(), 1u);
}

TEST_F(Ports, OnlyTheFirstUnidentifiedConnectionRoutesAndNoneBesideAnIdentifiedOne) {
  MemoryDevice* a = makeDevice(1);
  MemoryDevice* b = makeDevice(2);
  MemoryDevice* c = makeDevice(3);
  MemoryPort* port = makePort();
  MemoryConnection* first = makeConnection(port, a, {.Identified = false});
  MemoryConnection* second = makeConnection(port, b, {.Identified = false});
  // Connections are listed newest first.
  inWorker([&] {
    // second was added later and so comes first in the list, which makes it the one unidentified
    // connection that routes.
    EXPECT_FALSE(first->Active());
    EXPECT_TRUE(second->Active());
  });
  // An identified connection takes routing away from the unidentified ones, whatever their order.
  MemoryConnection* identified = makeConnection(port, c);
  inWorker([&] {
    EXPECT_FALSE(first->Active());
    EXPECT_FALSE(second->Active());
    EXPECT_TRUE(identified->Active());
  });
  // Losing its active state is announced by an event, which may arrive later than the change, so
  // the test waits for it.
  EXPECT_TRUE(runUntil([&] { return count(&TIvhMcEventConnectionChanged::classRecord, second) == 1; }));
}

TEST_F(Ports, ARequestInsideALockOnItsDeviceDoesNotLockAgain) {
  MemoryDevice* device = makeDevice(1);
  MemoryPort* port = makePort(true, [](MemoryPort& p) { answerWith(p, 1, "Rok"); });
  MemoryConnection* connection = makeConnection(port, device, {.ReplyTimeout = kLongReply});

  // The unwrapped request shows that the locking lines do appear normally; without it, their
  // absence in the second job would prove nothing.
  TIvhMcJob* plain = startJob(std::make_unique<MemoryTask>(connection, "a"));
  ASSERT_EQ(waitFinished(plain), kSucceeded);
  const std::string plainText = jobText(plain);
  // The lines name the device by its address: upper-case hexadecimal, at least eight digits.
  const std::string address = fmt::format("{:08X}", reinterpret_cast<std::uintptr_t>(device));
  EXPECT_THAT(plainText, HasSubstr("MemoryTask: Locking device: " + address + "\r\n"));
  EXPECT_THAT(plainText, HasSubstr("MemoryTask: Device locked: " + address + "\r\n"));
  EXPECT_THAT(plainText, HasSubstr("MemoryTask: Device unlocked: " + address + "\r\n"));

  TIvhMcJob* locked = startJob(
      std::make_unique<TIvhMcTaskInstanceLock>(std::make_unique<MemoryTask>(connection, "b"), device));
  ASSERT_EQ(waitFinished(locked), kSucceeded);
  // The surrounding task already holds the device, so the inner request must go ahead without
  // asking for the lock; success above shows that it did not block on it.
  EXPECT_THAT(jobText(locked), Not(HasSubstr("MemoryTask: Locking device")));
}

} // namespace
} // namespace Ivra
