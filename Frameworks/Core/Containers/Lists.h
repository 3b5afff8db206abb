// The intrusive singly linked list of the framework. Items carry their own
// next-link, so linking allocates nothing. One list serves as a plain list, as
// a first-in first-out queue of one thread, and as a lock-free stack that any
// thread may push onto and one thread empties in one atomic step.
//
// Roles: many producers use PushAtomic; one consumer uses TakeAllAtomic or
// TakeAllAtomicFifo, after which the taken chain is private. The plain
// operations are never used on a list that another thread pushes onto.
// PopAtomic and PopSomeAtomic may be called from any number of threads at
// once: poppers (and taking all) are serialised among themselves, so an item
// popped and pushed again between a popper's read of the head and its swap
// cannot fool it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace Ivra {

template <class T, T* T::*Link>
class TIvcLinkedList {
public:
  TIvcLinkedList() noexcept = default;
  TIvcLinkedList(const TIvcLinkedList&) = delete;
  TIvcLinkedList& operator=(const TIvcLinkedList&) = delete;

  [[nodiscard]] bool empty() const noexcept { return head_.load(std::memory_order_acquire) == nullptr; }
  [[nodiscard]] T* head() const noexcept { return head_.load(std::memory_order_acquire); }

  // --- plain operations (one thread) ---

  // Prepends; answers the previous head.
  T* Push(T* item) noexcept {
    T* previous = head_.load(std::memory_order_relaxed);
    item->*Link = previous;
    head_.store(item, std::memory_order_relaxed);
    return previous;
  }

  T* Pop() noexcept {
    T* item = head_.load(std::memory_order_relaxed);
    if (item) {
      head_.store(item->*Link, std::memory_order_relaxed);
      item->*Link = nullptr;
    }
    return item;
  }

  // Links the item, or the whole chain that starts with it, behind the last item.
  void Append(T* chain) noexcept {
    T* last = head_.load(std::memory_order_relaxed);
    if (!last) {
      head_.store(chain, std::memory_order_relaxed);
      return;
    }
    while (last->*Link) last = last->*Link;
    last->*Link = chain;
  }

  // Unlinks the first occurrence; nothing when absent.
  void Remove(T* item) noexcept {
    T* current = head_.load(std::memory_order_relaxed);
    if (current == item) {
      head_.store(item->*Link, std::memory_order_relaxed);
      item->*Link = nullptr;
      return;
    }
    for (; current; current = current->*Link) {
      if (current->*Link == item) {
        current->*Link = item->*Link;
        item->*Link = nullptr;
        return;
      }
    }
  }

  [[nodiscard]] T* TakeAll() noexcept { return head_.exchange(nullptr, std::memory_order_relaxed); }

  // Empties the list and destroys every item, first to last.
  void FreeAll() noexcept {
    T* item = TakeAll();
    while (item) {
      T* next = item->*Link;
      std::default_delete<T>()(item);
      item = next;
    }
  }

  // --- atomic operations (any thread) ---

  T* PushAtomic(T* item) noexcept {
    T* previous = head_.load(std::memory_order_relaxed);
    do {
      item->*Link = previous;
    } while (!head_.compare_exchange_weak(previous, item, std::memory_order_release, std::memory_order_relaxed));
    return previous;
  }

  // Pushes a private chain from `first` to `last` in one step.
  void PushChainAtomic(T* first, T* last) noexcept {
    T* previous = head_.load(std::memory_order_relaxed);
    do {
      last->*Link = previous;
    } while (!head_.compare_exchange_weak(previous, first, std::memory_order_release, std::memory_order_relaxed));
  }

  // Up to `most` items from the front as a private chain, `taken` set to
  // their number (0 and null when the list is empty).
  [[nodiscard]] T* PopSomeAtomic(std::size_t most, std::size_t& taken) noexcept {
    PopGuard guard(popping_);
    T* first = head_.load(std::memory_order_acquire);
    for (;;) {
      taken = 0;
      if (!first || most == 0) return nullptr;
      // As in PopAtomic: the items from `first` on stay as they are until our
      // swap, which a push (it only moves the head) makes fail.
      T* last = first;
      for (taken = 1; taken < most && last->*Link; ++taken) last = last->*Link;
      if (head_.compare_exchange_weak(first, last->*Link, std::memory_order_acquire, std::memory_order_acquire)) {
        last->*Link = nullptr;
        return first;
      }
    }
  }

  // The whole chain, newest first.
  [[nodiscard]] T* TakeAllAtomic() noexcept {
    PopGuard guard(popping_);
    return head_.exchange(nullptr, std::memory_order_acquire);
  }

  // The whole chain, oldest first.
  [[nodiscard]] T* TakeAllAtomicFifo() noexcept { return Reverse(TakeAllAtomic()); }

  [[nodiscard]] T* PopAtomic() noexcept {
    PopGuard guard(popping_);
    T* item = head_.load(std::memory_order_acquire);
    // Only poppers remove items and they are serialised here, so `item` stays
    // in the list (and its link stays valid) until our swap; pushes only move
    // the head, which makes the swap fail and the loop read again.
    while (item && !head_.compare_exchange_weak(item, item->*Link, std::memory_order_acquire,
                                                std::memory_order_acquire)) {
    }
    if (item) item->*Link = nullptr;
    return item;
  }

  // Reverses a private chain in place; answers its new head.
  [[nodiscard]] static T* Reverse(T* chain) noexcept {
    T* reversed = nullptr;
    while (chain) {
      T* next = chain->*Link;
      chain->*Link = reversed;
      reversed = chain;
      chain = next;
    }
    return reversed;
  }

  // Walks a list or a taken chain; items must not be unlinked meanwhile.
  class Iterator {
  public:
    explicit Iterator(T* item) noexcept : item_(item) {}
    T* operator*() const noexcept { return item_; }
    Iterator& operator++() noexcept {
      item_ = item_->*Link;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

  private:
    T* item_;
  };

  [[nodiscard]] Iterator begin() const noexcept { return Iterator(head()); }
  [[nodiscard]] Iterator end() const noexcept { return Iterator(nullptr); }

private:
  class PopGuard {
  public:
    explicit PopGuard(std::atomic<bool>& flag) noexcept : flag_(flag) {
      while (flag_.exchange(true, std::memory_order_acquire)) {
        while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    }
    ~PopGuard() { flag_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool>& flag_;
  };

  std::atomic<T*> head_{nullptr};
  std::atomic<bool> popping_{false};
};

} // namespace Ivra
