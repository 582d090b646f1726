// Numbers and truth values of JSON values.
#include "base/valores.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "base/numeros.hpp"
#include "base/texto.hpp"

namespace valores {

std::optional<double> real_de(const Json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    // Integers come back converted to double; infinities and NaN give nothing.
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  // The text is trimmed first, so " 2.5 " reads as 2.5, while a blank text becomes "" and ler_real
  // refuses it.
  if (v.is_string()) return numeros::ler_real(texto::aparar(v.get_ref<const std::string&>()));
  return std::nullopt;
}

bool verdadeiro(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (!v.is_string()) return false;
  static constexpr std::array<std::string_view, 7> SIM = {"TRUE", "1", "S", "SIM", "T", "Y", "YES"};
  // The trimmed, upper-cased text is compared with upper-case words, so " Sim" and "yes" both
  // match.
  const std::string s = texto::maiusculas(texto::aparar(v.get_ref<const std::string&>()));
  for (const auto palavra : SIM)
    if (s == palavra) return true;
  return false;
}

std::string texto(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  // Numbers, truth values, lists and objects become their JSON text: 3 gives "3" and true gives
  // "true".
  return v.dump();
}

std::string texto_de(const Json& obj, const char* chave) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(chave);
  return it == obj.end() ? std::string() : texto(*it);
}

}  // namespace valores
