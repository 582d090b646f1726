// Brazilian formats: dates as dd/mm/yyyy, quantities with a decimal comma.
#include "base/formatos.hpp"

#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "plataforma/sistema.hpp"

namespace formatos {

std::string agora_local(const char* formato) {
  const std::tm tm = plataforma::hora_local(std::time(nullptr));
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, formato, &tm);
  return std::string(buf, n);
}

namespace {

// Below this distance from its whole part a value counts as whole (binary fractions of typed decimals).
constexpr double TOLERANCIA_INTEIRO = 1e-9;

// The value as a real number: numbers as they are, numeric text parsed whole, null or blank text as 0.
std::optional<double> como_real(const Json& valor) {
  if (valor.is_null()) return 0.0;
  if (valor.is_number()) return valor.get<double>();
  if (valor.is_boolean()) return valor.get<bool>() ? 1.0 : 0.0;
  if (!valor.is_string()) return std::nullopt;
  if (texto::aparar(valor.get<std::string>()).empty()) return 0.0;
  return valores::real_de(valor);
}

bool eh_inteiro(double v) { return std::fabs(v - std::trunc(v)) < TOLERANCIA_INTEIRO; }

std::string com_virgula(std::string s) {
  const auto ponto = s.find('.');
  if (ponto != std::string::npos) s[ponto] = ',';
  return s;
}

}  // namespace

std::string _data_br(std::string_view texto) {
  const std::string t = texto::aparar(texto);
  if (t.size() != 8) return t;
  for (char c : t) {
    if (c < '0' || c > '9') return t;
  }
  return t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4);
}

std::string _fmt_qtd(const Json& valor) {
  const auto v = como_real(valor);
  if (!v) throw std::invalid_argument("Quantidade invalida: " + valor.dump());
  if (eh_inteiro(*v)) return numeros::escrever_real(std::trunc(*v), 0);
  return com_virgula(numeros::escrever_real(*v, 3));
}

Json _dec_br(const Json& valor) {
  const auto v = como_real(valor);
  if (!v) return "";
  if (eh_inteiro(*v)) {
    const double inteiro = std::trunc(*v);
    if (std::fabs(inteiro) < 9e18) return static_cast<long long>(inteiro);
    return inteiro;
  }
  std::string s = numeros::escrever_real(*v, 4);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return com_virgula(s);
}

}  // namespace formatos
