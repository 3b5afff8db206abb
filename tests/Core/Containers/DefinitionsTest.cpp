/*
 * Checks the growable array, the routines for arrays of object pointers and the reference-counted
 * base object against exact expected contents, capacities and counts. Elements usually go in
 * through Add or AppendInstance, then one operation changes the array and the result is compared
 * in order. Array slots hold plain pointers, so ownership shows only when FreeAll destroys the
 * objects. Small helper types report destruction through a reference to a local variable, which
 * has to be declared before the object that writes to it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Definitions.h"

namespace Ivra {
namespace {

// A full array grows to (Count + GrowAdd) * GrowMul / GrowDiv in integer arithmetic. With 4, 0, 3,
// 2 that gives 4 * 3 / 2 = 6, then 9, then 27 / 2 = 13 with the half dropped.
TEST(GrowArray, GrowthRule) {
  struct Case {
    std::int32_t capacity, growAdd, growMul, growDiv;
    std::vector<std::int32_t> capacities;  // after each add that finds the array full
  };
  const Case cases[] = {
      {16, 0, 2, 1, {32, 64}},      // the default: doubling from 16
      {0, 1024, 1, 1, {1024, 2048}},  // the engine's object lists; 2,048 counts GrowAdd from Count
      {0, 0, 2, 1, {1, 2, 4}},      // an empty doubling array still takes at least one more
      {4, 0, 3, 2, {6, 9, 13}},     // GrowMul / GrowDiv
  };
  for (const Case& c : cases) {
    auto array = TIvcGrowArray<int>::Create(c.capacity, c.growAdd, c.growMul, c.growDiv);
    std::vector<std::int32_t> seen;
    for (int i = 0; seen.size() < c.capacities.size(); ++i) {
      // Fullness has to be read before Add, because afterwards the array has already grown and
      // Count is below Capacity again.
      const bool full = array.Count == array.Capacity();
      array.Add(i);
      if (full) seen.push_back(array.Capacity());
    }
    EXPECT_EQ(seen, c.capacities) << c.capacity << " " << c.growAdd << " " << c.growMul << "/" << c.growDiv;
    // Growth must carry the old elements over in order; since the value added equals its index,
    // any lost or shifted element shows here.
    for (int i = 0; i < array.Count; ++i) ASSERT_EQ(array[i], i);
  }
}

TEST(GrowArray, EngineListGetsTwoThousandAtFirstElement) {
  // GrowAdd is added before the multiplication: (0 + 1024) * 2 / 1 = 2048. Multiplying first would
  // give 1024.
  auto array = TIvcGrowArray<int>::Create(0, 1024, 2, 1);
  array.Add(7);
  EXPECT_EQ(array.Capacity(), 2048);
}

TEST(GrowArray, ReserveAppliesRuleToCapacity) {
  TIvcGrowArray<int> array;
  array.InitDefault();
  for (int i = 0; i < 16; ++i) array.Add(i);
  // Reserve raises Count by its argument and returns the address of the first new slot, here index
  // 16. It is read after the storage has grown, so it points into the new block.
  int* first = array.Reserve(3);
  EXPECT_EQ(array.Capacity(), 32);
  EXPECT_EQ(array.Count, 19);
  EXPECT_EQ(first, &array.Items[16]);

  // When the rule is not enough the new Count is the capacity.
  auto small = TIvcGrowArray<int>::Create(2, 0, 2, 1);
  // Doubling 2 gives 4, too few for the 9 elements wanted, so the capacity becomes exactly 9.
  small.Reserve(9);
  EXPECT_EQ(small.Capacity(), 9);
  EXPECT_EQ(small.Count, 9);
}

TEST(GrowArray, DeleteSetCountClearTrim) {
  auto array = TIvcGrowArray<std::string>::Create(4, 0, 2, 1);
  for (const char* text : {"a", "b", "c", "d", "e"}) array.Add(text);
  array.Delete(1);
  EXPECT_EQ(std::vector<std::string>(array.begin(), array.end()), (std::vector<std::string>{"a", "c", "d", "e"}));
  // Index 3 is now the last element, the case in which nothing has to move down.
  array.Delete(3);
  EXPECT_EQ(std::vector<std::string>(array.begin(), array.end()), (std::vector<std::string>{"a", "c", "d"}));

  // Cutting Count keeps the capacity; Trim then reduces it to the two elements left, and Clear
  // empties the array without giving that storage up.
  array.SetCount(2);
  EXPECT_EQ(array.Count, 2);
  array.Trim();
  EXPECT_EQ(array.Capacity(), 2);
  EXPECT_EQ(array[1], "c");
  array.Clear();
  EXPECT_EQ(array.Count, 0);
  EXPECT_EQ(array.Capacity(), 2);
}

// The argument of Add may refer into the array's own storage, so its value has to survive the move
// to a larger block. Capacities go 1, 2, 4, which makes both later calls grow. Slot 1 is not
// compared afterwards because a moved-from string has no specified value.
TEST(GrowArray, AddingItsOwnElementWhileGrowing) {
  auto array = TIvcGrowArray<std::string>::Create(1, 0, 2, 1);
  array.Add(std::string(64, 'x'));
  array.Add(array[0]);  // the storage moves while the element is copied
  array.Add(std::move(array[1]));
  EXPECT_EQ(array.Count, 3);
  EXPECT_EQ(array[0], std::string(64, 'x'));
  EXPECT_EQ(array[2], std::string(64, 'x'));
}

TEST(GrowArray, CopiesAreIndependent) {
  TIvcGrowArray<std::string> array;
  array.InitDefault();
  array.Add("one");
  // Copying duplicates the strings as well as the bookkeeping: a change to slot 0 or to Count in
  // the copy must not reach the source.
  TIvcGrowArray<std::string> copy = array;
  copy[0] = "changed";
  copy.Add("two");
  EXPECT_EQ(array[0], "one");
  EXPECT_EQ(array.Count, 1);
}

// Valid indexes for Delete run from 0 to Count - 1, SetCount can shrink but not extend, and
// Reserve needs at least one element. A refused call throws before it changes Count, which is why
// it is still 2 after all five.
TEST(GrowArray, BrokenArgumentsAssert) {
  TIvcGrowArray<int> array;
  array.InitDefault();
  array.Add(1);
  array.Add(2);
  EXPECT_THROW(array.Delete(2), EAssertionFailed);
  EXPECT_THROW(array.Delete(-1), EAssertionFailed);
  EXPECT_THROW(array.SetCount(3), EAssertionFailed);
  EXPECT_THROW(array.SetCount(-1), EAssertionFailed);
  EXPECT_THROW(array.Reserve(0), EAssertionFailed);
  EXPECT_EQ(array.Count, 2);
  try {
    array.Delete(5);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.module(), "Ivra.Core.Containers.Definitions");
  }
}

TEST(GrowArray, SortsPlainAndManagedElements) {
  auto numbers = TIvcGrowArray<int>::Create(4, 0, 2, 1);
  for (int v : {5, -3, 9, 0, 5, 2}) numbers.Add(v);
  numbers.Add(-100);
  // The capacity has grown to 8, so slot 6 still exists after the cut and can be read through
  // Items to prove that Sort stops at Count.
  numbers.SetCount(6);  // the element beyond Count stays where it is
  numbers.Sort([](int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); });
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.end()), (std::vector<int>{-3, 0, 2, 5, 5, 9}));
  EXPECT_EQ(numbers.Items[6], -100);

  auto texts = TIvcGrowArray<std::string>::Create(2, 0, 2, 1);
  for (const char* t : {"pear", "apple", "fig"}) texts.Add(t);
  texts.Sort([](const std::string& a, const std::string& b) { return a.compare(b); });
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), (std::vector<std::string>{"apple", "fig", "pear"}));
}

// Writes its id to the log on destruction, so the log gives both which objects were freed and in
// what order.
struct Tracked : TObject {
  Tracked(std::vector<int>& log, int id) : log(log), id(id) {}
  ~Tracked() override { log.push_back(id); }
  std::vector<int>& log;
  int id;
};

TEST(InstanceGrowArray, RemoveAndFreeAll) {
  std::vector<int> freed;
  auto array = TIvcInstanceGrowArray::Create(2, 0, 2, 1);
  auto* a = new Tracked(freed, 1);
  auto* b = new Tracked(freed, 2);
  auto* c = new Tracked(freed, 3);
  for (TObject* o : {static_cast<TObject*>(a), static_cast<TObject*>(b), static_cast<TObject*>(a),
                     static_cast<TObject*>(c)})
    array.Add(o);
  // The array holds a twice. One occurrence has to go before FreeAll, which destroys what each
  // remaining slot points to.
  array.Remove(a);  // the first occurrence only
  EXPECT_EQ(std::vector<TObject*>(array.begin(), array.end()), (std::vector<TObject*>{b, a, c}));
  Tracked absent(freed, 9);
  // Removing an object that is not in the array is accepted and changes nothing.
  array.Remove(&absent);
  EXPECT_EQ(array.Count, 3);

  array.FreeAll();
  // FreeAll works from the last slot to the first: b, a, c are freed as 3, 1, 2.
  EXPECT_EQ(freed, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(array.Count, 0);
}

TEST(InstanceDynArray, Routines) {
  TObject x, y, z;
  TIvcInstanceDynArray array;
  EXPECT_EQ(AppendInstance(array, &x), 0);
  EXPECT_EQ(AppendInstance(array, &y), 1);
  // An index equal to the length is valid and appends; with four elements, 5 is the first index
  // refused.
  InsertInstanceAt(array, &z, 2);  // at the end
  InsertInstanceAt(array, &z, 0);
  EXPECT_THROW(InsertInstanceAt(array, &z, 5), EAssertionFailed);
  EXPECT_THROW(InsertInstanceAt(array, &z, -1), EAssertionFailed);
  EXPECT_EQ(array, (TIvcInstanceDynArray{&z, &x, &y, &z}));
  // With z at both ends, the search answers with the lower index; a pointer not found gives -1.
  EXPECT_EQ(IndexOfInstance(array, &z), 0);
  EXPECT_EQ(IndexOfInstance(array, nullptr), -1);

  // The removed pointer is handed back to the caller and the object itself stays alive.
  EXPECT_EQ(DeleteInstanceAt(array, 1), &x);
  EXPECT_EQ(array, (TIvcInstanceDynArray{&z, &y, &z}));
  EXPECT_THROW(DeleteInstanceAt(array, 3), EAssertionFailed);

  array = {&z, &x, &z, &y, &z};
  // Unlike Remove on the growable array, this takes out every occurrence, closes the gaps in order
  // and returns how many there were.
  EXPECT_EQ(RemoveInstance(array, &z), 3);
  EXPECT_EQ(array, (TIvcInstanceDynArray{&x, &y}));
  EXPECT_EQ(RemoveInstance(array, &z), 0);
}

// The casts require every element of the sorted array to be a Tracked.
struct ById {
  int compare(TObject* a, TObject* b) { return static_cast<Tracked*>(a)->id - static_cast<Tracked*>(b)->id; }
};

TEST(InstanceDynArray, Sorting) {
  std::vector<int> log;
  Tracked t3(log, 3), t1(log, 1), t2(log, 2);
  TIvcInstanceDynArray array{&t3, &t1, &t2};
  ById byId;
  SortInstances(array, Delegate<int(TObject*, TObject*)>::bind<&ById::compare>(&byId));
  EXPECT_EQ(array, (TIvcInstanceDynArray{&t1, &t2, &t3}));

  TObject objects[4];
  array = {&objects[3], &objects[1], &objects[2], &objects[0]};
  // The second argument is the last index included, not a count: 2 sorts the first three slots.
  // Elements of one C++ array have rising addresses, so the expected order follows from their
  // indexes.
  SortInstancesByAddress(array, 2);  // the last element stays out
  EXPECT_EQ(array, (TIvcInstanceDynArray{&objects[1], &objects[2], &objects[3], &objects[0]}));
  SortInstancesByAddress(array, 0);
  EXPECT_EQ(array[0], &objects[1]);
  std::int32_t index = -1;
  SortInstancesByAddress(array, 3);
  EXPECT_TRUE(FindInstanceByAddress(array, &objects[2], index));
  EXPECT_EQ(index, 2);
}

// The array must already be in address order. On a miss, index receives the place where the object
// would keep that order: 0 for an empty array, 1 between two elements, 2 past the end.
TEST(InstanceDynArray, FindByAddress) {
  TObject objects[4];
  TIvcInstanceDynArray array;
  std::int32_t index = -5;
  EXPECT_FALSE(FindInstanceByAddress(array, &objects[1], index));
  EXPECT_EQ(index, 0);

  array = {&objects[0], &objects[2]};
  EXPECT_TRUE(FindInstanceByAddress(array, &objects[2], index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FindInstanceByAddress(array, &objects[1], index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(FindInstanceByAddress(array, &objects[3], index));
  EXPECT_EQ(index, 2);
}

struct Counted : TIvcAutoObject {
  explicit Counted(bool& destroyed) : destroyed(destroyed) {}
  ~Counted() override { destroyed = true; }
  bool& destroyed;
};

TEST(AutoObject, ReferenceCounting) {
  TIvcAutoObject::Release(nullptr);
  EXPECT_EQ(TIvcAutoObject::AddRef<Counted>(nullptr), nullptr);

  bool destroyed = false;
  auto* object = new Counted(destroyed);
  // A new object starts with no references, so the first AddRef makes it 1. Of the two Release
  // calls below, the one that brings the count back to 0 destroys it.
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(TIvcAutoObject::AddRef(object), object);
  TIvcAutoObject::AddRef(object);
  TIvcAutoObject::Release(object);
  EXPECT_FALSE(destroyed);
  TIvcAutoObject::Release(object);
  EXPECT_TRUE(destroyed);
}

TEST(AutoObject, ReleaseWithoutReferenceAsserts) {
  bool destroyed = false;
  // The object lives on the stack, so Release has to throw at count 0 before any attempt to delete
  // it.
  Counted object(destroyed);
  EXPECT_THROW(TIvcAutoObject::Release(&object), EAssertionFailed);
  EXPECT_FALSE(destroyed);
}

TEST(AutoObject, IntrusivePointerHandsOver) {
  bool destroyed = false;
  IntrusivePtr<TIvcAutoObject> held;
  {
    IntrusivePtr<Counted> made(new Counted(destroyed));  // a factory's object with no reference
    EXPECT_EQ(made->RefCount(), 1);
    held = made;
    EXPECT_EQ(made->RefCount(), 2);
    // Moving passes the reference on without counting: the total stays 2 and the source becomes
    // empty. Leaving the block drops that one, and held keeps the object alive with 1.
    IntrusivePtr<Counted> moved = std::move(made);
    EXPECT_FALSE(made);
    EXPECT_EQ(moved->RefCount(), 2);
  }
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(held->RefCount(), 1);
  held = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(InstanceFilter, BaseOperations) {
  struct Even {
    bool test(TObject*, TObject* instance) { return instance == wanted; }
    TObject* wanted;
  };
  TObject a, b;
  Even even{&a};
  // The delegate is bound to the address of even, which has to outlive the calls made through the
  // filter.
  auto filter = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&Even::test>(&even));
  EXPECT_TRUE((*filter)(nullptr, &a));
  EXPECT_FALSE((*filter)(nullptr, &b));
  EXPECT_EQ(filter->DependencyFlags(), 8);
  IntrusivePtr<TIvcInstanceFilter> part, rest;
  // The base filter declines to split and leaves part empty.
  EXPECT_FALSE(filter->Split(0xFF, part, rest));
  EXPECT_FALSE(part);
  EXPECT_TRUE(filter->inheritsFrom(&TIvcAutoObject::classRecord));
}

} // namespace
} // namespace Ivra
