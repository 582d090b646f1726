// Configuration store: config.json in the data folder, defaults for every key, protected ERP password, atomic writes.
#include "base/config.hpp"
#include "base/config_partida.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/formatos.hpp"
#include "base/json_profundidade.hpp"
#include "base/telas.hpp"
#include "base/texto.hpp"
#include "implantacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/temporarios.hpp"
#include "plataforma/protecao.hpp"
#include "plataforma/sistema.hpp"

namespace config {
namespace {

// Looked up in `base_dir()`; the two names below are looked up in the installation folder.
constexpr const char* ARQUIVO_CONFIG = "config.json";
constexpr const char* ARQUIVO_ID = "install-id.txt";
constexpr const char* ARQUIVO_CREDENCIAIS = "credenciais-implantacao.json";
// Names another deployment credentials file (tests, or a deployment that keeps it elsewhere).
constexpr const char* VAR_CREDENCIAIS = "ETIQUETA_CREDENCIAIS";
// Points the installation folder elsewhere (tests, or a build run against another tree).
constexpr const char* VAR_INSTALACAO = "ETIQUETA_PASTA_INSTALACAO";
constexpr std::size_t MAX_ID = 64;  // characters kept from install-id.txt

// Every read and write of config.json in this process; recursive so that a change may read the file again.
std::recursive_mutex& trava_config() {
  static std::recursive_mutex t;
  return t;
}

// Binary mode, so the bytes are returned unchanged with no line-ending translation; the path is in
// the exception text.
std::string ler_arquivo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("nao foi possivel ler " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stored ERP password in plain text. A protected value that cannot be opened gives "" and one WARNING per
// distinct stored value, so a station whose every call reloads the configuration does not flood the log.
std::string senha_aberta(const std::string& guardada, const std::filesystem::path& pasta) {
  // An empty value, or one `protecao` does not recognise as protected, is plain text already and
  // is returned as stored.
  if (guardada.empty() || !protecao::protegido(guardada)) return guardada;
  std::string motivo;
  if (auto aberta = protecao::desproteger(guardada, pasta, &motivo)) return *aberta;
  static std::mutex trava;
  // Grows by one entry per distinct value that failed to open; the lock covers only the insert,
  // and the log call runs outside it.
  static std::set<std::string> avisadas;
  bool nova = false;
  {
    std::lock_guard<std::mutex> g(trava);
    nova = avisadas.insert(guardada).second;
  }
  if (nova) {
    LOG->warn(
        "Senha do ERP em config.json nao pode ser aberta neste usuario/maquina ({}); digite-a de novo em "
        "Configuracoes.",
        motivo);
  }
  return "";
}

}  // namespace

const Config& DEFAULTS() {
  // The lambda runs once; `Config` keeps insertion order, so this order is the order in which
  // `gravar` writes the keys to the file.
  static const Config d = [] {
    Config c = Config::object();
    c["api_base_url"] = implantacao::API_BASE_URL;
    c["api_prefix"] = "/rest";
    c["api_route"] = "tvetiq";
    c["rest_user"] = "";
    c["rest_password"] = "";
    c["auth_mode"] = "oauth2";
    c["filial"] = "01";
    c["tipo_pa"] = "PA";
    c["unidade_fixa"] = "";
    c["unidade_fixa_nome"] = "";
    c["mov_tm"] = "002";
    c["mov_armazem"] = "";
    c["armazens_visiveis"] = Config::array();
    c["produtos_ocultos"] = Config::array();
    c["texto"] = "normal";
    c["senha_relatorios_hash"] = "";
    c["printer_name"] = "";
    c["printer_a4"] = "";
    c["printer_a4_host"] = "";
    c["print_mode"] = "auto";
    c["label_w_mm"] = 100.0;
    c["label_h_mm"] = 40.0;
    c["qr_ecc"] = "M";
    c["zpl_grafico"] = "hex";
    c["estacao_id"] = "";
    c["operador_cod"] = "0001";
    c["operador_nome"] = "Operador Padrao";
    c["limite_caixas_lancamento"] = 200.0;
    c["dias_etiqueta_sem_supervisor"] = 7.0;
    // One boolean key per screen marked `alternavel`, named by `telas::chave_menu` and on by
    // default.
    for (const auto& tela : telas::TODAS) {
      if (tela.alternavel) c[telas::chave_menu(tela)] = true;
    }
    c["url_atualizacoes"] = "";
    c["canal"] = "normal";
    c["max_instalador_mb"] = 300;
    c["config_schema"] = CONFIG_SCHEMA;
    c["install_id"] = "";
    return c;
  }();
  return d;
}

std::filesystem::path base_dir() {
  const std::string appdata = plataforma::ler_ambiente("APPDATA");
  const std::filesystem::path raiz =
      appdata.empty() ? plataforma::pasta_configuracoes_usuario() : plataforma::caminho_utf8(appdata);
  const auto p = raiz / APP_NAME;
  // Can throw `std::filesystem::filesystem_error`: `carregar` and `proteger_senha_guardada` catch
  // it and give up, while `gravar` lets it reach the caller.
  std::filesystem::create_directories(p);
  return p;
}

std::filesystem::path pasta_instalacao() {
  // The override is taken as given, without checking that the folder exists.
  if (const std::string outra = plataforma::ler_ambiente(VAR_INSTALACAO); !outra.empty()) {
    return plataforma::caminho_utf8(outra);
  }
  std::error_code ec;
  const auto programa = plataforma::pasta_programa();
  // The error_code overload makes an unreadable folder count as "no ui/" instead of throwing.
  if (!programa.empty() && std::filesystem::is_directory(programa / "ui", ec)) return programa;
  return implantacao::RAIZ_FONTES;
}

namespace {

// A config.json that cannot be used is kept under another name, so that no later save replaces it unnoticed.
void por_de_lado(const std::filesystem::path& arquivo, const std::string& motivo) {
  const std::string quando = formatos::agora_local("%Y%m%d-%H%M%S");
  std::filesystem::path destino;
  // The name has one-second resolution; a second file put aside in the same second gets "-1", then
  // "-2", and so on, until a free name is found.
  for (int n = 0;; ++n) {
    destino = arquivo.parent_path() / (n == 0 ? fmt::format("config-danificado-{}.json", quando)
                                              : fmt::format("config-danificado-{}-{}.json", quando, n));
    std::error_code ec;
    if (!std::filesystem::exists(destino, ec)) break;
  }
  std::error_code ec;
  // A failed rename is only logged; the file then stays in place under its own name.
  std::filesystem::rename(arquivo, destino, ec);
  if (ec) {
    LOG->error("config.json inutilizavel ({}) e nao foi possivel guarda-lo como {}: {}; usando os valores padrao.",
               motivo, destino.filename().string(), ec.message());
  } else {
    LOG->error("config.json inutilizavel ({}); guardado como {}; usando os valores padrao.", motivo,
               destino.filename().string());
  }
}

// The stored object as read from the file, or nothing (missing or put aside). Under the lock.
std::optional<Config> ler_guardada(const std::filesystem::path& arquivo) {
  std::error_code ec;
  if (!std::filesystem::exists(arquivo, ec)) return std::nullopt;
  // A folder or device is left where it is and is not renamed; the defaults are used.
  if (!std::filesystem::is_regular_file(arquivo, ec)) {  // a folder or a device in its place: not ours to move
    LOG->error("config.json nao e' um arquivo comum; usando os valores padrao.");
    return std::nullopt;
  }
  const auto tamanho = std::filesystem::file_size(arquivo, ec);
  // When the size cannot be read, the check is skipped and the read below decides.
  if (!ec && tamanho > MAX_CONFIG) {
    por_de_lado(arquivo, fmt::format("{} bytes", tamanho));
    return std::nullopt;
  }
  std::string bruto;
  try {
    bruto = ler_arquivo(arquivo);
  } catch (const std::exception& e) {
    LOG->error("config.json ilegivel ({}); usando os valores padrao.", e.what());
    return std::nullopt;
  }
  // Checked before parsing, because a deep enough nesting can end the process while the parser
  // builds or destroys the tree.
  if (json_profundidade::excede(bruto)) {
    por_de_lado(arquivo, "aninhamento profundo demais");
    return std::nullopt;
  }
  try {
    Config lido = Config::parse(bruto);
    if (lido.is_object()) return lido;
    por_de_lado(arquivo, "nao e' um objeto JSON");
  } catch (const std::exception&) {
    por_de_lado(arquivo, "JSON invalido");
  }
  return std::nullopt;
}

Config carregar() {
  // Starts from every default, so keys missing from the file keep their defaults.
  Config cfg = DEFAULTS();
  std::filesystem::path pasta;
  try {
    pasta = base_dir();
  } catch (const std::exception&) {
    return cfg;
  }
  const auto lido = ler_guardada(pasta / ARQUIVO_CONFIG);
  if (!lido) return cfg;
  // Only keys known to DEFAULTS are copied, with whatever JSON type the file holds; the typed
  // readers at the end tolerate a wrong type.
  for (auto it = lido->begin(); it != lido->end(); ++it) {
    if (cfg.contains(it.key())) cfg[it.key()] = it.value();
  }
  // The schema number always reports this build's version, whatever the file says.
  cfg["config_schema"] = CONFIG_SCHEMA;
  // A non-string password is left as read; a string is opened to plain text, or becomes "" when it
  // cannot be opened.
  if (cfg["rest_password"].is_string()) {
    cfg["rest_password"] = senha_aberta(cfg["rest_password"].get<std::string>(), pasta);
  }
  return cfg;
}

Config gravar(const Config& entrada) {
  Config cfg = Config::object();
  // Walking DEFAULTS rather than `entrada` fixes the key order and drops unknown keys; a
  // non-object `entrada` stores every default.
  for (const auto& [chave, padrao] : DEFAULTS().items()) {
    const auto it = entrada.is_object() ? entrada.find(chave) : entrada.end();
    cfg[chave] = (entrada.is_object() && it != entrada.end()) ? *it : padrao;
  }
  const auto pasta = base_dir();
  // Only the copy written to disk carries the protected password; `cfg`, which is returned, keeps
  // it plain.
  Config arquivo = cfg;
  const auto& senha = cfg["rest_password"];
  // An empty password is stored as "" and not protected.
  if (senha.is_string() && !senha.get_ref<const std::string&>().empty()) {
    arquivo["rest_password"] = protecao::proteger(senha.get<std::string>(), pasta);
  }
  // Replaced whole: a reader sees either the old or the new file, and two concurrent saves each leave a whole file.
  plataforma::gravar_atomico(pasta / ARQUIVO_CONFIG,
                             arquivo.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  return cfg;
}

}  // namespace

Config load() {
  std::lock_guard<std::recursive_mutex> g(trava_config());
  return carregar();
}

Config save(const Config& entrada) {
  std::lock_guard<std::recursive_mutex> g(trava_config());
  return gravar(entrada);
}

Config alterar(const std::function<void(Config&)>& mudar) {
  std::lock_guard<std::recursive_mutex> g(trava_config());
  Config cfg = carregar();
  // If `mudar` throws, `gravar` is never reached and the guard releases the lock, so the file is
  // untouched.
  mudar(cfg);
  return gravar(cfg);
}

// Takes no lock on the configuration.
int remover_temporarios() {
  const std::filesystem::path pasta = base_dir();
  const std::filesystem::path destino = pasta / ARQUIVO_CONFIG;
  int removidos = 0;
  std::error_code erro;
  // On an error the iterator equals end and the loop does not run, so 0 is returned.
  for (const auto& entrada : std::filesystem::directory_iterator(pasta, erro)) {
    if (!entrada.is_regular_file(erro) || !plataforma::temporario_de_gravacao(destino, entrada.path())) continue;
    // `remove` returns false without setting `erro` when the file is already gone; that case is
    // neither counted nor logged.
    if (std::filesystem::remove(entrada.path(), erro)) {
      ++removidos;
      LOG->warn("Configuracao: removido {} (sobra de uma gravacao interrompida)", entrada.path().filename().string());
    } else if (erro) {
      LOG->warn("Configuracao: nao foi possivel remover {}: {}", entrada.path().filename().string(), erro.message());
    }
  }
  return removidos;
}

bool proteger_senha_guardada() {
  std::lock_guard<std::recursive_mutex> g(trava_config());
  std::filesystem::path pasta;
  try {
    pasta = base_dir();
  } catch (const std::exception&) {
    return false;
  }
  const auto lido = ler_guardada(pasta / ARQUIVO_CONFIG);
  if (!lido) return false;
  // Looks at the raw stored value, before any opening, to see whether it is still plain text.
  const auto it = lido->find("rest_password");
  if (it == lido->end() || !it->is_string() || it->get_ref<const std::string&>().empty() ||
      protecao::protegido(it->get<std::string>())) {
    return false;
  }
  // `carregar` returns the plain value unchanged and `gravar` protects it. The rewrite also fills
  // missing keys with defaults and drops unknown ones.
  gravar(carregar());
  LOG->info("Senha do ERP em config.json estava em texto puro; agora esta protegida.");
  return true;
}

std::string _id_instalacao() {
  std::string bruto;
  try {
    bruto = ler_arquivo(pasta_instalacao() / ARQUIVO_ID);
  } catch (const std::exception&) {
    return "";
  }
  // Invalid UTF-8 is replaced first, then the text is trimmed and cut to MAX_ID.
  return texto::fatia(texto::aparar(codificacao::utf8_seguro(bruto)), 0, MAX_ID);
}

CredenciaisImplantacao credenciais_implantacao() {
  const std::string outro = plataforma::ler_ambiente(VAR_CREDENCIAIS);
  const auto arquivo = outro.empty() ? pasta_instalacao() / ARQUIVO_CREDENCIAIS : plataforma::caminho_utf8(outro);
  std::error_code ec;
  // With no file, both fields are empty; this is not an error.
  if (!std::filesystem::exists(arquivo, ec)) return {};
  CredenciaisImplantacao c;
  try {
    const Config j = Config::parse(ler_arquivo(arquivo));
    // A JSON value that is not an object, or a field that is not text, gives "".
    c.usuario = j.is_object() ? texto(j, "usuario") : "";
    c.senha = j.is_object() ? texto(j, "senha") : "";
  } catch (const std::exception&) {
    // Never echo the file's content: it holds a password.
    LOG->warn("Credenciais de implantacao ilegiveis em {}; usando as do config.json.", arquivo.string());
    return {};
  }
  // Opened with the data folder; when opening fails, the password becomes "" and the caller falls
  // back to the one in config.json.
  if (protecao::protegido(c.senha)) {
    std::string motivo;
    auto aberta = protecao::desproteger(c.senha, base_dir(), &motivo);
    if (!aberta) LOG->warn("Senha de implantacao protegida nao pode ser aberta ({}); usando a do config.json.", motivo);
    c.senha = aberta.value_or("");
  }
  return c;
}

std::string texto(const Config& cfg, const char* chave) {
  auto it = cfg.find(chave);
  // A missing key or a value of another type gives "", so a hand-edited `"filial": 1` reads as
  // empty.
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool booleano(const Config& cfg, const char* chave, bool padrao) {
  auto it = cfg.find(chave);
  return it != cfg.end() && it->is_boolean() ? it->get<bool>() : padrao;
}

double numero(const Config& cfg, const char* chave, double padrao) {
  auto it = cfg.find(chave);
  // Integers count as numbers too: the integer default `max_instalador_mb` 300 reads as 300.0.
  return it != cfg.end() && it->is_number() ? it->get<double>() : padrao;
}

}  // namespace config
