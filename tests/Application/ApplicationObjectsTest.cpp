// Application objects: the registries, default captions, caption checks and
// binary objects loaded from the embedded resources.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Folders.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Messages.h"
#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"

namespace Ivra {
namespace {

// Stand-ins for the domain classes of later layers.
class Filter : public TIvaDomainObject {
  IVRA_CLASS(Filter)
  using TIvaDomainObject::TIvaDomainObject;
};
// Has no entry of its own in either registry, so whatever Find answers for it has to come from
// Filter.
class SmartFilter : public Filter {
  IVRA_CLASS(SmartFilter)
  using Filter::Filter;
};
// Derives straight from TIvaDomainObject and never registers texts or an icon, so it shows what a
// class gets when only its ancestors are registered. ApplicationStore also uses it as a stored
// class with a caption.
class Reference : public TIvaDomainObject {
  IVRA_CLASS(Reference)
  using TIvaDomainObject::TIvaDomainObject;
};
IVRA_DEFINE_CLASS(Filter, TIvaDomainObject, "Tests");
IVRA_DEFINE_CLASS(SmartFilter, Filter, "Tests");
IVRA_DEFINE_CLASS(Reference, TIvaDomainObject, "Tests");

// Register is static and nothing here undoes it, so what this test registers stays for the rest of
// the process. The first icon lookup below expects nothing for Filter, so no icon may be
// registered for Filter or its ancestors before it runs.
TEST(ClassRegistries, TheMostDerivedRegistrationWins) {
  TIvaClassManagementStrings::Register(&Filter::classRecord, "Add a filter", "Delete the selected filter",
                                       "Are you sure you want to delete the selected filter?");
  std::string add, remove, confirm;
  // Each row gives a class, whether Find must succeed, and the three texts. SmartFilter must get
  // Filter's texts, Reference the general "Add an item" ones, and TIvaObject none at all.
  const struct {
    TClass Class;
    bool Found;
    const char* Add;
    const char* Delete;
    const char* Confirm;
  } cases[] = {
      {&Filter::classRecord, true, "Add a filter", "Delete the selected filter",
       "Are you sure you want to delete the selected filter?"},
      {&SmartFilter::classRecord, true, "Add a filter", "Delete the selected filter",
       "Are you sure you want to delete the selected filter?"},
      {&Reference::classRecord, true, "Add an item", "Delete the selected item",
       "Are you sure you want to delete the selected item?"},
      {&TIvaMessage::classRecord, true, "Add a message", "Delete the selected message",
       "Are you sure you want to delete the selected message?"},
      {&TIvaObject::classRecord, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class->name);
    // The three strings are shared by all rows and not reset between them. The last row therefore
    // also proves that a failed Find clears its outputs, since the row before it leaves "Add a
    // message" in add.
    EXPECT_EQ(TIvaClassManagementStrings::Find(c.Class, add, remove, confirm), c.Found);
    EXPECT_EQ(add, c.Add);
    EXPECT_EQ(remove, c.Delete);
    EXPECT_EQ(confirm, c.Confirm);
  }

  std::string icon = "stale";
  EXPECT_FALSE(TIvaClassIconIds::Find(&Filter::classRecord, icon));
  EXPECT_EQ(icon, "");
  // The base is registered before the derived class, yet Filter's own entry must win for Filter
  // and SmartFilter. What wins is the nearest class, not the earliest entry.
  TIvaClassIconIds::Register(&TIvaDomainObject::classRecord, "Ivra.Application.Catalog");
  TIvaClassIconIds::Register(&Filter::classRecord, "Ivra.Application.Field");
  // A second registration of the same class replaces the first: SmartFilter must get
  // "Ivra.Application.Filter", not "Ivra.Application.Field".
  TIvaClassIconIds::Register(&Filter::classRecord, "Ivra.Application.Filter");
  EXPECT_TRUE(TIvaClassIconIds::Find(&SmartFilter::classRecord, icon));
  EXPECT_EQ(icon, "Ivra.Application.Filter");
  // TIvaFolder keeps its own icon although its base has just been given one.
  EXPECT_TRUE(TIvaClassIconIds::Find(&TIvaFolder::classRecord, icon));
  EXPECT_EQ(icon, "Ivra.Application.Folder");
  EXPECT_TRUE(TIvaClassIconIds::Find(&Reference::classRecord, icon));
  EXPECT_EQ(icon, "Ivra.Application.Catalog");
}

TEST(BinaryObjects, EveryRegisteredIconIsAnEmbeddedIconOfThreeSizes) {
  for (TClass cls : {&TIvaFolder::classRecord, &TIvaMessage::classRecord, &TIvaDomainAssignment::classRecord}) {
    std::string name;
    ASSERT_TRUE(TIvaClassIconIds::Find(cls, name));
    // Found without regard to ASCII case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto icon = TIvaBinaryObject::CreateFromResource<TIvaIcon>(name);
    // An icon file starts with a 6-byte header followed by one 16-byte directory entry per
    // picture, so three pictures need at least 6 + 48 = 54 bytes. It is an ASSERT because the
    // checks below index as far as byte 38.
    ASSERT_GE(icon->Data.size(), 6u + 3 * 16);
    // An icon file: reserved 0, type 1, three pictures of 16, 24 and 32 pixels.
    EXPECT_EQ(icon->Data[2], 1);
    EXPECT_EQ(icon->Data[4], 3);
    // The first byte of a directory entry is the picture's width, so the three widths lie at 6, 6
    // + 16 = 22 and 6 + 32 = 38. The order of the pictures is part of the check.
    EXPECT_EQ(icon->Data[6], 16);
    EXPECT_EQ(icon->Data[6 + 16], 24);
    EXPECT_EQ(icon->Data[6 + 32], 32);
  }
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(TIvaBinaryObject(bytes, 3).Data, (TIvcByteDynArray{1, 2, 3}));
}

TEST(BinaryObjects, AMissingResourceIsAnErrorNamingIt) {
  try {
    (void)TIvaBinaryObject::CreateFromResource<TIvaIcon>("Ivra.Application.Nothing");
    // Reached only if the lookup returns normally; FAIL then records the failure and leaves the
    // test.
    FAIL() << "no error";
  } catch (const Exception& error) {
    // Looks for the name with its quotes and leaves the rest of the wording free.
    EXPECT_NE(std::string(error.what()).find("\"Ivra.Application.Nothing\""), std::string::npos) << error.what();
  }
}

struct ApplicationStore : ::testing::Test {
  // Static because it supplies the initialiser of storage, before the fixture is complete. Prepare
  // comes after the last class is added, and the two captions set here are the words the tests
  // expect in default captions and messages.
  static std::unique_ptr<TIvcMetadataCatalogue> catalogue() {
    auto result = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
    registerCoreMetadata(*result);
    registerApplicationMetadata(*result);
    TIvcMetadataClass::Create<TIvaFolder>(*result, {}, 0).Caption = "Folder";
    TIvcMetadataClass::Create<Reference>(*result, {}, 0).Caption = "Reference";
    result->Prepare();
    return result;
  }
  template <class T>
  T* add(std::unique_ptr<T> object) {
    // The pointer is kept before release() empties the unique_ptr, so the test can go on using the
    // object after the client has taken it.
    T* raw = object.get();
    client.BeginUpdate();
    client.Insert(object.release());
    client.EndUpdate();
    return raw;
  }

  // Declared before client, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the storage outlives its client.
  TIvcStorage storage{catalogue()};
  TIvcStorageClient client{storage, TIvcStorageClientMode::Ordinary, nullptr};
};

TEST_F(ApplicationStore, FoldersGetTheirDefaultCaption) {
  EXPECT_EQ(TIvaDomainObject::Create<TIvaFolder>()->Caption, "Folder");
  EXPECT_EQ(TIvaDomainObject::Create<TIvaFolder>("Archive")->ToString(), "Archive");
  // A new instance made by class gets it from the store's initialisation.
  auto folder = std::make_unique<TIvaFolder>();
  storage.Catalogue().GetMetadataByInstanceClass(&TIvaFolder::classRecord).InitializeInstance(&client, folder.get(), 0);
  EXPECT_EQ(folder->Caption, "Folder");
}

TEST_F(ApplicationStore, CaptionsMustBeGivenAndUnique) {
  Reference* first = add(std::make_unique<Reference>("Visitors"));
  Reference* second = add(std::make_unique<Reference>("Staff"));
  std::string message = "stale";
  second->ValidateCaptionUnique(client, &Reference::classRecord, message);
  EXPECT_EQ(message, "");
  // The caption is assigned straight to the field, so the object is posted explicitly, inside the
  // same change block as the assignment.
  client.BeginUpdate();
  second->Caption = "Visitors";
  client.Post(second);
  client.EndUpdate();
  second->ValidateCaptionUnique(client, &Reference::classRecord, message);
  EXPECT_EQ(message, "Reference with specified caption already exists");
  // Both holders of a repeated caption are reported, not just the one that was changed last.
  first->ValidateCaptionUnique(client, &Reference::classRecord, message);
  EXPECT_EQ(message, "Reference with specified caption already exists");
  // Objects of another class do not count.
  add(std::make_unique<TIvaFolder>("Staff"));
  // The class passed in selects the objects to compare with. The message still holds the previous
  // failure, so this also shows that a successful check clears it.
  first->ValidateCaptionUnique(client, &TIvaFolder::classRecord, message);
  EXPECT_EQ(message, "");

  const TIvcMetadataClass& cls = storage.Catalogue().GetMetadataByInstanceClass(&Reference::classRecord);
  const TIvcMetadataAttribute& caption = cls.GetAttributeByName("Caption");
  // "Caption" is the name the attribute is looked up by, while "Name" is the label given to it in
  // the metadata.
  EXPECT_EQ(caption.Caption, "Name");
  TIvcMetadataValidationTree tree(&client, {});
  // Built directly and never inserted, so it has no default caption, and validation has to work on
  // an object outside the store.
  Reference unnamed;
  cls.ValidateInstance(&client, &unnamed, tree);
  // Messages are found by the pair of object and attribute. The ASSERT guards the dereference on
  // the next line.
  ASSERT_NE(tree.FindMessage(&unnamed, &caption), nullptr);
  EXPECT_EQ(tree.FindMessage(&unnamed, &caption)->Text, "Caption cannot be empty");
  EXPECT_EQ(storage.Catalogue().GetMetadataByInstanceClass(&TIvaDomainObject::classRecord).Caption, "Domain object");
  EXPECT_EQ(storage.Catalogue().GetMetadataByInstanceClass(&TIvaIcon::classRecord).Caption, "Icon");
}

} // namespace
} // namespace Ivra
