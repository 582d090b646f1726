// Nesting depth of JSON text, measured on the bytes before any parser builds a tree (a parser or a destructor that
// recurses once per level ends the process on a deep enough text).
#pragma once

#include <cstddef>
#include <string_view>

namespace json_profundidade {

// Deepest nesting that any JSON this program reads may have: a request argument, config.json, a manifest.
inline constexpr std::size_t MAX_ANINHAMENTO = 32;

// True when arrays and objects in `texto` nest deeper than `limite` (brackets inside strings do not count). Looks
// only at the bytes, so it is safe on any input, valid JSON or not.
bool excede(std::string_view texto, std::size_t limite = MAX_ANINHAMENTO);

}  // namespace json_profundidade
