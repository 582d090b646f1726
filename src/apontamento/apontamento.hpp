// Production record rules: description rules, variety cards, sizes, product resolution, totals and greenhouses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace apontamento {

using Json = nlohmann::ordered_json;

// A description without box token sorts after every real packaging.
inline constexpr long long SEM_TOKEN_CAIXA = 1'000'000'000;

// ---- Description rules -------------------------------------------------------------------------------------------

// NFKD, combining marks dropped, upper case, trimmed.
std::string normalizar(std::string_view texto);
// Variety name read from a product description: size tokens ("40CM") and box tokens ("C06") removed.
std::string variedade_de(std::string_view desc);
// Bunches per box of the first box token of the description ("C05" -> 5); 0 when there is none.
long long macos_caixa_de(std::string_view desc);
// True when MG stands alone as a word in the upper-cased, trimmed description (accents kept).
bool eh_mg(std::string_view desc);

// ---- Catalogue rules (products are records of the store's product listing: cod, desc, qtd_conv, qtd_maco,
// tam_haste) ----------------------------------------------------------------------------------------------------

// Size of a product: whole part of tam_haste; 0 when missing or not a number.
int tamanho_de(const Json& produto);

// Variety cards {cod, desc, produtos[], tamanhos} of the stored variety catalogue, ordered by description; only the
// varieties of `grupos` when that list is not empty. A variety without any linked product is left out.
Json variedades(const Json& produtos, const std::vector<std::string>& grupos);

// Size items {cod, desc, mpc, hastes_maco} of a variety, ascending size.
Json tamanhos(const Json& produtos, const std::string& codvar);

// The product for (variety, size): fewest bunches per box first, then code. `tam` is a number or text.
std::optional<Json> resolver(const Json& produtos, const std::string& codvar, const Json& tam);

// ---- Record totals -----------------------------------------------------------------------------------------------

struct Totais {
  double macos = 0;                   // whole bunches
  long long hastes = 0;               // exactly macos x hastes_maco
  long long hastes_maco = 0;          // typed stems per bunch, half to even
  double hastes_maco_digitado = 0;    // as typed, so a summary can say it was rounded
  std::optional<double> caixas;       // 4 decimal places; empty without bunches per box
};

// Plausible maxima of one record: far above a preparer's day, far below what overflows the stem total.
inline constexpr double MAX_MACOS = 10000;
inline constexpr double MAX_HASTES_MACO = 200;

// Totals from the typed bunches and stems per bunch (text as typed, or numbers; anything else is refused). Throws
// ErroValidacao with the field `macos` or `hastes_maco`; both fields are read before either is tested. Bunches
// are whole, from 1 to MAX_MACOS; stems per bunch have at most one decimal, are rounded to a whole number (half to
// even) that is at least 1 and at most MAX_HASTES_MACO. The stem total is bunches x rounded stems per bunch.
Totais totais(const Json& macos, const Json& hastes_por_maco, const Json& conv, const std::string& tipoconv = "D");

// ---- Greenhouses -------------------------------------------------------------------------------------------------

// Greenhouses offered for a variety, from the unit's list `todas` (records with cod), in the given order. Never a
// dead end: no links, or links naming none of `todas`, give every greenhouse.
Json estufas_da_variedade(const std::string& codvar, const Json& todas);
// Same for a product, through its variety; a product without variety gets every greenhouse.
Json estufas_do_produto(const std::string& prod, const Json& todas);

// Pure core of the two above, with the variety's greenhouse codes already read.
Json filtrar_estufas(const std::vector<std::string>& ligadas, const Json& todas);

}  // namespace apontamento
