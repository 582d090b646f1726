// The bridge frame: operation table, result objects, configuration copy, reused ERP client, notices, repeated-print
// guard and print worker.
#include "bridge/api.hpp"

#include <cassert>
#include <stdexcept>

#include "base/diagnostics.hpp"
#include "base/erros.hpp"

namespace {

// The eight connection keys: a change to any one of them, the ERP password included, makes `_api`
// build a new client.
const char* const CHAVES_CONEXAO[] = {"api_base_url", "api_prefix", "api_route", "rest_user",
                                      "rest_password", "auth_mode", "filial", "tipo_pa"};

// Connection mark: the text forms of the eight connection keys.
std::string marca_conexao(const Config& cfg) {
  // Values go into a JSON array so that boundaries between keys stay in the mark. A missing key
  // counts as "", and a non-string value counts as its JSON text.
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

// Compact output with ensure_ascii on. Invalid UTF-8 is replaced instead of throwing, so a page
// line can always be built.
std::string json_ascii(const Json& valor) {
  return valor.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Print jobs that fail reach the operator through the worker's callback, as an error toast.
Api::Api()
    : cfg_(Config::object()), impressao_([this](const std::string&, const std::string& erro) {
        _toast(fmt::format("Erro de impressao: {}", erro), "erro");
      }) {}

Api::~Api() { encerrar_impressoes(); }

void Api::registrar(const std::string& nome, Operacao op) {
  // Internal helpers begin with "_" and are never callable; a name registered twice is a wiring mistake.
  assert(!nome.empty() && nome[0] != '_');
  // `emplace` keeps the first operation for a name. With assertions compiled out, a second
  // registration is simply ignored.
  const bool novo = ops_.emplace(nome, std::move(op)).second;
  assert(novo);
  (void)novo;
}

bool Api::existe(const std::string& nome) const {
  // "_" names are refused here too, so an internal helper stays uncallable even where the
  // assertion in `registrar` is compiled out.
  return !nome.empty() && nome[0] != '_' && ops_.count(nome) > 0;
}

Resultado Api::chamar(const std::string& nome, const Json& arg) {
  if (!existe(nome)) throw OperacaoDesconhecida("operacao desconhecida: " + nome);
  // A non-object argument (array, null, number) reaches the operation as {}.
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

void Api::set_fabrica_cliente(FabricaCliente fabrica) {
  std::lock_guard<std::mutex> trava(trava_estado_);
  fabrica_ = std::move(fabrica);
  // Dropping the cached client and mark makes the next `_api` call build one with the new factory.
  cliente_.reset();
  marca_.clear();
}

std::shared_ptr<ApiClient> Api::_api(bool recarregar) {
  // The configuration is read before taking `trava_estado_`, because `cfg()` and `_reload_cfg()`
  // lock that same non-recursive mutex themselves.
  const Config atual = recarregar ? _reload_cfg() : cfg();
  const std::string marca = marca_conexao(atual);
  std::lock_guard<std::mutex> trava(trava_estado_);
  if (!fabrica_) throw std::logic_error("ponte sem fabrica de cliente do ERP");
  // The factory runs under the lock, so concurrent callers with an unchanged mark share one
  // client.
  if (!cliente_ || marca != marca_) {
    cliente_ = fabrica_(atual);
    marca_ = marca;
  }
  return cliente_;
}

void Api::set_janela(ExecutarScript executar) {
  std::unique_lock<std::shared_mutex> trava(trava_janela_);
  janela_ = std::move(executar);
}

bool Api::executar_script(const std::string& linha) {
  // Shared: lines from several threads go out together; replacing the seam waits for them.
  std::shared_lock<std::shared_mutex> trava(trava_janela_);
  if (!janela_) return false;
  janela_(linha);
  return true;
}

void Api::_toast(const std::string& msg, const std::string& tipo) {
  // The nested handlers keep this from ever throwing: even a failure while logging the failure is
  // swallowed.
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

// A refused repeat does not refresh `ultima_vez_`. Example: a key is accepted at 0 s and refused
// at 2 s, then accepted again at 3.5 s, counted from the first acceptance.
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

bool Api::_rodar_impressao(std::function<void()> fn, const std::string& descricao) {
  // A refused job is only logged, and a logging failure is ignored, so the caller just sees false.
  if (impressao_.enfileirar(std::move(fn), descricao)) return true;
  try {
    LOG->warn("impressao recusada (fila cheia ou encerrando): {}", descricao);
  } catch (...) {
  }
  return false;
}

void Api::aguardar_impressoes() { impressao_.aguardar(); }

bool Api::encerrar_impressoes(std::chrono::steady_clock::time_point prazo) { return impressao_.encerrar(prazo); }

std::shared_ptr<const Json> Api::relatorio_atual() const {
  std::lock_guard<std::mutex> trava(trava_estado_);
  return relatorio_;
}

void Api::set_relatorio(std::shared_ptr<const Json> rel) {
  std::lock_guard<std::mutex> trava(trava_estado_);
  relatorio_ = std::move(rel);
}
