// History of this machine's production records: the receipt filter, the stem sum and the stem CSV rows.
#pragma once

#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/api.hpp"

// Headings of the stem CSV, in file order.
inline constexpr std::array<const char*, 13> CSV_COLS = {
    "Data do Apontamento", "Cod Grupo",  "Nome do Grupo", "Cod. Produto",
    "Descricao do Produto", "Macos por Caixa", "Tam. Haste", "Qtd Total de Hastes na Caixa",
    "Hora",                 "Estufa",     "Operador",      "Macos Apontados",
    "Hastes Apontadas"};

// Rows of the ERP history whose trimmed `ref` has a receipt here, in the ERP's order, each with `operador_nome`
// (from `nomes`, preparer code -> name; "" when unknown) and `data_br` added.
Json _filtrar_historico(const Json& itens, const std::set<std::string>& recibos,
                        const std::map<std::string, std::string>& nomes);

// Sum of the rows' `hastes` (missing counts 0, a value that is not a number is skipped), nearest integer with
// halves to even.
long long _soma_hastes(const Json& itens);

// The 13 values of one CSV row from a history row and its product from the store (null when not there).
// Throws std::invalid_argument when a value that needs a whole part is not a number.
std::array<std::string, 13> _linha_csv(const Json& it, const Json& prod);

// One cell as written to every CSV export: a text starting with = + - @ tab or CR gets a leading apostrophe, so a
// spreadsheet shows it as text instead of running it as a formula; a plain number such as "-5" or "12,5" is kept.
std::string _csv_celula(std::string_view celula);
// One CSV line: each field through _csv_celula, joined by ";", quoted only when it holds ; " CR or LF (quotes
// doubled), ended by CRLF.
std::string _csv_linha(std::span<const std::string> campos);
inline std::string _csv_linha(const std::array<std::string, 13>& campos) { return _csv_linha(std::span(campos)); }
inline std::string _csv_linha(const std::vector<std::string>& campos) { return _csv_linha(std::span(campos)); }
