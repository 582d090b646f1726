// Configuration store: to be written (defaults only until then).
#include "config.hpp"

#include <cstdlib>

#include "implantacao.hpp"

namespace config {
// Built once on first call and shared; it is an empty object, so every reader below returns its
// fallback for any key.
const Config& DEFAULTS() {
  static const Config d = Config::object();
  return d;
}
std::filesystem::path base_dir() {
  const char* appdata = std::getenv("APPDATA");
  // Uses APPDATA when it is set and not empty, otherwise HOME/.config; the folder is created on
  // each call so callers can write into it at once.
  std::filesystem::path p = appdata && *appdata ? std::filesystem::path(appdata)
                                                : std::filesystem::path(std::getenv("HOME")) / ".config";
  p /= APP_NAME;
  std::filesystem::create_directories(p);
  return p;
}
std::filesystem::path pasta_instalacao() { return implantacao::RAIZ_FONTES; }
Config load() { return DEFAULTS(); }
Config save(const Config& cfg) { return cfg; }
std::string _id_instalacao() { return ""; }
CredenciaisImplantacao credenciais_implantacao() { return {}; }
std::string texto(const Config& cfg, const char* chave) {
  auto it = cfg.find(chave);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool booleano(const Config& cfg, const char* chave, bool padrao) {
  auto it = cfg.find(chave);
  return it != cfg.end() && it->is_boolean() ? it->get<bool>() : padrao;
}
// Only a JSON number counts: a key holding the text "5" gives padrao, just as a wrong type gives
// the fallback in texto and booleano.
double numero(const Config& cfg, const char* chave, double padrao) {
  auto it = cfg.find(chave);
  return it != cfg.end() && it->is_number() ? it->get<double>() : padrao;
}
}  // namespace config
