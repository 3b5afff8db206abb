/*
 * Checks the tree that remembers which values an owner has read and later names the owners a
 * change affects. Track answers the value of one attribute, keeps it as a record and links that
 * record into the owner's chain. GetAffectedOwners then compares the records of an instance with
 * its present values. The chain pointer is the handle for giving the records back, so a test that
 * tracked something passes it to RemoveChain at the end. The last test looks up class metadata
 * through a client and a store's master.
 */
#include <gmock/gmock.h>

#include "Core/Scripting/ScriptFixture.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ValueDependencies : public ::testing::Test {
protected:
  TIvcInstanceDynArray affected(TObject* instance, TIvcInstanceState state = TIvcInstanceState::ivcInstanceChanged) {
    TIvcInstanceDynArray owners;
    tree.GetAffectedOwners(instance, state, owners);
    return owners;
  }
  const TIvcDataContainer& track(TObject* instance, std::string_view attribute,
                                 TIvcInstanceValueDependency*& chain, TObject* owner) {
    return tree.Track(instance, &store.CardAttribute(attribute), chain, owner);
  }

  ScriptStore store;
  // Holds the address of the store's client, so it is declared after the store and is destroyed
  // before it.
  TIvcInstanceValueDependencyTree tree{&store.client};
};

TEST_F(ValueDependencies, TrackingTwiceMakesOneNodeAndAnswersTheRecordedValue) {
  Card* card = store.AddCard("card", 5);
  TObject owner;
  TIvcInstanceValueDependency* chain = nullptr;
  EXPECT_EQ(track(card, "Number", chain, &owner).AsInteger(), 5);
  card->Number = 6;
  // The answer is the recorded 5, not the live 6: while the record stands, tracking again does not
  // refresh it.
  EXPECT_EQ(track(card, "Number", chain, &owner).AsInteger(), 5);
  EXPECT_EQ(tree.Count(), 1u);
  EXPECT_EQ(chain->Next, nullptr);
  tree.RemoveChain(chain);
}

TEST_F(ValueDependencies, OnlyChangedValuesReportTheirOwnerAndEachOwnerOnce) {
  Card* card = store.AddCard("card", 5);
  Card* other = store.AddCard("other", 1);
  TObject first, second;
  TIvcInstanceValueDependency *firstChain = nullptr, *secondChain = nullptr;
  track(card, "Number", firstChain, &first);
  track(card, "Name", firstChain, &first);
  track(other, "Number", firstChain, &first);
  track(card, "Small", secondChain, &second);
  track(card, "Label", secondChain, &second);  // calculated, read through the client

  // Writing an equal value is no change, because the comparison is by value and not by whether a
  // write took place.
  card->Number = 5;
  EXPECT_THAT(affected(card), IsEmpty());
  // Letter case is a change of what is shown, though text compares equal
  // without it; the second owner's calculated Label shows the name too.
  card->Name = "CARD";
  EXPECT_THAT(affected(card), ::testing::UnorderedElementsAre(&first, &second));
  // Putting the recorded text back cancels the earlier change, so the next question is left with
  // Small alone.
  card->Name = "card";
  card->Small = 1;
  EXPECT_THAT(affected(card), ElementsAre(&second));
  card->Small = 0;
  card->Number = 7;  // changes Number and Label: both owners, each once
  TIvcInstanceDynArray owners = affected(card);
  EXPECT_EQ(owners.size(), 2u);
  EXPECT_THAT(owners, ::testing::UnorderedElementsAre(&first, &second));
  // The owners come in address order, which says nothing about first and second; hence the
  // unordered matchers.
  EXPECT_TRUE(std::is_sorted(owners.begin(), owners.end()));
  EXPECT_THAT(affected(other), IsEmpty());
  // The records are not updated by asking.
  EXPECT_THAT(affected(card), ::testing::UnorderedElementsAre(&first, &second));
  // A destroyed instance affects every owner of its nodes.
  EXPECT_THAT(affected(other, TIvcInstanceState::ivcInstanceDestroyed), ElementsAre(&first));

  // Releases the first owner's records and clears the pointer passed in. The second owner's chain
  // stays: the changed Name and Number still reach it through Label.
  tree.RemoveChain(firstChain);
  EXPECT_EQ(firstChain, nullptr);
  EXPECT_THAT(affected(card), ElementsAre(&second));
  EXPECT_THAT(affected(other, TIvcInstanceState::ivcInstanceDestroyed), IsEmpty());
  tree.RemoveChain(secondChain);
  EXPECT_EQ(tree.Count(), 0u);
  // A created instance is not a state that can be asked about, even with an empty tree.
  EXPECT_THROW(affected(card, TIvcInstanceState::ivcInstanceCreated), EAssertionFailed);
}

TEST_F(ValueDependencies, OnlyAttributesAndVisualizersAreSources) {
  Card* card = store.AddCard("card");
  TObject owner;
  TIvcInstanceValueDependency* chain = nullptr;
  // A plain object as the source is refused before anything is linked or counted, so no clean-up
  // is needed.
  EXPECT_THROW(tree.Track(card, &owner, chain, &owner), EAssertionFailed);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(tree.Count(), 0u);
}

// Stores and their clients answer the metadata of their classes; a class
// they do not describe is refused with the catalogue's message.
TEST(MetaContainerInfo, StoresAndClientsAnswerMetadata) {
  ScriptStore store;
  TIvcMetaContainerInfo* info = TIvcMetaContainerInfo::Find(&store.client);
  ASSERT_NE(info, nullptr);
  // Compares addresses: both ways must lead to the same metadata object, not to an equal copy.
  EXPECT_EQ(info->GetMetadata(&store.client, &Card::classRecord), &store.Metadata(&Card::classRecord));
  EXPECT_THROW(info->GetMetadata(&store.client, &TIvcStorage::classRecord), Exception);
  TIvcStatefulContainerMaster& master = store.storage.Master();
  TIvcMetaContainerInfo* masterInfo = TIvcMetaContainerInfo::Find(&master);
  ASSERT_NE(masterInfo, nullptr);
  EXPECT_EQ(masterInfo->GetMetadata(&master, &Badge::classRecord), &store.Metadata(&Badge::classRecord));
  // The storage itself has no metadata info; its master, used above, does. A null object is
  // answered with null.
  EXPECT_EQ(TIvcMetaContainerInfo::Find(&store.storage), nullptr);
  EXPECT_EQ(TIvcMetaContainerInfo::Find(nullptr), nullptr);
}

} // namespace
} // namespace Ivra::Testing
