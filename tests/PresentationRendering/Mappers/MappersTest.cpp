// The instance and identifier maps across an object's free and a new
// object at the same address, and the shared cell styles.
#include <new>

#include <QGuiApplication>
#include <QPalette>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationRendering/Mappers/CellStyle.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Mappers/Style.h"

namespace Ivra {
namespace {

using testing::HasSubstr;

// One place for objects to be made, freed and made again: the second
// object has the first one's address, as the heap may hand it out.
class Slot {
public:
  // An object still in place when a test ends is destroyed here. With an empty slot, free() does
  // nothing.
  ~Slot() { free(); }
  TIvpGridItem* make() {
    // The old object must be gone before its bytes are used again, so at most one object lives in
    // the slot.
    free();
    // Placement new builds in the same bytes on every call, so each object gets the same address
    // and the tests need no luck from the heap.
    object_ = new (storage_) TIvpGridItem;
    return object_;
  }
  void free() {
    // The pointer is nulled before the destructor runs, so a second free(), such as the one in
    // make() after an explicit call, finds nothing to destroy.
    if (object_) std::destroy_at(std::exchange(object_, nullptr));
  }

private:
  alignas(TIvpGridItem) unsigned char storage_[sizeof(TIvpGridItem)];
  TIvpGridItem* object_ = nullptr;
};

// The mapper takes its mapped type as a template argument, so a plain struct is enough. The tests
// compare addresses and never read the id.
struct Renderer {
  int id;
};

TEST(InstanceMapper, AnObjectMadeWhereAFreedOneWasFindsNothingOfIt) {
  TIvrInstanceMapper<Renderer> mapper;
  Slot slot;
  Renderer first{1}, second{2};
  TIvpGridItem* old = slot.make();
  mapper.Add(old, &first);
  slot.free();
  TIvpGridItem* successor = slot.make();
  // The rest of the test rests on this. At two different addresses the lookups below would fail
  // for the ordinary reason and prove nothing about leftovers.
  ASSERT_EQ(static_cast<void*>(successor), static_cast<void*>(old));

  Renderer* found = nullptr;
  EXPECT_FALSE(mapper.TryGet(successor, found));
  EXPECT_EQ(found, nullptr);
  // Get asserts where TryGet answers false, and neither may hand out the first renderer for the
  // successor.
  EXPECT_THROW((void)mapper.Get(successor), EAssertionFailed);
  // Mapping the successor takes the leftover's slot rather than a new one.
  mapper.Add(successor, &second);
  ASSERT_TRUE(mapper.TryGet(successor, found));
  EXPECT_EQ(found, &second);
  EXPECT_EQ(mapper.Map().size(), 1u);
}

TEST(InstanceMapper, SlotsAreReplacedReusedAndScannedFromTheFirst) {
  TIvrInstanceMapper<Renderer> mapper;
  TIvpGridItem a, b, c;
  Renderer ra{1}, rb{2}, shared{3};
  mapper.Add(&a, &ra);
  mapper.Add(&b, &rb);
  mapper.Add(&a, &shared);  // replaces in place
  EXPECT_EQ(mapper.Get(&a), &shared);
  EXPECT_EQ(mapper.Map().size(), 2u);

  mapper.Remove(&c);  // not mapped: nothing
  mapper.Remove(&a);
  // Removing empties the slot but keeps it in the list: the size stays 2, and slot 0 waits for the
  // next object that is added.
  EXPECT_FALSE(mapper.Map()[0].Instance);
  mapper.Add(&c, &shared);  // into the freed first slot
  EXPECT_EQ(mapper.Map().size(), 2u);
  EXPECT_EQ(mapper.Map()[0].Instance, &c);
  // Slots 0 and 1 hold c and b, so a goes into a third slot. The shared renderer now stands in
  // slot 0 under c and in slot 2 under a.
  mapper.Add(&a, &shared);
  // An object under two instances answers the first slot's.
  EXPECT_EQ(mapper.GetInstance(&shared), &c);

  // The variable starts with a real object so that the check after the call shows a failed lookup
  // clearing it.
  TIvpObject* instance = &a;
  EXPECT_FALSE(mapper.TryGetInstance(nullptr, instance));
  EXPECT_EQ(instance, nullptr);
  Renderer* found = &ra;
  // Looking up null is an ordinary miss, while adding or removing null is an assertion, as the
  // checks below show.
  EXPECT_FALSE(mapper.TryGet(nullptr, found));
  Renderer unmapped{4};
  EXPECT_THROW((void)mapper.GetInstance(&unmapped), EAssertionFailed);
  EXPECT_THROW(mapper.Add(nullptr, &ra), EAssertionFailed);
  EXPECT_THROW(mapper.Add(&a, nullptr), EAssertionFailed);
  try {
    mapper.Remove(nullptr);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.module(), "Ivra.PresentationRendering.Mappers.Instance");
  }
}

TEST(InstanceMapper, ClearFreesTheObjectsOnlyWhenAsked) {
  struct Counted {
    // The count is held by reference, so a deletion made inside the mapper shows up in the test's
    // own variable.
    explicit Counted(int& n) : count(n) { ++count; }
    ~Counted() { --count; }
    int& count;
  };
  int alive = 0;
  TIvpGridItem a, b;
  auto kept = std::make_unique<Counted>(alive);
  auto removed = std::make_unique<Counted>(alive);
  TIvrInstanceMapper<Counted> mapper;
  mapper.Add(&a, kept.get());
  mapper.Clear(false);
  EXPECT_EQ(alive, 2);
  TIvpObject* instance = nullptr;
  EXPECT_FALSE(mapper.TryGetInstance(kept.get(), instance));

  // Ownership is given up here because Clear(true) below deletes this object. Had the unique_ptr
  // kept it, it would be deleted twice.
  mapper.Add(&a, kept.release());
  mapper.Add(&b, removed.get());
  mapper.Remove(&b);  // the mapper owns nothing: still alive
  EXPECT_EQ(alive, 2);
  // Three objects are alive now: the kept one, the removed one and this new one. Clear(true)
  // deletes the two that are mapped, which leaves 1.
  mapper.Add(&b, new Counted(alive));
  mapper.Clear(true);
  EXPECT_EQ(alive, 1);  // the removed one is still the caller's
}

TEST(InstanceIdentifierMap, MapsBothWaysAndRefusesASecondIdentifier) {
  TIvrInstanceIdentifierMap map;
  TIvpGridItem a, b;
  map.Add(&a, 0x2A);
  // This identifier needs more than 32 bits. Cut to 32 it would become 1, and the lookup below
  // with the full value checks that nothing is lost.
  map.Add(&b, 0x1'0000'0001);
  TIvpObject* instance = nullptr;
  ASSERT_TRUE(map.TryGetInstance(0x1'0000'0001, instance));
  EXPECT_EQ(instance, &b);
  std::uint64_t identifier = 0;
  ASSERT_TRUE(map.TryGetIdentifier(&a, identifier));
  EXPECT_EQ(identifier, 0x2Au);
  try {
    map.Add(&a, 7);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The message names the identifier already held, 0x2A as eight hex digits, and not the refused
    // 7.
    EXPECT_THAT(e.what(), testing::StartsWith("Identifier 0000002A for instance "));
    EXPECT_THAT(e.what(), testing::EndsWith(" already exists."));
  }
  // The refused call must not leave half an entry behind: 7 leads to no instance.
  EXPECT_FALSE(map.TryGetInstance(7, instance));

  map.Remove(&a);
  EXPECT_FALSE(map.TryGetIdentifier(&a, identifier));
  EXPECT_FALSE(map.TryGetInstance(0x2A, instance));
  // Removing by instance also takes the identifier out of the reverse map, where b's entry alone
  // remains.
  EXPECT_EQ(map.Reverse().Count(), 1u);
}

TEST(InstanceIdentifierMap, AnObjectMadeWhereAFreedOneWasGetsItsOwnIdentifier) {
  TIvrInstanceIdentifierMap map;
  Slot slot;
  TIvpGridItem* old = slot.make();
  map.Add(old, 1);
  slot.free();
  TIvpGridItem* successor = slot.make();
  std::uint64_t identifier = 0;
  EXPECT_FALSE(map.TryGetIdentifier(successor, identifier));
  map.Add(successor, 2);  // no "already exists": the entry was the freed object's
  ASSERT_TRUE(map.TryGetIdentifier(successor, identifier));
  EXPECT_EQ(identifier, 2u);
  TIvpObject* instance = nullptr;
  // The freed object's identifier must not lead to the successor, which has the same address. Both
  // maps end with one entry, so the old pair is gone in both directions.
  EXPECT_FALSE(map.TryGetInstance(1, instance));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.Reverse().Count(), 1u);
}

TEST(StyleMapper, RowsThatLookTheSameShareOneCountedStyle) {
  TIvrStyleMapper mapper;
  TIvpGridItem first, second;
  // Two separate items get equal values, so a shared style can only come from comparing the keys'
  // contents.
  first.BackgroundColor = second.BackgroundColor = 0x00FF00;
  first.Highlighted = second.Highlighted = true;
  TIvrStyle& a = mapper.Acquire(TIvrStyleMapper::KeyOfGridItem(first));
  TIvrStyle& b = mapper.Acquire(TIvrStyleMapper::KeyOfGridItem(second));
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.RefCount(), 2);
  a.Release();
  b.Release();
  // The count goes 2, 1, 0 and stays at 0. A negative count would make the next Acquire give a
  // wrong number.
  b.Release();  // never below 0
  EXPECT_EQ(a.RefCount(), 0);
  // A style nobody uses stays in the mapper, so the next Acquire returns the same object and its
  // count goes from 0 to 1.
  EXPECT_EQ(mapper.Styles().Count(), 1u);
  EXPECT_EQ(&mapper.Acquire(TIvrStyleMapper::KeyOfGridItem(first)), &a);
  EXPECT_EQ(a.RefCount(), 1);
}

TEST(StyleMapper, EachOfTheFiveValuesMakesAStyleOfItsOwn) {
  TIvrStyleMapper mapper;
  const TIvrStyleKey base = TIvrStyleMapper::MakeKey(0x112233, 0x445566, false, false, 8);
  // Each key after the first differs from the base in one value, so a value left out of the
  // comparison would merge two styles and give fewer than 6.
  TIvrStyleKey keys[] = {base, base, base, base, base, base};
  keys[1].Color = 0x112234;
  keys[2].TextColor = 0x445567;
  keys[3].Bold = true;
  keys[4].Italic = true;
  keys[5].FontSize = 9;
  for (const TIvrStyleKey& key : keys) EXPECT_EQ(mapper.Acquire(key).Key(), key);
  EXPECT_EQ(mapper.Styles().Count(), 6u);
  // The second round finds the six styles of the first, so each count goes from 1 to 2 and no
  // style is added.
  for (const TIvrStyleKey& key : keys) EXPECT_EQ(mapper.Acquire(key).RefCount(), 2);
}

TEST(StyleMapper, StylesTakeTheKeysColoursFontAndDefaults) {
  TIvrStyleMapper mapper;
  // Red in the low byte, blue in the third.
  const TIvrCellStyle& own = mapper.Acquire(TIvrStyleMapper::MakeKey(0x0000FF, 0xFF0000, true, true, 12)).Style();
  EXPECT_EQ(own.Color, QColor(255, 0, 0));
  EXPECT_EQ(own.TextColor, QColor(0, 0, 255));
  EXPECT_TRUE(own.Font.bold());
  EXPECT_TRUE(own.Font.italic());
  EXPECT_EQ(own.Font.pointSize(), 12);

  const TIvrCellStyle& defaults =
      mapper.Acquire(TIvrStyleMapper::MakeKey(kIvpDefaultColor, kIvpDefaultColor, false, false, 0)).Style();
  EXPECT_EQ(defaults.Color, QColor(Qt::white));
  // The default text colour comes from the application's palette, so a QGuiApplication must exist
  // before this test runs. The default background is plain white.
  EXPECT_EQ(defaults.TextColor, QGuiApplication::palette().color(QPalette::WindowText));
  EXPECT_FALSE(defaults.Font.bold());
  // Size 0 must not reach the font as a size. Qt answers -1 for a font sized in pixels, so this
  // also asks for a size in points.
  EXPECT_GT(defaults.Font.pointSizeF(), 0);
}

} // namespace
} // namespace Ivra
