// The application's user accounts and security roles. A user is a person
// with a login, a stored password form and a store user that carries the
// privileges and the domain. Who may edit which user follows from the
// privileges of the client's current user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Frameworks/Application/Classes/Catalogs.h"
#include "Frameworks/Application/Classes/Persons.h"
#include "Frameworks/Core/Containers/Notification.h"

namespace Ivra {

class TIvaShortCutList;
class TIvcUser;

class TIvaSecurityRole : public TIvaDomainObject {
  IVRA_CLASS(TIvaSecurityRole)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaSecurityRole() = default;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t Reserved = 0;  // kept for stored data; nothing reads it
};

class TIvaUser : public TIvaPerson {
  IVRA_CLASS(TIvaUser)
  TIvaUser() = default;

  // The stored form of a password: the text cut to 255 characters, the MD5
  // digest of its UTF-16 bytes as 32 upper-case hexadecimal digits, and the
  // length in characters as two upper-case hexadecimal digits inserted before
  // the 10th digit: 34 characters, of which the 10th and 11th are the length.
  static void HashPassword(std::string_view text, std::string& stored);
  // The validation message of a stored Password; empty when valid.
  [[nodiscard]] static std::string ValidatePassword(std::string_view password);

  [[nodiscard]] bool IsInDomain(TObject* domain) const override;
  // The person's text, " (", Login and ")"; Login alone without a person text.
  [[nodiscard]] std::string ToString() const override;
  // Whether the client's current user may edit this user; the client must be
  // a store client.
  [[nodiscard]] bool CanEdit(TObject* client) const;

  // "User".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t AuthenticationType = 0;  // 0 the platform's own login, 1 the operating system's
  TIvcUser* CoreUser = nullptr;         // owned: goes with the user
  std::string Login;
  bool LoginAllowed = false;
  std::string Password;
  TIvaShortCutList* ShortCutList = nullptr;
};

// The lookup of the user domains, bound to one store user: the items of the
// first user-domains reference while that user has only domain privileges,
// none otherwise; rebuilt when the user's privileges change.
class TIvaEditorUserDomain : public TIvaEditorCatalog {
  IVRA_CLASS(TIvaEditorUserDomain)

  TIvaEditorUserDomain(TObject* client, TIvcUser* coreUser, TObject* instance = nullptr);
  ~TIvaEditorUserDomain() override;

  [[nodiscard]] static IntrusivePtr<TIvaEditorUserDomain> Create(TObject* client, TIvcUser* coreUser,
                                                                TObject* instance = nullptr);

  void Detach() override;

  [[nodiscard]] TIvcUser* CoreUser() const noexcept { return coreUser_; }

private:
  static TIvaCatalog* catalogFor(TObject* client, TIvcUser* coreUser);
  void coreUserChanged(TObject* sender, const TIvcNotification& notification);
  void coreUserDestroyed(TObject* sender, const TIvcNotification& notification);
  void release();

  TIvcUser* coreUser_;
  TIvcSubscriptionId changedId_;
  TIvcSubscriptionId destroyedId_;
};

} // namespace Ivra
