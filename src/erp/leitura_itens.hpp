// Reading of a catalogue answer item by item: the list is never built as one tree, so memory follows the largest
// item, not the whole answer.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace leitura_itens {

using Json = nlohmann::ordered_json;

// Values kept from an answer object besides its items (`status`, `mensagem`, `diag`, `grupos_manuais`...): more
// than this many JSON values outside the list make the answer unusable.
inline constexpr std::size_t MAX_VALORES_FORA_DA_LISTA = 10000;

// The answer is not what a catalogue read expects; `what()` says why in the operator's words (without the body).
class RespostaInvalida : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What is left of the answer once its items went to the caller.
struct Resumo {
  Json resto;                // the answer object without `itens` (null when the answer was a bare list)
  bool tinha_lista = false;  // a list of items was present (a bare list, or `itens` holding a list)
  std::size_t itens = 0;     // items handed to `por_item`
};

// Reads `corpo` (JSON already checked for nesting depth) and hands each element of the item list to `por_item`,
// in order: the elements of a bare list, or of the `itens` list of an object. Throws RespostaInvalida when the text
// is not JSON, when it is neither an object nor a list, when `itens` is present but not a list, or when the rest of
// the object is too large. Exceptions of `por_item` pass through.
Resumo ler(std::string_view corpo, const std::function<void(Json&&)>& por_item);

}  // namespace leitura_itens
