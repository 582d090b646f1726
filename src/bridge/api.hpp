// The bridge object `Api`: the named operations the interface calls, with the frame they share (results, _erro,
// configuration copy, reused ERP client, notices to the page, repeated-print guard, print worker).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/config.hpp"

class ApiClient;

using Json = nlohmann::ordered_json;
// Every operation answers a result object: {ok, ...}.
using Resultado = nlohmann::ordered_json;

// The failure form: exactly {ok:false, erro:msg, campo}.
Resultado _erro(const std::string& msg, const std::string& campo = "");

// Script argument encoding for lines run in the page: JSON with ASCII characters only (others as \uXXXX).
std::string json_ascii(const Json& valor);

// Raised by `chamar` for a name that is not a callable operation (the host answers 404).
class OperacaoDesconhecida : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Api {
 public:
  using Operacao = std::function<Resultado(Api&, const Json&)>;
  static constexpr double REPETICAO_S = 3.0;

  // Loads the configuration, initialises the local store and runs the reinstall check.
  Api();
  // For tests: the frame only, no store and no reinstall check.
  struct SemInicio {};
  explicit Api(SemInicio);
  ~Api();

  // Runs operation `nome` with `arg` (a missing argument is {}). An ErroValidacao becomes _erro(msg, campo); any
  // other failure propagates (the host answers 500). Throws OperacaoDesconhecida for unknown or "_" names.
  Resultado chamar(const std::string& nome, const Json& arg);
  bool existe(const std::string& nome) const;
  // Adds an operation; a second registration of a name, or a name beginning with "_", is a programmer error.
  void registrar(const std::string& nome, Operacao op);

  // Configuration copy: replaced whole, never edited in place.
  Config cfg() const;
  void set_cfg(Config novo);
  Config _reload_cfg();

  // The reused ERP client for the current configuration, rebuilt when one of the eight connection keys changes.
  std::shared_ptr<ApiClient> _api(bool recarregar = false);

  // Window seam: a function that runs one script line in the page, from any thread. Registered once at start-up.
  using ExecutarScript = std::function<void(const std::string& linha)>;
  void set_janela(ExecutarScript executar);
  // Runs one script line in the page; false when no window is registered or the line could not be run.
  bool executar_script(const std::string& linha);
  // Notice in the page: toast("msg","tipo"). Never fails; logs when it cannot reach the page.
  void _toast(const std::string& msg, const std::string& tipo = "info");

  // Closes the start-up splash; set by start-up, called by get_contexto.
  std::function<void()> fechar_splash;
  // Confirms a freshly installed update; set by start-up, called by get_contexto. May throw.
  std::function<void()> confirmar_atualizacao;

  // Repeated-print guard: true when the same `chave` was accepted less than REPETICAO_S seconds ago.
  bool _repetida(const Json& chave);
  // Clock of the guard, injectable for tests.
  std::function<std::chrono::steady_clock::time_point()> relogio = [] { return std::chrono::steady_clock::now(); };

  // Print worker: runs `fn` on a detached "impressao" thread under the process-wide print lock and returns at once.
  void _rodar_impressao(std::function<void()> fn, const std::string& descricao);
  // Waits until no print job is running or waiting (tests and orderly shutdown).
  void aguardar_impressoes();

  // Last report built by `relatorio`, kept for `relatorio_saida`.
  std::shared_ptr<const Json> relatorio_atual() const;
  void set_relatorio(std::shared_ptr<const Json> rel);

 private:
  std::map<std::string, Operacao> ops_;
  mutable std::mutex trava_estado_;  // guards cfg_, cliente_, marca_, relatorio_, janela_
  Config cfg_;
  std::shared_ptr<ApiClient> cliente_;
  std::string marca_;
  std::shared_ptr<const Json> relatorio_;
  ExecutarScript janela_;

  std::mutex trava_repeticao_;
  std::string ultima_chave_;
  std::chrono::steady_clock::time_point ultima_vez_{};
  bool tem_ultima_ = false;

  void registrar_todas();
};

// One registration function per screen file; Api's constructor calls them all.
void registrar_contexto(Api& api);
void registrar_ajustes(Api& api);
void registrar_catalogo(Api& api);
void registrar_etiqueta(Api& api);
void registrar_estoque(Api& api);
void registrar_apontamento(Api& api);
void registrar_historico(Api& api);
void registrar_relatorios(Api& api);
void registrar_atualizacao(Api& api);
void registrar_sincronizacao(Api& api);
void registrar_diagnostico(Api& api);
