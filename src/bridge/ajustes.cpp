// Bridge operations of the settings screen: save_config, the reports password, the reinstall check and backups.
#include "bridge/ajustes.hpp"

#include <chrono>
#include <ctime>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "armazenamento/cache.hpp"
#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "bridge/interno.hpp"
#include "plataforma/arquivos.hpp"

namespace {

constexpr std::size_t BYTES_SALT = 8;
constexpr std::size_t MAX_MARCA_BACKUP = 12;  // letters and digits of the installation id in a backup name
constexpr const char* ABAS[] = {"aba_etiqueta", "aba_apontamento", "aba_estoque", "aba_historico", "aba_relatorios"};

void esperar_senha_errada() {
  std::this_thread::sleep_for(std::chrono::duration<double>(ESPERA_SENHA_ERRADA_S));
}

// A request value as text: strings as they are, null as "", anything else as its JSON text.
std::string como_texto(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? "" : v.dump();
}

// Station code: upper-cased letters and digits; empty (derived from the machine name) or exactly two.
void validar_estacao(Json& pedido) {
  if (!pedido.contains("estacao_id")) return;
  const std::string limpo = texto::codigo_limpo(como_texto(pedido["estacao_id"]));
  if (!limpo.empty() && texto::comprimento(limpo) != 2) {
    throw ErroValidacao("A estacao da etiqueta tem de ter exatamente 2 caracteres (letras/numeros), ex.: G1.",
                        "estacao_id");
  }
  pedido["estacao_id"] = limpo;
}

// Menu screens: checked only when the request touches one of them; at least one must stay visible.
void validar_abas(const Json& pedido, const Config& guardada) {
  bool toca = false, alguma = false;
  for (const char* aba : ABAS) {
    if (pedido.contains(aba)) {
      toca = true;
      alguma = alguma || valores::verdadeiro(pedido[aba]);
    } else {
      alguma = alguma || !guardada.contains(aba) || valores::verdadeiro(guardada[aba]);
    }
  }
  if (toca && !alguma) throw ErroValidacao("Deixe pelo menos uma tela visivel no menu.", "abas");
}

// Reports password: the three request fields leave the request, the hash is never taken from it. Returns the hash
// to store.
std::string aplicar_senha_relatorios(Json& pedido, const Config& guardada) {
  const std::string nova = texto::aparar(como_texto(pedido.value("senha_relatorios_nova", Json())));
  const std::string atual = como_texto(pedido.value("senha_relatorios_atual", Json()));
  const bool remover = valores::verdadeiro(pedido.value("senha_relatorios_remover", Json()));
  for (const char* k : {"senha_relatorios_nova", "senha_relatorios_atual", "senha_relatorios_remover",
                        "senha_relatorios_hash"}) {
    pedido.erase(k);
  }
  const std::string hash = config::texto(guardada, "senha_relatorios_hash");
  if (!remover && nova.empty()) return hash;
  if (!texto::aparar(hash).empty() && !_senha_confere(atual, hash)) {
    esperar_senha_errada();
    throw ErroValidacao(
        "Senha atual incorreta. Para trocar ou remover a senha dos relatorios, digite a senha que vale hoje.",
        "senha_relatorios_atual");
  }
  if (remover) return "";
  if (texto::comprimento(nova) < MIN_SENHA_RELATORIOS) {
    throw ErroValidacao("A senha dos relatorios precisa de pelo menos 4 caracteres.", "senha_relatorios");
  }
  return _senha_hash(nova);
}

// ERP password: an empty one keeps what is stored (the interface never receives it); `rest_password_limpar` true
// clears it on purpose.
void aplicar_senha_erp(Json& pedido, Config& cfg) {
  const bool limpar = valores::verdadeiro(pedido.value("rest_password_limpar", Json()));
  const Json enviada = pedido.value("rest_password", Json());
  pedido.erase("rest_password");
  pedido.erase("rest_password_limpar");
  if (limpar) {
    cfg["rest_password"] = "";
  } else if (enviada.is_string() && !enviada.get<std::string>().empty()) {
    cfg["rest_password"] = enviada;
  }
}

Resultado save_config(Api& api, const Json& arg) {
  try {
    Config cfg = config::load();
    Json pedido = arg.is_object() ? arg : Json::object();
    // These three run in this order, and the first refusal ends the call with nothing saved.
    validar_estacao(pedido);
    validar_abas(pedido, cfg);
    cfg["senha_relatorios_hash"] = aplicar_senha_relatorios(pedido, cfg);
    aplicar_senha_erp(pedido, cfg);
    for (auto it = pedido.begin(); it != pedido.end(); ++it) {
      if (config::DEFAULTS().contains(it.key())) cfg[it.key()] = it.value();
    }
    api.set_cfg(config::save(cfg));
  } catch (const ErroValidacao&) {
    throw;  // the bridge answers it with its field
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("save_config", e);
    return _erro(fmt::format("Falha ao salvar configuracao: {}", e.what()));
  }
  return Resultado{{"ok", true}, {"erro", ""}};
}

Resultado validar_senha_relatorios(Api& api, const Json& arg) {
  const std::string hash = config::texto(api._reload_cfg(), "senha_relatorios_hash");
  if (texto::aparar(hash).empty()) return Resultado{{"ok", true}, {"erro", ""}};
  if (_senha_confere(como_texto(arg.value("senha", Json())), hash)) return Resultado{{"ok", true}, {"erro", ""}};
  esperar_senha_errada();
  return _erro("Senha incorreta.", "senha");
}

std::string agora_para_arquivo() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string _senha_hash(const std::string& senha, const std::string& salt_dado) {
  std::string salt = salt_dado;
  if (salt.empty()) {
    unsigned char b[BYTES_SALT];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
    salt = codificacao::hex(std::span<const std::uint8_t>(b, sizeof b));
  }
  const std::string dados = salt + senha;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("Falha ao calcular SHA-256.");
  }
  return "sha256$" + salt + "$" + codificacao::hex(std::span<const std::uint8_t>(md, n));
}

bool _senha_confere(const std::string& senha, const std::string& guardado) {
  if (senha.empty()) return false;
  const auto p1 = guardado.find('$');
  const auto p2 = p1 == std::string::npos ? p1 : guardado.find('$', p1 + 1);
  if (p2 == std::string::npos || guardado.find('$', p2 + 1) != std::string::npos) return false;
  // An empty salt would make _senha_hash draw a new one; such a stored text can never match anyway.
  if (p2 == p1 + 1) return false;
  const std::string calculado = _senha_hash(senha, guardado.substr(p1 + 1, p2 - p1 - 1));
  return calculado.size() == guardado.size() &&
         CRYPTO_memcmp(calculado.data(), guardado.data(), guardado.size()) == 0;
}

std::filesystem::path _backup_config(const std::string& marca) {
  const auto pasta = config::base_dir();
  const auto origem = pasta / "config.json";
  std::error_code ec;
  if (!std::filesystem::exists(origem, ec)) return {};
  std::string limpa = texto::fatia(texto::so_letras_digitos(marca), 0, MAX_MARCA_BACKUP);
  if (limpa.empty()) limpa = "x";
  std::filesystem::create_directories(pasta / "backup");
  const auto destino = pasta / "backup" / fmt::format("config-{}-{}.json", agora_para_arquivo(), limpa);
  plataforma::copiar_com_tempos(origem, destino);  // the copy keeps the original's access and modification times
  LOG->info("Backup do config: {}", destino.filename().string());
  return destino;
}

void _checar_reinstalacao(Api& api) {
  const std::string id = config::_id_instalacao();
  if (id.empty() || id == config::texto(config::load(), "install_id")) return;
  try {
    _backup_config(id);
    if (cache::catalogo_desatualizado()) {
      cache::resetar_catalogo();
      LOG->info("Instalacao nova ({}): formato do catalogo mudou, catalogo zerado.", id);
    } else {
      LOG->info("Instalacao nova ({}): catalogo mantido (mesmo formato).", id);
    }
    Config cfg = config::load();
    cfg["install_id"] = id;
    api.set_cfg(config::save(cfg));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("falha ao tratar a instalacao nova", e);
  }
}

void registrar_ajustes(Api& api) {
  api.registrar("save_config", save_config);
  api.registrar("validar_senha_relatorios", validar_senha_relatorios);
}
