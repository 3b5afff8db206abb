// People: names, phones and e-mail. Users are persons too.
#pragma once

#include <string>

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaPerson : public TIvaObject {
  IVRA_CLASS(TIvaPerson)
  TIvaPerson() = default;

  // LastName, then ", " and the first name with the middle names; the
  // separators only between parts that are not empty.
  [[nodiscard]] std::string FullName() const;
  [[nodiscard]] std::string ToString() const override { return FullName(); }

  // "Person".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string CellularPhone;
  std::string Description;
  std::string Email;
  std::string FirstName;
  std::string HomePhone;
  std::string LastName;
  std::string MiddleNames;
  std::string WorkPhone;
};

// The pattern of the person's e-mail editor: letters, digits, points,
// underscores and hyphens on both sides of one "@". Written without blanks:
// the renderers' pattern engine reads a blank as a character to type, and a
// pattern with blanks between its alternatives would refuse every ordinary
// address.
inline constexpr const char* kIvaPersonEmailMask = "(\\d|[A-Z]|[a-z]|\\.|_|-)+@(\\d|[A-Z]|[a-z]|\\.|_|-)+";

} // namespace Ivra
