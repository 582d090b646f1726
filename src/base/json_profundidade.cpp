// Nesting depth of JSON text: one pass over the bytes, strings and their escapes skipped.
#include "base/json_profundidade.hpp"

namespace json_profundidade {

bool excede(std::string_view texto, std::size_t limite) {
  std::size_t nivel = 0;
  bool em_texto = false, escape = false;
  for (const char c : texto) {
    if (em_texto) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        em_texto = false;
      }
      continue;
    }
    if (c == '"') {
      em_texto = true;
    } else if (c == '[' || c == '{') {
      if (++nivel > limite) return true;
    } else if ((c == ']' || c == '}') && nivel > 0) {
      --nivel;
    }
  }
  return false;
}

}  // namespace json_profundidade
