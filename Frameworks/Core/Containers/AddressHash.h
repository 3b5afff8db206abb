// A hash map keyed by address, open addressing with linear probing: for
// the sets and indexes that a large commit asks once per object (which
// objects a transaction deleted, the metadata of an instance's class), where
// a node per entry cost more than the work around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace Ivra {

template <class Value>
class TIvcAddressHashMap {
public:
  TIvcAddressHashMap() = default;
  TIvcAddressHashMap(const TIvcAddressHashMap&) = delete;
  TIvcAddressHashMap& operator=(const TIvcAddressHashMap&) = delete;

  [[nodiscard]] std::size_t Size() const noexcept { return size_; }
  [[nodiscard]] bool Empty() const noexcept { return size_ == 0; }

  // The entry's value; null when the key is absent.
  [[nodiscard]] Value* Find(const void* key) const noexcept {
    if (size_ == 0 || !key) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.Key == key) return &slot.Data;
      if (!slot.Key) return nullptr;
    }
  }
  [[nodiscard]] bool Contains(const void* key) const noexcept { return Find(key) != nullptr; }

  // False, and the value kept, when the key is there already. A null key
  // marks a free slot and is never an entry.
  bool Insert(const void* key, Value value = Value()) {
    if (!key) return false;
    if ((size_ + 1) * 4 > capacity() * 3) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.Key == key) return false;
      if (!slot.Key) {
        slot = {key, std::move(value)};
        ++size_;
        return true;
      }
    }
  }

  // The key's value, made empty first when the key is absent. Valid until
  // the next insertion.
  Value& FindOrInsert(const void* key) {
    if (Value* found = Find(key)) return *found;
    Insert(key);
    return *Find(key);
  }

  // Removes the key, moving later entries of its run back so that no
  // search stops short of them.
  bool Erase(const void* key) noexcept {
    if (size_ == 0 || !key) return false;
    std::size_t i = home(key);
    while (slots_[i].Key != key) {
      if (!slots_[i].Key) return false;
      i = (i + 1) & mask_;
    }
    for (std::size_t j = (i + 1) & mask_; slots_[j].Key; j = (j + 1) & mask_) {
      // The entry at j may fill the hole at i unless its home lies in (i, j].
      const std::size_t h = home(slots_[j].Key);
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    slots_[i] = Slot();
    --size_;
    return true;
  }

  // Empties the map; a table much larger than what it held is given back.
  void Clear() noexcept {
    if (size_ == 0) return;
    if (capacity() > kSmallest && size_ * 8 < capacity()) {
      slots_.reset();
      mask_ = 0;
    } else {
      for (std::size_t i = 0; i < capacity(); ++i) slots_[i] = Slot();
    }
    size_ = 0;
  }

  template <class F>
  void ForEach(F&& f) const {
    for (std::size_t i = 0; i < capacity(); ++i)
      if (slots_[i].Key) f(slots_[i].Key, slots_[i].Data);
  }

private:
  struct Slot {
    const void* Key = nullptr;
    Value Data{};
  };
  static constexpr std::size_t kSmallest = 16;

  [[nodiscard]] std::size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }
  [[nodiscard]] std::size_t home(const void* key) const noexcept {
    // Fibonacci hashing: addresses share their low bits (alignment) and
    // their high ones (the heap), the product's top bits mix both.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    const std::size_t old = capacity();
    std::unique_ptr<Slot[]> previous = std::move(slots_);
    const std::size_t next = old ? old * 2 : kSmallest;
    slots_ = std::make_unique<Slot[]>(next);
    mask_ = next - 1;
    size_ = 0;
    for (std::size_t i = 0; i < old; ++i)
      if (previous[i].Key) Insert(previous[i].Key, std::move(previous[i].Data));
  }

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// The set form: only the keys.
class TIvcAddressHashSet {
public:
  [[nodiscard]] std::size_t Size() const noexcept { return map_.Size(); }
  [[nodiscard]] bool Contains(const void* key) const noexcept { return map_.Contains(key); }
  bool Insert(const void* key) { return map_.Insert(key); }
  bool Erase(const void* key) noexcept { return map_.Erase(key); }
  void Clear() noexcept { map_.Clear(); }

private:
  struct TNothing {};
  TIvcAddressHashMap<TNothing> map_;
};

} // namespace Ivra
