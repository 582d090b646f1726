// ERP REST client on libcurl: one easy handle per client (kept connections and cookies), token flow, reads, actions.
#include "erp/api_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/json_profundidade.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "erp/leitura_itens.hpp"

namespace {

constexpr std::size_t MAX_RESPOSTA = 64u << 20;  // an answer larger than this is a transport failure
constexpr std::size_t TRECHO_LOGIN = 300;
constexpr std::size_t TRECHO_NAO_JSON_LOGIN = 200;
constexpr std::size_t TRECHO_HTTP = 400;
constexpr std::size_t TRECHO_NAO_JSON = 300;
constexpr std::size_t MIN_SEGREDO = 4;  // shorter secrets are not scrubbed from texts (they would mangle them)
constexpr const char* SEM_URL = "URL da API nao configurada. Abra Configuracoes.";
constexpr const char* SEM_CONEXAO = "Sem conexao com o servidor REST.\n{}";
constexpr const char* CANCELADO = "chamada cancelada: o aplicativo esta encerrando";
// Only for tests: a CA file trusted besides the system store. Verification itself is never turned off.
constexpr const char* VAR_CA_TESTE = "ETIQUETA_ERP_CA";

using texto::aparar;
using Motivo = ApiError::Motivo;

std::atomic<bool> encerrado_global{false};

// The kind of a transport failure, for the plain words on screen.
Motivo motivo_de(CURLcode rc) {
  switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
      return Motivo::cancelado;
    case CURLE_OPERATION_TIMEDOUT:
      return Motivo::tempo_esgotado;
    default:
      return Motivo::sem_conexao;
  }
}

// First `n` characters of a body as valid UTF-8 (invalid bytes become U+FFFD), for messages.
std::string trecho(const std::string& corpo, std::size_t n) {
  return codificacao::utf8_seguro(texto::fatia(corpo, 0, n));
}

double agora_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

void iniciar_curl_uma_vez() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where an answer's bytes go, and who watches them arrive (a sync shows them and may stop the transfer).
struct Destino {
  CURL* handle;
  std::string* corpo;
  const std::function<bool(std::size_t)>* andamento;
};

std::size_t receber(char* dados, std::size_t tam, std::size_t n, void* destino) {
  auto* d = static_cast<Destino*>(destino);
  const std::size_t total = tam * n;
  if (d->corpo->size() + total > MAX_RESPOSTA) return 0;  // makes curl fail the transfer
  if (d->corpo->empty()) {
    // A declared length reserves the body once: growing by doubling would hold up to twice a large answer.
    curl_off_t declarado = -1;
    curl_easy_getinfo(d->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declarado);
    if (declarado > 0 && static_cast<std::size_t>(declarado) <= MAX_RESPOSTA)
      d->corpo->reserve(static_cast<std::size_t>(declarado));
  }
  d->corpo->append(dados, total);
  if (*d->andamento && !(*d->andamento)(d->corpo->size())) return 0;
  return total;
}

// libcurl calls this at least once a second while a transfer waits, and more often while bytes move: a non-zero
// answer aborts the transfer (CURLE_ABORTED_BY_CALLBACK). That is how the orderly stop cancels every call in flight,
// and how a sync's watcher stops its own transfer, stalled or not.
int acompanhar(void* destino, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (encerrado_global.load()) return 1;
  auto* d = static_cast<Destino*>(destino);
  return (!*d->andamento || (*d->andamento)(d->corpo->size())) ? 0 : 1;
}

// Parses an ERP answer; nothing when it is not JSON. Nesting deeper than any answer has is refused on the bytes,
// before a parser (or a tree's destructor) recurses once per level.
std::optional<nlohmann::ordered_json> analisar(const std::string& corpo, const std::string& oque) {
  if (json_profundidade::excede(corpo))
    throw ApiError(fmt::format("Resposta do ERP aninhada demais ({}): recusada sem ler.", oque));
  auto dados = nlohmann::ordered_json::parse(corpo, nullptr, false);
  if (dados.is_discarded()) return std::nullopt;
  return dados;
}

std::string texto_json(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool em_branco(const nlohmann::ordered_json& v) {
  return v.is_null() || (v.is_string() && aparar(v.get<std::string>()).empty());
}

}  // namespace

struct ApiClient::Resposta {
  long status = 0;
  std::string corpo;
  bool ok() const { return status >= 200 && status <= 299; }
};

// Cookies, live connections, DNS answers and TLS sessions are shared by every handle of one client, so requests
// can run side by side and still reuse what an earlier request set up. Idle handles are kept for the next request.
struct ApiClient::Http {
  static constexpr std::size_t MAX_LIVRES = 4;
  CURLSH* partilha = nullptr;
  std::mutex travas[CURL_LOCK_DATA_LAST];
  std::mutex trava_livres;
  std::vector<CURL*> livres;

  Http() {
    iniciar_curl_uma_vez();
    partilha = curl_share_init();
    if (!partilha) return;
    curl_share_setopt(partilha, CURLSHOPT_LOCKFUNC, travar);
    curl_share_setopt(partilha, CURLSHOPT_UNLOCKFUNC, destravar);
    curl_share_setopt(partilha, CURLSHOPT_USERDATA, this);
    for (auto dado : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT})
      curl_share_setopt(partilha, CURLSHOPT_SHARE, dado);
  }
  ~Http() {
    for (CURL* c : livres) curl_easy_cleanup(c);
    if (partilha) curl_share_cleanup(partilha);
  }
  static void travar(CURL*, curl_lock_data dado, curl_lock_access, void* eu) {
    static_cast<Http*>(eu)->travas[dado].lock();
  }
  static void destravar(CURL*, curl_lock_data dado, void* eu) { static_cast<Http*>(eu)->travas[dado].unlock(); }

  CURL* tomar() {
    {
      std::lock_guard<std::mutex> g(trava_livres);
      if (!livres.empty()) {
        CURL* c = livres.back();
        livres.pop_back();
        return c;
      }
    }
    return partilha ? curl_easy_init() : nullptr;
  }
  void devolver(CURL* c) {
    std::lock_guard<std::mutex> g(trava_livres);
    if (livres.size() < MAX_LIVRES)
      livres.push_back(c);
    else
      curl_easy_cleanup(c);
  }
};

// Texts of one action kind: the log line's label and the messages of a non-JSON answer and of an unnamed refusal.
struct ApiClient::Rotulos {
  std::string log;           // "POST <url> <log>"
  std::string nao_json;      // fmt pattern with the body excerpt
  std::string desconhecido;  // text when `mensagem` is absent
};

ApiClient::ApiClient(const Config& cfg) : ApiClient(cfg, config::credenciais_implantacao()) {}

ApiClient::ApiClient(const Config& cfg, const config::CredenciaisImplantacao& implantacao)
    : relogio(agora_s), http_(std::make_unique<Http>()) {
  base_ = aparar(config::texto(cfg, "api_base_url"));  // blank is "not configured", not an address
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  prefix_ = config::texto(cfg, "api_prefix");
  route_ = config::texto(cfg, "api_route");
  while (!route_.empty() && route_.front() == '/') route_.erase(0, 1);
  user_ = implantacao.usuario.empty() ? config::texto(cfg, "rest_user") : implantacao.usuario;
  password_ = implantacao.senha.empty() ? config::texto(cfg, "rest_password") : implantacao.senha;
  auth_mode_ = config::texto(cfg, "auth_mode");
  filial_ = config::texto(cfg, "filial");
  tipo_ = config::texto(cfg, "tipo_pa");
}

ApiClient::~ApiClient() = default;

std::string ApiClient::url_token() const { return base_ + prefix_ + "/api/oauth2/v1/token"; }
std::string ApiClient::url_rota() const { return base_ + prefix_ + "/" + route_; }

void ApiClient::definir_timeouts(long conexao_s, long resposta_s) {
  timeout_conexao_s_ = conexao_s;
  timeout_resposta_s_ = resposta_s;
}

void ApiClient::definir_limite(Classe classe, long segundos) { limites_s_[static_cast<int>(classe)] = segundos; }

void ApiClient::encerrar_tudo() { encerrado_global = true; }
void ApiClient::retomar_tudo() { encerrado_global = false; }
bool ApiClient::encerrado() { return encerrado_global.load(); }

void ApiClient::exigir_base() const {
  if (base_.empty()) throw ApiError(SEM_URL, Motivo::sem_endereco);
  if (encerrado_global) throw ApiError(fmt::format(SEM_CONEXAO, CANCELADO), Motivo::cancelado);
}

// Removes the password and the tokens from a text that may echo them (a body excerpt, a transport error).
std::string ApiClient::sem_segredos(std::string texto) const {
  std::vector<std::string> segredos{password_};
  {
    std::lock_guard<std::recursive_mutex> trava(trava_token_);
    segredos.push_back(access_token_);
    segredos.push_back(refresh_token_);
  }
  for (const std::string& segredo : segredos) {
    if (segredo.size() < MIN_SEGREDO) continue;
    for (auto pos = texto.find(segredo); pos != std::string::npos; pos = texto.find(segredo, pos + 3))
      texto.replace(pos, segredo.size(), "***");
  }
  return texto;
}

// One HTTP exchange on the client's handle. Throws ApiError on a transport failure; any status is returned.
ApiClient::Resposta ApiClient::enviar(const std::string& metodo, const std::string& url, const Parametros& params,
                                      const std::string* corpo, const std::vector<std::string>& cabecalhos,
                                      Classe classe) {
  std::unique_ptr<CURL, std::function<void(CURL*)>> handle(http_->tomar(), [this](CURL* h) { http_->devolver(h); });
  CURL* c = handle.get();
  if (!c) throw ApiError(fmt::format(SEM_CONEXAO, "cliente HTTP indisponivel"));
  // A reused handle starts clean; cookies and connections live in the share, set again below.
  curl_easy_reset(c);
  char erro[CURL_ERROR_SIZE] = {0};

  std::string endereco = url;
  char sep = endereco.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [chave, valor] : params) {
    char* k = curl_easy_escape(c, chave.c_str(), static_cast<int>(chave.size()));
    char* v = curl_easy_escape(c, valor.c_str(), static_cast<int>(valor.size()));
    endereco += sep;
    endereco += k ? k : "";
    endereco += '=';
    endereco += v ? v : "";
    curl_free(k);
    curl_free(v);
    sep = '&';
  }

  curl_slist* lista = nullptr;
  for (const auto& h : cabecalhos) lista = curl_slist_append(lista, h.c_str());
  lista = curl_slist_append(lista, "Expect:");

  Resposta r;
  curl_easy_setopt(c, CURLOPT_SHARE, http_->partilha);
  curl_easy_setopt(c, CURLOPT_URL, endereco.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // keeps the cookie engine on; "" reads no file
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_conexao_s_.load());
  // The answer time-out is a read time-out (no byte for that long), as curl has no other: below 1 byte/s.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, VELOCIDADE_MINIMA);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout_resposta_s_.load());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limites_s_[static_cast<int>(classe)].load());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);
  Destino destino{c, &r.corpo, &andamento};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &destino);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, acompanhar);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &destino);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "etiqueta/1");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv(VAR_CA_TESTE); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (auth_mode_ == "basic") {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  }
  if (metodo == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo ? corpo->c_str() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo ? corpo->size() : 0));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  if (encerrado_global) {
    curl_slist_free_all(lista);
    throw ApiError(fmt::format(SEM_CONEXAO, CANCELADO), Motivo::cancelado);
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  long enviados = 0;
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &enviados);
  curl_slist_free_all(lista);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // The client's own watcher stopped it (the orderly stop is a cancellation, below).
    if (!encerrado_global && andamento && !andamento(r.corpo.size()))
      throw ApiInterrompida("Transferencia interrompida.", Motivo::cancelado);
    const std::string detalhe = rc == CURLE_ABORTED_BY_CALLBACK ? CANCELADO : (erro[0] ? erro : curl_easy_strerror(rc));
    // Once the request has left, a post may have been applied even though no answer came back.
    throw ApiError(fmt::format(SEM_CONEXAO, sem_segredos(detalhe)), motivo_de(rc), enviados > 0);
  }
  return r;
}

std::vector<std::string> ApiClient::cabecalhos(bool json, const std::string& token) const {
  std::vector<std::string> h{"Accept: application/json"};
  if (json) h.emplace_back("Content-Type: application/json");
  if (oauth2() && !token.empty()) h.push_back("Authorization: Bearer " + token);
  return h;
}

std::string ApiClient::token_atual() {
  std::lock_guard<std::recursive_mutex> trava(trava_token_);
  return access_token_;
}

// One token request. Returns the answer; the password grant carries the credentials only in headers.
ApiClient::Resposta ApiClient::pedir_token(bool refresh) {
  Parametros params;
  std::vector<std::string> h{"Accept: application/json"};
  if (refresh) {
    params = {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token_}};
  } else {
    // A line break in a header value would start a new header: such a login cannot be sent as it stands.
    if (user_.find_first_of("\r\n") != std::string::npos || password_.find_first_of("\r\n") != std::string::npos)
      throw ApiError("Falha de login (0): usuario ou senha com quebra de linha.", Motivo::login_recusado);
    params = {{"grant_type", "password"}};
    h.push_back("username: " + user_);
    h.push_back("password: " + password_);
  }
  LOG->debug("OAuth2 token -> {} (grant={})", url_token(), refresh ? "refresh_token" : "password");
  return enviar("POST", url_token(), params, nullptr, h, Classe::login);
}

void ApiClient::guardar_token(const std::string& corpo) {
  const std::optional<Json> lido = analisar(corpo, "login");
  const Json dados = lido.value_or(Json());
  if (!lido)
    throw ApiError(
        fmt::format("Login retornou resposta nao-JSON: {}", trecho(sem_segredos(corpo), TRECHO_NAO_JSON_LOGIN)),
        Motivo::nao_json);
  std::string token;
  if (dados.is_object() && dados.contains("access_token") && dados["access_token"].is_string())
    token = dados["access_token"].get<std::string>();
  if (token.empty()) {
    // The answer may still carry a fresh refresh token: it is masked before the body becomes a message.
    Json visivel = dados;
    if (visivel.is_object())
      for (const char* chave : {"access_token", "refresh_token"})
        if (visivel.contains(chave)) visivel[chave] = "***";
    throw ApiError(fmt::format("Login sem access_token: {}", trecho(sem_segredos(texto_json(visivel)), TRECHO_LOGIN)),
                   Motivo::login_recusado);
  }
  access_token_ = token;
  if (dados.contains("refresh_token") && dados["refresh_token"].is_string() &&
      !dados["refresh_token"].get<std::string>().empty())
    refresh_token_ = dados["refresh_token"].get<std::string>();

  long validade = 0;
  if (dados.contains("expires_in")) {
    const double v = valores::real_de(dados["expires_in"]).value_or(0);
    validade = v > 0 && v < 1e9 ? static_cast<long>(v) : 0;
  }
  if (validade <= 0) validade = EXPIRACAO_PADRAO_S;
  expira_em_ = relogio() + static_cast<double>(validade);
  LOG->info("OAuth2 OK (token valido por ~{} min).", validade / 60);
}

void ApiClient::_ensure_token(bool force) {
  std::lock_guard<std::recursive_mutex> trava(trava_token_);
  if (!oauth2()) return;
  if (!force && !access_token_.empty() && relogio() < expira_em_ - MARGEM_EXPIRACAO_S) return;

  if (force && !refresh_token_.empty()) {
    const Resposta r = pedir_token(true);
    if (r.ok()) return guardar_token(r.corpo);
    refresh_token_.clear();  // a refused refresh falls back to a password login
  }
  const Resposta r = pedir_token(false);
  if (!r.ok()) {
    // 400/401/403 are the ERP refusing this login; anything else (a proxy, a redirect, a 5xx) is the path failing.
    const bool recusado = r.status == 400 || r.status == 401 || r.status == 403;
    throw ApiError(fmt::format("Falha de login ({}): {}", r.status, trecho(sem_segredos(r.corpo), TRECHO_LOGIN)),
                   recusado ? Motivo::login_recusado : Motivo::http, false, static_cast<int>(r.status));
  }
  guardar_token(r.corpo);
}

// Sends to the route with the current token; after one HTTP 401 in OAuth2 mode, renews the token and sends once more.
// When another request renewed the token meanwhile, the new one is used as it is instead of renewing again.
ApiClient::Resposta ApiClient::enviar_autenticado(const std::string& metodo, const Parametros& params,
                                                  const std::string* corpo, Classe classe) {
  const bool json = corpo != nullptr;
  const std::string usado = token_atual();
  Resposta r = enviar(metodo, url_rota(), params, corpo, cabecalhos(json, usado), classe);
  if (r.status == 401 && oauth2()) {
    {
      std::lock_guard<std::recursive_mutex> trava(trava_token_);
      if (access_token_ == usado) _ensure_token(true);
    }
    r = enviar(metodo, url_rota(), params, corpo, cabecalhos(json, token_atual()), classe);
  }
  return r;
}

ApiClient::Resposta ApiClient::ler_bruto(const std::string& recurso, const Parametros& extra, Classe classe) {
  exigir_base();
  _ensure_token(false);

  Parametros params{{"recurso", recurso}, {"filial", filial_}};
  for (const auto& [chave, valor] : extra) {
    bool trocado = false;
    for (auto& p : params)
      if (p.first == chave) p.second = valor, trocado = true;
    if (!trocado) params.emplace_back(chave, valor);
  }
  Json log_params = Json::object();
  for (const auto& [chave, valor] : params) log_params[chave] = valor;
  LOG->debug("GET {} params={}", url_rota(), texto_json(log_params));

  const Resposta r = enviar_autenticado("GET", params, nullptr, classe);
  if (!r.ok())
    throw ApiError(fmt::format("HTTP {} em {} (recurso={}): {}", r.status, route_, recurso,
                               trecho(sem_segredos(r.corpo), TRECHO_HTTP)),
                   Motivo::http, false, static_cast<int>(r.status));
  return r;
}

void ApiClient::recusar_erro_de_negocio(const Json& dados, const std::string& recurso) const {
  if (dados.is_object() && dados.value("status", Json()) == "erro") {
    const Json msg = dados.value("mensagem", Json());
    throw ApiBusinessError(fmt::format("API retornou erro (recurso={}): {}", recurso,
                                       em_branco(msg) ? std::string("?") : sem_segredos(texto_json(msg))));
  }
}

ApiClient::Json ApiClient::_get(const std::string& recurso, const Parametros& extra) {
  return ler(recurso, extra, Classe::leitura);
}

ApiClient::Json ApiClient::ler(const std::string& recurso, const Parametros& extra, Classe classe) {
  const Resposta r = ler_bruto(recurso, extra, classe);
  const std::optional<Json> dados = analisar(r.corpo, "recurso=" + recurso);
  if (!dados)
    throw ApiError(
        fmt::format("Resposta nao-JSON (recurso={}): {}", recurso, trecho(sem_segredos(r.corpo), TRECHO_NAO_JSON)),
        Motivo::nao_json);
  recusar_erro_de_negocio(*dados, recurso);
  return *dados;
}

ApiClient::Json ApiClient::ler_itens(const std::string& recurso, const Parametros& extra,
                                     const std::function<void(Json&&)>& por_item) {
  Resposta r = ler_bruto(recurso, extra, Classe::leitura);
  if (json_profundidade::excede(r.corpo))
    throw ApiError(fmt::format("Resposta do ERP aninhada demais (recurso={}): recusada sem ler.", recurso));
  leitura_itens::Resumo resumo;
  try {
    resumo = leitura_itens::ler(r.corpo, por_item);
  } catch (const leitura_itens::RespostaInvalida& e) {
    if (std::string_view(e.what()) == "resposta nao e JSON")
      throw ApiError(
          fmt::format("Resposta nao-JSON (recurso={}): {}", recurso, trecho(sem_segredos(r.corpo), TRECHO_NAO_JSON)),
          Motivo::nao_json);
    throw ApiError(fmt::format("Resposta inesperada (recurso={}): {}.", recurso, e.what()));
  }
  std::string().swap(r.corpo);  // the body's memory goes back before the caller writes the items
  recusar_erro_de_negocio(resumo.resto, recurso);
  if (!resumo.tinha_lista) throw ApiError(fmt::format("Resposta sem lista de itens (recurso={}).", recurso));
  return std::move(resumo.resto);
}

// Items of a catalogue answer: `itens` of an object, or a bare list taken whole. An answer without a list is
// refused: read as an empty list, it would make a sync wipe the table.
ApiClient::Json ApiClient::lista_de(const Json& resposta, const std::string& recurso) const {
  if (resposta.is_array()) return resposta;
  if (resposta.is_object()) {
    const auto it = resposta.find("itens");
    if (it != resposta.end() && it->is_array()) return *it;
    if (it == resposta.end() || it->is_null())
      throw ApiError(fmt::format("Resposta sem lista de itens (recurso={}).", recurso));
  }
  // Neither shape: taking it as an empty list would make a sync wipe the catalogue table.
  throw ApiError(
      fmt::format("Resposta inesperada (recurso={}): {}", recurso, trecho(texto_json(resposta), TRECHO_NAO_JSON)));
}

ApiClient::Json ApiClient::produtos() {
  const Json r = _get("produtos", {{"tipo", tipo_}});
  if (r.is_object()) {
    if (r.contains("diag") && !r["diag"].is_null()) LOG->info("API produtos diag -> {}", texto_json(r["diag"]));
    if (r.contains("aviso") && !em_branco(r["aviso"])) LOG->warn("API produtos: {}", texto_json(r["aviso"]));
  }
  return lista_de(r, "produtos");
}

ApiClient::Json ApiClient::unidades() { return lista_de(_get("unidades"), "unidades"); }
ApiClient::Json ApiClient::estufas() { return lista_de(_get("estufas"), "estufas"); }
ApiClient::Json ApiClient::armazens() { return lista_de(_get("armazens"), "armazens"); }
ApiClient::Json ApiClient::preparadores() { return lista_de(_get("preparadores"), "preparadores"); }

std::pair<ApiClient::Json, ApiClient::Json> ApiClient::variedades(const std::string& unid) {
  const Json r = _get("variedades", {{"unid", aparar(unid)}});
  if (!r.is_object()) return {Json::array(), Json::array()};
  const Json itens = r.value("itens", Json());
  const Json grupos = r.value("grupos_manuais", Json());
  return {itens.is_array() ? itens : Json::array(), grupos.is_array() ? grupos : Json::array()};
}

bool ApiClient::ping() {
  ler("unidades", {}, Classe::sondagem);
  return true;
}

// Sends one action: the body gains the client's branch when it has none; see the header for the error classes.
ApiClient::Json ApiClient::postar(Json body, const Rotulos& rotulos) {
  exigir_base();
  _ensure_token(false);
  if (!body.contains("filial") || em_branco(body["filial"])) body["filial"] = filial_;
  const std::string corpo = body.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  LOG->debug("POST {} {}", url_rota(), rotulos.log);

  const Resposta r = enviar_autenticado("POST", {}, &corpo, Classe::acao);
  if (!r.ok())
    throw ApiHttpError(static_cast<int>(r.status),
                       fmt::format("HTTP {} em {}: {}", r.status, route_, trecho(sem_segredos(r.corpo), TRECHO_HTTP)));
  const std::optional<Json> lido = analisar(r.corpo, rotulos.log);
  if (!lido)
    throw ApiError(fmt::format(fmt::runtime(rotulos.nao_json), trecho(sem_segredos(r.corpo), TRECHO_NAO_JSON)),
                   Motivo::nao_json, true);
  Json dados = *lido;
  if (!dados.is_object()) return Json{{"status", "ok"}};
  if (dados.value("status", Json()) == "erro") {
    const Json msg = dados.value("mensagem", Json());
    throw ApiBusinessError(em_branco(msg) ? rotulos.desconhecido : sem_segredos(texto_json(msg)));
  }
  return dados;
}

ApiClient::Json ApiClient::lancar_estoque(const Json& payload) {
  const auto campo = [&](const char* k) { return payload.contains(k) ? texto_json(payload[k]) : std::string(); };
  return postar(payload, {fmt::format("ref={} produto={} qtd={}", campo("ref"), campo("produto"), campo("qtd")),
                          "Resposta nao-JSON no lancamento: {}", "Erro desconhecido no lancamento."});
}

ApiClient::Json ApiClient::_post_acao(Json body, const std::string& rotulo) {
  const std::string ref = body.contains("ref") ? texto_json(body["ref"]) : std::string();
  return postar(std::move(body), {fmt::format("{} ref={}", rotulo, ref), "Resposta nao-JSON em " + rotulo + ": {}",
                                  "Erro desconhecido em " + rotulo + "."});
}

ApiClient::Json ApiClient::apontar(const Json& payload) {
  Json body = payload;
  body["acao"] = "apontamento";
  return _post_acao(std::move(body), "apontamento");
}

ApiClient::Json ApiClient::excluir_apontamento(const std::string& ref) {
  return _post_acao(Json{{"acao", "excluir_apontamento"}, {"ref", ref}, {"filial", filial_}},
                    "exclusao de apontamento");
}

ApiClient::Json ApiClient::estornar(const std::string& ref) {
  return postar(
      Json{{"acao", "estorno"}, {"ref", ref}, {"filial", filial_}},
      {fmt::format("estorno ref={}", ref), "Resposta nao-JSON no estorno: {}", "Erro desconhecido no estorno."});
}

std::pair<ApiClient::Json, ApiClient::Json> ApiClient::historico(const std::string& unid, int dias,
                                                                 const std::string& de, const std::string& ate) {
  Parametros extra;
  if (!aparar(unid).empty()) extra.emplace_back("unid", aparar(unid));
  if (!aparar(de).empty() && !aparar(ate).empty()) {
    extra.emplace_back("de", aparar(de));
    extra.emplace_back("ate", aparar(ate));
  } else {
    extra.emplace_back("dias", std::to_string(dias == 0 ? 7 : dias));
  }
  const Json r = _get("historico", extra);
  if (!r.is_object()) return {Json::array(), Json::object()};
  const Json itens = r.value("itens", Json());
  return {itens.is_array() ? itens : Json::array(), r};
}

std::shared_ptr<ApiClient> criar_api_client(const Config& cfg) { return std::make_shared<ApiClient>(cfg); }

std::string palavras_para_operador(const std::exception& e) {
  if (dynamic_cast<const ApiBusinessError*>(&e)) return e.what();  // the ERP's own message
  const auto* api = dynamic_cast<const ApiError*>(&e);
  if (!api) return "Falha local ao enviar; sera tentado de novo.";
  const int status = api->status_http();
  switch (api->motivo()) {
    case Motivo::sem_endereco:
      return SEM_URL;
    case Motivo::sem_conexao:
      return api->talvez_aplicado() ? "A conexao com o ERP caiu antes da resposta." : "Sem conexao com o ERP.";
    case Motivo::tempo_esgotado:
      return "O ERP demorou demais para responder.";
    case Motivo::cancelado:
      return "Envio interrompido ao fechar o aplicativo.";
    case Motivo::login_recusado:
      return "O ERP recusou o usuario ou a senha (Configuracoes).";
    case Motivo::nao_json:
      return "O ERP respondeu algo que nao e uma resposta do ERP (um proxy ou uma pagina de erro).";
    case Motivo::http:
      if (status >= 300 && status < 400)
        return fmt::format("O endereco do ERP mudou (redirecionamento HTTP {}); confira o endereco em Configuracoes.",
                           status);
      if (status == 401 || status == 403) return fmt::format("O ERP recusou o acesso (HTTP {}).", status);
      if (status == 407) return "Um proxy no caminho do ERP pediu autenticacao (HTTP 407).";
      if (status >= 500) return fmt::format("O ERP esta com falha no momento (HTTP {}).", status);
      if (const auto* h = dynamic_cast<const ApiHttpError*>(&e); h && h->do_item())
        return fmt::format("O ERP nao aceitou este registro (HTTP {}).", status);
      return fmt::format("O ERP respondeu com falha (HTTP {}).", status);
    case Motivo::outro:
      break;
  }
  return "Falha ao falar com o ERP.";
}
