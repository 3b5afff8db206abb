// A callable bound to an object and one of its member functions, comparable by
// both: subscriptions and handlers are found and removed by the delegate that
// registered them, which std::function cannot do.
#pragma once

#include <utility>

namespace Ivra {

template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
public:
  constexpr Delegate() noexcept = default;

  // Delegate<void(int)>::bind<&Widget::onValue>(widget)
  template <auto Method, class T>
  [[nodiscard]] static Delegate bind(T* object) noexcept {
    return Delegate(const_cast<void*>(static_cast<const void*>(object)), [](void* o, Args... args) -> R {
      return (static_cast<T*>(o)->*Method)(std::forward<Args>(args)...);
    });
  }

  // A free function; delegates of the same function compare equal.
  template <R (*Function)(Args...)>
  [[nodiscard]] static Delegate bind() noexcept {
    return Delegate(nullptr, [](void*, Args... args) -> R { return Function(std::forward<Args>(args)...); });
  }

  explicit operator bool() const noexcept { return thunk_ != nullptr; }
  [[nodiscard]] void* object() const noexcept { return object_; }

  R operator()(Args... args) const { return thunk_(object_, std::forward<Args>(args)...); }

  friend bool operator==(const Delegate&, const Delegate&) = default;

private:
  using Thunk = R (*)(void*, Args...);
  constexpr Delegate(void* object, Thunk thunk) noexcept : object_(object), thunk_(thunk) {}

  void* object_ = nullptr;
  Thunk thunk_ = nullptr;
};

} // namespace Ivra
