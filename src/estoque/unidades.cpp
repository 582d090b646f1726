// Quantity reading under Brazilian number rules and the box/bunch/stem conversion.
#include "estoque/unidades.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/erros.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"

namespace unidades {

namespace {

constexpr const char* MSG_VAZIA = "Quantidade vazia.";
constexpr const char* MSG_INVALIDA = "Quantidade invalida: '{}'.";
constexpr const char* MSG_AMBIGUA =
    "Quantidade '{}' ambigua: use VIRGULA para decimal (ex.: 10,5) e ponto apenas como milhar (ex.: 2.500).";
constexpr const char* MSG_NADA = "Informe caixas, macos ou hastes.";
constexpr const char* MSG_NADA_ESTOQUE = "Informe caixas ou macos.";  // the stock screen has no stems field
constexpr const char* MSG_SEM_CONV = "Produto sem 2a unidade/conversao: nao da para informar caixas.";
constexpr const char* MSG_SEM_HASTES = "Produto sem hastes/maco (B1_QTMACO): nao da para informar hastes.";
// Totals too large for a double, or stems beyond what an integer holds exactly.
constexpr const char* MSG_FORA_DE_ALCANCE = "Quantidade invalida.";
constexpr double MAX_HASTES = 9007199254740992.0;  // 2^53: every integer up to here is exact in a double
// A number given as JSON is checked for at most this many decimals; beyond it, it is simply "too many".
constexpr int MAX_CASAS_NUMERO = 6;

// Only ASCII 0-9: other scripts' digits and signs are not quantities.
bool so_digitos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Trimmed text with every inner space removed: the form quoted back in messages.
std::string limpar(std::string_view texto) {
  std::string limpo = texto::aparar(texto);
  std::erase(limpo, ' ');
  return limpo;
}

// Number of "inteiro[.fracao]" whose parts are already known to be ASCII digits; nothing when it overflows.
std::optional<double> numero_de_digitos(const std::string& inteiro, const std::string& fracao) {
  return numeros::ler_real(fracao.empty() ? inteiro : inteiro + "." + fracao);
}

// Decimals that count in a typed fraction: trailing zeros say nothing ("10,50" is 10,5).
int casas_significativas(std::string_view fracao) {
  const auto ultimo = fracao.find_last_not_of('0');
  return ultimo == std::string_view::npos ? 0 : static_cast<int>(ultimo + 1);
}

QtdLida com_virgula(const std::string& limpo) {
  const auto virgula = limpo.find(',');
  std::string inteiro;
  for (char c : limpo.substr(0, virgula))
    if (c != '.') inteiro.push_back(c);
  if (inteiro.empty()) inteiro.push_back('0');
  const std::string fracao = limpo.substr(virgula + 1);
  if (!so_digitos(inteiro) || !so_digitos(fracao)) throw ErroValidacao(fmt::format(MSG_INVALIDA, limpo));
  const auto valor = numero_de_digitos(inteiro, fracao);
  if (!valor) throw ErroValidacao(fmt::format(MSG_INVALIDA, limpo));
  return {*valor, casas_significativas(fracao)};
}

// Dots without a comma are thousands separators only: "2.500" is 2500, "10.5" is refused rather than read as 105.
double com_pontos(const std::string& limpo) {
  std::string juntos;
  std::size_t ini = 0;
  bool primeiro = true;
  while (true) {
    const auto ponto = limpo.find('.', ini);
    const std::string_view pedaco = std::string_view(limpo).substr(ini, ponto == std::string::npos ? ponto : ponto - ini);
    const bool tamanho_ok = primeiro ? (pedaco.size() >= 1 && pedaco.size() <= 3) : pedaco.size() == 3;
    if (!tamanho_ok || !so_digitos(pedaco)) throw ErroValidacao(fmt::format(MSG_AMBIGUA, limpo));
    juntos.append(pedaco);
    primeiro = false;
    if (ponto == std::string::npos) break;
    ini = ponto + 1;
  }
  const auto valor = numero_de_digitos(juntos, "");
  if (!valor) throw ErroValidacao(fmt::format(MSG_INVALIDA, limpo));
  return *valor;
}

// Nearest value with four decimals, as printing with four decimals and reading back gives (ties of the stored
// double go to the even digit).
double arredondar4(double x) { return numeros::arredondar(x, 4); }

// One quantity field: blank text and missing or non-numeric values are 0, typed text goes through the reader,
// and nothing below 0 survives.
double ler_campo(const Json& valor) {
  double lido = 0;
  if (valor.is_string()) {
    const std::string& texto = valor.get_ref<const std::string&>();
    if (limpar(texto).empty()) return 0;
    lido = parse_qtd_br(texto);
  } else if (valor.is_number()) {
    lido = valor.get<double>();
    if (!std::isfinite(lido)) return 0;
  }
  return lido > 0 ? lido : 0;
}

Conversao falha(std::string msg) {
  Conversao c;
  c.erro = std::move(msg);
  return c;
}

// Conversion type as compared: trimmed and upper-cased.
std::string tipo_normalizado(std::string_view tipo) { return texto::maiusculas(texto::aparar(tipo)); }

}  // namespace

QtdLida ler_qtd_br(std::string_view texto) {
  const std::string limpo = limpar(texto);
  if (limpo.empty()) throw ErroValidacao(MSG_VAZIA);
  if (limpo.find(',') != std::string::npos) return com_virgula(limpo);
  if (limpo.find('.') != std::string::npos) return {com_pontos(limpo), 0};
  if (!so_digitos(limpo)) throw ErroValidacao(fmt::format(MSG_INVALIDA, limpo));
  const auto valor = numero_de_digitos(limpo, "");
  if (!valor) throw ErroValidacao(fmt::format(MSG_INVALIDA, limpo));
  return {*valor, 0};
}

double parse_qtd_br(std::string_view texto) { return ler_qtd_br(texto).valor; }

int casas_de(const Json& valor) {
  if (valor.is_string()) {
    const std::string& texto = valor.get_ref<const std::string&>();
    if (limpar(texto).empty()) return 0;
    return ler_qtd_br(texto).casas;
  }
  if (!valor.is_number()) return 0;
  const double v = valor.get<double>();
  if (!std::isfinite(v)) return 0;
  for (int casas = 0; casas <= MAX_CASAS_NUMERO; ++casas) {
    if (numeros::arredondar(v, casas) == v) return casas;
  }
  return MAX_CASAS_NUMERO + 1;
}

void exigir_casas(const Json& valor, int casas, std::string_view rotulo, const char* campo) {
  if (casas_de(valor) <= casas) return;
  if (casas == 0) throw ErroValidacao(fmt::format("{}: use numeros inteiros (ex.: 10).", rotulo), campo);
  if (casas == 1) throw ErroValidacao(fmt::format("{}: no maximo uma casa decimal (ex.: 10,5).", rotulo), campo);
  throw ErroValidacao(fmt::format("{}: no maximo {} casas decimais.", rotulo, casas), campo);
}

std::optional<double> macos_por_caixa(const Json& conv, const Json& tipoconv) {
  if (!conv.is_number()) return std::nullopt;
  const double fator = conv.get<double>();
  if (!std::isfinite(fator) || fator <= 0) return std::nullopt;
  const std::string tipo = tipoconv.is_string() ? tipo_normalizado(tipoconv.get_ref<const std::string&>()) : "";
  return tipo == "M" ? 1.0 / fator : fator;
}

Json Conversao::to_json() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["erro"] = erro;
  j["macos"] = macos;
  j["caixas"] = caixas ? Json(*caixas) : Json(nullptr);
  j["hastes"] = hastes ? Json(*hastes) : Json(nullptr);
  return j;
}

Conversao converter(const Json& caixas, const Json& macos, const Json& hastes, const Json& conv,
                    const Json& tipoconv, const Json& qtmaco) {
  double cx = 0, mc = 0, hs = 0, por_maco = 0;
  try {
    cx = ler_campo(caixas);
    mc = ler_campo(macos);
    hs = ler_campo(hastes);
    por_maco = ler_campo(qtmaco);
  } catch (const ErroValidacao& e) {
    return falha(e.what());
  }
  const auto mpc = macos_por_caixa(conv, tipoconv);
  if (cx <= 0 && mc <= 0 && hs <= 0) return falha(MSG_NADA);
  if (cx > 0 && !mpc) return falha(MSG_SEM_CONV);
  if (hs > 0 && por_maco <= 0) return falha(MSG_SEM_HASTES);

  double total = mc;
  if (cx > 0) total += cx * *mpc;
  if (hs > 0) total += hs / por_maco;

  // A sum or product beyond the double range would otherwise post an infinite quantity.
  if (!std::isfinite(total)) return falha(MSG_FORA_DE_ALCANCE);

  Conversao c;
  if (mpc) {
    c.caixas = arredondar4(total / *mpc);
    if (!std::isfinite(*c.caixas)) return falha(MSG_FORA_DE_ALCANCE);
  }
  if (por_maco > 0) {
    const double h = std::rint(total * por_maco);  // default rounding mode: an exact half goes to the even integer
    if (!(h < MAX_HASTES)) return falha(MSG_FORA_DE_ALCANCE);
    c.hastes = static_cast<std::int64_t>(h);
  }
  c.ok = true;
  c.macos = arredondar4(total);
  return c;
}

Conversao _converter(const Json& cod_conv, const Json& tipoconv, const Json& qtmaco, const Json& caixas,
                     const Json& macos) {
  Conversao r = converter(caixas, macos, 0, cod_conv, tipoconv, qtmaco);
  if (!r.ok && r.erro == MSG_NADA) r.erro = MSG_NADA_ESTOQUE;
  if (!r.ok) return r;
  // Only a readable quantity is judged for its decimals: a reading failure keeps its own message.
  try {
    exigir_casas(caixas, CASAS_CAIXAS, "Caixas", "caixas");
    exigir_casas(macos, CASAS_MACOS_ESTOQUE, "Macos", "macos");
  } catch (const ErroValidacao& e) {
    Conversao f = falha(e.what());
    f.campo = e.campo();
    return f;
  }
  return r;
}

Conversao converter_produto(const Json& produto, const Json& caixas, const Json& macos) {
  const auto campo = [&](const char* nome, const Json& padrao) -> Json {
    if (!produto.is_object()) return padrao;
    const auto it = produto.find(nome);
    return it == produto.end() || it->is_null() ? padrao : *it;
  };
  return _converter(campo("qtd_conv", 0), campo("tipoconv", "D"), campo("qtd_maco", 0), caixas, macos);
}

}  // namespace unidades
