// Bridge operations of the settings screen: save_config, the reports password, the reinstall check and backups.
#include "bridge/ajustes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string_view>
#include <thread>
#include <vector>

#include "armazenamento/cache.hpp"
#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/formatos.hpp"
#include "base/telas.hpp"
#include "base/texto.hpp"
#include "bridge/desbloqueio.hpp"
#include "base/valores.hpp"
#include "bridge/interno.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/cripto.hpp"
#include "plataforma/sistema.hpp"

namespace {

constexpr std::size_t BYTES_SALT = 8;
constexpr std::size_t MAX_MARCA_BACKUP = 12;  // letters and digits of the installation id in a backup name

// What the settings screen may change, and how: every key has a type and a size limit. The keys of the
// configuration left out (install_id, config_schema, senha_relatorios_hash) are the program's own.
enum class Tipo { texto, booleano, numero, lista_textos };
struct Regra {
  const char* chave;
  Tipo tipo;
  std::size_t max = 0;                    // characters of a text; items of a list
  std::vector<std::string_view> valores;  // the only texts allowed ({}: any)
  std::size_t max_item = 0;               // characters of each item of a list
};
constexpr std::size_t TEXTO_CODIGO = 20;  // codes of the ERP: branch, unit, movement type, warehouse, product
constexpr std::size_t TEXTO_NOME = 200;   // names and user names
constexpr std::size_t TEXTO_ENDERECO = 300;
constexpr std::size_t TEXTO_SENHA = 200;
constexpr std::size_t MAX_ARMAZENS = 500;
constexpr std::size_t MAX_PRODUTOS_OCULTOS = 20000;

const std::vector<Regra>& REGRAS() {
  static const std::vector<Regra> r = {
      // Connection to the ERP (rest_password has its own rule below).
      {"api_base_url", Tipo::texto, TEXTO_ENDERECO},
      {"api_prefix", Tipo::texto, TEXTO_NOME},
      {"api_route", Tipo::texto, TEXTO_NOME},
      {"rest_user", Tipo::texto, TEXTO_NOME},
      {"auth_mode", Tipo::texto, TEXTO_CODIGO},
      {"filial", Tipo::texto, TEXTO_CODIGO},
      {"tipo_pa", Tipo::texto, TEXTO_CODIGO},
      // Station, operator, menu screens, text size, updates.
      {"unidade_fixa", Tipo::texto, TEXTO_CODIGO},
      {"unidade_fixa_nome", Tipo::texto, TEXTO_NOME},
      {"mov_tm", Tipo::texto, TEXTO_CODIGO},
      {"mov_armazem", Tipo::texto, TEXTO_CODIGO},
      {"operador_cod", Tipo::texto, TEXTO_CODIGO},
      {"operador_nome", Tipo::texto, TEXTO_NOME},
      {"texto", Tipo::texto, TEXTO_CODIGO, {"pequeno", "normal", "grande", "muito_grande"}},
      {"canal", Tipo::texto, TEXTO_CODIGO, {"normal", "piloto"}},
      {"url_atualizacoes", Tipo::texto, TEXTO_ENDERECO},
      // What asks the supervisor first (their ranges below).
      {"limite_caixas_lancamento", Tipo::numero},
      {"dias_etiqueta_sem_supervisor", Tipo::numero},
      // Lists of codes.
      {"armazens_visiveis", Tipo::lista_textos, MAX_ARMAZENS, {}, TEXTO_CODIGO},
      {"produtos_ocultos", Tipo::lista_textos, MAX_PRODUTOS_OCULTOS, {}, TEXTO_CODIGO},
      // Printers.
      {"printer_name", Tipo::texto, TEXTO_NOME},
      {"print_mode", Tipo::texto, TEXTO_CODIGO, {"auto", "raw", "image"}},
      {"printer_a4", Tipo::texto, TEXTO_NOME},
      {"printer_a4_host", Tipo::texto, TEXTO_ENDERECO},
      // Label stock (the sizes also have their range below).
      {"label_w_mm", Tipo::numero},
      {"label_h_mm", Tipo::numero},
      {"qr_ecc", Tipo::texto, TEXTO_CODIGO, {"L", "M", "Q", "H"}},
      {"zpl_grafico", Tipo::texto, TEXTO_CODIGO, {"hex", "z64"}},
  };
  return r;
}

// The menu switch of a screen the operator may hide ("aba_<id>"), from the one list of screens.
bool chave_de_aba(std::string_view chave) {
  for (const auto& tela : telas::TODAS) {
    if (tela.alternavel && telas::chave_menu(tela) == chave) return true;
  }
  return false;
}

const Regra* regra(const std::string& chave) {
  static const Regra ABA{"aba", Tipo::booleano};
  for (const auto& r : REGRAS()) {
    if (chave == r.chave) return &r;
  }
  return chave_de_aba(chave) ? &ABA : nullptr;
}

// Fields of the request that are never stored, with their own types.
const std::vector<Regra>& REGRAS_PEDIDO() {
  static const std::vector<Regra> r = {
      {"rest_password", Tipo::texto, TEXTO_SENHA},         {"rest_password_limpar", Tipo::booleano},
      {"senha_relatorios_nova", Tipo::texto, TEXTO_SENHA}, {"senha_relatorios_atual", Tipo::texto, TEXTO_SENHA},
      {"senha_relatorios_remover", Tipo::booleano},
  };
  return r;
}

// The keys each section of the settings screen saves. A request that names its section may carry no other key, so
// that no section can change what belongs to another (the update address from the printers, say).
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& SECOES() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> s = {
      {"geral",
       {"unidade_fixa", "unidade_fixa_nome", "mov_tm", "mov_armazem", "operador_cod", "operador_nome", "texto", "canal",
        "url_atualizacoes", "estacao_id", "armazens_visiveis", "produtos_ocultos", "limite_caixas_lancamento",
        "dias_etiqueta_sem_supervisor", "senha_relatorios_nova", "senha_relatorios_atual",
        "senha_relatorios_remover"}},  // and the menu switches (chave_de_aba)
      {"conexao",
       {"api_base_url", "api_prefix", "api_route", "rest_user", "auth_mode", "filial", "tipo_pa", "rest_password",
        "rest_password_limpar"}},
      {"impressoras", {"printer_name", "print_mode", "zpl_grafico"}},
      {"rotulo", {"label_w_mm", "label_h_mm", "qr_ecc"}},
      {"a4", {"printer_a4", "printer_a4_host"}},
  };
  return s;
}

// Checks the keys against the section the request names (field "secao"), then drops that field.
void validar_secao(Json& pedido) {
  const auto it = pedido.find("secao");
  if (it == pedido.end()) return;
  const auto secao = std::find_if(SECOES().begin(), SECOES().end(), [&](const auto& s) {
    return it->is_string() && s.first == it->get_ref<const std::string&>();
  });
  if (secao == SECOES().end()) throw ErroValidacao("Secao das configuracoes desconhecida.", "secao");
  pedido.erase(it);
  for (auto k = pedido.begin(); k != pedido.end(); ++k) {
    const bool da_secao = std::find(secao->second.begin(), secao->second.end(), k.key()) != secao->second.end() ||
                          (secao->first == "geral" && chave_de_aba(k.key()));
    if (!da_secao) {
      throw ErroValidacao("Este valor nao e' desta secao das configuracoes e nao foi salvo.", k.key());
    }
  }
}

bool texto_limpo(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void conferir(const Regra& r, const std::string& campo, const Json& v) {
  switch (r.tipo) {
    case Tipo::booleano:
      if (!v.is_boolean()) throw ErroValidacao("Valor invalido: use sim ou nao (verdadeiro/falso).", campo);
      return;
    case Tipo::numero:
      if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw ErroValidacao("Valor invalido: use um numero.", campo);
      return;
    case Tipo::texto: {
      if (!v.is_string()) throw ErroValidacao("Valor invalido: use texto.", campo);
      const auto& s = v.get_ref<const std::string&>();
      if (texto::comprimento(s) > r.max) {
        throw ErroValidacao(fmt::format("Texto longo demais: no maximo {} caracteres.", r.max), campo);
      }
      if (!texto_limpo(s)) throw ErroValidacao("Texto com caractere de controle (quebra de linha, tabulacao).", campo);
      if (!r.valores.empty() && std::find(r.valores.begin(), r.valores.end(), s) == r.valores.end()) {
        std::string lista;
        for (const auto& x : r.valores) lista += (lista.empty() ? "" : ", ") + std::string(x);
        throw ErroValidacao(fmt::format("Valor invalido: use um destes: {}.", lista), campo);
      }
      return;
    }
    case Tipo::lista_textos: {
      if (!v.is_array()) throw ErroValidacao("Valor invalido: use uma lista de codigos.", campo);
      if (v.size() > r.max) throw ErroValidacao(fmt::format("Lista longa demais: no maximo {} codigos.", r.max), campo);
      for (const auto& item : v) {
        if (!item.is_string() || texto::comprimento(item.get_ref<const std::string&>()) > r.max_item ||
            !texto_limpo(item.get_ref<const std::string&>())) {
          throw ErroValidacao(fmt::format("Codigo invalido na lista: texto de ate {} caracteres.", r.max_item), campo);
        }
      }
      return;
    }
  }
}

// Types and sizes of every key the request carries; the program's own keys are refused by name.
void validar_tipos(const Json& pedido) {
  for (auto it = pedido.begin(); it != pedido.end(); ++it) {
    const std::string& chave = it.key();
    if (chave == "install_id" || chave == "config_schema") {
      throw ErroValidacao("Este valor e' do proprio programa e nao pode ser alterado.", chave);
    }
    if (chave == "estacao_id") continue;  // its own rule, with its own message
    const Regra* r = regra(chave);
    if (r == nullptr) {
      for (const auto& rp : REGRAS_PEDIDO()) {
        if (chave == rp.chave) r = &rp;
      }
    }
    if (r != nullptr) conferir(*r, chave, *it);
  }
}

// Label sizes the label layout can draw: below the minima the QR code or the texts no longer fit, and above the
// maxima no label printer prints (and the dot counts would grow without bound). A size not sent keeps the stored one.
void validar_tamanho_etiqueta(const Json& pedido, const Config& guardada) {
  const struct {
    const char* chave;
    const char* nome;
    double min, max;
  } medidas[] = {{"label_w_mm", "Largura", LARGURA_MIN_MM, LARGURA_MAX_MM},
                 {"label_h_mm", "Altura", ALTURA_MIN_MM, ALTURA_MAX_MM}};
  for (const auto& m : medidas) {
    if (!pedido.contains(m.chave)) continue;
    const double mm = pedido[m.chave].get<double>();
    if (!(mm >= m.min && mm <= m.max)) {
      throw ErroValidacao(fmt::format("{} da etiqueta: use de {} a {} mm.", m.nome, m.min, m.max), m.chave);
    }
  }
  if (!pedido.contains("label_w_mm") && !pedido.contains("label_h_mm")) return;
  auto medida = [&](const char* chave, double padrao) {
    return pedido.contains(chave) ? pedido[chave].get<double>() : config::numero(guardada, chave, padrao);
  };
  const double w = medida("label_w_mm", 100.0), h = medida("label_h_mm", 40.0);
  if (w < h + LARGURA_ALEM_DA_ALTURA_MM) {
    throw ErroValidacao(fmt::format("Etiqueta estreita demais para a altura: a largura precisa de pelo menos {} mm a "
                                    "mais que a altura (o QR ocupa a altura toda).",
                                    LARGURA_ALEM_DA_ALTURA_MM),
                        pedido.contains("label_w_mm") ? "label_w_mm" : "label_h_mm");
  }
}

// The supervisor's thresholds: a whole number of boxes from 1, and whole days from 0 up to the year a label date may
// reach back at all.
void validar_limites_supervisor(const Json& pedido) {
  const struct {
    const char* chave;
    const char* mensagem;
    double min, max;
  } limites[] = {
      {"limite_caixas_lancamento", "Limite de caixas: use um numero inteiro de 1 a 100000.", 1, 100000},
      {"dias_etiqueta_sem_supervisor", "Dias sem supervisor: use um numero inteiro de 0 a 365.", 0, 365},
  };
  for (const auto& l : limites) {
    if (!pedido.contains(l.chave)) continue;
    const double v = pedido[l.chave].get<double>();
    if (!(v >= l.min && v <= l.max) || v != std::floor(v)) throw ErroValidacao(l.mensagem, l.chave);
  }
}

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
  const Json& bruto = pedido["estacao_id"];
  const bool texto_curto = bruto.is_string() && bruto.get_ref<const std::string&>().size() <= TEXTO_CODIGO;
  const std::string limpo = texto_curto ? texto::codigo_limpo(bruto.get<std::string>()) : std::string("?");
  if (!limpo.empty() && texto::comprimento(limpo) != 2) {
    throw ErroValidacao("A estacao da etiqueta tem de ter exatamente 2 caracteres (letras/numeros), ex.: G1.",
                        "estacao_id");
  }
  pedido["estacao_id"] = limpo;
}

// Menu screens: checked only when the request touches one of them; at least one must stay visible.
void validar_abas(const Json& pedido, const Config& guardada) {
  bool toca = false, alguma = false;
  for (const auto& tela : telas::TODAS) {
    if (!tela.alternavel) continue;
    const std::string aba = telas::chave_menu(tela);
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
  Json pedido = arg.is_object() ? arg : Json::object();
  std::string hash_antes, hash_depois;
  try {
    // Checks on a copy read now (the wrong-password wait must not hold the configuration lock); the change itself
    // is made on the file as it is when written, touching only the keys the request carries.
    const Config atual = config::load();
    desbloqueio::exigir(atual, pedido);
    pedido.erase(desbloqueio::CAMPO);
    // The section, the types, the station, the menu screens and the reports password run in this order, and the first
    // refusal ends the call with nothing saved.
    validar_secao(pedido);
    validar_tipos(pedido);
    validar_estacao(pedido);
    validar_tamanho_etiqueta(pedido, atual);
    validar_limites_supervisor(pedido);
    validar_abas(pedido, atual);
    hash_antes = config::texto(atual, "senha_relatorios_hash");
    hash_depois = aplicar_senha_relatorios(pedido, atual);
    Config mudancas = Config::object();
    aplicar_senha_erp(pedido, mudancas);
    for (auto it = pedido.begin(); it != pedido.end(); ++it) {
      if (regra(it.key()) != nullptr || it.key() == "estacao_id") mudancas[it.key()] = it.value();
    }
    if (hash_depois != hash_antes) mudancas["senha_relatorios_hash"] = hash_depois;
    api.set_cfg(config::alterar([&](Config& cfg) {
      validar_abas(pedido, cfg);
      for (auto it = mudancas.begin(); it != mudancas.end(); ++it) cfg[it.key()] = it.value();
    }));
  } catch (const ErroValidacao&) {
    throw;  // the bridge answers it with its field
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("save_config", e);
    return _erro(fmt::format("Falha ao salvar configuracao: {}", e.what()));
  }
  Resultado r{{"ok", true}, {"erro", ""}};
  // A password set, changed or removed ends every earlier unlock; the one who changed it keeps a fresh one.
  if (hash_depois != hash_antes) {
    desbloqueio::revogar_todos();
    if (!texto::aparar(hash_depois).empty()) r["desbloqueio"] = desbloqueio::emitir();
  }
  return r;
}

Resultado validar_senha_relatorios(Api& api, const Json& arg) {
  const std::string hash = config::texto(api._reload_cfg(), "senha_relatorios_hash");
  const Resultado aberto{{"ok", true},
                         {"erro", ""},
                         {desbloqueio::CAMPO, desbloqueio::emitir()},
                         {"validade_s", desbloqueio::VALIDADE.count()}};
  if (texto::aparar(hash).empty()) return aberto;
  const Json senha = arg.value("senha", Json());
  if (senha.is_string() && senha.get_ref<const std::string&>().size() <= TEXTO_SENHA &&
      _senha_confere(senha.get<std::string>(), hash)) {
    return aberto;
  }
  esperar_senha_errada();
  return _erro("Senha incorreta.", "senha");
}

std::string agora_para_arquivo() { return formatos::agora_local("%Y%m%d-%H%M%S"); }

}  // namespace

std::string _senha_hash(const std::string& senha, const std::string& salt_dado) {
  std::string salt = salt_dado;
  if (salt.empty()) {
    std::uint8_t b[BYTES_SALT];
    plataforma::bytes_aleatorios(b);
    salt = codificacao::hex(std::span<const std::uint8_t>(b, sizeof b));
  }
  std::string dados = salt + senha;
  const auto md = plataforma::sha256(dados);
  plataforma::apagar_segredo(dados.data(), dados.size());
  return "sha256$" + salt + "$" + codificacao::hex(md);
}

bool _senha_confere(const std::string& senha, const std::string& guardado) {
  if (senha.empty()) return false;
  const auto p1 = guardado.find('$');
  const auto p2 = p1 == std::string::npos ? p1 : guardado.find('$', p1 + 1);
  if (p2 == std::string::npos || guardado.find('$', p2 + 1) != std::string::npos) return false;
  // An empty salt would make _senha_hash draw a new one; such a stored text can never match anyway.
  if (p2 == p1 + 1) return false;
  const std::string calculado = _senha_hash(senha, guardado.substr(p1 + 1, p2 - p1 - 1));
  return plataforma::iguais_em_tempo_constante(calculado, guardado);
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
  // Start-up work on config.json: a password the installer wrote in plain text is protected now, not at the first
  // save.
  try {
    if (config::proteger_senha_guardada()) api.set_cfg(config::load());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("falha ao proteger a senha do ERP em config.json", e);
  }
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
    api.set_cfg(config::alterar([&](Config& cfg) { cfg["install_id"] = id; }));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("falha ao tratar a instalacao nova", e);
  }
}

void registrar_ajustes(Api& api) {
  api.registrar("save_config", save_config);
  api.registrar("validar_senha_relatorios", validar_senha_relatorios);
}
