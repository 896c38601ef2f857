#include "load/atom.h"

#include <deque>
#include <string>
#include <unordered_map>

namespace {

// A deque keeps every text at a fixed address, so atom_text can hand out
// pointers that stay valid for the whole run.
struct AtomTable {
  std::deque<std::string> texts;
  std::unordered_map<std::string, Atom> index;
};

AtomTable& atom_table() {
  static AtomTable table;
  return table;
}

}  // namespace

Atom intern_atom(std::string_view text) {
  if (text.empty()) return NO_ATOM;
  AtomTable& table = atom_table();
  std::string key(text);
  auto found = table.index.find(key);
  if (found != table.index.end()) return found->second;
  table.texts.push_back(key);
  Atom atom = Atom(table.texts.size());
  table.index.emplace(std::move(key), atom);
  return atom;
}

const char* atom_text(Atom atom) {
  AtomTable& table = atom_table();
  if (atom == NO_ATOM || atom > table.texts.size()) return "";
  return table.texts[atom - 1].c_str();
}

bool encoding_is_text(Atom encoding) {
  return encoding != NO_ATOM &&
         (encoding == intern_atom(ENCODING_7BIT) || encoding == intern_atom(ENCODING_8BIT));
}
