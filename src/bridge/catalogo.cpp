// Bridge operations that list the local catalogue for the screens (units, greenhouses, preparers, warehouses,
// products), and the catalogue rules shared with the label and production flows.
#include "bridge/catalogo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "base/erros.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "bridge/api.hpp"
#include "erp/services.hpp"

namespace catalogo {

namespace {

// Most products a search answers: more cards than the largest screen shows at once (the operator narrows the text
// instead). A catalogue of 100 000 products must not travel whole to the page on every keystroke.
constexpr long long MAX_RESULTADOS_BUSCA = 50;
// Single message for every date format _parse_dt cannot read; it is always reported against the
// field dtfab.
constexpr const char* MSG_DATA = "Data de fabricacao invalida (use dd/mm/aaaa).";

// Empty text is not digits, so an empty date group, such as the one in "5//2024", fails.
bool so_digitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

int numero(std::string_view s) { return static_cast<int>(numeros::ler_inteiro(s).value_or(0)); }

// Day, month and year as three digit groups joined by `sep`, with the allowed group widths.
bool partes(std::string_view t, char sep, std::size_t w0, std::size_t w0max, std::size_t w1max, std::size_t w2min,
            std::size_t w2max, int (&v)[3]) {
  std::string_view grupos[3];
  for (int i = 0; i < 3; ++i) {
    const auto p = i < 2 ? t.find(sep) : std::string_view::npos;
    if (i < 2 && p == std::string_view::npos) return false;
    grupos[i] = t.substr(0, p);
    t = i < 2 ? t.substr(p + 1) : std::string_view();
  }
  // The middle group always needs at least one digit; only its upper width is a parameter.
  const std::size_t min[3] = {w0, 1, w2min}, max[3] = {w0max, w1max, w2max};
  for (int i = 0; i < 3; ++i) {
    if (!so_digitos(grupos[i]) || grupos[i].size() < min[i] || grupos[i].size() > max[i]) return false;
    v[i] = numero(grupos[i]);
  }
  return true;
}

// ok() rejects impossible dates such as 29/02/2023 or month 13; year 0 is refused separately
// because ok() accepts it.
std::optional<std::chrono::year_month_day> data_valida(int a, int m, int d) {
  const std::chrono::year_month_day ymd{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(m)),
                                       std::chrono::day(static_cast<unsigned>(d))};
  if (a < 1 || !ymd.ok()) return std::nullopt;
  return ymd;
}

// Non-string values use their JSON text, so a numeric term 123 searches for "123"; the result is
// uppercased to match casa's uppercased code and description.
std::string maiusculas_aparadas(const Json& arg, const char* chave) {
  const auto it = arg.find(chave);
  if (it == arg.end() || it->is_null()) return "";
  return texto::maiusculas(texto::aparar(it->is_string() ? it->get<std::string>() : it->dump()));
}

std::string campo_texto(const Json& linha, const char* chave) { return valores::texto_de(linha, chave); }

// `armazens_visiveis` as trimmed codes (a list in config.json; anything else means no restriction).
std::vector<std::string> armazens_visiveis(const Config& cfg) {
  std::vector<std::string> r;
  const auto it = cfg.find("armazens_visiveis");
  if (it == cfg.end() || !it->is_array()) return r;
  for (const auto& v : *it) r.push_back(texto::aparar(v.is_string() ? v.get<std::string>() : v.dump()));
  return r;
}

bool contem(const std::vector<std::string>& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

Json so_cod_desc(const Json& linha) {
  return Json{{"cod", campo_texto(linha, "cod")}, {"desc", campo_texto(linha, "desc")}};
}

// Each unit is cut down to cod and desc for the screen.
Resultado list_unidades(Api& api, const Json&) {
  api._reload_cfg();
  Json itens = Json::array();
  for (const auto& u : cache::list_unidades()) itens.push_back(so_cod_desc(u));
  return Resultado{{"ok", true}, {"itens", itens}};
}

// Codes that trim to empty are dropped before any filter. A variety filter takes precedence over a
// product filter, and with neither every greenhouse is returned.
Resultado list_estufas(Api& api, const Json& arg) {
  const Config cfg = api._reload_cfg();
  const std::string unidade = texto::aparar(config::texto(cfg, "unidade_fixa"));
  Json todas = Json::array();
  for (const auto& e : cache::list_estufas(unidade)) {
    const std::string cod = texto::aparar(campo_texto(e, "cod"));
    if (cod.empty()) continue;
    const std::string rotulo = _estufa_label(cod);
    todas.push_back(Json{{"cod", cod}, {"desc", rotulo}, {"label", rotulo}});
  }
  const std::string variedade = texto::aparar(campo_texto(arg, "variedade"));
  const std::string produto = texto::aparar(campo_texto(arg, "produto"));
  Json itens = !variedade.empty()  ? apontamento::estufas_da_variedade(variedade, todas)
               : !produto.empty() ? apontamento::estufas_do_produto(produto, todas)
                                  : todas;
  // True only when the chosen filter removed at least one greenhouse.
  const bool filtrado = itens.size() < todas.size();
  return Resultado{{"ok", true}, {"itens", std::move(itens)}, {"filtrado", filtrado}};
}

Resultado list_preparadores(Api& api, const Json&) {
  const Config cfg = api._reload_cfg();
  Json itens = Json::array();
  for (const auto& p : cache::list_preparadores(texto::aparar(config::texto(cfg, "unidade_fixa")))) {
    itens.push_back(so_cod_desc(p));
  }
  return Resultado{{"ok", true}, {"itens", itens}};
}

// An empty visible list means no restriction, so every warehouse is listed.
Resultado list_armazens(Api& api, const Json&) {
  const auto visiveis = armazens_visiveis(api._reload_cfg());
  Json itens = Json::array();
  for (const auto& a : cache::list_armazens()) {
    if (visiveis.empty() || contem(visiveis, texto::aparar(campo_texto(a, "cod")))) itens.push_back(so_cod_desc(a));
  }
  return Resultado{{"ok", true}, {"itens", itens}};
}

// Lists every warehouse for the settings screen with its visivel flag; with no restriction every
// flag is false and restrito tells the page so.
Resultado list_armazens_all(Api& api, const Json&) {
  const auto visiveis = armazens_visiveis(api._reload_cfg());
  Json itens = Json::array();
  for (const auto& a : cache::list_armazens()) {
    const std::string cod = texto::aparar(campo_texto(a, "cod"));
    itens.push_back(Json{{"cod", cod}, {"desc", campo_texto(a, "desc")}, {"visivel", contem(visiveis, cod)}});
  }
  return Resultado{{"ok", true}, {"itens", itens}, {"restrito", !visiveis.empty()}};
}

// termo must already be uppercase; an empty term matches everything, otherwise a substring of code
// or description is enough.
bool casa(const std::string& termo, const std::string& cod, const std::string& desc) {
  return termo.empty() || texto::maiusculas(cod).find(termo) != std::string::npos ||
         texto::maiusculas(desc).find(termo) != std::string::npos;
}

Resultado list_produtos_ocultar(Api& api, const Json& arg) {
  api._reload_cfg();
  const std::string termo = maiusculas_aparadas(arg, "termo");
  const std::set<std::string> ocultos = cache::produtos_ocultos();
  Json itens = Json::array();
  bool mais = false;
  cache::percorrer_produtos(
      [&](const Json& p) {
        const std::string cod = texto::aparar(campo_texto(p, "cod"));
        const std::string desc = campo_texto(p, "desc");
        if (!casa(termo, cod, desc)) return true;
        // Sets mais and returns false to end the walk: once MAX_RESULTADOS_BUSCA items are held,
        // finding one more match is enough to tell the page there are more, without visiting the
        // rest of the catalogue.
        if (static_cast<long long>(itens.size()) == MAX_RESULTADOS_BUSCA) return !(mais = true);
        itens.push_back(Json{{"cod", cod}, {"desc", desc}, {"oculto", ocultos.count(cod) > 0}});
        return true;
      },
      true);
  return Resultado{{"ok", true},
                   {"itens", itens},
                   {"ocultos", Json(std::vector<std::string>(ocultos.begin(), ocultos.end()))},
                   {"mais", mais}};
}

// `limite` as a positive whole number, at most MAX_RESULTADOS_BUSCA; absent, zero, negative or unreadable means
// MAX_RESULTADOS_BUSCA.
long long limite_busca(const Json& arg) {
  const auto it = arg.find("limite");
  long long n = 0;
  if (it != arg.end() && it->is_number()) {
    const double d = it->get<double>();
    n = d >= 1 && d < 1e12 ? static_cast<long long>(d) : 0;
  } else if (it != arg.end() && it->is_string()) {
    const std::string t = texto::aparar(it->get<std::string>());
    n = so_digitos(t) && t.size() < 12 ? numeros::ler_inteiro(t).value_or(0) : 0;
  }
  return n > 0 && n < MAX_RESULTADOS_BUSCA ? n : MAX_RESULTADOS_BUSCA;
}

// Unlike list_produtos_ocultar, each item is the whole product row, and the code is matched
// untrimmed.
Resultado buscar_produtos(Api& api, const Json& arg) {
  api._reload_cfg();
  const long long limite = limite_busca(arg);
  const std::string termo = maiusculas_aparadas(arg, "termo");
  Json itens = Json::array();
  bool mais = false;
  cache::percorrer_produtos([&](const Json& p) {
    if (!casa(termo, campo_texto(p, "cod"), campo_texto(p, "desc"))) return true;
    // Same stop as the hidden-products search, but at the caller's limit, so mais reports a match
    // beyond that limit.
    if (static_cast<long long>(itens.size()) == limite) return !(mais = true);
    itens.push_back(p);
    return true;
  });
  return Resultado{{"ok", true}, {"itens", itens}, {"mais", mais}};
}

}  // namespace

// A code made only of zeros gets an extra suffix after its number; "07" gives "ESTUFA 07". Empty
// input gives an empty label.
std::string _estufa_label(std::string_view cod) {
  const std::string c = texto::aparar(cod);
  if (c.empty()) return "";
  if (c.find_first_not_of('0') == std::string::npos) return "ESTUFA " + c + " - CLASSIFICA\u00c7\u00c3O";
  return "ESTUFA " + c;
}

// Tries d/m/yyyy (day and month of 1 to 2 digits), then eight digits as yyyymmdd, then yyyy-m-d,
// each only when the earlier one gave no valid date. "5/3/2024", "20240305" and "2024-3-5" all
// give 2024-03-05.
std::chrono::year_month_day _parse_dt(std::string_view entrada) {
  const std::string t = texto::aparar(entrada);
  int v[3] = {0, 0, 0};
  std::optional<std::chrono::year_month_day> d;
  if (partes(t, '/', 1, 2, 2, 4, 4, v)) d = data_valida(v[2], v[1], v[0]);
  if (!d && t.size() == 8 && so_digitos(t)) d = data_valida(numero(t.substr(0, 4)), numero(t.substr(4, 2)), numero(t.substr(6, 2)));
  // Widths here: year exactly 4 digits, month up to 2, day 1 to 2.
  if (!d && partes(t, '-', 4, 4, 2, 1, 2, v)) d = data_valida(v[0], v[1], v[2]);
  if (!d) throw ErroValidacao(MSG_DATA, "dtfab");
  return *d;
}

// Refuses to emit when the stored catalogue was downloaded for another product type than the one
// now configured; a catalogue with no stored type passes. The error points at field cod.
void _validar_catalogo_pa(const Config& cfg) {
  const std::string configurado = services::tipo_configurado(cfg);
  const std::string gravado = services::tipo_normalizado(cache::get_meta("tipo_produtos", ""));
  if (!gravado.empty() && gravado != configurado) {
    throw ErroValidacao(fmt::format("O catalogo local foi baixado com Tipo '{}', mas a configuracao pede '{}'. "
                                    "Sincronize antes de emitir.",
                                    gravado, configurado),
                        "cod");
  }
}

}  // namespace catalogo

// Each operation name maps to a handler taking the bridge and the screen's argument.
void registrar_catalogo(Api& api) {
  using namespace catalogo;
  api.registrar("list_unidades", list_unidades);
  api.registrar("list_estufas", list_estufas);
  api.registrar("list_preparadores", list_preparadores);
  api.registrar("list_armazens", list_armazens);
  api.registrar("list_armazens_all", list_armazens_all);
  api.registrar("list_produtos_ocultar", list_produtos_ocultar);
  api.registrar("buscar_produtos", buscar_produtos);
}
