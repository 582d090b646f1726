// The bridge object `Api`: the frame the interface's operations share (operation table, results, _erro,
// configuration copy, reused ERP client, notices to the page, repeated-print guard, print worker). The operations
// themselves are registered by start-up (bridge/operacoes.hpp); the frame needs no ERP, spooler or drawing library.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/config.hpp"
#include "bridge/fila_impressao.hpp"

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
  // Builds the ERP client for a configuration; given by start-up, so the frame never links the client itself.
  using FabricaCliente = std::function<std::shared_ptr<ApiClient>(const Config&)>;
  static constexpr double REPETICAO_S = 3.0;

  // The frame alone: no operation, an empty configuration copy, no ERP client factory, no store.
  Api();
  // Ends the print worker (bounded wait) before the objects go.
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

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

  void set_fabrica_cliente(FabricaCliente fabrica);
  // The reused ERP client for the current configuration, rebuilt when one of the eight connection keys changes.
  // Throws std::logic_error when no factory was given.
  std::shared_ptr<ApiClient> _api(bool recarregar = false);

  // Window seam: a function that runs one script line in the page, from any thread. Registered by the host while
  // it serves; an empty function unregisters it, and returns only once no line is being handed to the old one.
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

  // Print worker: queues `fn` behind the jobs already waiting and returns at once; jobs run one at a time in the
  // order they were queued. False when the job was not taken (queue full, or the worker is shutting down).
  bool _rodar_impressao(std::function<void()> fn, const std::string& descricao);
  // Waits until no print job is running or waiting (tests).
  void aguardar_impressoes();
  // Orderly shutdown of the print worker: takes no more jobs, stops the running one at its next block and the
  // queued ones before they print, each with its journal rows written ("interrompida"), and returns by `prazo`
  // with the worker thread ended. True when every job ended in time (see FilaImpressao::encerrar).
  bool encerrar_impressoes(std::chrono::steady_clock::time_point prazo = std::chrono::steady_clock::now() +
                                                                         FilaImpressao::PRAZO_ENCERRAR);
  // The same with the time left instead of the moment.
  bool encerrar_impressoes(std::chrono::milliseconds restante) {
    return encerrar_impressoes(std::chrono::steady_clock::now() + restante);
  }

  // Last report built by `relatorio`, kept for `relatorio_saida`.
  std::shared_ptr<const Json> relatorio_atual() const;
  void set_relatorio(std::shared_ptr<const Json> rel);

 private:
  std::map<std::string, Operacao> ops_;
  mutable std::mutex trava_estado_;  // guards cfg_, cliente_, marca_, fabrica_, relatorio_
  Config cfg_;
  FabricaCliente fabrica_;
  std::shared_ptr<ApiClient> cliente_;
  std::string marca_;
  std::shared_ptr<const Json> relatorio_;

  // Held shared while a line is handed to the window, exclusively while the window seam is replaced.
  std::shared_mutex trava_janela_;
  ExecutarScript janela_;

  std::mutex trava_repeticao_;
  std::string ultima_chave_;
  std::chrono::steady_clock::time_point ultima_vez_{};
  bool tem_ultima_ = false;

  FilaImpressao impressao_;
};
