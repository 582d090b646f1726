// Quantities as operators type them (Brazilian number rules) and the box/bunch/stem conversion of a product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace unidades {

using Json = nlohmann::ordered_json;

// Reads a typed quantity: comma for decimals, dot only as a thousands separator in groups of three.
// Returns a finite number >= 0; throws ErroValidacao (no field) with the operator's message otherwise
// ("Quantidade vazia.", "Quantidade invalida: '%s'.", "Quantidade '%s' ambigua: ...").
double parse_qtd_br(std::string_view texto);

// A typed quantity with the decimals the operator wrote: "10,50" has 1 (a trailing zero says nothing), "2.500" 0.
struct QtdLida {
  double valor = 0;
  int casas = 0;
};
// The one reader of typed quantities: `parse_qtd_br` is its value.
QtdLida ler_qtd_br(std::string_view texto);

// Decimals of a quantity field as it came: typed text counts what was typed (`ler_qtd_br`), a number the fewest
// decimals (up to 6) that write it exactly, 7 beyond that. Blank, missing or non-numeric values have 0.
int casas_de(const Json& valor);

// How many decimals a person types for each quantity: a box is counted whole, a bunch of stock to its half (one
// decimal), a production bunch whole, stems per bunch to one decimal (averaged counts).
inline constexpr int CASAS_CAIXAS = 0;
inline constexpr int CASAS_MACOS_ESTOQUE = 1;
inline constexpr int CASAS_MACOS_PRODUCAO = 0;
inline constexpr int CASAS_HASTES_MACO = 1;

// Refuses a value with more decimals than `casas`: ErroValidacao naming `campo`, "<rotulo>: use numeros inteiros
// (ex.: 10)." (casas 0) or "<rotulo>: no maximo uma casa decimal (ex.: 10,5)." (casas 1).
void exigir_casas(const Json& valor, int casas, std::string_view rotulo, const char* campo);

// Bunches in one box: 1/conv for type "M" (trimmed, upper-cased), conv for any other type; nothing when conv is
// missing, not a number, not finite, zero or negative.
std::optional<double> macos_por_caixa(const Json& conv, const Json& tipoconv = "D");

// What `converter` answers. On failure the totals are 0 / nothing, never partial.
struct Conversao {
  bool ok = false;
  std::string erro;
  std::string campo;                   // the screen field a failure belongs to ("caixas", "macos"), or empty
  double macos = 0;                    // total bunches, 4 decimal places
  std::optional<double> caixas;        // total boxes, 4 decimal places; nothing without a box factor
  std::optional<std::int64_t> hastes;  // total stems; nothing without stems per bunch

  // {ok, erro, macos, caixas|null, hastes|null}
  Json to_json() const;
};

// Additive conversion: boxes, bunches and stems (text as typed, numbers, or null) each become bunches and are
// summed; box and stem totals are derived from the unrounded bunch total. Never throws.
Conversao converter(const Json& caixas = 0, const Json& macos = 0, const Json& hastes = 0, const Json& conv = 0,
                    const Json& tipoconv = "D", const Json& qtmaco = 0);

// The stock entry form: boxes and bunches only (stems fixed at 0), whole boxes and bunches to one decimal.
Conversao _converter(const Json& cod_conv, const Json& tipoconv, const Json& qtmaco, const Json& caixas,
                     const Json& macos);

// Factor arguments of a product record: `qtd_conv`, `tipoconv` ("D" when the record has none), `qtd_maco`.
Conversao converter_produto(const Json& produto, const Json& caixas, const Json& macos);

}  // namespace unidades
