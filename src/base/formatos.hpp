// Brazilian formats shown to operators and written to exports: dates dd/mm/yyyy and decimal commas.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace formatos {

using Json = nlohmann::ordered_json;

// "20260731" -> "31/07/2026"; any other text comes back trimmed and unchanged ("2026-07-31" stays as it is).
std::string _data_br(std::string_view texto);

// Quantity per box: a whole value as "12", otherwise three decimals with a comma ("12,500", "0,333").
// The value is a number or a numeric text; empty (null or "") counts as 0. Throws std::invalid_argument when the
// value is not a number.
std::string _fmt_qtd(const Json& valor);

// Numbers for spreadsheet exports: a whole value as a JSON integer (3); otherwise text with up to four decimals,
// trailing zeros and a bare separator removed ("2,5", "0,125", 1.00001 -> "1"). Empty counts as 0; a value that is
// not a number gives "".
Json _dec_br(const Json& valor);

// The current local time written with strftime's `formato` ("%Y%m%d_%H%M%S" for file names, "%d/%m/%Y %H:%M" for
// pages); at most 63 characters.
std::string agora_local(const char* formato);

}  // namespace formatos
