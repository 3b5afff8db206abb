/*
 * Answers ancestry questions, full names and creation by class from the static records alone,
 * which are linked through their parent pointers up to TObject.
 */
#include "Frameworks/Core/Rtl/Classes.h"

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Classes";
}

constinit const ClassRecord TObject::classRecord{"TObject", "System", nullptr, nullptr};

bool ClassRecord::inheritsFrom(const ClassRecord* ancestor) const noexcept {
  // Starts at the record itself, so a class inherits from itself; a null ancestor gives false.
  for (const ClassRecord* c = this; c; c = c->parent)
    if (c == ancestor) return true;
  return false;
}

std::string ClassRecord::qualifiedName() const {
  std::string result;
  result.reserve(unitName.size() + 1 + name.size());
  result.append(unitName).append(".").append(name);
  return result;
}

std::unique_ptr<TObject> ClassRecord::create() const {
  IVC_ASSERT_MSG(factory != nullptr, "Class cannot be created by reference");
  return factory();
}

} // namespace Ivra
