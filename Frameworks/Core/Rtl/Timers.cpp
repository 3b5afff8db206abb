#include "Frameworks/Core/Rtl/Timers.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/FailureReports.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Timers";

} // namespace

// --- waitable timers ---

namespace {

timespec toTimespec(std::int64_t nanoseconds) noexcept {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

int timerFailure(int error, bool raiseOnError, std::string_view call) {
  if (raiseOnError) raiseOsError(error, call);
  logOsErrorCode(error, call);
  return error;
}

} // namespace

int TIvcWaitableTimer::Start(int periodMs, bool raiseOnError, std::int64_t dueTime, THandler handler) {
  return Start(periodMs, raiseOnError, dueTime, std::function<void(std::uint32_t, std::uint32_t)>(handler));
}

int TIvcWaitableTimer::Start(int periodMs, bool raiseOnError, std::int64_t dueTime,
                             std::function<void(std::uint32_t, std::uint32_t)> handler) {
  // Due time: 100-ns units, relative when negative, else absolute since 1601.
  const std::int64_t relative = dueTime < 0 ? -dueTime : dueTime - fileTimeNow();
  return arm(relative * 100, std::int64_t{periodMs > 0 ? periodMs : 0} * 1'000'000, raiseOnError, std::move(handler));
}

int TIvcWaitableTimer::Start(std::chrono::nanoseconds due, std::chrono::nanoseconds period, bool raiseOnError,
                             std::function<void(std::uint32_t, std::uint32_t)> handler) {
  return arm(due.count(), period.count() > 0 ? period.count() : 0, raiseOnError, std::move(handler));
}

int TIvcWaitableTimer::arm(std::int64_t relative, std::int64_t period, bool raiseOnError,
                           std::function<void(std::uint32_t, std::uint32_t)> handler) {
  checkThread();
  handler_ = std::move(handler);
  ThreadLoop& loop = ThreadLoop::current();
  // Setting an armed timerfd replaces its timing and drops the expirations
  // not yet read, as stopping it first would.
  flags_ = 0;
  if (handle_ < 0) {
    handle_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (handle_ < 0) return timerFailure(errno, raiseOnError, "timerfd_create");
  }
  if (loop_.get() != &loop) {
    // Armed by a thread that has ended since: its handler now runs here.
    if (loop_) loop_->unwatch(watch_);
    loop_ = ThreadLoop::currentHandle();
    try {
      watch_ = loop.watch(handle_, EPOLLIN, [this](std::uint32_t events) { fired(events); });
    } catch (const std::system_error& e) {
      loop_.reset();
      return timerFailure(e.code().value(), raiseOnError, "epoll_ctl");
    }
  }
  if (relative <= 0) relative = 1;  // already due: as soon as possible (0 would disarm)
  itimerspec timing{};
  timing.it_value = toTimespec(relative);
  timing.it_interval = toTimespec(period);
  if (::timerfd_settime(handle_, 0, &timing, nullptr) != 0) return timerFailure(errno, raiseOnError, "timerfd_settime");
  flags_ = kArmed | (period > 0 ? kPeriodic : 0);
  return 0;
}

int TIvcWaitableTimer::Stop(bool raiseOnError) {
  checkThread();
  if (!(flags_ & kArmed)) return 0;
  flags_ = 0;
  // Disarming also clears expirations not yet read, so none is delivered late.
  itimerspec timing{};
  if (::timerfd_settime(handle_, 0, &timing, nullptr) != 0) return timerFailure(errno, raiseOnError, "timerfd_settime");
  return 0;
}

void TIvcWaitableTimer::Close() {
  checkThread();
  Stop(false);
  if (loop_) {
    loop_->unwatch(watch_);
    loop_.reset();
  }
  if (handle_ >= 0) closeDescriptor(handle_);
}

// The arming thread's loop runs the handler and reads the flags; another thread
// that stopped or closed the timer meanwhile would race with an expiry and
// leave the loop's watch behind.
void TIvcWaitableTimer::checkThread() const {
  IVC_ASSERT(!loop_ || loop_->finished() || loop_->threadId() == currentThreadId());
}

void TIvcWaitableTimer::fired(std::uint32_t) {
  std::uint64_t expirations = 0;
  // Nothing to read: the timer was stopped or re-armed after the event was fetched.
  if (::read(handle_, &expirations, sizeof expirations) != sizeof expirations || !(flags_ & kArmed)) return;
  if (!handler_) return;
  const auto now = static_cast<std::uint64_t>(fileTimeNow());
  auto handler = handler_;  // the handler may re-arm the timer with another
  handler(static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32));
}

// --- deadline timers ---

int TIvcDeadlineTimer::Start(std::chrono::nanoseconds due, bool raiseOnError, THandler handler) {
  handler_ = handler;
  const std::int64_t now = performanceCounter();
  deadline_ = now + std::max<std::int64_t>(due.count(), 1);
  if (armedFor_ != 0 && armedFor_ <= deadline_) return 0;
  const int error = arm(now, raiseOnError);
  if (error) deadline_ = 0;
  return error;
}

int TIvcDeadlineTimer::arm(std::int64_t now, bool raiseOnError) {
  armedFor_ = 0;
  const int error = timer_.Start(std::chrono::nanoseconds(deadline_ - now), {}, raiseOnError,
                                 THandler::bind<&TIvcDeadlineTimer::fired>(this));
  if (!error) armedFor_ = deadline_;
  return error;
}

void TIvcDeadlineTimer::Close() {
  timer_.Close();
  deadline_ = armedFor_ = 0;
}

void TIvcDeadlineTimer::fired(std::uint32_t timerLowValue, std::uint32_t timerHighValue) {
  armedFor_ = 0;
  if (deadline_ == 0) return;
  const std::int64_t now = performanceCounter();
  // Set again for later since the timerfd was armed. Should the timerfd
  // refuse the rest (logged), the handler runs now rather than never.
  if (now < deadline_ && arm(now, false) == 0) return;
  deadline_ = 0;
  if (handler_) handler_(timerLowValue, timerHighValue);
}

} // namespace Ivra
