/*
 * Checks how the core's user class behaves as a stored object: its description in the catalogue,
 * the coupling of Privilege and Domain, and the protection of a referenced domain. The fixture
 * inserts one domain and one user limited to it, and changes then go through the client within an
 * update.
 */
#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"
#include "Frameworks/Core/MetaContainers/Users.h"

namespace Ivra {
namespace {

using Testing::Item;
using Testing::Recorder;

class Users : public testing::Test {
protected:
  // Runs after the members below are initialised in the order they are declared: storage before
  // the client that uses it, and domain before the user that points to it.
  Users() {
    client.BeginUpdate();
    client.Insert(domain);
    client.Insert(user);
    client.EndUpdate();
  }

  const TIvcMetadataAttribute& privilege() const {
    return storage.Catalogue().GetMetadataByInstanceClass(&TIvcUser::classRecord).GetAttributeByName("Privilege");
  }
  // Each call is an update of its own, so the changes one call causes can be counted separately.
  void setPrivilege(std::int32_t value) {
    client.BeginUpdate();
    privilege().SetValue(&client, user, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value));
    client.EndUpdate();
  }

  TIvcStorage storage{Testing::makeCatalogue()};
  TIvcStorageClient client{storage, TIvcStorageClientMode::Ordinary, nullptr};
  Item* domain = new Item("domain");
  TIvcUser* user = [this] {
    auto* u = new TIvcUser(0);
    u->Domain = domain;
    return u;
  }();
};

TEST_F(Users, DescribeThemselvesToACatalogue) {
  const TIvcMetadataClass& cls = storage.Catalogue().GetMetadataByInstanceClass(&TIvcUser::classRecord);
  EXPECT_TRUE(cls.HierarchyRoot());
  std::vector<std::string> names;
  for (const TIvcMetadataAttribute* attribute : cls.Attributes()) names.push_back(attribute->Name());
  EXPECT_THAT(names, testing::ElementsAre("Domain", "IsSystem", "Privilege"));
  const TIvcMetadataAttribute& isSystem = cls.GetAttributeByName("IsSystem");
  EXPECT_TRUE(isSystem.IsCalculated());
  EXPECT_EQ(isSystem.ChangeLevel(), 1);
  EXPECT_EQ(cls.GetAttributeByName("Domain").ReferenceKind(), TIvcReferenceKind::Reference);
  // This user is in no store: IsSystem is worked out from the object it is given.
  TIvcUser system(-1);
  TIvcDataContainer value;
  isSystem.GetValue(&client, &system, value);
  EXPECT_TRUE(value.Get<bool>());
}

// Writing the privilege also clears Domain, yet subscribers get a single notification for the
// user, not one for each field.
TEST_F(Users, APrivilegeOutsideTheDomainRangeClearsTheDomainInOneChange) {
  Recorder own(client, ivcSourceOwnClient, &TIvcUser::classRecord);
  setPrivilege(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor));
  EXPECT_EQ(user->Domain, nullptr);
  EXPECT_TRUE(user->IsSupervisor());
  EXPECT_FALSE(user->IsAdministrator());
  ASSERT_EQ(own.told.size(), 1u);
  EXPECT_EQ(own.told[0].State, TIvcInstanceState::ivcInstanceChanged);

  setPrivilege(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor));
  EXPECT_EQ(own.told.size(), 1u) << "an equal value records nothing";
}

TEST_F(Users, TheDomainCannotBeDeletedWhileAUserIsLimitedToIt) {
  client.BeginUpdate();
  // Domain is a reference of the blocking kind, so Delete itself throws without waiting for
  // EndUpdate. The update is still open then and has to be cancelled.
  EXPECT_THROW(client.Delete(domain), EIvcReferenceRestriction);
  client.CancelUpdate();
  EXPECT_TRUE(client.Contains(domain));
}

TEST_F(Users, PrivilegeIsSetOnlyThroughAStoreClient) {
  // Other attributes accept a null container and write silently. Privilege asserts instead, and
  // the field keeps its starting value of 0.
  EXPECT_THROW(privilege().SetValue(nullptr, user, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(1)),
               EAssertionFailed);
  EXPECT_EQ(user->Privilege, 0);
}

} // namespace
} // namespace Ivra
