# Run as a script: writes OUTPUT, a source holding the bytes of every file in
# FILES (separated by bars) and the function FUNCTION that registers them as
# resources.
string(REPLACE "|" ";" FILES "${FILES}")
set(arrays "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(file_name "${path}" NAME)
  string(REGEX REPLACE "\\.[^.]*$" "" name "${file_name}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "Resource ${file_name} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line keeps the generated file readable in a debugger.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${file_name}\nconstexpr std::uint8_t resource${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${name}\", resource${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the layer's resource folder; do not edit.
#include <cstdint>

#include \"Frameworks/Core/Rtl/Resources.h\"

namespace Ivra {
void ${FUNCTION}();
} // namespace Ivra

namespace {
${arrays}
constexpr Ivra::TIvcResource resources[] = {
${table}};
} // namespace

void Ivra::${FUNCTION}() {
  TIvcResourceModule::Program().Add(resources);
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
