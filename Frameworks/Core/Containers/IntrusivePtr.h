// The pointer through which reference-counted objects travel. A factory hands
// a new object over with no reference held; the first pointer that receives it
// takes that reference, so nothing is freed before its holder is done with it.
#pragma once

#include <cstddef>
#include <utility>

namespace Ivra {

// T supplies static AddRef(T*) and Release(T*) (both accept nullptr), as
// TIvcAutoObject does.
template <class T>
class IntrusivePtr {
public:
  constexpr IntrusivePtr() noexcept = default;
  constexpr IntrusivePtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own on `object`.
  IntrusivePtr(T* object) noexcept : object_(object) { T::AddRef(object_); }
  IntrusivePtr(const IntrusivePtr& other) noexcept : IntrusivePtr(other.object_) {}
  IntrusivePtr(IntrusivePtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  IntrusivePtr(const IntrusivePtr<U>& other) noexcept : IntrusivePtr(other.get()) {}
  template <class U>
  IntrusivePtr(IntrusivePtr<U>&& other) noexcept : object_(other.detach()) {}
  ~IntrusivePtr() { T::Release(object_); }

  IntrusivePtr& operator=(IntrusivePtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  void reset() noexcept { IntrusivePtr().swap(*this); }
  void swap(IntrusivePtr& other) noexcept { std::swap(object_, other.object_); }

  // Gives up this pointer's reference without releasing it.
  [[nodiscard]] T* detach() noexcept { return std::exchange(object_, nullptr); }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  template <class U>
  friend bool operator==(const IntrusivePtr& a, const IntrusivePtr<U>& b) noexcept { return a.get() == b.get(); }
  friend bool operator==(const IntrusivePtr& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }

private:
  T* object_ = nullptr;
};

// A new object in its own pointer: `auto filter = makeIntrusive<TIvcInstanceFilter>(method);`
template <class T, class... Args>
[[nodiscard]] IntrusivePtr<T> makeIntrusive(Args&&... args) {
  return IntrusivePtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace Ivra
