// ERP REST client: connection, login (OAuth2 password/refresh or basic), catalogue reads, actions and history.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/config.hpp"

// The ERP cannot be reached or used: no address, transport failure, login failure, a refused read, non-JSON.
// Callers treat it as transient and global. Its text is the technical detail for the log and the support screen
// (never a credential); palavras_para_operador() gives the words for the screen.
class ApiError : public std::runtime_error {
 public:
  // What went wrong, for the plain words on screen.
  enum class Motivo {
    outro,
    sem_endereco,    // no ERP address configured
    sem_conexao,     // the ERP could not be reached (refused, no route, name not found, TLS failure)
    tempo_esgotado,  // no answer, or an answer too slow, within the call's deadline
    cancelado,       // the program is ending
    login_recusado,  // the ERP refused the login
    nao_json,        // the answer was not the ERP's JSON (a proxy's page, a gateway's error)
    http,            // a non-successful HTTP status (see ApiHttpError)
  };
  explicit ApiError(const std::string& msg, Motivo motivo = Motivo::outro, bool talvez_aplicado = false,
                    int status_http = 0)
      : std::runtime_error(msg), motivo_(motivo), talvez_aplicado_(talvez_aplicado), status_http_(status_http) {}
  Motivo motivo() const noexcept { return motivo_; }
  // True when the request left this station, so the ERP may have applied it before the failure.
  bool talvez_aplicado() const noexcept { return talvez_aplicado_; }
  // The HTTP status of a Motivo::http failure, else 0.
  int status_http() const noexcept { return status_http_; }

 private:
  Motivo motivo_;
  bool talvez_aplicado_;
  int status_http_;
};

// The server answered one POST action with a non-successful HTTP status.
class ApiHttpError : public ApiError {
 public:
  ApiHttpError(int status, const std::string& msg) : ApiError(msg, Motivo::http, true, status) {}
  int status() const noexcept { return status_http(); }
  // True for a status that refuses this body (400, 409, 413, 415, 422); every other status (redirects, 401, 403,
  // 404, proxies, time-outs, 5xx) is a failure of the path to the ERP, the same for every record.
  bool do_item() const noexcept {
    const int s = status_http();
    return s == 400 || s == 409 || s == 413 || s == 415 || s == 422;
  }
};

// The server answered successfully with `status` "erro": a business refusal; resending fails again.
class ApiBusinessError : public ApiError {
 public:
  using ApiError::ApiError;
};

// A transfer stopped by the client's `andamento` (a sync the operator stopped): no answer was read.
class ApiInterrompida : public ApiError {
 public:
  using ApiError::ApiError;
};

// Plain Portuguese words for a failure of an ERP call, for the screen: the ERP's own message for a business
// refusal, one short sentence for every other kind (time-out, no connection, login refused, not JSON, redirect, HTTP
// failure); the technical text stays in e.what(), for the log and the support screen.
std::string palavras_para_operador(const std::exception& e);

class ApiClient {
 public:
  using Json = nlohmann::ordered_json;
  // Query parameters in the order they are sent.
  using Parametros = std::vector<std::pair<std::string, std::string>>;

  static constexpr long TIMEOUT_CONEXAO_S = 5;
  // A transfer slower than VELOCIDADE_MINIMA bytes per second for this long is stalled: a server that answers
  // nothing, or a proxy that trickles a byte a second, is cut in seconds.
  static constexpr long TIMEOUT_RESPOSTA_S = 10;
  static constexpr long VELOCIDADE_MINIMA = 16;
  // Whole-exchange limits by kind of request, so a server or proxy that trickles bytes cannot hold a call forever.
  enum class Classe { login, leitura, acao, sondagem };
  static constexpr long LIMITE_LOGIN_S = 15;
  static constexpr long LIMITE_LEITURA_S = 120;  // a full catalogue read
  static constexpr long LIMITE_ACAO_S = 15;      // one post; the operator never waits for it
  static constexpr long LIMITE_SONDAGEM_S = 10;  // the connection test and the watcher's probe

  // The orderly stop: every call in flight, in every client, is cancelled within a fraction of a second (through
  // libcurl's progress callback) and no new call starts; each ends with ApiError Motivo::cancelado. retomar_tudo()
  // undoes it (tests).
  static void encerrar_tudo();
  static void retomar_tudo();
  static bool encerrado();
  static constexpr long EXPIRACAO_PADRAO_S = 3300;  // when the token answer has no usable expires_in
  static constexpr long MARGEM_EXPIRACAO_S = 30;    // a token this close to its expiry is renewed first

  // Builds the client from a configuration and the deployment credentials (each non-empty one replaces the
  // configured login); performs no request. The second form takes the deployment credentials explicitly.
  explicit ApiClient(const Config& cfg);
  ApiClient(const Config& cfg, const config::CredenciaisImplantacao& implantacao);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // Addresses: base + prefix + "/api/oauth2/v1/token", and base + prefix + "/" + route (leading slashes dropped).
  std::string url_token() const;
  std::string url_rota() const;
  const std::string& filial() const { return filial_; }

  // Makes sure a usable access token is held (OAuth2 mode only). Throws ApiError.
  void _ensure_token(bool force = false);
  // One read of the route with recurso, filial and `extra` (which may replace those two). Throws ApiError or
  // ApiBusinessError; returns the parsed answer.
  Json _get(const std::string& recurso, const Parametros& extra = {});

  // A catalogue read taken item by item: each element of the answer's list (`itens` of an object, or a bare list)
  // goes to `por_item` as soon as it is read, so the list is never one tree in memory. Returns the rest of the
  // answer object (null for a bare list). An answer without a list, or whose `itens` is not a list, throws ApiError.
  Json ler_itens(const std::string& recurso, const Parametros& extra, const std::function<void(Json&&)>& por_item);

  // Catalogue reads: lists of items as the ERP sends them (`itens` of an object, or a bare list; ApiError when
  // the answer has no list).
  Json produtos();
  Json unidades();
  Json estufas();
  Json armazens();
  Json preparadores();
  // Varieties of a unit: (items, manual-production groups); two empty lists when the answer is not an object.
  std::pair<Json, Json> variedades(const std::string& unid);
  // Connection test: address, login and route in one read of `unidades`, bounded by LIMITE_SONDAGEM_S. True, or
  // throws.
  bool ping();

  // Actions, each a POST to the route carrying an idempotency key `ref`. A non-successful status throws
  // ApiHttpError, `status` "erro" throws ApiBusinessError, the rest ApiError. Return the answer object.
  Json lancar_estoque(const Json& payload);          // stock entry (no `acao`); answer has `doc`
  Json apontar(const Json& payload);                 // production record, `acao` "apontamento"
  Json excluir_apontamento(const std::string& ref);  // answer: `mensagem`, `ja_excluido`
  Json estornar(const std::string& ref);             // reversal of a stock entry
  // Manual production history: (items, whole answer object). `de`/`ate` (YYYYMMDD) are used only when both are
  // given; otherwise `dias` (7 when 0).
  std::pair<Json, Json> historico(const std::string& unid, int dias = 7, const std::string& de = "",
                                  const std::string& ate = "");

  // Watches every transfer of this client: called with the bytes of the answer received so far, at least once a
  // second while a transfer runs; returning false stops it (ApiInterrompida). Set before the first request.
  std::function<bool(std::size_t recebidos)> andamento;

  // Wall clock in seconds used for token expiry; replaceable by tests.
  std::function<double()> relogio;
  // Time-outs in seconds; tests shorten the answer time-out to exercise a slow server.
  void definir_timeouts(long conexao_s, long resposta_s);
  // The whole-exchange limit of one kind of request, in seconds.
  void definir_limite(Classe classe, long segundos);

 private:
  struct Resposta;
  struct Http;
  struct Rotulos;

  std::string base_, prefix_, route_, user_, password_, auth_mode_, filial_, tipo_;
  // Token state. Requests run side by side; only reading or renewing the token takes this lock, and a renewal
  // holds it so that concurrent callers wait for one login instead of starting their own.
  std::string access_token_, refresh_token_;
  double expira_em_ = 0;
  mutable std::recursive_mutex trava_token_;
  std::atomic<long> timeout_conexao_s_{TIMEOUT_CONEXAO_S};
  std::atomic<long> timeout_resposta_s_{TIMEOUT_RESPOSTA_S};
  std::atomic<long> limites_s_[4] = {LIMITE_LOGIN_S, LIMITE_LEITURA_S, LIMITE_ACAO_S, LIMITE_SONDAGEM_S};
  std::unique_ptr<Http> http_;  // shared cookies and connections, a handle per request in flight

  void exigir_base() const;
  bool oauth2() const { return auth_mode_ == "oauth2"; }
  std::string sem_segredos(std::string texto) const;
  std::vector<std::string> cabecalhos(bool json, const std::string& token) const;
  std::string token_atual();
  Resposta enviar(const std::string& metodo, const std::string& url, const Parametros& params, const std::string* corpo,
                  const std::vector<std::string>& cabecalhos, Classe classe);
  Resposta enviar_autenticado(const std::string& metodo, const Parametros& params, const std::string* corpo,
                              Classe classe);
  Resposta pedir_token(bool refresh);
  void guardar_token(const std::string& corpo);
  Json lista_de(const Json& resposta, const std::string& recurso) const;
  Resposta ler_bruto(const std::string& recurso, const Parametros& extra, Classe classe);
  Json ler(const std::string& recurso, const Parametros& extra, Classe classe);
  void recusar_erro_de_negocio(const Json& dados, const std::string& recurso) const;
  Json postar(Json body, const Rotulos& rotulos);
  // Shared sending routine of apontar and excluir_apontamento; `rotulo` names the action in log and messages.
  Json _post_acao(Json body, const std::string& rotulo);
};

// A new client for this configuration (deployment credentials take precedence over the configured login).
std::shared_ptr<ApiClient> criar_api_client(const Config& cfg);
