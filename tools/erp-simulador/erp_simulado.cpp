// The simulated ERP: token grants, catalogue reads, idempotent actions by `ref`, history and fault injection.
#include "erp_simulado.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/codificacao.hpp"
#include "base/numeros.hpp"

namespace sim {

namespace {

// registrar appends each entry and then erases the front one once the size passes this, so the log
// never holds more than 5000 entries and the oldest goes first.
constexpr std::size_t MAX_REQUISICOES = 5000;  // the request log keeps only the most recent ones
// Access token lifetime in seconds, used only when expires_in_ is not a positive number. For
// example, expires_in_ of null or 0 gives tokens that last 3300 s.
constexpr double VALIDADE_PADRAO_S = 3300;

// Wall-clock seconds since the epoch as a double, with fractions kept. Token expiries in tokens_
// and the `ate` of timed faults are compared against it.
double agora() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Local time formatted by strftime into a 32-byte buffer. The formats used here ("%H:%M:%S",
// "%Y%m%d") fit easily.
std::string data_local(std::time_t t, const char* formato) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, formato, &tm);
  return buf;
}

// `bytes` random bytes as hex, so the text is twice as long. novo_token asks for 24 bytes, giving
// a 48-character token.
std::string hex_aleatorio(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return codificacao::hex(std::span<const std::uint8_t>(b));
}

// Reads a field as text. A missing key, a non-object or null gives ""; strings come back as they
// are; any other value is its JSON dump. A number 5 becomes "5", so numeric `ref` or `tipo` values
// still compare as text.
std::string texto(const Json& v, const char* chave) {
  if (!v.is_object() || !v.contains(chave)) return "";
  const Json& x = v[chave];
  if (x.is_string()) return x.get<std::string>();
  if (x.is_null()) return "";
  return x.dump();
}

// A product list of `n` items whose descriptions are padded so the whole answer is about `bytes` long, written
// straight as text (a tree of 60 MB would take the double a few GB).
std::string catalogo_grande(long n, long bytes) {
  // About 120 bytes of each item are fixed fields, so the padding is bytes/items − 120, floored at
  // 0 and capped at 1 MiB. For n=1000 and bytes=60,000,000, each description gets 59,880 X's. A
  // non-positive n still yields one item.
  const long itens = std::max(1L, n);
  const long por_item = std::max(0L, bytes / itens - 120);
  const std::string enchimento(static_cast<std::size_t>(std::min(por_item, 1L << 20)), 'X');
  std::string corpo = "{\"status\":\"ok\",\"itens\":[";
  // Reserve room for the larger of the target size and 130 bytes per item, so appending rarely
  // reallocates.
  corpo.reserve(static_cast<std::size_t>(std::max(bytes, itens * 130)));
  for (long i = 0; i < itens; ++i) {
    if (i) corpo += ',';
    corpo += fmt::format(R"({{"cod":"G{:06d}","desc":"ROSA GRANDE {} {}","um":"MC","segum":"CX","qtd_conv":10,)"
                         R"("dias_val":30,"rastro":"L","qtd_maco":25,"tam_haste":60,"grupo":"0017"}})",
                         i, i, enchimento);
  }
  return corpo + "]}";
}

Resposta json(int status, const Json& corpo) { return {status, corpo.dump(), "application/json"}; }

Json erro(const std::string& msg) { return Json{{"status", "erro"}, {"mensagem", msg}}; }

}  // namespace

// An empty usuario disables the password check on the password grant and lets requests through
// with no Authorization header.
ErpSimulado::ErpSimulado(Json catalogo, std::string usuario, std::string senha)
    : catalogo_(std::move(catalogo)), usuario_(std::move(usuario)), senha_(std::move(senha)) {}

// Walks falhas_ in insertion order. Timed faults (ate > 0) are dropped once past; the first
// remaining fault whose rota is empty (matches everything) or equals any key is returned as a
// copy. Only count-based faults (ate == 0) spend `vezes`: with vezes=2 the fault matches twice and
// is then erased. Timed ones keep matching until they expire. Callers hold trava_.
std::optional<Falha> ErpSimulado::tirar_falha(const std::vector<std::string>& chaves) {
  const double agora_s = agora();
  for (auto it = falhas_.begin(); it != falhas_.end();) {
    if (it->ate > 0 && agora_s >= it->ate) {
      it = falhas_.erase(it);  // a timed fault that is over
      continue;
    }
    bool casa = it->rota.empty();
    for (const auto& c : chaves) casa = casa || it->rota == c;
    if (!casa) {
      ++it;
      continue;
    }
    Falha f = *it;
    // The erase comes after the copy, and the function returns right away, so the invalidated
    // iterator is never used again.
    if (it->ate == 0 && --it->vezes <= 0) falhas_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Turns a fault into the whole answer. Any tipo not listed below, including "erro_negocio",
// becomes a 200 with status "erro". For "profundo", depth 3 gives "itens":[[[]]].
Resposta ErpSimulado::aplicar_falha(const Falha& f) const {
  if (f.tipo == "401")
    return json(401, {{"code", 401}, {"message", f.mensagem.value_or("token invalido ou expirado")}});
  if (f.tipo == "http") {
    if (f.mensagem) return {f.status, *f.mensagem, "text/plain"};
    return json(f.status, {{"errorCode", f.status}, {"errorMessage", "Erro interno simulado"}});
  }
  if (f.tipo == "nao_json")
    return {200, f.mensagem.value_or("<html><body>Gateway em manutencao</body></html>"), "text/html"};
  if (f.tipo == "corpo") return {200, f.mensagem.value_or("{}"), "application/json"};
  if (f.tipo == "profundo") {
    const auto n = static_cast<std::size_t>(std::max(1L, f.profundidade));
    return {200, "{\"status\":\"ok\",\"itens\":" + std::string(n, '[') + std::string(n, ']') + "}", "application/json"};
  }
  if (f.tipo == "grande") return {200, catalogo_grande(f.itens, f.bytes), "application/json"};
  Json corpo{{"status", "erro"}};
  if (f.mensagem) corpo["mensagem"] = *f.mensagem;
  return json(200, corpo);  // erro_negocio
}

// Classifies the Authorization header by prefix, records whether login headers were sent, and
// copies the query params into the log entry.
void ErpSimulado::registrar(const Pedido& p, const std::string& chave, int status) {
  std::string auth = "nenhuma";
  if (p.autorizacao.rfind("Bearer ", 0) == 0) auth = "bearer";
  if (p.autorizacao.rfind("Basic ", 0) == 0) auth = "basic";
  Json params = Json::object();
  for (const auto& [k, v] : p.params) params[k] = v;
  requisicoes_.push_back({{"metodo", p.metodo},
                          {"chave", chave},
                          {"status", status},
                          {"auth", auth},
                          {"cabecalho_login", !p.usuario.empty() || !p.senha.empty()},
                          {"cookie", p.cookie},
                          {"porta", p.porta_cliente},
                          {"params", params}});
  if (requisicoes_.size() > MAX_REQUISICOES) requisicoes_.erase(requisicoes_.begin());
}

// Refresh tokens carry no expiry and live in refresh_. Access tokens map to their expiry instant
// in tokens_.
std::string ErpSimulado::novo_token(bool refresh, double validade) {
  const std::string t = hex_aleatorio(24);
  if (refresh)
    refresh_[t] = true;
  else
    tokens_[t] = agora() + validade;
  return t;
}

// Faults are looked up under both "token" and "token:<grant>", so one can target every grant or
// just one. atraso, gotejar and perder_resposta do not change the answer; they are carried in the
// Resposta fields for the caller to apply. Any other fault type answers immediately.
Resposta ErpSimulado::token(const Pedido& p) {
  std::lock_guard<std::mutex> trava(trava_);
  const std::string grant = p.params.count("grant_type") ? p.params.at("grant_type") : "";
  const std::string chave = "token:" + grant;
  Resposta r;
  double atraso = 0, gotejar = 0;
  bool perder = false;
  if (auto f = tirar_falha({"token", chave})) {
    if (f->tipo == "atraso")
      atraso = f->segundos;
    else if (f->tipo == "gotejar")
      gotejar = f->segundos;
    else if (f->tipo == "perder_resposta")
      perder = true;
    else {
      r = aplicar_falha(*f);
      registrar(p, chave, r.status);
      return r;
    }
  }

  bool aceito = false;
  // Credentials in the query string are refused with 400 before the grant type is even looked at.
  if (p.params.count("username") || p.params.count("password")) {
    r = json(400, {{"error", "invalid_request"}, {"error_description", "credenciais nao podem ir na URL"}});
  } else if (grant == "password") {
    aceito = usuario_.empty() || (p.usuario == usuario_ && p.senha == senha_);
    if (aceito)
      ++logins_senha_;
    else
      r = json(401, {{"error", "invalid_grant"}, {"error_description", "Usuario ou senha invalidos"}});
  } else if (grant == "refresh_token") {
    const std::string rt = p.params.count("refresh_token") ? p.params.at("refresh_token") : "";
    aceito = refresh_.count(rt) > 0;
    if (aceito) {
      // A refresh token works only once: it is erased on use, and the success branch below issues
      // a new one.
      refresh_.erase(rt);
      ++logins_refresh_;
    } else {
      r = json(401, {{"error", "invalid_grant"}, {"error_description", "refresh_token invalido"}});
    }
  } else {
    r = json(400, {{"error", "unsupported_grant_type"}});
  }
  // Only 401 refusals are counted. 400s for a bad request or an unknown grant are not.
  if (!aceito && r.status == 401) ++recusas_;

  if (aceito) {
    const double validade =
        expires_in_.is_number() && expires_in_.get<double>() > 0 ? expires_in_.get<double>() : VALIDADE_PADRAO_S;
    // The ERP's token endpoint answers 201 Created, not 200.
    Json corpo{{"access_token", novo_token(false, validade)}, {"token_type", "Bearer"}, {"scope", "default"}};
    // A new refresh token is issued unless sem_refresh_ is set. expires_in is echoed as whatever
    // JSON was configured, and is left out when it is null.
    if (!sem_refresh_) corpo["refresh_token"] = novo_token(true, 0);
    if (!expires_in_.is_null()) corpo["expires_in"] = expires_in_;
    r = json(201, corpo);
  }
  r.atraso_s = atraso;
  r.gotejar_s = gotejar;
  r.perder = perder;
  registrar(p, chave, r.status);
  return r;
}

// A Bearer token passes only if it is known and not yet expired, and this holds even when no user
// is configured. Without Bearer, an empty usuario_ accepts anything. Otherwise the header must
// equal "Basic " plus base64 of "user:pass" exactly.
bool ErpSimulado::autorizado(const Pedido& p) const {
  if (p.autorizacao.rfind("Bearer ", 0) == 0) {
    const auto it = tokens_.find(p.autorizacao.substr(7));
    return it != tokens_.end() && it->second > agora();
  }
  if (usuario_.empty()) return true;
  return p.autorizacao == "Basic " + codificacao::base64(usuario_ + ":" + senha_);
}

// The key comes from the `recurso` param for GET, or from the body's `acao` (default "lancamento")
// otherwise. A body that is not an object is refused, and logged under "?", before the
// authorization check. Authorization is checked before fault lookup, so unauthorized requests
// never use up a fault.
Resposta ErpSimulado::rota(const Pedido& p) {
  std::lock_guard<std::mutex> trava(trava_);
  Json corpo;
  std::string chave;
  if (p.metodo == "GET") {
    chave = p.params.count("recurso") ? p.params.at("recurso") : "";
  } else {
    corpo = Json::parse(p.corpo, nullptr, false);
    if (corpo.is_discarded() || !corpo.is_object()) {
      registrar(p, "?", 400);
      return json(400, erro("Corpo invalido: esperado um objeto JSON."));
    }
    chave = corpo.contains("acao") ? texto(corpo, "acao") : "lancamento";
  }

  if (!autorizado(p)) {
    registrar(p, chave, 401);
    return json(401, {{"code", 401}, {"message", "token invalido ou expirado"}});
  }

  double atraso = 0, gotejar = 0;
  bool perder = false;
  if (auto f = tirar_falha({chave})) {
    if (f->tipo == "atraso")
      atraso = f->segundos;
    else if (f->tipo == "gotejar")
      gotejar = f->segundos;
    else if (f->tipo == "perder_resposta")
      perder = true;
    else {
      Resposta r = aplicar_falha(*f);
      registrar(p, chave, r.status);
      return r;
    }
  }
  Resposta r = p.metodo == "GET" ? ler(p, chave) : agir(corpo);
  r.atraso_s = atraso;
  r.gotejar_s = gotejar;
  r.perder = perder;
  registrar(p, chave, r.status);
  return r;
}

// In products, items without "tipo" are always listed. The others must match the `tipo` param as
// text, and a missing param reads as "".
Resposta ErpSimulado::ler(const Pedido& p, const std::string& recurso) {
  const auto param = [&](const char* k) { return p.params.count(k) ? p.params.at(k) : std::string(); };
  if (recurso == "historico") return json(200, historico(p.params));
  if (recurso == "produtos") {
    Json itens = Json::array();
    for (const auto& item : catalogo_.value("produtos", Json::array()))
      if (!item.contains("tipo") || texto(item, "tipo") == param("tipo")) itens.push_back(item);
    return json(200, {{"status", "ok"}, {"itens", itens}});
  }
  if (recurso == "variedades") {
    Json itens = Json::array();
    for (const auto& item : catalogo_.value("variedades", Json::array()))
      if (texto(item, "coduni") == param("unid")) itens.push_back(item);
    return json(
        200,
        {{"status", "ok"}, {"itens", itens}, {"grupos_manuais", catalogo_.value("grupos_manuais", Json::array())}});
  }
  if (recurso == "unidades" || recurso == "estufas" || recurso == "armazens" || recurso == "preparadores")
    return json(200, {{"status", "ok"}, {"itens", catalogo_.value(recurso, Json::array())}});
  return json(404, erro("Recurso desconhecido: " + recurso));
}

// A body with no acao, or an empty one, is a stock entry. rota logs it under "lancamento".
Resposta ErpSimulado::agir(const Json& corpo) {
  const std::string acao = corpo.contains("acao") ? texto(corpo, "acao") : "";
  if (acao.empty()) return json(200, lancar(corpo));
  if (acao == "apontamento") return json(200, apontar(corpo));
  if (acao == "excluir_apontamento") return json(200, excluir(corpo));
  if (acao == "estorno") return json(200, estornar(corpo));
  return json(400, erro("Acao desconhecida: " + acao));
}

// Stock entry (MATA240): applied once per `ref`; a repeated `ref` answers the first result.
Json ErpSimulado::lancar(const Json& corpo) {
  const std::string ref = texto(corpo, "ref");
  if (ref.empty()) return erro("Campo ref obrigatorio.");
  // A repeated ref only bumps `recebido` and replays the stored answer. The new body is neither
  // validated nor applied.
  if (estoque_.contains(ref)) {
    estoque_[ref]["recebido"] = estoque_[ref]["recebido"].get<int>() + 1;
    return estoque_[ref]["resposta"];
  }
  if (texto(corpo, "produto").empty()) return erro("Produto nao informado.");
  if (!corpo.contains("qtd") || !corpo["qtd"].is_number() || corpo["qtd"].get<double>() <= 0)
    return erro("Quantidade invalida.");
  // Document numbers are zero-padded to nine digits (42 becomes "000000042"). They advance only on
  // entries that pass validation, and reiniciar does not reset them.
  const std::string doc = fmt::format("{:09d}", proximo_doc_++);
  const Json resposta{{"status", "ok"}, {"doc", doc}, {"mensagem", "Movimento incluido."}};
  estoque_[ref] = {{"corpo", corpo}, {"doc", doc},         {"aplicado", 1},
                   {"recebido", 1},  {"estornado", false}, {"resposta", resposta}};
  return resposta;
}

// Production record (ZMH): applied once per `ref`, kept for the history.
Json ErpSimulado::apontar(const Json& corpo) {
  const std::string ref = texto(corpo, "ref");
  if (ref.empty()) return erro("Campo ref obrigatorio.");
  const Json resposta{{"status", "ok"}, {"ref", ref}, {"mensagem", "Apontamento registrado."}};
  // A repeated ref keeps the first body and time and only counts the receipt. A deleted record
  // stays deleted.
  if (apontamentos_.contains(ref)) {
    apontamentos_[ref]["recebido"] = apontamentos_[ref]["recebido"].get<int>() + 1;
    return resposta;
  }
  apontamentos_[ref] = {{"corpo", corpo},
                        {"hora", data_local(std::time(nullptr), "%H:%M:%S")},
                        {"aplicado", 1},
                        {"recebido", 1},
                        {"excluido", false}};
  return resposta;
}

// A missing ref reads as "", which finds no record. A second deletion answers ok with ja_excluido,
// so exclusoes_ lists each ref at most once.
Json ErpSimulado::excluir(const Json& corpo) {
  const std::string ref = texto(corpo, "ref");
  if (!apontamentos_.contains(ref)) return erro("Apontamento nao encontrado: " + ref);
  Json& a = apontamentos_[ref];
  if (a["excluido"].get<bool>())
    return {{"status", "ok"}, {"ja_excluido", true}, {"mensagem", "Apontamento ja excluido."}};
  a["excluido"] = true;
  exclusoes_.push_back(ref);
  return {{"status", "ok"}, {"ja_excluido", false}, {"mensagem", "Apontamento excluido."}};
}

// Every reversal request for a known ref is counted in estornos_. Only the first one marks the
// movement reversed.
Json ErpSimulado::estornar(const Json& corpo) {
  const std::string ref = texto(corpo, "ref");
  if (!estoque_.contains(ref)) return erro("Movimento nao encontrado: " + ref);
  const int vezes = estornos_.value(ref, 0) + 1;
  estornos_[ref] = vezes;
  if (vezes > 1) return {{"status", "ok"}, {"ja_estornado", true}, {"mensagem", "Movimento ja estornado."}};
  estoque_[ref]["estornado"] = true;
  return {{"status", "ok"}, {"ja_estornado", false}, {"mensagem", "Estorno realizado."}};
}

// Manual production history: records not deleted, in the window `de`..`ate`, or the last `dias` days up to today.
Json ErpSimulado::historico(const std::map<std::string, std::string>& params) const {
  // de/ate are used only when both are given. Otherwise the window runs from `dias` days back
  // (default 7) to today, and a non-numeric dias reads as 0, which leaves only today.
  const auto param = [&](const char* k) { return params.count(k) ? params.at(k) : std::string(); };
  const std::time_t hoje = std::time(nullptr);
  Json resposta{{"status", "ok"}};
  std::string de, ate;
  if (!param("de").empty() && !param("ate").empty()) {
    de = param("de");
    ate = param("ate");
    resposta["de"] = de;
    resposta["ate"] = ate;
  } else {
    const long dias = param("dias").empty() ? 7 : static_cast<long>(numeros::ler_inteiro(param("dias")).value_or(0));
    de = data_local(hoje - dias * 86400, "%Y%m%d");
    ate = data_local(hoje, "%Y%m%d");
    resposta["dias"] = dias;
  }
  Json itens = Json::array();
  for (const auto& [ref, a] : apontamentos_.items()) {
    if (a["excluido"].get<bool>()) continue;
    const Json& c = a["corpo"];
    const std::string data = texto(c, "dtfab");
    // Dates are compared as strings, which orders correctly for YYYYMMDD. A record without dtfab
    // reads as "" and falls before any non-empty `de`.
    if (data < de || data > ate) continue;
    if (!param("unid").empty() && texto(c, "unid") != param("unid")) continue;
    itens.push_back({{"ref", ref},
                     {"produto", texto(c, "produto")},
                     {"descricao", texto(c, "desc")},
                     {"unid", texto(c, "unid")},
                     {"estufa", texto(c, "estufa")},
                     {"operador", texto(c, "operador")},
                     {"data", data},
                     {"hora", a["hora"]},
                     {"macos", c.value("macos", Json(0))},
                     {"hastes", c.value("hastes", Json(0))},
                     {"tam_haste", c.value("tam_haste", Json(0))}});
  }
  resposta["itens"] = itens;
  return resposta;
}

// Fields are taken only when their JSON type fits; others keep the Falha defaults. A positive
// por_segundos makes the fault timed. The request is parsed outside the lock.
void ErpSimulado::adicionar_falha(const Json& pedido) {
  Falha f;
  f.tipo = texto(pedido, "tipo");
  if (pedido.contains("status") && pedido["status"].is_number_integer()) f.status = pedido["status"].get<int>();
  if (pedido.contains("mensagem") && pedido["mensagem"].is_string()) f.mensagem = pedido["mensagem"].get<std::string>();
  if (pedido.contains("vezes") && pedido["vezes"].is_number_integer()) f.vezes = pedido["vezes"].get<int>();
  if (pedido.contains("segundos") && pedido["segundos"].is_number()) f.segundos = pedido["segundos"].get<double>();
  for (auto [chave, destino] : {std::pair{"profundidade", &f.profundidade}, {"itens", &f.itens}, {"bytes", &f.bytes}})
    if (pedido.contains(chave) && pedido[chave].is_number_integer()) *destino = pedido[chave].get<long>();
  f.rota = texto(pedido, "rota");
  if (pedido.contains("por_segundos") && pedido["por_segundos"].is_number() && pedido["por_segundos"].get<double>() > 0)
    f.ate = agora() + pedido["por_segundos"].get<double>();
  std::lock_guard<std::mutex> trava(trava_);
  // A fault with vezes ≤ 0 is discarded, even a timed one.
  if (f.vezes > 0) falhas_.push_back(f);
}

// Clears every piece of runtime state, but the catalogue and the document counter stay. After a
// reset, tokens last 3600 s through expires_in_ rather than the 3300 s default.
void ErpSimulado::reiniciar() {
  std::lock_guard<std::mutex> trava(trava_);
  falhas_.clear();
  tokens_.clear();
  refresh_.clear();
  expires_in_ = 3600;
  sem_refresh_ = false;
  logins_senha_ = logins_refresh_ = recusas_ = 0;
  estoque_ = Json::object();
  apontamentos_ = Json::object();
  estornos_ = Json::object();
  exclusoes_ = Json::array();
  requisicoes_ = Json::array();
}

void ErpSimulado::ajustar(const Json& ajustes) {
  std::lock_guard<std::mutex> trava(trava_);
  // Any JSON value is stored as given. Null removes expires_in from token answers and falls back
  // to the default validity.
  if (ajustes.contains("expires_in")) expires_in_ = ajustes["expires_in"];
  if (ajustes.contains("sem_refresh")) sem_refresh_ = ajustes.value("sem_refresh", false);
  // Revoking clears access tokens, so every outstanding Bearer fails authorization from then on.
  if (ajustes.value("revogar", false)) tokens_.clear();
  if (ajustes.value("revogar_refresh", false)) refresh_.clear();
}

void ErpSimulado::trocar_catalogo(Json catalogo) {
  std::lock_guard<std::mutex> trava(trava_);
  catalogo_ = std::move(catalogo);
}

// A copy of the state taken under the lock, so it reads consistently while requests keep arriving.
Json ErpSimulado::estado() const {
  std::lock_guard<std::mutex> trava(trava_);
  return {{"estoque", estoque_},
          {"apontamentos", apontamentos_},
          {"estornos", estornos_},
          {"exclusoes", exclusoes_},
          {"logins", {{"senha", logins_senha_}, {"refresh", logins_refresh_}, {"recusados", recusas_}}},
          {"falhas_pendentes", falhas_.size()},
          {"requisicoes", requisicoes_}};
}

}  // namespace sim
