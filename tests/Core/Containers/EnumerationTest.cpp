/*
 * Checks how an enumeration picks, changes and orders the objects of a container, and how the
 * description of a container class is looked up. Objects come from a step delegate or an array,
 * pass the class restriction, then the filter, then the transformer, and may be sorted before they
 * are yielded. The finish delegate runs when the enumeration is destroyed, so tests close a scope
 * or reset a pointer before reading its result. A step source remembers its position, so a second
 * pass needs it set back to 0.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Info.h"

namespace Ivra {
namespace {

class Animal : public TObject {
  IVRA_CLASS(Animal)
  explicit Animal(int v = 0) : value(v) {}
  int value;
};
class Bird : public Animal {
  IVRA_CLASS(Bird)
  using Animal::Animal;
};
// Shares only the root class with Animal, so a request for it can match nothing in a source of
// Animals.
class Stone : public TObject {
  IVRA_CLASS(Stone)
};
// The class records defined here carry the ancestry that the class restriction and the repository
// lookup compare.
IVRA_DEFINE_CLASS(Animal, TObject, "Ivra.Tests.Enumeration");
IVRA_DEFINE_CLASS(Bird, Animal, "Ivra.Tests.Enumeration");
IVRA_DEFINE_CLASS(Stone, TObject, "Ivra.Tests.Enumeration");

// A container's step over a fixed list.
struct Source {
  std::vector<TObject*> objects;
  std::size_t next = 0;
  // At the end it answers false and leaves object as it was. The position belongs to the Source,
  // not to the enumeration reading it.
  bool step(TObject*& object) {
    if (next == objects.size()) return false;
    object = objects[next++];
    return true;
  }
  // The delegate keeps the address of this Source, which must stay in place while an enumeration
  // uses it.
  TIvcEnumerationStep stepper() { return TIvcEnumerationStep::bind<&Source::step>(this); }
};

// Counts the calls as well as keeping the last flag, so a report made twice would be noticed.
struct Finish {
  int calls = 0;
  bool completed = false;
  void onFinish(TObject*, bool c) {
    ++calls;
    completed = c;
  }
};

// Runs until MoveNext answers false, which also makes the enumeration count as completed. The cast
// requires every yielded object to be an Animal.
std::vector<int> values(TIvcObjectEnumerationClass& e) {
  std::vector<int> result;
  while (e.MoveNext()) result.push_back(static_cast<Animal*>(e.Current())->value);
  return result;
}

// Holds eight objects whose value equals their index: odd ones are Birds, even ones plain Animals.
// The unique pointers own them, while the source has only raw pointers in the same order.
class EnumerationTest : public testing::Test {
protected:
  EnumerationTest() {
    for (int i = 0; i < 8; ++i)
      owned.push_back(i % 2 ? std::make_unique<Bird>(i) : std::make_unique<Animal>(i));
    for (auto& o : owned) source.objects.push_back(o.get());
  }
  std::vector<std::unique_ptr<Animal>> owned;
  Source source;
};

// The two classes decide how much work is needed. Asking for a descendant of the source class
// needs a test per object; the same class, an ancestor or null lets everything through untested;
// an unrelated class yields nothing, also without a test.
TEST_F(EnumerationTest, ClassRestrictionAgainstTheSourceClass) {
  struct Case {
    TClass sourceClass;
    TClass requested;
    bool classTest;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {&Animal::classRecord, &Bird::classRecord, true, {1, 3, 5, 7}},
      {&Animal::classRecord, &Animal::classRecord, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {&Animal::classRecord, &TObject::classRecord, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {&Animal::classRecord, nullptr, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {&Animal::classRecord, &Stone::classRecord, false, {}},
  };
  for (const Case& c : cases) {
    source.next = 0;
    Finish finish;
    TIvcEnumerationRequest request;
    request.Init(nullptr, c.requested, nullptr, nullptr, nullptr, 0,
                 TIvcEnumerationFinish::bind<&Finish::onFinish>(&finish));
    {
      TIvcObjectEnumerationClass e(c.sourceClass, request, source.stepper());
      EXPECT_EQ(e.ClassTest(), c.classTest);
      EXPECT_EQ(values(e), c.expected);
    }
    // Read after the block because the destructor makes the report. The Stone case counts as
    // completed too, since its first MoveNext answered false.
    EXPECT_EQ(finish.calls, 1);
    EXPECT_TRUE(finish.completed);
  }

  // Over an array the source class is the root class.
  TIvcEnumerationRequest request;
  request.Init(nullptr, &Bird::classRecord, nullptr, nullptr, nullptr, 0, {});
  // The array says nothing about its contents' class, so asking for Bird needs the test even
  // though all of these objects are Animals.
  EXPECT_EQ(values(*TIvcObjectEnumerationClass::CreateFromArray(source.objects, request)),
            (std::vector<int>{1, 3, 5, 7}));
  EXPECT_FALSE(TIvcObjectEnumerationClass::CreateEmpty()->MoveNext());
}

TEST_F(EnumerationTest, FinishReportsWhetherTheEnumerationRanToItsEnd) {
  Finish finish;
  TIvcEnumerationRequest request;
  request.Init(nullptr, &Stone::classRecord, nullptr, nullptr, nullptr, 0,
               TIvcEnumerationFinish::bind<&Finish::onFinish>(&finish));
  // Unrelated class: nothing to yield, yet freeing still reports, unfinished
  // until a MoveNext has answered false.
  std::make_unique<TIvcObjectEnumerationClass>(&Animal::classRecord, request, source.stepper()).reset();
  EXPECT_EQ(finish.calls, 1);
  EXPECT_FALSE(finish.completed);

  // The request is reused with its finish delegate still set, so the call count goes on from 1.
  // The source needs no reset, as the first enumeration took nothing from it.
  request.Class = nullptr;
  {
    TIvcObjectEnumerationClass e(&Animal::classRecord, request, source.stepper());
    EXPECT_TRUE(e.MoveNext());
    TObject* current = e.Current();
    // NextOrNil returns the following object directly and leaves Current on the one MoveNext
    // delivered.
    EXPECT_EQ(e.NextOrNil(), source.objects[1]);
    EXPECT_EQ(e.Current(), current);
  }
  EXPECT_EQ(finish.calls, 2);
  // One successful MoveNext is not enough: the enumeration was dropped before it reached the end.
  EXPECT_FALSE(finish.completed);
}

TEST_F(EnumerationTest, FilterTransformerAndOrderer) {
  struct Rules {
    // Owns the objects the transformer makes, so they live as long as rules. Growth of the vector
    // moves the pointers, not the Animals, and results already handed out stay valid.
    std::vector<std::unique_ptr<Animal>> replacements;
    TObject* expectedContext = nullptr;
    bool aboveTwo(TObject* context, TObject* o) {
      // The filter receives the context given to the request, not the container or the
      // enumeration.
      EXPECT_EQ(context, expectedContext);
      return static_cast<Animal*>(o)->value > 2;
    }
    // Every object becomes a new one worth ten times as much; 5 is dropped.
    TObject* scaled(TObject* o) {
      // Null from a transformer drops the object instead of yielding a null.
      const int v = static_cast<Animal*>(o)->value;
      if (v == 5) return nullptr;
      return replacements.emplace_back(std::make_unique<Animal>(v * 10)).get();
    }
    TObject* none(TObject*) { return nullptr; }
    // The operands are swapped to put larger values first: for 3 and 7 it returns 4, so 7 goes
    // ahead.
    int descending(TObject* a, TObject* b) { return static_cast<Animal*>(b)->value - static_cast<Animal*>(a)->value; }
  } rules;
  TObject context;
  rules.expectedContext = &context;
  auto filter = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&Rules::aboveTwo>(&rules));
  auto scale = makeIntrusive<TIvcInstanceTransformer>(TIvcInstanceTransformerMethod::bind<&Rules::scaled>(&rules));
  auto none = makeIntrusive<TIvcInstanceTransformer>(TIvcInstanceTransformerMethod::bind<&Rules::none>(&rules));
  auto order = makeIntrusive<TIvcInstanceOrderer>(TIvcInstanceOrdererMethod::bind<&Rules::descending>(&rules));

  struct Case {
    TClass requested;
    TIvcInstanceFilter* filter;
    TIvcInstanceTransformer* transformer;
    TIvcInstanceOrderer* orderer;
    std::vector<int> expected;
  };
  // The second case shows that the filter sees the original objects: 3, 5, 7 pass and become 30
  // and 70. Filtering after scaling would also let 10 through, made from 1.
  const Case cases[] = {
      {&Bird::classRecord, filter.get(), nullptr, nullptr, {3, 5, 7}},
      {&Bird::classRecord, filter.get(), scale.get(), nullptr, {30, 70}},
      {nullptr, nullptr, scale.get(), order.get(), {70, 60, 40, 30, 20, 10, 0}},
      {&Bird::classRecord, nullptr, nullptr, order.get(), {7, 5, 3, 1}},
      {nullptr, filter.get(), none.get(), nullptr, {}},
  };
  for (const Case& c : cases) {
    TIvcEnumerationRequest request;
    request.Init(&context, c.requested, c.filter, c.transformer, c.orderer, 0, {});
    source.next = 0;
    TIvcObjectEnumerationClass stepped(&Animal::classRecord, request, source.stepper());
    EXPECT_EQ(values(stepped), c.expected);
    // The same through ToArray, from a step source and from an array.
    source.next = 0;
    // Both origins have to give the same result for a request. The array version leaves
    // source.objects intact, as later cases read it again.
    std::unique_ptr<TIvcObjectEnumerationClass> both[] = {
        std::make_unique<TIvcObjectEnumerationClass>(&Animal::classRecord, request, source.stepper()),
        TIvcObjectEnumerationClass::CreateFromArray(source.objects, request)};
    for (auto& e : both) {
      TIvcInstanceDynArray array;
      e->ToArray(array);
      std::vector<int> got;
      for (TObject* o : array) got.push_back(static_cast<Animal*>(o)->value);
      EXPECT_EQ(got, c.expected);
      // The result has no spare capacity, even where the filter or transformer dropped objects and
      // the final length could not be known beforehand.
      EXPECT_EQ(array.capacity(), array.size());
    }
  }
  // The one reference left is the local pointer's; the cases hold plain pointers that do not
  // count.
  EXPECT_EQ(filter->RefCount(), 1);  // the enumerations gave their references back
}

TEST_F(EnumerationTest, ToArrayOfAnUntestedArrayIsThatArray) {
  TIvcInstanceDynArray array = source.objects;
  TObject* const* storage = array.data();
  // The empty request restricts and changes nothing, so the storage can be passed on whole. The
  // move matters: a copy would have a different address and the comparison below would fail.
  auto e = TIvcObjectEnumerationClass::CreateFromArray(std::move(array), TIvcEnumerationRequest{});
  TIvcInstanceDynArray result;
  e->ToArray(result);
  EXPECT_EQ(result.data(), storage);
  EXPECT_EQ(result, source.objects);
}

// Containers of their own classes, so the repository's other entries do not matter.
class Shelf : public TObject {
  IVRA_CLASS(Shelf)
};
class Bookcase : public Shelf {
  IVRA_CLASS(Bookcase)
};
class GlassBookcase : public Bookcase {
  IVRA_CLASS(GlassBookcase)
};
IVRA_DEFINE_CLASS(Shelf, TObject, "Ivra.Tests.Enumeration");
IVRA_DEFINE_CLASS(Bookcase, Shelf, "Ivra.Tests.Enumeration");
IVRA_DEFINE_CLASS(GlassBookcase, Bookcase, "Ivra.Tests.Enumeration");

TEST(ContainerInfoRepository, MostSpecificEntryFirst) {
  // The delegates stay empty because registering and finding use only the class.
  auto make = [](TClass cls) {
    return std::make_unique<TIvcContainerInfo>(cls, TIvcContainerInfo::TEnumerate(), TIvcContainerInfo::TDeleteWhere(),
                                               TIvcContainerInfo::TSubscribe(), TIvcContainerInfo::TUnsubscribe(),
                                               TIvcContainerInfo::TApplyChange());
  };
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&Shelf::classRecord), nullptr);
  auto shelf = make(&Shelf::classRecord);
  // Register takes ownership, so the plain pointer is taken first to compare with what Find
  // returns.
  TIvcContainerInfo* shelfInfo = shelf.get();
  TIvcContainerInfoRepository::Register(std::move(shelf));
  // A class without an entry of its own gets that of its nearest registered ancestor, here two
  // levels up.
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&GlassBookcase::classRecord), shelfInfo);

  auto bookcase = make(&Bookcase::classRecord);
  TIvcContainerInfo* bookcaseInfo = bookcase.get();
  TIvcContainerInfoRepository::Register(std::move(bookcase));
  TIvcContainerInfoRepository::Register(make(&Bookcase::classRecord));  // already listed: ignored
  // Bookcase now wins for GlassBookcase although Shelf was registered earlier: closeness decides,
  // not order. The ignored duplicate has not replaced the first entry.
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&GlassBookcase::classRecord), bookcaseInfo);
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&Bookcase::classRecord), bookcaseInfo);
  // An entry serves its class and descendants, so Bookcase's does not affect Shelf, and Stone,
  // with no registered ancestor, gets null.
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&Shelf::classRecord), shelfInfo);
  EXPECT_EQ(TIvcContainerInfoRepository::Find(&Stone::classRecord), nullptr);
}

} // namespace
} // namespace Ivra
