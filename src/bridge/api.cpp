// The bridge frame: operation table, result objects, configuration copy, reused ERP client, notices, repeated-print
// guard and print worker.
#include "bridge/api.hpp"

#include <cassert>
#include <condition_variable>
#include <thread>

#include "armazenamento/cache.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "bridge/interno.hpp"
#include "erp/api_client.hpp"
#include "plataforma/processo.hpp"

namespace {

// Process-wide print lock: print jobs run one at a time across the whole process.
std::mutex trava_impressao;

// Print jobs started and not yet finished, so tests can wait for them.
std::mutex trava_pendentes;
std::condition_variable cv_pendentes;
int impressoes_pendentes = 0;

const char* const CHAVES_CONEXAO[] = {"api_base_url", "api_prefix", "api_route", "rest_user",
                                      "rest_password", "auth_mode", "filial", "tipo_pa"};

// Connection mark: the text forms of the eight connection keys.
std::string marca_conexao(const Config& cfg) {
  Json marca = Json::array();
  for (const char* chave : CHAVES_CONEXAO) {
    const auto it = cfg.find(chave);
    marca.push_back(it == cfg.end() ? std::string() : (it->is_string() ? it->get<std::string>() : it->dump()));
  }
  return marca.dump();
}

}  // namespace

Resultado _erro(const std::string& msg, const std::string& campo) {
  return Resultado{{"ok", false}, {"erro", msg}, {"campo", campo}};
}

std::string json_ascii(const Json& valor) {
  return valor.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Api::Api(SemInicio) : cfg_(config::load()) { registrar_todas(); }

Api::~Api() = default;

void Api::registrar_todas() {
  registrar_contexto(*this);
  registrar_ajustes(*this);
  registrar_catalogo(*this);
  registrar_etiqueta(*this);
  registrar_estoque(*this);
  registrar_apontamento(*this);
  registrar_historico(*this);
  registrar_relatorios(*this);
  registrar_atualizacao(*this);
  registrar_sincronizacao(*this);
  registrar_diagnostico(*this);
}

void Api::registrar(const std::string& nome, Operacao op) {
  // Internal helpers begin with "_" and are never callable; a name registered twice is a wiring mistake.
  assert(!nome.empty() && nome[0] != '_');
  const bool novo = ops_.emplace(nome, std::move(op)).second;
  assert(novo);
  (void)novo;
}

bool Api::existe(const std::string& nome) const {
  return !nome.empty() && nome[0] != '_' && ops_.count(nome) > 0;
}

Resultado Api::chamar(const std::string& nome, const Json& arg) {
  if (!existe(nome)) throw OperacaoDesconhecida("operacao desconhecida: " + nome);
  const Json vazio = Json::object();
  const Json& entrada = arg.is_object() ? arg : vazio;
  try {
    return ops_.at(nome)(*this, entrada);
  } catch (const ErroValidacao& e) {
    return _erro(e.what(), e.campo());
  }
}

Config Api::cfg() const {
  std::lock_guard<std::mutex> trava(trava_estado_);
  return cfg_;
}

void Api::set_cfg(Config novo) {
  std::lock_guard<std::mutex> trava(trava_estado_);
  cfg_ = std::move(novo);
}

Config Api::_reload_cfg() {
  Config novo = config::load();
  set_cfg(novo);
  return novo;
}

std::shared_ptr<ApiClient> Api::_api(bool recarregar) {
  const Config atual = recarregar ? _reload_cfg() : cfg();
  const std::string marca = marca_conexao(atual);
  std::lock_guard<std::mutex> trava(trava_estado_);
  if (!cliente_ || marca != marca_) {
    cliente_ = criar_api_client(atual);
    marca_ = marca;
  }
  return cliente_;
}

void Api::set_janela(ExecutarScript executar) {
  std::lock_guard<std::mutex> trava(trava_estado_);
  janela_ = std::move(executar);
}

bool Api::executar_script(const std::string& linha) {
  ExecutarScript janela;
  {
    std::lock_guard<std::mutex> trava(trava_estado_);
    janela = janela_;
  }
  if (!janela) return false;
  janela(linha);
  return true;
}

void Api::_toast(const std::string& msg, const std::string& tipo) {
  try {
    executar_script("toast(" + json_ascii(msg) + "," + json_ascii(tipo) + ")");
  } catch (const std::exception& e) {
    try {
      diagnostics::erro_com_detalhes(fmt::format("nao consegui avisar a tela: {}", msg), e);
    } catch (...) {
    }
  } catch (...) {
  }
}

bool Api::_repetida(const Json& chave) {
  const auto agora = relogio();
  const std::string texto = chave.dump();
  std::lock_guard<std::mutex> trava(trava_repeticao_);
  if (tem_ultima_ && ultima_chave_ == texto &&
      std::chrono::duration<double>(agora - ultima_vez_).count() < REPETICAO_S) {
    return true;
  }
  ultima_chave_ = texto;
  ultima_vez_ = agora;
  tem_ultima_ = true;
  return false;
}

void Api::_rodar_impressao(std::function<void()> fn, const std::string& descricao) {
  {
    std::lock_guard<std::mutex> trava(trava_pendentes);
    ++impressoes_pendentes;
  }
  std::thread([this, fn = std::move(fn), descricao] {
    plataforma::nomear_thread("impressao");
    {
      std::lock_guard<std::mutex> trava(trava_impressao);
      try {
        fn();
        LOG->info("Impressao concluida: {}", descricao);
      } catch (const std::exception& e) {
        diagnostics::erro_com_detalhes(fmt::format("falha ao imprimir em segundo plano: {}", descricao), e);
        _toast(fmt::format("Erro de impressao: {}", e.what()), "erro");
      } catch (...) {
        diagnostics::erro_com_detalhes(fmt::format("falha ao imprimir em segundo plano: {}", descricao));
        _toast("Erro de impressao: falha desconhecida", "erro");
      }
    }
    std::lock_guard<std::mutex> trava(trava_pendentes);
    --impressoes_pendentes;
    cv_pendentes.notify_all();
  }).detach();
}

void Api::aguardar_impressoes() {
  std::unique_lock<std::mutex> trava(trava_pendentes);
  cv_pendentes.wait(trava, [] { return impressoes_pendentes == 0; });
}

std::shared_ptr<const Json> Api::relatorio_atual() const {
  std::lock_guard<std::mutex> trava(trava_estado_);
  return relatorio_;
}

void Api::set_relatorio(std::shared_ptr<const Json> rel) {
  std::lock_guard<std::mutex> trava(trava_estado_);
  relatorio_ = std::move(rel);
}

Api::Api() : cfg_(config::load()) {
  registrar_todas();
  cache::init();
  _checar_reinstalacao(*this);
}
