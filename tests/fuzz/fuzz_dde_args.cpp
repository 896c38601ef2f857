// Argument lists as any client may send them: splitting, reading by each
// verb's pattern and quoting again must never crash, and a quoted string
// must read back as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ext/dde_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string item(reinterpret_cast<const char*>(data), size);
  for (const char* pattern : {"ssnnssss", "nn", "N", "ss", "nns", "sS"}) (void)dde_read_args(item, pattern);
  auto args = dde_split_args(item);
  if (args)
    for (const DdeArg& a : *args) {
      // The format has no way to write a string that ends in a backslash.
      if (!a.text.empty() && a.text.back() == '\\') continue;
      auto back = dde_split_args(dde_quote(a.text));
      if (!back || back->size() != 1 || (*back)[0].text != a.text) __builtin_trap();
    }
  return 0;
}
