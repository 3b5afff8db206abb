// The parser of version-information blocks: nodes of lengths, types and
// UTF-16 keys nested in each other, every offset taken from the block.
//
// Input: the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> block(data, size);
  const TIvcModuleVersionInfo info = ParseModuleVersionInfo(block);
  Check(info.Valid || info.StringTables.empty(), "string tables read from a block without its fixed part");
  // Every string came out of the block: none can hold more text than it.
  std::size_t text = 0;
  for (const TIvcModuleVersionStringTable& table : info.StringTables)
    for (const TIvcModuleVersionString& string : table.Strings) text += string.Key.size() + string.Value.size();
  Check(text <= 2 * size, "more text read than the block holds");
  (void)info.FileVersion.ToString();
  return 0;
}
