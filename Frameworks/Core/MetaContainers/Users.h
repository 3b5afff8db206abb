// The store-level user: every stored object records the user that created it,
// every store client acts for a user, and rights to an object follow from
// the two. Users are stored objects themselves; the application's users and
// roles build on this class.
#pragma once

#include <cstdint>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcMetadataCatalogue;

class TIvcUser : public TObject {
  IVRA_CLASS(TIvcUser)

  // Bits of Privilege that the core reads.
  static constexpr std::uint32_t ivcPrivilegeSystem = 0x80000000u;         // owns what nobody else may manage
  static constexpr std::uint32_t ivcPrivilegeSupervisor = 0x20000000u;     // read by the application's security code
  static constexpr std::uint32_t ivcPrivilegeAdministrator = 0x10000000u;  // manages other users' objects

  TIvcUser() = default;
  explicit TIvcUser(std::int32_t privilege) : Privilege(privilege) {}

  // Describes the class to a catalogue: "Domain", "IsSystem", "Privilege".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  [[nodiscard]] bool IsSystem() const noexcept { return has(ivcPrivilegeSystem); }
  [[nodiscard]] bool IsAdministrator() const noexcept { return has(ivcPrivilegeAdministrator); }
  [[nodiscard]] bool IsSupervisor() const noexcept { return has(ivcPrivilegeSupervisor); }
  // Whether every privilege the user has lies inside the domain-privilege
  // mask; only such a user keeps a Domain.
  [[nodiscard]] bool HasDomainPrivileges() const noexcept {
    return (static_cast<std::uint32_t>(Privilege) & ~DomainPrivilegeMask) == 0;
  }

  // Process-wide. Nothing in the system sets it, so only a user without any
  // privilege keeps a Domain.
  static inline std::uint32_t DomainPrivilegeMask = 0;

  // An object that limits the user to a domain; null for none.
  TObject* Domain = nullptr;
  std::int32_t Privilege = 0;

private:
  [[nodiscard]] bool has(std::uint32_t bit) const noexcept { return (static_cast<std::uint32_t>(Privilege) & bit) != 0; }
};

} // namespace Ivra
