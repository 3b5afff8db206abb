/*
 * Tests a setup that creates one item per given class and runs them, where an item may ask the
 * setup to run another one first. The small item classes below write to a shared journal, so each
 * test can read off what ran and in which order. The tests cover dependency order and running
 * once, failure and retry, an item that needs itself, and the checks made on the class list at
 * construction.
 */
#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Frameworks/Application/Setups/Setups.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra::Testing {
namespace {

// What the items did, in order; and whether the failing one fails.
std::vector<std::string> journal;
// Kept outside the items because the setup creates them from their classes, which leaves no way to
// hand them an argument.
bool failing = true;

class Base : public TIvaSetupItem {
  IVRA_CLASS(Base)
  void Execute() override { journal.push_back("base"); }
};
// Needs Base first.
class Dependent : public TIvaSetupItem {
  IVRA_CLASS(Dependent)
  void Execute() override {
    // The result of Find is used unchecked, so Base has to be in the same setup.
    Setup->RunItem(*Setup->Find(&Base::classRecord));
    journal.push_back("dependent");
  }
};
class Failing : public TIvaSetupItem {
  IVRA_CLASS(Failing)
  void Execute() override {
    journal.push_back("failing");
    // A standard exception, so the tests can tell it from the assertion the setup raises itself.
    if (failing) throw std::runtime_error("resource missing");
  }
};
// Runs Failing first.
class AfterFailing : public TIvaSetupItem {
  IVRA_CLASS(AfterFailing)
  void Execute() override {
    Setup->RunItem(*Setup->Find(&Failing::classRecord));
    journal.push_back("after failing");
  }
};
class Cycle : public TIvaSetupItem {
  // Asks for itself while it is running, which is the shortest possible cycle.
  IVRA_CLASS(Cycle)
  void Execute() override { Setup->RunItem(*this); }
};
class Derived : public Base {
  IVRA_CLASS(Derived)
};

IVRA_DEFINE_CLASS(Base, TIvaSetupItem, "Ivra.Tests.Setups");
IVRA_DEFINE_CLASS(Dependent, TIvaSetupItem, "Ivra.Tests.Setups");
IVRA_DEFINE_CLASS(Failing, TIvaSetupItem, "Ivra.Tests.Setups");
IVRA_DEFINE_CLASS(AfterFailing, TIvaSetupItem, "Ivra.Tests.Setups");
IVRA_DEFINE_CLASS(Cycle, TIvaSetupItem, "Ivra.Tests.Setups");
IVRA_DEFINE_CLASS(Derived, Base, "Ivra.Tests.Setups");

struct Setups : ::testing::Test {
  // Each test gets a new fixture, but the journal and the flag outlive it and must be reset.
  Setups() {
    journal.clear();
    failing = true;
  }
  TObject container;
};

TEST_F(Setups, ItemsRunOnceEachInDependencyOrder) {
  // The dependent class comes first on purpose: the order in the journal must come from the
  // dependency, not from this list.
  const TClass classes[] = {&Dependent::classRecord, &Base::classRecord};
  TIvaSetup setup(&container, classes);
  ASSERT_EQ(setup.Items.size(), 2u);
  EXPECT_EQ(setup.Items[0]->Container, &container);
  EXPECT_EQ(setup.Items[0]->Setup, &setup);
  setup.Execute();
  EXPECT_THAT(journal, ::testing::ElementsAre("base", "dependent"));
  for (const auto& item : setup.Items) EXPECT_EQ(item->State, TIvaSetupItemState::Done);
  // Everything is done already, so a second run adds nothing to the journal.
  setup.Execute();
  EXPECT_EQ(journal.size(), 2u);

  TIvaSetup empty(&container, {});
  EXPECT_NO_THROW(empty.Execute());
}

// A failed item is not left running: run again, it reports its own failure
// again, and once its cause is gone it runs.
TEST_F(Setups, AFailedItemReportsItsOwnFailureOnRetry) {
  // The failure passes through two items, the one that throws and the one that asked for it, and
  // both must return to the not-run state.
  const TClass classes[] = {&AfterFailing::classRecord, &Failing::classRecord};
  TIvaSetup setup(&container, classes);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      setup.Execute();
      FAIL() << "the setup succeeded";
    } catch (const EAssertionFailed& error) {
      // An item left marked as running would look like a cycle on the second attempt and end up
      // here.
      FAIL() << error.what();
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "resource missing");
    }
    for (const auto& item : setup.Items) EXPECT_EQ(item->State, TIvaSetupItemState::NotRun);
  }
  failing = false;
  setup.Execute();
  // Two failed attempts and the good one give three entries. The setup then meets Failing in its
  // own list and does not run it a fourth time.
  EXPECT_THAT(journal, ::testing::ElementsAre("failing", "failing", "failing", "after failing"));
}

TEST_F(Setups, ARealCycleIsReportedAsOne) {
  const TClass classes[] = {&Cycle::classRecord};
  TIvaSetup setup(&container, classes);
  try {
    setup.Execute();
    FAIL() << "no cycle reported";
  } catch (const EAssertionFailed& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("Circular dependencies detected"));
  }
}

TEST_F(Setups, ClassesAreCheckedWhenTheSetupIsMade) {
  struct Case {
    std::vector<TClass> classes;
    const char* message;
  };
  // The last case shows that an item class derived from another item class is refused even when
  // its parent is not listed.
  const Case cases[] = {
      {{&Base::classRecord, &Base::classRecord}, "Class already exists: Base"},
      {{&Base::classRecord, &Derived::classRecord}, "Inheritance does not accepted: Derived"},
      {{&Derived::classRecord}, "Inheritance does not accepted: Derived"},
  };
  for (const Case& c : cases) {
    try {
      TIvaSetup setup(&container, c.classes);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EAssertionFailed& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
      EXPECT_EQ(error.module(), "Ivra.Application.Setups");
    }
  }
}

} // namespace
} // namespace Ivra::Testing
