// Locale-free number text: std::from_chars and std::to_chars never consult LC_NUMERIC.
#include "base/numeros.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace numeros {

namespace {

// Whether the text of an out-of-range real names a value too small for a double (rather than too large): its
// exponent is negative, or its significand has no non-zero digit before the point.
bool pequeno_demais(std::string_view t) {
  const auto e = t.find_first_of("eE");
  if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') return true;
  const std::string_view significando = t.substr(0, e);
  const std::string_view inteira = significando.substr(0, significando.find('.'));
  return inteira.find_first_not_of("+-0") == std::string_view::npos;
}

}  // namespace

std::optional<double> ler_real(std::string_view texto) {
  std::string_view t = texto;
  // from_chars takes no "+" sign; a second sign after it ("+-1") stays refused.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  // Only decimal digits may start the significand: this refuses "inf", "nan" and blanks.
  const std::size_t inicio = t[0] == '-' ? 1 : 0;
  if (inicio >= t.size() || !((t[inicio] >= '0' && t[inicio] <= '9') || t[inicio] == '.')) return std::nullopt;
  double v = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (fim != t.data() + t.size()) return std::nullopt;
  if (erro == std::errc::result_out_of_range) {
    if (!pequeno_demais(t)) return std::nullopt;
    return t[0] == '-' ? -0.0 : 0.0;
  }
  if (erro != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> ler_inteiro(std::string_view texto) {
  std::string_view t = texto;
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  if (erro != std::errc() || fim != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string escrever_real(double valor, int casas) {
  if (casas < 0) casas = 0;
  // 309 integer digits at most, the sign, the point and the decimals.
  std::string buf(static_cast<std::size_t>(330 + casas), '\0');
  const auto [fim, erro] = std::to_chars(buf.data(), buf.data() + buf.size(), valor, std::chars_format::fixed, casas);
  buf.resize(erro == std::errc() ? static_cast<std::size_t>(fim - buf.data()) : 0);
  if (!buf.empty() && buf[0] == '-' && buf.find_first_not_of("-0.") == std::string::npos) buf.erase(0, 1);
  return buf;
}

std::string escrever_real(double valor) {
  char buf[64];
  const auto [fim, erro] = std::to_chars(buf, buf + sizeof buf, valor);
  return erro == std::errc() ? std::string(buf, fim) : std::string();
}

std::string escrever_br(double valor, int casas) {
  std::string t = escrever_real(valor, casas);
  if (!std::isfinite(valor)) return t;
  const bool negativo = !t.empty() && t[0] == '-';
  if (negativo) t.erase(0, 1);
  const auto ponto = t.find('.');
  std::string inteira = t.substr(0, ponto);
  std::string fracao = ponto == std::string::npos ? "" : t.substr(ponto + 1);
  while (!fracao.empty() && fracao.back() == '0') fracao.pop_back();
  for (auto i = static_cast<std::ptrdiff_t>(inteira.size()) - 3; i > 0; i -= 3) inteira.insert(i, ".");
  return (negativo ? "-" : "") + inteira + (fracao.empty() ? "" : "," + fracao);
}

double arredondar(double valor, int casas) {
  if (!std::isfinite(valor)) return valor;
  return ler_real(escrever_real(valor, casas)).value_or(valor);
}

}  // namespace numeros
