/*
 * Describes application users to the metadata catalogue, converts and checks their passwords, and
 * decides who may edit them. Each TIvaUser is paired with a TIvcUser in the store, which holds the
 * domain and privileges; inserting a user creates that partner, and the Domain attribute reads and
 * writes through it. Editor factories ask CanEdit first and return null when the current user
 * lacks the right. The domain editor subscribes to the store user and changes its catalogue when
 * the privilege changes, so its subscriptions must end before the editor does.
 */
#include "Frameworks/Application/Classes/Users.h"

#include <array>
#include <cctype>

#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Users";

// 255 is FF, the largest length that fits the two hexadecimal digits of the stored form.
constexpr std::size_t kMaxPasswordLength = 255;
// 32 digest digits plus the 2 length digits.
constexpr std::size_t kStoredLength = 34;
constexpr std::size_t kLengthPosition = 9;  // the 10th character, counted from 0
// Compared with the length held in the stored form, which counts UTF-16 units, so a character
// above U+FFFF counts as two.
constexpr std::size_t kMinPasswordLength = 4;

// The UTF-16 code units of the system's text; a malformed sequence counts as
// one U+FFFD, as elsewhere in the system.
std::u16string toUtf16(std::string_view text) {
  std::u16string units;
  // Bytes are read as unsigned, since a signed char would make values from 0x80 up negative and
  // break the range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = *p++;
    int more = 0;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For C3 A9, C3 leaves 3 with one byte to come, and (3 << 6) | 0x29 gives U+00E9.
    if (c >= 0xF0 && c < 0xF8) {
      c &= 0x07, more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F, more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F, more = 1;
    } else if (c >= 0x80) {
      // A continuation byte without a lead becomes U+FFFD by itself, with no further bytes taken.
      c = 0xFFFD;
    }
    for (; more > 0; --more) {
      // The byte that breaks the sequence is not consumed, so decoding resumes with it: C3 41
      // yields U+FFFD and then "A". The test for end comes first, so a cut-off sequence does not
      // read past the text.
      if (p == end || (*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    // Surrogate values are not characters in their own right: ED A0 80 decodes to D800 and is
    // replaced here.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      // Characters above U+FFFF take a surrogate pair. U+1F600 less 0x10000 is F600; its upper
      // bits, 3D, give D83D and its lower ten, 200, give DE00.
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

TIvcStorageClient& client(TObject* container) { return ApplicationDetail::storageClient(container, ivraModule); }

// ---------------------------------------------------------------- metadata

void validateLogin(TObject* container, TObject* instance, std::string& message) {
  message.clear();
  auto* user = static_cast<TIvaUser*>(instance);
  if (user->Login.empty()) {
    message = "Login cannot be empty";
    return;
  }
  const auto self = TIvcScriptExpressionBuilder::Instance();
  // The user itself is left out of the search; otherwise a login already stored would be reported
  // as a duplicate of itself.
  if (TIvcQueryBuilder::Select(&TIvaUser::classRecord)
          .From(&client(container))
          .Where(TIvcScriptPredicateBuilder::And(self.NotEqualsInstance(user), self.Attribute("Login").EqualsString(user->Login)))
          .First())
    message = "User with specified login already exists";
}

void validatePassword(TObject*, TObject* instance, std::string& message) {
  message = TIvaUser::ValidatePassword(static_cast<TIvaUser*>(instance)->Password);
}

// The domain lives on the store user, so a user without one reports a null instance.
void getDomain(TObject*, TObject* instance, TIvcDataContainer& value) {
  const TIvcUser* core = static_cast<TIvaUser*>(instance)->CoreUser;
  value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(core ? core->Domain : static_cast<TObject*>(nullptr));
}

// An empty value clears the domain. Without a store user there is nowhere to keep it and the call
// does nothing; an unchanged domain returns early, so no needless modification is reported.
void setDomain(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  TIvcUser* core = static_cast<TIvaUser*>(instance)->CoreUser;
  TObject* domain = value.IsEmpty() ? nullptr : value.Get<TObject*>();
  if (!core || core->Domain == domain) return;
  core->Domain = domain;
  // The store user is reported, not the TIvaUser, because the changed field belongs to it.
  client(container).Modified(core);
}

IntrusivePtr<TIvcEditor> domainEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  return TIvaEditorUserDomain::Create(container, static_cast<TIvaUser*>(instance)->CoreUser, instance);
}

// A null editor is the answer when the current user may not edit this one. CanEdit needs a store
// client as the container, so this factory does too; the next two factories follow the same
// pattern.
IntrusivePtr<TIvcEditor> loginEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  if (!static_cast<TIvaUser*>(instance)->CanEdit(container)) return nullptr;
  return makeIntrusive<TIvcEditorString>(0, container, instance, false);
}

IntrusivePtr<TIvcEditor> loginAllowedEditor(TObject*, TObject* container, TObject* instance,
                                            const TIvcMetadataAttribute&) {
  if (!static_cast<TIvaUser*>(instance)->CanEdit(container)) return nullptr;
  return makeIntrusive<TIvcEditorBoolean>(container, instance, false);
}

IntrusivePtr<TIvcEditor> shortCutListEditor(TObject*, TObject* container, TObject* instance,
                                            const TIvcMetadataAttribute&) {
  if (!static_cast<TIvaUser*>(instance)->CanEdit(container)) return nullptr;
  return TIvcEditorLookupInstanceMonitored::Create(container, &TIvaShortCutList::classRecord, std::string(), 0,
                                                   instance, false);
}

// Bound to Password, so the stored form is not offered in a text editor.
IntrusivePtr<TIvcEditor> noEditor(TObject*, TObject*, TObject*, const TIvcMetadataAttribute&) { return nullptr; }

// A just-inserted user (flag 1) may log in, gets a store user of its own
// without privileges and the default shortcut list.
void initializeUser(TObject* container, TObject* instance, std::uint8_t flag) {
  if (flag != 1) return;
  TIvcStorageClient& store = client(container);
  auto* user = static_cast<TIvaUser*>(instance);
  user->LoginAllowed = true;
  auto core = std::make_unique<TIvcUser>();
  // The pointer is saved before release(), which leaves the unique_ptr empty.
  user->CoreUser = core.get();
  store.Insert(core.release());
  // First() may find no default list; the user then has a null ShortCutList, which the attribute
  // allows by being optional.
  user->ShortCutList = static_cast<TIvaShortCutList*>(
      TIvcQueryBuilder::Select(&TIvaShortCutList::classRecord)
          .From(&store)
          .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Default").EqualsBoolean(true))
          .First());
  // The fields were filled after the user's insertion, so the change is reported to the store
  // separately.
  store.Modified(user);
}

// What the deleted user owned passes to whoever deletes it.
void userDeleted(TObject* container, TObject* instance) {
  TIvcStorageClient& store = client(container);
  TIvcUser* core = static_cast<TIvaUser*>(instance)->CoreUser;
  // With a null store user the comparison below could match objects that have no owner and hand
  // them over.
  if (!core) return;
  // Ownership is recorded against the store user, not the TIvaUser, so the owner is compared with
  // core. The query has no condition and visits every TIvaObject it returns, so the cost grows
  // with the store, not with what the user owned.
  for (TObject* object : TIvcQueryBuilder::Select(&TIvaObject::classRecord).From(&store).ToArray())
    if (store.GetInstanceOwner(object) == core) store.SetInstanceOwner(object, store.GetUser());
}

// Roles add no attributes of their own; Reserved stays unregistered.
void registerRoleAttributes(TIvcMetadataClass&) {}

void registerUserAttributes(TIvcMetadataClass& cls) {
  // The names follow the values of AuthenticationType: 0 is the first and 1 the second.
  static constexpr std::array<std::string_view, 2> kinds{"IVRA", "Windows"};
  TIvcMetadataAttribute::CreateEnumeration(cls, "AuthenticationType",
                                           TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::AuthenticationType), 1, 0,
                                           1, kinds)
      .Caption = "Authentication";
  // OwnedPart ties the store user's life to this user, while ShortCutList below is a plain
  // Reference, since several users can share one list.
  TIvcMetadataObjectAttribute::Create(cls, "CoreUser", TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::CoreUser),
                                      &TIvcUser::classRecord, TIvcReferenceKind::OwnedPart, ivcAttributeOptional)
      .Caption = "Core user";
  // Calculated in both directions, because TIvaUser has no domain field: getDomain and setDomain
  // pass through CoreUser.
  auto& domain = TIvcMetadataObjectAttribute::Create(
      cls, "Domain",
      TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getDomain>(),
                                                      TIvcMetadataAttributeSetter::bind<&setDomain>()),
      &TIvaCatalogStaticItem::classRecord, TIvcReferenceKind::Link, ivcAttributeOptional);
  domain.Caption = "Domain";
  TIvcMetadataAttributeEditor::Create(domain, cls, TIvcMetadataAttributeEditor::TFactory::bind<&domainEditor>(), nullptr);
  auto& login = TIvcMetadataAttribute::Create(cls, "Login", TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::Login),
                                              &TIvcDataAccessorString::Instance);
  login.Caption = "Login";
  TIvcMetadataAttributeEditor::Create(login, cls, TIvcMetadataAttributeEditor::TFactory::bind<&loginEditor>(), nullptr);
  TIvcMetadataAttributeValidation::Create(login, cls, TIvcMetadataAttributeValidation::TValidator::bind<&validateLogin>());
  // The standard editor is switched off in favour of loginAllowedEditor, which checks CanEdit
  // first.
  auto& allowed = TIvcMetadataAttribute::CreateBoolean(
      cls, "LoginAllowed", TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::LoginAllowed), ivcAttributeNoStandardEditor);
  allowed.Caption = "Login allowed";
  TIvcMetadataAttributeEditor::Create(allowed, cls, TIvcMetadataAttributeEditor::TFactory::bind<&loginAllowedEditor>(),
                                      nullptr);
  auto& password = TIvcMetadataAttribute::Create(cls, "Password",
                                                 TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::Password),
                                                 &TIvcDataAccessorString::Instance);
  password.Caption = "Password";
  TIvcMetadataAttributeEditor::Create(password, cls, TIvcMetadataAttributeEditor::TFactory::bind<&noEditor>(), nullptr);
  TIvcMetadataAttributeValidation::Create(password, cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validatePassword>());
  auto& shortCuts = TIvcMetadataObjectAttribute::Create(
      cls, "ShortCutList", TIvcMetadataAttributeAccessorDirect::Create(&TIvaUser::ShortCutList),
      &TIvaShortCutList::classRecord, TIvcReferenceKind::Reference, ivcAttributeOptional);
  shortCuts.Caption = "Shortcut list";
  TIvcMetadataAttributeEditor::Create(shortCuts, cls, TIvcMetadataAttributeEditor::TFactory::bind<&shortCutListEditor>(),
                                      nullptr);
}

} // namespace

IVRA_DEFINE_CLASS(TIvaSecurityRole, TIvaDomainObject, "Ivra.Application.Users");
IVRA_DEFINE_CLASS(TIvaUser, TIvaPerson, "Ivra.Application.Users");
IVRA_DEFINE_CLASS(TIvaEditorUserDomain, TIvaEditorCatalog, "Ivra.Application.Users");

void TIvaSecurityRole::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaSecurityRole>(catalogue,
                                              TIvcMetadataClass::TRegisterMethod::bind<&registerRoleAttributes>(), 0)
      .Caption = "Security role";
}

// The length is stored beside the digest because it cannot be recovered from it, and
// ValidatePassword needs it to enforce the minimum. For 20 characters the length is 0x14, so the
// result is digest digits 1 to 9, then "14", then digits 10 to 32.
void TIvaUser::HashPassword(std::string_view text, std::string& stored) {
  std::u16string units = toUtf16(text);
  // The cut also keeps length >> 4 below 16, inside kHexDigits.
  if (units.size() > kMaxPasswordLength) units.resize(kMaxPasswordLength);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first, written out by shifts so that the digest does not depend on the machine's
    // byte order: "A" becomes 41 00.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  stored = Md5ToHex(Md5OfBuffer(bytes.data(), bytes.size()));
  const std::size_t length = units.size();
  stored.insert(kLengthPosition, {kHexDigits[length >> 4], kHexDigits[length & 0xF]});
}

// Works on the stored form, never on the typed text. An empty Password is valid and means none is
// set, whereas the hashed form of an empty text carries length 00 and is refused as too short.
std::string TIvaUser::ValidatePassword(std::string_view password) {
  if (password.empty()) return {};
  if (password.size() == kStoredLength) {
    // Checking all the digits first also keeps std::stoul from throwing on the two length
    // characters. The cast to unsigned char is needed because isxdigit is undefined for negative
    // values.
    for (char c : password)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return "Incorrect password";
    const std::size_t length = std::stoul(std::string(password.substr(kLengthPosition, 2)), nullptr, 16);
    if (length < kMinPasswordLength) return "Password must contain at least four characters";
    return {};
  }
  // These two texts can take the place of a stored form to carry an earlier failure to validation.
  // At 22 and 23 characters they cannot be mistaken for the 34-character form.
  if (password == "Error:PasswordMismatch")
    return "The password is not correctly confirmed. Please ensure that the password and confirmation match exactly";
  if (password == "Error:PasswordIncorrect") return "Incorrect password";
  return "Incorrect password format";
}

// A user without a store user is in no domain, not even when asked about a null one.
bool TIvaUser::IsInDomain(TObject* domain) const { return CoreUser && CoreUser->Domain == domain; }

std::string TIvaUser::ToString() const {
  // The qualified call reaches the person's version; an unqualified one would call this override
  // again without end.
  const std::string person = TIvaPerson::ToString();
  return person.empty() ? Login : person + " (" + Login + ")";
}

// A supervisor may edit any user whose store user is not a system one; an administrator may edit
// those who are not supervisors; others may edit nobody. A user without a store user cannot be
// edited, even by a supervisor.
bool TIvaUser::CanEdit(TObject* container) const {
  const TIvcUser* current = client(container).GetUser();
  if (!CoreUser || CoreUser->IsSystem() || !current) return false;
  return current->IsSupervisor() || (current->IsAdministrator() && !CoreUser->IsSupervisor());
}

void TIvaUser::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvaUser>(catalogue,
                                                  TIvcMetadataClass::TRegisterMethod::bind<&registerUserAttributes>(), 0);
  cls.Caption = "User";
  // These two callbacks frame a user's life: the first creates the store user on insertion, the
  // second passes on what it owned after deletion.
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeUser>();
  cls.InstanceDeleted = TIvcMetadataClass::TInstanceDeleted::bind<&userDeleted>();
}

// ---------------------------------------------------------------- TIvaEditorUserDomain

TIvaEditorUserDomain::TIvaEditorUserDomain(TObject* container, TIvcUser* coreUser, TObject* instance)
    : TIvaEditorCatalog(container, false, catalogFor(container, coreUser), instance), coreUser_(coreUser) {}

// The subscriptions hold a plain pointer to this editor, so they must end before it is gone.
TIvaEditorUserDomain::~TIvaEditorUserDomain() { release(); }

IntrusivePtr<TIvaEditorUserDomain> TIvaEditorUserDomain::Create(TObject* container, TIvcUser* coreUser,
                                                                TObject* instance) {
  // Subscribing waits until the editor exists, because the handlers are bound to its address.
  // Without a store user or container there is nothing to watch, and the editor stays without
  // subscriptions.
  auto editor = TIvaEditorCatalog::Create<TIvaEditorUserDomain>(container, coreUser, instance);
  if (coreUser && container) {
    using Self = TIvaEditorUserDomain;
    TIvcSubscriptionBuilder::ForInstance(coreUser).On(container).When(TIvcInstanceState::ivcInstanceChanged)
        .Subscribe(TIvcNotificationHandler::bind<&Self::coreUserChanged>(editor.get()), editor->changedId_);
    TIvcSubscriptionBuilder::ForInstance(coreUser).On(container).When(TIvcInstanceState::ivcInstanceDestroyed)
        .Subscribe(TIvcNotificationHandler::bind<&Self::coreUserDestroyed>(editor.get()), editor->destroyedId_);
  }
  return editor;
}

// Static because the constructor calls it while preparing the base class's arguments, before this
// object's own members exist. Null means no items to choose from.
TIvaCatalog* TIvaEditorUserDomain::catalogFor(TObject* container, TIvcUser* coreUser) {
  if (!container || !coreUser || !coreUser->HasDomainPrivileges()) return nullptr;
  return static_cast<TIvaCatalog*>(
      TIvcQueryBuilder::Select(&TIvaCatalogUserDomains::classRecord).From(&client(container)).First());
}

void TIvaEditorUserDomain::coreUserChanged(TObject*, const TIvcNotification& notification) {
  // Holds a reference to the editor until the handler returns, in case reloading or detaching
  // makes others drop theirs.
  const auto keep = KeepAlive();
  // Starts from the current privilege, so a notification without a snapshot of old values compares
  // equal and is ignored.
  std::int64_t before = coreUser_->Privilege;
  if (const auto* snapshot = dynamic_cast<const TIvcMetadataSnapshot*>(notification.OldValues))
    before = snapshot->GetValue(snapshot->Class->GetAttributeByName("Privilege")).AsInteger();
  if (static_cast<std::int32_t>(before) == coreUser_->Privilege) return;
  TIvaCatalog* catalog = catalogFor(Container(), coreUser_);
  // The same catalogue only needs its items read again; a different one, or null once the user no
  // longer has domain privileges, replaces it.
  if (catalog == Catalog())
    Reload(nullptr);
  else
    SetCatalog(catalog);
}

void TIvaEditorUserDomain::coreUserDestroyed(TObject*, const TIvcNotification&) {
  const auto keep = KeepAlive();
  Detach();
}

// Does nothing without a container, as there is then no place to unsubscribe from. Both the
// destructor and Detach use it.
void TIvaEditorUserDomain::release() {
  if (!Container()) return;
  TIvcSubscriptionId::Unsubscribe(changedId_, Container());
  TIvcSubscriptionId::Unsubscribe(destroyedId_, Container());
}

void TIvaEditorUserDomain::Detach() {
  // Unsubscribing needs Container(), so it comes before the base class detaches.
  release();
  coreUser_ = nullptr;
  TIvaEditorCatalog::Detach();
}

} // namespace Ivra
