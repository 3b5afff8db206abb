/*
 * Covers users from the stored form of a password to their life in a store. The password tests
 * need no store: they take the stored text apart and run the validator over good and bad forms.
 * The next tests build a store for a given current user and ask who may edit whom, first directly
 * and then through the editors on offer. The fixture at the end creates users the full way, by
 * inserting and initializing them in one change, and follows their defaults, validation, deletion
 * and domain.
 */
#include <gmock/gmock.h>

#include "Application/Classes/AppStore.h"
#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra::Testing {
namespace {

// The stored form is the 32 hex digits of the digest with two more, the length in hex, inserted
// after the ninth: 9 + 2 + 23 = 34 characters.
TEST(Passwords, StoredFormCarriesTheLengthAtTheTenthCharacter) {
  std::string stored;
  TIvaUser::HashPassword("secret", stored);
  // Stops the test here, because cutting pieces out of a shorter text would throw.
  ASSERT_EQ(stored.size(), 34u);
  EXPECT_EQ(stored.substr(9, 2), "06");
  // The digest of the password's UTF-16 bytes, split by the length digits.
  const std::string bytes("s\0e\0c\0r\0e\0t\0", 12);
  // The byte string is given its size explicitly since it contains zero bytes: six characters of
  // two bytes each, low byte first, make 12.
  const std::string digest = Md5ToHex(Md5OfBuffer(bytes.data(), bytes.size()));
  EXPECT_EQ(stored.substr(0, 9) + stored.substr(11), digest);
  EXPECT_EQ(TIvaUser::ValidatePassword(stored), "");

  // Hashing depends on nothing but the password, so equal passwords give equal stored forms; upper
  // and lower case differ.
  std::string again;
  TIvaUser::HashPassword("secret", again);
  EXPECT_EQ(again, stored);
  TIvaUser::HashPassword("Secret", again);
  EXPECT_NE(again, stored);

  // Characters, not bytes: "é" is one; a long text is cut to 255.
  TIvaUser::HashPassword("\xC3\xA9t\xC3\xA9", stored);
  // The text is five bytes in UTF-8 but three characters, and three is below the minimum of four.
  EXPECT_EQ(stored.substr(9, 2), "03");
  EXPECT_EQ(TIvaUser::ValidatePassword(stored), "Password must contain at least four characters");
  std::string longer;
  // The cut happens before hashing, so 300 and 255 equal letters give the same digest. 255 is also
  // the largest length two hex digits can hold.
  TIvaUser::HashPassword(std::string(300, 'x'), longer);
  TIvaUser::HashPassword(std::string(255, 'x'), stored);
  EXPECT_EQ(longer, stored);
  EXPECT_EQ(stored.substr(9, 2), "FF");
}

TEST(Passwords, Validation) {
  // Mixes both cases, since hex digits are accepted in either.
  const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
  // Inserts the length digits where HashPassword puts them, giving 34 characters again.
  const auto withLength = [&](const char* digits) { return hex32.substr(0, 9) + digits + hex32.substr(9); };
  struct Case {
    std::string password;
    const char* message;
  };
  // An empty password is valid. A text of 34 characters is checked for hex digits and then for a
  // length of at least 04, and one of another size has the wrong format: 33 and 32 characters
  // here, the cut at 33 leaving the 32 digits whole. The two texts starting with "Error:" stand
  // for failures met earlier and are turned into their messages.
  const Case cases[] = {
      {"", ""},
      {withLength("04"), ""},
      {withLength("ff"), ""},
      {withLength("03"), "Password must contain at least four characters"},
      {withLength("00"), "Password must contain at least four characters"},
      {withLength("0G"), "Incorrect password"},
      {"G" + withLength("04").substr(1), "Incorrect password"},
      {hex32 + "0", "Incorrect password format"},
      {hex32.substr(0, 33), "Incorrect password format"},
      {"Error:PasswordMismatch",
       "The password is not correctly confirmed. Please ensure that the password and confirmation match exactly"},
      {"Error:PasswordIncorrect", "Incorrect password"},
      {"plain text", "Incorrect password format"},
  };
  for (const Case& c : cases) EXPECT_EQ(TIvaUser::ValidatePassword(c.password), c.message) << c.password;
}

TEST(Users, TextIsThePersonWithTheLogin) {
  TIvaUser user;
  user.Login = "ann";
  // Without a name the login stands alone, with no parentheses.
  EXPECT_EQ(user.ToString(), "ann");
  user.LastName = "Smith";
  user.FirstName = "Ann";
  EXPECT_EQ(user.ToString(), "Smith, Ann (ann)");
}

// Who may edit whom: supervisors anyone but the system; administrators
// anyone but supervisors and the system; others nobody.
TEST(Users, WhoMayEdit) {
  TIvcUser supervisor(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor));
  TIvcUser administrator(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeAdministrator));
  TIvcUser plain;
  TIvcUser system(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
  struct Case {
    TIvcUser* current;
    TIvcUser* edited;
    bool may;
  };
  // Supervisors and administrators may edit their equals and themselves. A user without a store
  // user can be edited by nobody, not even a supervisor.
  const Case cases[] = {
      {&supervisor, &supervisor, true}, {&supervisor, &administrator, true}, {&supervisor, &plain, true},
      {&supervisor, &system, false},    {&administrator, &supervisor, false}, {&administrator, &plain, true},
      {&administrator, &administrator, true}, {&plain, &plain, false},      {&supervisor, nullptr, false},
  };
  for (const Case& c : cases) {
    // The current user is given when the store is made, so each case needs a store of its own.
    AppStore store(c.current);
    TIvaUser user;
    user.CoreUser = c.edited;
    EXPECT_EQ(user.CanEdit(&store.client), c.may) << c.current->Privilege << " on " << (c.edited ? c.edited->Privilege : -1);
  }
}

// The editors a user's attributes get follow the same rule.
TEST(Users, EditorsOnlyForWhoMayEdit) {
  TIvcUser supervisor(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor));
  TIvcUser administrator(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeAdministrator));
  for (TIvcUser* current : {&supervisor, &administrator}) {
    AppStore store(current);
    // Stores the store user before the user that points to it. The privilege doubles as the login,
    // which keeps the logins apart.
    const auto userWith = [&](std::int32_t privilege) {
      auto user = std::make_unique<TIvaUser>();
      user->Login = std::to_string(privilege);
      user->CoreUser = store.add(std::make_unique<TIvcUser>(privilege));
      return store.add(std::move(user));
    };
    TIvaUser* boss = userWith(static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor));
    TIvaUser* plain = userWith(0);
    const bool supervising = current == &supervisor;
    // An administrator gets none of these editors for the supervisor, while both get all of them
    // for the plain user.
    for (const char* attribute : {"Login", "LoginAllowed", "ShortCutList"}) {
      EXPECT_EQ(store.editor(boss, attribute) != nullptr, supervising) << attribute;
      EXPECT_NE(store.editor(plain, attribute), nullptr) << attribute;
    }
    // The password has no editor even for those who may edit the user.
    EXPECT_EQ(store.editor(plain, "Password"), nullptr);
  }
}

struct StoredUsers : ::testing::Test {
  // Unlike a plain add, this also initializes the instance through its metadata, inside the same
  // change as the insertion; the defaults tested below appear that way. The pointer is taken
  // before ownership passes to the store's client.
  TIvaUser* newUser(std::string login) {
    TIvaUser* user = nullptr;
    store.change([&] {
      auto made = std::make_unique<TIvaUser>();
      made->Login = std::move(login);
      user = made.get();
      store.client.Insert(made.release());
      store.metadata(user).InitializeInstance(&store.client, user, 1);
    });
    return user;
  }
  // Declared before the store, which is given its address and so must be destroyed first.
  TIvcUser current{static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor)};
  AppStore store{&current};
};

TEST_F(StoredUsers, ANewUserMayLogInWithAStoreUserAndTheDefaultList) {
  auto list = TIvaDomainObject::Create<TIvaShortCutList>("Standard");
  list->Default = true;
  // The default list must be in the store before the user is made, or initialization would have
  // nothing to find.
  TIvaShortCutList* standard = store.add(std::move(list));
  TIvaUser* ann = newUser("ann");
  EXPECT_TRUE(ann->LoginAllowed);
  ASSERT_NE(ann->CoreUser, nullptr);
  EXPECT_EQ(ann->CoreUser->Privilege, 0);
  // The store user was created along with the user and is itself an object of the store.
  EXPECT_TRUE(store.client.Contains(ann->CoreUser));
  EXPECT_EQ(ann->ShortCutList, standard);
}

TEST_F(StoredUsers, LoginsAreRequiredAndUnique) {
  TIvaUser* ann = newUser("ann");
  TIvaUser* other = newUser("bob");
  EXPECT_EQ(store.validate(ann, "Login"), "");
  // Setting a value does not refuse it: the duplicate is stored, and only validation reports it.
  store.set(other, "Login", text("ann"));
  EXPECT_EQ(store.validate(other, "Login"), "User with specified login already exists");
  store.set(other, "Login", text(""));
  EXPECT_EQ(store.validate(other, "Login"), "Login cannot be empty");
}

TEST_F(StoredUsers, DeletingAUserHandsWhatItOwnedToTheCurrentUser) {
  TIvaUser* ann = newUser("ann");
  TIvaPerson* owned = store.add(person("Owned"));
  TIvaPerson* kept = store.add(person("Kept"));
  TIvcUser* annCore = ann->CoreUser;
  store.change([&] { store.client.SetInstanceOwner(owned, annCore); });
  // Reads the owner instead of assuming one, so the test shows only that the deletion left it
  // alone.
  TIvcUser* keptOwner = store.client.GetInstanceOwner(kept);
  store.change([&] {
    // The deletion is announced while the user is still in the store, then carried out, both
    // within one change.
    store.metadata(ann).NotifyInstanceDeleted(&store.client, ann);
    store.client.Delete(ann);
  });
  EXPECT_EQ(store.client.GetInstanceOwner(owned), &current);
  EXPECT_EQ(store.client.GetInstanceOwner(kept), keptOwner);
}

// The domain lookup offers the user domains while the store user has only
// domain privileges, and follows its privileges.
TEST_F(StoredUsers, DomainEditorFollowsThePrivileges) {
  auto* domains = store.add(TIvaDomainObject::Create<TIvaCatalogUserDomains>("Domains"));
  auto* north = store.add(TIvaDomainObject::Create<TIvaCatalogStaticItem>("North", domains));
  TIvaUser* ann = newUser("ann");
  auto editor = store.editor(ann, "Domain");
  // The lookup stays open through all the changes below and must update itself.
  auto* lookup = dynamic_cast<TIvaEditorUserDomain*>(editor.get());
  ASSERT_NE(lookup, nullptr);
  EXPECT_NE(lookup->FindItem(north), nullptr);

  // The domain set on the user ends up on its store user, which is where the next line looks for
  // it.
  store.set(ann, "Domain", TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(north)));
  EXPECT_EQ(ann->CoreUser->Domain, north);
  EXPECT_TRUE(ann->IsInDomain(north));

  store.change([&] {
    ann->CoreUser->Privilege = static_cast<std::int32_t>(TIvcUser::ivcPrivilegeAdministrator);
    // The privilege is a plain field, so the store learns of the new value only through this call.
    // Without it the open lookup would have no notice of the change.
    store.client.Modified(ann->CoreUser);
  });
  // The item is withdrawn although it is still the user's current domain.
  EXPECT_EQ(lookup->FindItem(north), nullptr);
  store.change([&] {
    ann->CoreUser->Privilege = 0;
    store.client.Modified(ann->CoreUser);
  });
  EXPECT_NE(lookup->FindItem(north), nullptr);
}

} // namespace
} // namespace Ivra::Testing
