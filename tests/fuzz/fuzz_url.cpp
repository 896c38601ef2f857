// Addresses from pages and servers are hostile: every operation on them
// must stay inside its text, whatever the bytes. The input is a link, a
// newline and a base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string name = input.substr(0, nl);
  std::string base = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  for (int wanted : {URL_ALL, 27, 25, 16, 8, 5, 4, 2}) {
    std::string r = url_parse(name, base, wanted);
    if (r.size() > URL_MAX) abort();
  }
  std::string link = resolve_link(name.c_str(), base.c_str());
  (void)link;

  std::string simplified = name;
  url_simplify(simplified);
  if (simplified.size() > name.size() + 1) abort();

  std::string escaped = url_escape(input, ESC_PATH, '|');
  std::string back = escaped;
  url_unescape(back);
  if (input.find('\0') == std::string::npos && back != input) abort();

  std::string url = path_to_url(name);
  (void)url;

  std::vector<char> buf(input.begin(), input.end());
  buf.push_back('\0');
  UrlParts parts;
  std::vector<char> split_copy = buf;
  url_split(split_copy.data(), &parts);

  std::vector<char> fields = buf;
  char* cursor = fields.data();
  while (next_field(&cursor)) {
  }
  std::vector<char> trimmed = buf;
  trim_space(trimmed.data());
  compare_nocase(name.c_str(), base.c_str());
  compare_nocase_n(name.c_str(), base.c_str(), size);
  return 0;
}
