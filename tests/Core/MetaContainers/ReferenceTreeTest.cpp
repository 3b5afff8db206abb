/*
 * Checks which deletions a stateful master allows and what they take with them, on small graphs of
 * Items. Each table case builds its graph in a fresh master and forgets the set-up, so the log
 * then holds only the deletion under test. A refusal must leave the log, the objects and the
 * reference count as they were; otherwise the answered list, the notifications and the reference
 * tree must agree. The last two tests use the tree and the removal plan directly, without a
 * master.
 */
#include <map>
#include <string>

#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra {
namespace {

using Testing::Item;

struct Edge {
  char Holder;
  const char* Attribute;
  char Target;
};

struct DeletionCase {
  const char* Name;
  std::vector<Edge> Edges;
  std::string Requested;
  bool Refused;
  std::string Deleted;  // in the order answered
  std::string Cleared;  // holders whose reference was cleared, in any order
};

// CascadeReachesAReference combines the kinds: deleting b takes a, whose Owner is b, but c holds a
// mandatory Ref to a and is not going itself, so the whole request is refused.
// ReferenceWithItsHolderGoes passes because the holder a is requested too.
const DeletionCase kDeletionCases[] = {
    {"LinkIsCleared", {{'a', "Link", 'b'}}, "b", false, "b", "a"},
    {"ReferenceRefuses", {{'a', "Ref", 'b'}}, "b", true, "", ""},
    {"ReferenceWithItsHolderGoes", {{'a', "Ref", 'b'}}, "ba", false, "ba", ""},
    {"OwnedPartsCascade", {{'a', "Part", 'b'}, {'b', "Child", 'c'}}, "a", false, "abc", ""},
    {"OwnerSideTakesTheHolder", {{'a', "Owner", 'b'}}, "b", false, "ba", ""},
    {"DuplicateRequestDeletesOnce", {}, "aa", false, "a", ""},
    {"OwnedPartRefusesItsOwnDeletion", {{'a', "Part", 'b'}}, "b", true, "", ""},
    {"ChildIsCleared", {{'a', "Child", 'b'}}, "b", false, "b", "a"},
    {"VaryingValueIsALink", {{'a', "Extra", 'b'}}, "b", false, "b", "a"},
    {"CascadeReachesAReference", {{'a', "Owner", 'b'}, {'c', "Ref", 'a'}}, "b", true, "", ""},
    {"LinkBetweenDeletedObjectsIsNotCleared", {{'a', "Link", 'b'}}, "ab", false, "ab", ""},
};

class Deletion : public testing::TestWithParam<DeletionCase> {
protected:
  void SetUp() override {
    const DeletionCase& c = GetParam();
    for (char name = 'a'; name <= 'e'; ++name) {
      auto item = std::make_unique<Item>(std::string(1, name));
      items[name] = item.get();
      master.Post(item.release());
    }
    // Edges come after all five items are posted, so an edge may point at any letter from a to e;
    // each holder is posted again to have its new reference recorded.
    for (const Edge& edge : c.Edges) {
      Item* holder = items[edge.Holder];
      const TIvcMetadataAttribute& attribute = Testing::attribute(*catalogue, edge.Attribute);
      TIvcDataContainer value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(items[edge.Target]));
      attribute.Accessor().SetValue(holder, value);
      master.Post(holder);
    }
    // Without this close and clear, the set-up would still be in the log when the test asks
    // HasRecords and reads from index 0.
    std::int32_t index = 0;
    master.CloseTransaction(index, nullptr, nullptr);
    master.ClearLog();
  }

  std::string names(const TIvcInstanceDynArray& objects) {
    std::string result;
    for (TObject* object : objects) result += static_cast<Item*>(object)->Name;
    return result;
  }

  std::unique_ptr<TIvcMetadataCatalogue> catalogue = Testing::makeCatalogue();
  TIvcStatefulContainerMaster master{*catalogue, std::make_unique<TIvcStatefulClassSeparatedVault>()};
  std::map<char, Item*> items;
};

TEST_P(Deletion, FollowsTheReferenceKinds) {
  const DeletionCase& c = GetParam();
  std::vector<TObject*> requested;
  for (char name : c.Requested) requested.push_back(items[name]);
  const std::size_t references = master.ReferenceTree().Count();
  TIvcInstanceDynArray deleted;
  if (c.Refused) {
    try {
      master.DeleteInstances(requested, deleted, false);
      FAIL() << "not refused";
    } catch (const EIvcReferenceRestriction& e) {
      EXPECT_STREQ(e.what(), "Item cannot be deleted because it is used in configuration");
      EXPECT_FALSE(e.References.empty());
    }
    EXPECT_FALSE(master.HasRecords());
    EXPECT_EQ(master.ReferenceTree().Count(), references);
    for (const auto& [name, item] : items) EXPECT_TRUE(master.Contains(item)) << name;
    return;
  }
  master.DeleteInstances(requested, deleted, false);
  EXPECT_EQ(names(deleted), c.Deleted);

  std::int32_t index = 0;
  master.CloseTransaction(index, nullptr, nullptr);
  TIvcNotificationDynArray told;
  std::int32_t reader = 0;
  master.CollectNotifications(told, reader, 1);
  std::string cleared;
  for (const TIvcNotification& n : told) {
    if (n.State != TIvcInstanceState::ivcInstanceChanged) continue;
    // The test posts no change of its own, so a changed object here can only be a holder whose
    // reference the deletion cleared.
    EXPECT_EQ(n.Implicit, 1);
    cleared += static_cast<Item*>(n.Instance)->Name;
  }
  // Notification order is not part of the check, so Cleared has to be written in alphabetical
  // order in the table.
  std::sort(cleared.begin(), cleared.end());
  EXPECT_EQ(cleared, c.Cleared);
  for (char name : c.Cleared) {
    EXPECT_EQ(items[name]->Link, nullptr);
    EXPECT_EQ(items[name]->Child, nullptr);
    EXPECT_TRUE(items[name]->Extra.IsEmpty());
  }
  // Nothing refers to what went, and what went refers to nothing any more.
  for (TObject* object : deleted) EXPECT_FALSE(master.ReferenceTree().HasReferrers(object));
  for (auto walk = master.ReferenceTree().GetEnumerator(); walk->MoveNext();) {
    const auto* node = static_cast<const TIvcReferenceNode*>(walk->Current());
    EXPECT_THAT(deleted, testing::Not(testing::Contains(node->Holder)));
  }
  master.ClearLog();
}

INSTANTIATE_TEST_SUITE_P(Kinds, Deletion, testing::ValuesIn(kDeletionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ReferenceTree, RemovesAnObjectOnlyWhenNothingRefersToIt) {
  auto catalogue = Testing::makeCatalogue();
  const TIvcMetadataClass& cls = catalogue->GetMetadataByInstanceClass(&Item::classRecord);
  Item a("a"), b("b"), c("c");
  a.Link = &b;
  a.Extra = TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(&c));
  b.Ref = &c;
  TIvcReferenceTree tree;
  for (Item* item : {&a, &b, &c}) tree.Add(item, cls);
  EXPECT_EQ(tree.Count(), 3u);

  TIvcInstanceDynArray holders;
  std::vector<TObject*> targets{&c};
  tree.CollectReferrers(targets, holders);
  EXPECT_THAT(holders, testing::UnorderedElementsAre(&a, &b));
  // a still links to b, so b stays, and the unchanged count shows that its own Ref to c was kept
  // as well.
  EXPECT_FALSE(tree.Remove(&b, cls));
  EXPECT_EQ(tree.Count(), 3u);

  // The snapshot has to be taken before the assignment, as Update needs the old values to drop a's
  // link to b. Afterwards c is held by a's Link, a's Extra and b's Ref: three references from two
  // holders.
  const auto before = cls.CreateSnapshot(&a);
  a.Link = &c;
  tree.Update(&a, *before, cls);
  EXPECT_FALSE(tree.HasReferrers(&b));
  EXPECT_EQ(tree.ReferencesTo(&c).size(), 3u);
  EXPECT_TRUE(tree.Remove(&a, cls));
  // Count is of references, not objects: a took its two with it and b's Ref remains, 3 - 2 = 1.
  EXPECT_EQ(tree.Count(), 1u);
}

TEST(ReferenceTree, SortReferencesKeepsOneEntryPerMandatoryHolder) {
  auto catalogue = Testing::makeCatalogue();
  const TIvcMetadataAttribute* ref = &Testing::attribute(*catalogue, "Ref");    // mandatory
  const TIvcMetadataAttribute* link = &Testing::attribute(*catalogue, "Link");  // optional
  const TIvcMetadataAttribute* part = &Testing::attribute(*catalogue, "Part");  // optional
  ASSERT_FALSE(ref->Optional());
  ASSERT_TRUE(link->Optional() && part->Optional());
  Item target("t"), first("1"), second("2");
  TIvcReferenceDynArray references{
      {&target, &first, link}, {&target, &second, part}, {&target, &first, ref},
      {&target, &second, link}, {&target, &second, part},
  };
  TIvcReferenceRemovalPlan::SortReferences(references);
  const auto entries = [&](TObject* holder) {
    std::vector<const TIvcMetadataAttribute*> result;
    for (const TIvcReference& r : references)
      if (r.Holder == holder) result.push_back(r.Attribute);
    return result;
  };
  // first had Link and Ref, and the mandatory Ref displaces the optional one. second has only
  // optional entries, so both attributes stay and just the repeated Part is dropped.
  EXPECT_THAT(entries(&first), testing::ElementsAre(ref));
  EXPECT_THAT(entries(&second), testing::UnorderedElementsAre(link, part));
  // Entries must be grouped by holder address. The integer cast gives a defined order, which < on
  // pointers to unrelated objects lacks.
  EXPECT_TRUE(std::is_sorted(references.begin(), references.end(), [](const TIvcReference& a, const TIvcReference& b) {
    return reinterpret_cast<std::uintptr_t>(a.Holder) < reinterpret_cast<std::uintptr_t>(b.Holder);
  }));
}

} // namespace
} // namespace Ivra
