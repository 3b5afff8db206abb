/*
 * Tests the basic runtime conventions: class records that know ancestry and can create objects,
 * delegates, assertions and errors raised from errno. Three small classes serve as subjects, and
 * one of them is abstract so that creation by class can be seen to fail. The tests share these
 * classes but no objects, so their order doesn't matter.
 */
#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

// The class definitions and the assertion test below spell out the same text, so a rename has to
// change them all.
constexpr std::string_view ivraModule = "Ivra.Tests.Conventions";

class Animal : public TObject {
  IVRA_CLASS(Animal)
};
class Dog : public Animal {
  IVRA_CLASS(Dog)
  int barks = 0;
  void bark(int times) { barks += times; }
  // Has the signature of bark, so two delegates on one dog can differ by method alone.
  void growl(int) {}
};
class Shape : public TObject {
  IVRA_CLASS(Shape)
  virtual double area() const = 0;
};

IVRA_DEFINE_CLASS(Animal, TObject, "Ivra.Tests.Conventions");
IVRA_DEFINE_CLASS(Dog, Animal, "Ivra.Tests.Conventions");
IVRA_DEFINE_CLASS(Shape, TObject, "Ivra.Tests.Conventions");

TEST(ClassRecord, AncestryNameAndCreation) {
  EXPECT_TRUE(Dog::classRecord.inheritsFrom(&Animal::classRecord));
  EXPECT_TRUE(Dog::classRecord.inheritsFrom(&TObject::classRecord));
  EXPECT_TRUE(Dog::classRecord.inheritsFrom(&Dog::classRecord));
  EXPECT_FALSE(Animal::classRecord.inheritsFrom(&Dog::classRecord));
  EXPECT_FALSE(Dog::classRecord.inheritsFrom(&Shape::classRecord));
  EXPECT_EQ(Dog::classRecord.qualifiedName(), "Ivra.Tests.Conventions.Dog");

  std::unique_ptr<TObject> made = Dog::classRecord.create();
  // The pointer's static type is TObject, so this answer has to come from the object itself.
  EXPECT_EQ(made->classType(), &Dog::classRecord);
  EXPECT_TRUE(made->inheritsFrom(&Animal::classRecord));
  EXPECT_EQ(made->className(), "Dog");

  // An abstract class has no factory: creating it by class is a broken invariant.
  EXPECT_EQ(Shape::classRecord.factory, nullptr);
  EXPECT_THROW((void)Shape::classRecord.create(), EAssertionFailed);
}

TEST(Delegate, CallsAndComparesByObjectAndMethod) {
  Dog a, b;
  auto barkA = Delegate<void(int)>::bind<&Dog::bark>(&a);
  barkA(3);
  EXPECT_EQ(a.barks, 3);

  EXPECT_EQ(barkA, (Delegate<void(int)>::bind<&Dog::bark>(&a)));
  EXPECT_NE(barkA, (Delegate<void(int)>::bind<&Dog::bark>(&b)));
  EXPECT_NE(barkA, (Delegate<void(int)>::bind<&Dog::growl>(&a)));
  EXPECT_FALSE(Delegate<void(int)>());
  EXPECT_TRUE(barkA);
}

TEST(Assertion, NamesModuleAndLineAndAlwaysThrows) {
  // Counts two lines down to the IVC_ASSERT; a line added or removed in between breaks the offset.
  const int line = __LINE__ + 2;
  try {
    IVC_ASSERT(1 + 1 == 3);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.module(), "Ivra.Tests.Conventions");
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(std::string(e.what()), "Assertion failure (Ivra.Tests.Conventions, line " + std::to_string(line) + ")");
  }
  EXPECT_THROW(IVC_ASSERT_MSG(false, "Invalid variant type"), EAssertionFailed);
  EXPECT_NO_THROW(IVC_ASSERT(true));
}

TEST(OsError, RaisesSystemErrorWithErrno) {
  // Set directly before the call, since any library call in between could overwrite errno.
  errno = ENOENT;
  try {
    raiseLastOsError("open");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    // Only the given word is looked for, because the rest of a system_error's text depends on the
    // standard library.
    EXPECT_NE(std::string(e.what()).find("open"), std::string::npos);
  }
}

} // namespace
} // namespace Ivra
