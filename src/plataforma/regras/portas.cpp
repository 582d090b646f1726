// Printer port to network host: pure rules over an injected registry reader.
#include "plataforma/regras/portas.hpp"

#include <cctype>

namespace regras_windows {

namespace {

// Returns a copy of `s` with leading and trailing whitespace removed. The cast to unsigned char
// keeps std::isspace defined for bytes above 127. Input that is all blank gives "".
std::string aparar(std::string_view s) {
  const auto branco = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  std::size_t f = s.size();
  while (i < f && branco(s[i])) ++i;
  while (f > i && branco(s[f - 1])) --f;
  return std::string(s.substr(i, f - i));
}

// Four groups of 1 to 3 decimal digits joined by dots (any value 0-999 per group, as the port names allow).
bool eh_endereco_porta(std::string_view s) {
  int grupos = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digitos = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digitos < 4) {
      ++i;
      ++digitos;
    }
    if (digitos < 1 || digitos > 3) return false;
    ++grupos;
    if (i == s.size()) return grupos == 4;
    if (s[i] != '.' || grupos == 4) return false;
    ++i;
  }
}

// Returns the trimmed value of `nome`, or "" when the key is absent, so a blank registry value
// counts as not found.
std::string valor_nao_vazio(const ValoresPorta& v, const char* nome) {
  const auto it = v.find(nome);
  return it == v.end() ? std::string() : aparar(it->second);
}

}  // namespace

std::string host_de_url(std::string_view url) {
  const std::string texto = aparar(url);
  const auto sep = texto.find("://");
  if (sep == std::string::npos) return "";
  std::string resto = texto.substr(sep + 3);
  resto = resto.substr(0, resto.find('/'));
  resto = resto.substr(0, resto.find('?'));
  if (!resto.empty() && resto[0] == '[') {
    const auto fim = resto.find(']');
    return fim == std::string::npos ? std::string() : resto.substr(1, fim - 1);
  }
  return aparar(std::string_view(resto).substr(0, resto.find(':')));
}

std::string host_da_porta(std::string_view porta, const ConsultaPorta& consulta) {
  const std::string nome = aparar(porta);
  if (nome.empty()) return "";
  // The "IP_" prefix is dropped only for the address test; the lookup below still gets the whole
  // trimmed name.
  const std::string_view sem_prefixo =
      std::string_view(nome).starts_with("IP_") ? std::string_view(nome).substr(3) : std::string_view(nome);
  if (eh_endereco_porta(sem_prefixo)) return std::string(sem_prefixo);

  // An empty `consulta` yields no values, so a name that is not an address then gives "".
  const ValoresPorta valores = consulta ? consulta(nome) : ValoresPorta{};
  for (const char* chave : {"HostName", "IPAddress"}) {
    std::string v = valor_nao_vazio(valores, chave);
    if (!v.empty()) return v;
  }
  const auto loc = valores.find("LocationInformation");
  return loc == valores.end() ? std::string() : host_de_url(loc->second);
}

// Each monitor's key is read in the order `subchaves` returns them, and a value found under a
// later monitor overwrites an earlier one. An empty reader or a key that cannot be opened leaves
// no monitor list, so the map comes back empty.
ValoresPorta _reg_porta(const std::string& porta, const LeitorRegistro& registro) {
  ValoresPorta resultado;
  const auto monitores = registro.subchaves ? registro.subchaves(CHAVE_MONITORES) : std::nullopt;
  if (!monitores) return resultado;

  for (const std::string& monitor : *monitores) {
    const std::string chave = std::string(CHAVE_MONITORES) + "\\" + monitor + "\\Ports\\" + porta;
    for (const char* nome : {"HostName", "IPAddress", "Printer UUID"}) {
      if (auto v = registro.valor(chave, nome)) resultado[nome] = *v;
    }
  }

  // A WSD port keeps only the device's UUID ("{...}"); its URL lives under the WSD device key.
  std::string uuid = valor_nao_vazio(resultado, "Printer UUID");
  // Strips the surrounding braces: "{ab-12}" becomes "ab-12". Braces alone give "", which skips
  // the WSD lookup.
  const auto ini = uuid.find_first_not_of("{}");
  uuid = ini == std::string::npos ? std::string() : uuid.substr(ini, uuid.find_last_not_of("{}") - ini + 1);
  const bool tem_host =
      !valor_nao_vazio(resultado, "HostName").empty() || !valor_nao_vazio(resultado, "IPAddress").empty();
  // The WSD key is read only when no monitor supplied a host, and an empty location is not stored.
  if (!uuid.empty() && !tem_host) {
    const auto local = registro.valor(std::string(CHAVE_WSD) + uuid, "LocationInformation");
    if (local && !local->empty()) resultado["LocationInformation"] = *local;
  }
  return resultado;
}

}  // namespace regras_windows
