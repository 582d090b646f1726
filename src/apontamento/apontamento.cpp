// Production record rules: what the production screen offers (varieties, sizes, greenhouses), which product a
// record posts, and the record's totals.
#include "apontamento/apontamento.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/erros.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "estoque/unidades.hpp"

namespace apontamento {

namespace {

// Description patterns, matched against normalised text.
const std::regex& re_tamanho() {
  static const std::regex re("(^| )[0-9]+CM( |$)");
  return re;
}
const std::regex& re_caixa() {
  static const std::regex re("(^| )C([0-9]+)( |$)");
  return re;
}
const std::regex& re_espacos() {
  static const std::regex re(" +");
  return re;
}

std::string texto_de(const Json& v) { return valores::texto(v); }

std::string cod_de(const Json& registro) {
  const auto it = registro.find("cod");
  return it == registro.end() ? std::string() : texto::aparar(texto_de(*it));
}


// Whole part (toward zero) of a field; 0 when missing or not a number.
long long inteiro_de(const Json& registro, const char* campo) {
  const auto it = registro.find(campo);
  if (it == registro.end()) return 0;
  const auto d = valores::real_de(*it);
  if (!d || std::fabs(*d) > 9e15) return 0;
  return static_cast<long long>(std::trunc(*d));
}

// Rounding to 4 decimals as the stock conversion does.
double arred4(double v) { return numeros::arredondar(v, 4); }

// Nearest integer, an exact half going to the even one.
long long meio_par(double v) { return static_cast<long long>(std::nearbyint(v)); }

// Products of the list indexed by trimmed code.
std::map<std::string, const Json*> indexar(const Json& produtos) {
  std::map<std::string, const Json*> idx;
  if (!produtos.is_array()) return idx;
  for (const auto& p : produtos) {
    if (p.is_object()) idx.emplace(cod_de(p), &p);
  }
  return idx;
}

// Products of the list linked to a variety, in list order.
std::vector<const Json*> ligados(const Json& produtos, const std::vector<std::string>& codigos) {
  const std::set<std::string> alvo(codigos.begin(), codigos.end());
  std::vector<const Json*> r;
  if (!produtos.is_array()) return r;
  for (const auto& p : produtos) {
    if (p.is_object() && alvo.count(cod_de(p))) r.push_back(&p);
  }
  return r;
}

// The resolver over products already known to be linked to the variety.
const Json* escolher(const std::vector<const Json*>& candidatos_variedade, int tam) {
  const Json* melhor = nullptr;
  std::tuple<long long, std::string> chave_melhor;
  for (const Json* p : candidatos_variedade) {
    if (tamanho_de(*p) != tam) continue;
    long long mpc = macos_caixa_de(p->value("desc", std::string()));
    if (mpc == 0) mpc = SEM_TOKEN_CAIXA;
    auto chave = std::make_tuple(mpc, cod_de(*p));
    if (!melhor || chave < chave_melhor) {
      melhor = p;
      chave_melhor = std::move(chave);
    }
  }
  return melhor;
}

// Size asked by the screen: a number, or text holding one; empty is 0 ("sem tamanho"). Text that is not a number
// names no size at all, rather than silently choosing the products without size.
std::optional<int> tamanho_pedido(const Json& tam) {
  if (tam.is_null() || (tam.is_string() && texto::aparar(tam.get<std::string>()).empty())) return 0;
  const auto d = valores::real_de(tam);
  if (!d || std::fabs(*d) > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(*d));
}

// One typed field of the record: text through the quantity reader, numbers as they are, missing as 0.
double ler_campo(const Json& v, const char* rotulo, const char* campo) {
  if (v.is_string()) {
    try {
      return unidades::parse_qtd_br(v.get<std::string>());
    } catch (const ErroValidacao& e) {
      throw ErroValidacao(fmt::format("{}: {}", rotulo, e.what()), campo);
    }
  }
  if (v.is_number()) return v.get<double>();
  if (v.is_null()) return 0;
  throw ErroValidacao(fmt::format("{}: valor invalido.", rotulo), campo);  // objects, lists, true/false
}

std::vector<std::string> codigos_de(const Json& todas) {
  std::vector<std::string> r;
  if (!todas.is_array()) return r;
  for (const auto& e : todas) r.push_back(e.is_object() ? cod_de(e) : std::string());
  return r;
}

}  // namespace

// ---- Description rules -------------------------------------------------------------------------------------------

std::string normalizar(std::string_view s) { return texto::aparar(texto::dobrar(s)); }

std::string variedade_de(std::string_view desc) {
  std::string s = normalizar(desc);
  // Two passes: a single pass consumes the space shared by adjacent tokens and leaves the second one behind.
  for (int passe = 0; passe < 2; ++passe) {
    s = std::regex_replace(s, re_tamanho(), " ");
    s = std::regex_replace(s, re_caixa(), " ");
  }
  return texto::aparar(std::regex_replace(s, re_espacos(), " "));
}

long long macos_caixa_de(std::string_view desc) {
  const std::string s = normalizar(desc);
  std::smatch m;
  if (!std::regex_search(s, m, re_caixa())) return 0;
  const std::string digitos = m[2].str();
  // A token too long for a count is no packaging anyone packs; treat it like no token.
  if (digitos.size() > 12) return 0;
  return numeros::ler_inteiro(digitos).value_or(0);
}

// One rule for the whole program: the store's product listing uses the same one.
bool eh_mg(std::string_view desc) { return cache::descricao_mg(std::string(desc)); }

// ---- Catalogue rules ---------------------------------------------------------------------------------------------

int tamanho_de(const Json& produto) {
  const long long t = inteiro_de(produto, "tam_haste");
  return (t > 1'000'000 || t < -1'000'000) ? 0 : static_cast<int>(t);
}

Json variedades(const Json& produtos, const std::vector<std::string>& grupos) {
  const auto idx = indexar(produtos);
  const auto links = cache::produtos_por_variedade();
  Json cards = Json::array();
  for (const auto& v : cache::list_variedades_cache(grupos)) {
    const std::string codvar = v.value("codvar", std::string());
    const auto it = links.find(codvar);
    if (it == links.end() || it->second.empty()) continue;
    std::set<int> tams;
    for (const auto& prod : it->second) {
      const auto p = idx.find(prod);
      if (p != idx.end()) tams.insert(tamanho_de(*p->second));
    }
    cards.push_back({{"cod", codvar},
                     {"desc", v.value("descricao", std::string())},
                     {"produtos", it->second},
                     {"tamanhos", tams.size()}});
  }
  return cards;
}

Json tamanhos(const Json& produtos, const std::string& codvar) {
  const auto candidatos = ligados(produtos, cache::produtos_de_variedade(codvar));
  std::set<int> tams;
  for (const Json* p : candidatos) tams.insert(tamanho_de(*p));
  Json itens = Json::array();
  for (int t : tams) {
    const Json* escolhido = escolher(candidatos, t);
    const auto mpc = unidades::macos_por_caixa(escolhido->value("qtd_conv", Json(0)),
                                               escolhido->value("tipoconv", Json("D")));
    itens.push_back({{"cod", t},
                     {"desc", t == 0 ? std::string("sem tamanho") : fmt::format("{} cm", t)},
                     {"mpc", mpc ? Json(*mpc) : Json(0)},
                     {"hastes_maco", inteiro_de(*escolhido, "qtd_maco")}});
  }
  return itens;
}

std::optional<Json> resolver(const Json& produtos, const std::string& codvar, const Json& tam) {
  const auto tamanho = tamanho_pedido(tam);
  if (!tamanho) return std::nullopt;
  const auto candidatos = ligados(produtos, cache::produtos_de_variedade(codvar));
  const Json* p = escolher(candidatos, *tamanho);
  if (!p) return std::nullopt;
  return *p;
}

// ---- Record totals -----------------------------------------------------------------------------------------------

Totais totais(const Json& macos, const Json& hastes_por_maco, const Json& conv, const std::string& tipoconv) {
  const double m = ler_campo(macos, "Macos", "macos");
  const double hpm = ler_campo(hastes_por_maco, "Hastes por maco", "hastes_maco");
  if (!(m > 0)) throw ErroValidacao("Informe quantos macos foram produzidos.", "macos");
  unidades::exigir_casas(macos, unidades::CASAS_MACOS_PRODUCAO, "Macos", "macos");
  if (m > MAX_MACOS) {
    throw ErroValidacao(fmt::format("Macos: no maximo {} por apontamento.", MAX_MACOS), "macos");
  }
  if (!(hpm > 0) || meio_par(std::min(hpm, MAX_HASTES_MACO + 1.0)) < 1) {
    throw ErroValidacao("Informe quantas hastes tinham no maco.", "hastes_maco");
  }
  unidades::exigir_casas(hastes_por_maco, unidades::CASAS_HASTES_MACO, "Hastes por maco", "hastes_maco");
  if (hpm > MAX_HASTES_MACO) {
    throw ErroValidacao(fmt::format("Hastes por maco: no maximo {}.", MAX_HASTES_MACO), "hastes_maco");
  }
  // One rule for every figure of the record: whole bunches and whole stems per bunch (a typed half goes to the
  // even count), and the stem total is their product, so the ERP, the screen and the store always agree.
  Totais t;
  t.macos = m;
  t.hastes_maco = meio_par(hpm);
  t.hastes_maco_digitado = hpm;
  t.hastes = static_cast<long long>(m) * t.hastes_maco;
  if (const auto mpc = unidades::macos_por_caixa(conv, tipoconv)) t.caixas = arred4(m / *mpc);
  return t;
}

// ---- Greenhouses -------------------------------------------------------------------------------------------------

Json filtrar_estufas(const std::vector<std::string>& ligadas, const Json& todas) {
  if (!todas.is_array()) return Json::array();
  if (ligadas.empty()) return todas;
  const std::set<std::string> alvo(ligadas.begin(), ligadas.end());
  const auto cods = codigos_de(todas);
  Json r = Json::array();
  for (std::size_t i = 0; i < cods.size(); ++i) {
    if (alvo.count(cods[i])) r.push_back(todas[i]);
  }
  // Links naming only greenhouses this unit does not have must not leave the operator without a choice.
  return r.empty() ? todas : r;
}

Json estufas_da_variedade(const std::string& codvar, const Json& todas) {
  return filtrar_estufas(cache::estufas_de_variedade(codvar), todas);
}

Json estufas_do_produto(const std::string& prod, const Json& todas) {
  const std::string codvar = cache::variedade_de_produto(prod);
  if (codvar.empty()) return todas.is_array() ? todas : Json::array();
  return estufas_da_variedade(codvar, todas);
}

}  // namespace apontamento
