// Waitable timers: a timerfd in the arming thread's loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"

namespace Ivra {

// A timer whose handler runs in the thread that armed it, inside its loop.
// Embedded in its owner. Start, Stop and Close belong to the arming thread,
// or run after it has ended; from any other thread they fail an assertion
// (so does the destructor, which closes the timer).
class TIvcWaitableTimer {
public:
  using THandler = Delegate<void(std::uint32_t timerLowValue, std::uint32_t timerHighValue)>;
  static constexpr std::uint8_t kPeriodic = 1;
  static constexpr std::uint8_t kArmed = 2;

  TIvcWaitableTimer() = default;
  ~TIvcWaitableTimer() { Close(); }
  TIvcWaitableTimer(const TIvcWaitableTimer&) = delete;
  TIvcWaitableTimer& operator=(const TIvcWaitableTimer&) = delete;

  // dueTime in 100-ns units: negative relative to now, positive an absolute
  // time since 1601 (UTC). Answers 0 or the error code.
  int Start(int periodMs, bool raiseOnError, std::int64_t dueTime, THandler handler);
  int Start(int periodMs, bool raiseOnError, std::int64_t dueTime, std::function<void(std::uint32_t, std::uint32_t)> handler);
  // Due `due` from now, then every `period` (zero: once). Answers 0 or the error code.
  int Start(std::chrono::nanoseconds due, std::chrono::nanoseconds period, bool raiseOnError,
            std::function<void(std::uint32_t, std::uint32_t)> handler);
  int Stop(bool raiseOnError);
  void Close();

  [[nodiscard]] std::uint8_t Flags() const noexcept { return flags_; }
  [[nodiscard]] int Handle() const noexcept { return handle_; }

private:
  // Arms the timer `relative` nanoseconds from now (at least one), then every `period`.
  int arm(std::int64_t relative, std::int64_t period, bool raiseOnError,
          std::function<void(std::uint32_t, std::uint32_t)> handler);
  void fired(std::uint32_t events);
  void checkThread() const;

  int handle_ = -1;
  std::function<void(std::uint32_t, std::uint32_t)> handler_;
  std::uint8_t flags_ = 0;
  ThreadHandle loop_;
  std::uint64_t watch_ = 0;
};

// A one-shot time-out that is set again or cleared far more often than it
// falls due: a reply time-out per request, an activity watchdog per packet.
// Clearing it, or setting it for no sooner than the timerfd is already armed,
// costs no system call: the timerfd stays armed for the earlier time, and when
// that comes with the time-out still ahead it is armed again for the rest. A
// stale expiry is never delivered. Thread rules as for TIvcWaitableTimer.
class TIvcDeadlineTimer {
public:
  using THandler = TIvcWaitableTimer::THandler;

  TIvcDeadlineTimer() = default;
  TIvcDeadlineTimer(const TIvcDeadlineTimer&) = delete;
  TIvcDeadlineTimer& operator=(const TIvcDeadlineTimer&) = delete;

  // The handler runs once, `due` from now, unless Stop or Start comes first.
  // Answers 0 or the error code.
  int Start(std::chrono::nanoseconds due, bool raiseOnError, THandler handler);
  void Stop() noexcept { deadline_ = 0; }
  void Close();

  [[nodiscard]] bool Armed() const noexcept { return deadline_ != 0; }

private:
  int arm(std::int64_t now, bool raiseOnError);
  void fired(std::uint32_t timerLowValue, std::uint32_t timerHighValue);

  TIvcWaitableTimer timer_;
  THandler handler_;
  // Performance-counter times: when the handler is due (0: not at all), and
  // when the timerfd goes off (0: disarmed).
  std::int64_t deadline_ = 0;
  std::int64_t armedFor_ = 0;
};

} // namespace Ivra
