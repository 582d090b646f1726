// ERP client against the ERP simulator: login and token renewal, reads, actions, error classes and texts, TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "erp/api_client.hpp"
#include "base/config.hpp"
#include "simulador_fixture.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Password that the fixture's simulator accepts and that cfg_para puts in rest_password. Tests
// that need a refused login replace it with another value, then check that the error text never
// echoes that value.
const std::string SENHA = "Rosa#Vermelha-2026";

// Every test runs with a private data folder.
class PastaDados : public ::testing::Environment {
 public:
  // Runs once before the first test. mkdtemp makes a fresh folder and APPDATA points the client's
  // data there. ETIQUETA_CREDENCIAIS names a file inside that folder which this setup never
  // writes.
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the template must be a writable char
    // array, not a string literal.
    char modelo[] = "/tmp/erp_test_XXXXXX";
    pasta_ = mkdtemp(modelo);
    setenv("APPDATA", pasta_.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (pasta_ + "/sem-credenciais.json").c_str(), 1);
  }
  // Runs once after the last test and deletes the folder together with everything the client wrote
  // into it.
  void TearDown() override { fs::remove_all(pasta_); }
  static std::string pasta_;
};
std::string PastaDados::pasta_;
// Registering from a namespace-scope initializer makes gtest run this environment before any test.
// gtest takes ownership of the object created by new.
const auto* const ambiente = ::testing::AddGlobalTestEnvironment(new PastaDados);

// Starts from the configuration defaults and sets only what the simulator checks: base URL, user,
// password and auth mode. modo is oauth2 unless a test passes "basic" or "nenhum" to reach the
// other branches; an empty url drives the no-URL case.
Config cfg_para(const std::string& url, const std::string& modo = "oauth2") {
  Config c = config::DEFAULTS();
  c["api_base_url"] = url;
  c["rest_user"] = "operador";
  c["rest_password"] = SENHA;
  c["auth_mode"] = modo;
  return c;
}

// A client with no deployment credentials and a wall clock the test moves by hand.
struct Cliente {
  // Seconds value that the client reads as its clock. Tests add seconds to it to cross a token's
  // lifetime without waiting: adding 3569 leaves a 3600 s token with 31 s to live.
  double agora = 1'000'000;
  ApiClient api;
  // Empty deployment credentials, so the user and password come from cfg alone; their precedence
  // is exercised in CredenciaisDeImplantacaoTemPrecedencia.
  explicit Cliente(const Config& cfg) : api(cfg, config::CredenciaisImplantacao{}) {
    // The lambda captures this and reads agora on each call, so a Cliente must stay where it was
    // built. A copy or move would leave the clock reading the old object.
    api.relogio = [this] { return agora; };
  }
};

// Takes one snapshot of the simulator's request log and keeps the entries whose chave matches,
// such as "unidades" or "token:password", in log order.
std::vector<Json> pedidos(teste::SimuladorErp& sim, const std::string& chave) {
  std::vector<Json> r;
  const Json estado = sim.estado();
  for (const auto& p : estado["requisicoes"])
    if (p["chave"] == chave) r.push_back(p);
  return r;
}

// Reads the simulator's per-grant login counter. The grants counted here are "senha" and
// "refresh".
int logins(teste::SimuladorErp& sim, const char* grant) { return sim.estado()["logins"][grant].get<int>(); }

// Runs f and returns the what() text of an Erro. Any other std::exception comes back prefixed with
// "classe errada: ", so an equality check fails while showing the text. A call that throws nothing
// yields "nenhum erro". Erro is caught first because the std::exception clause would also match
// it.
template <typename Erro>
std::string texto_do_erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const Erro& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("classe errada: ") + e.what();
  }
  return "nenhum erro";
}

// The exact class: ApiError that is neither of its subclasses.
bool so_api_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const ApiHttpError&) {
    return false;
  } catch (const ApiBusinessError&) {
    return false;
  } catch (const ApiError&) {
    return true;
  }
  return false;
}

// Stock-entry body with fixed product fields. Only ref varies, so each call is a separate entry in
// the simulator's "estoque" map. filial is added only when given, which lets tests watch the
// client fill it in from config.
Json estoque(const std::string& ref, const std::string& filial = "") {
  Json p{{"ref", ref}, {"produto", "RS00150C10"}, {"qtd", 12.5}, {"um", "MC"}, {"armazem", "10"}, {"tm", "002"},
         {"lote", "26061500100000001"}, {"unid", "01"}, {"estufa", "03"}, {"operador", "000001"},
         {"dtfab", "20260615"}, {"validade", "20260630"}};
  if (!filial.empty()) p["filial"] = filial;
  return p;
}

// Production-record body. dtfab is a parameter so that historico tests can put one record inside
// the default window (today) and another far outside it.
Json apontamento(const std::string& ref, const std::string& dtfab) {
  return {{"ref", ref}, {"produto", "RS00150C10"}, {"desc", "ROSA FREEDOM 50CM C10"}, {"unid", "01"},
          {"estufa", "03"}, {"operador", "000001"}, {"dtfab", dtfab}, {"macos", 10}, {"hastes", 250},
          {"hastes_maco", 25}, {"caixas", 1}, {"tam_haste", 50}, {"rastro", "L"}, {"filial", "01"}};
}

// Today's local date as eight digits, YYYYMMDD; b holds the eight characters plus the terminator.
// localtime_r fills the caller's tm instead of shared static storage.
std::string hoje() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d", &tm);
  return b;
}

// A fresh simulator for each test, accepting exactly the user and password that cfg_para sends, so
// login counters and the request log start empty.
class Erp : public ::testing::Test {
 protected:
  teste::SimuladorErp sim{{.usuario = "operador", .senha = SENHA}};
};

}  // namespace

// Worked numbers: the first read logs in at agora. Adding 3569 s leaves 31 s of a 3600 s token, so
// the third read reuses it. Adding 2 s more leaves 29 s, inside the 30 s margin, so the next read
// logs in again by password and the refresh grant stays unused.
TEST_F(Erp, TokenReusadoAteTrintaSegundosDoFimDepoisNovoLoginPorSenha) {
  Cliente c(cfg_para(sim.url()));
  c.api.unidades();
  c.api.estufas();
  EXPECT_EQ(logins(sim, "senha"), 1);
  c.agora += 3600 - 31;
  c.api.unidades();
  EXPECT_EQ(logins(sim, "senha"), 1) << "token still valid for 31 s must be reused";
  c.agora += 2;
  c.api.unidades();
  EXPECT_EQ(logins(sim, "senha"), 2);
  EXPECT_EQ(logins(sim, "refresh"), 0) << "an expired token is renewed by password, not by refresh";

  // Credentials travel only in headers: the token address carries the grant alone.
  for (const auto& p : pedidos(sim, "token:password")) {
    EXPECT_TRUE(p["cabecalho_login"].get<bool>());
    EXPECT_EQ(p["params"].dump(), R"({"grant_type":"password"})");
  }
  // Every read sends its token as a bearer header, before and after the renewal.
  for (const auto& p : pedidos(sim, "unidades")) EXPECT_EQ(p["auth"], "bearer");
}

// Tries null, 0 and a text in turn. reiniciar clears the simulator so each round starts from one
// password login. With the fallback of 3300 s, adding 3269 s leaves 31 s and the token is reused;
// adding 2 s more leaves 29 s and forces a second password login.
TEST_F(Erp, ExpiresInAusenteZeroOuTextoValeTresMilETrezentosSegundos) {
  for (const Json& valor : {Json(), Json(0), Json("muito")}) {
    SCOPED_TRACE(valor.dump());
    sim.reiniciar();
    sim.ajustes({{"expires_in", valor}});
    Cliente c(cfg_para(sim.url()));
    c.api.unidades();
    c.agora += 3300 - 31;
    c.api.unidades();
    EXPECT_EQ(logins(sim, "senha"), 1);
    c.agora += 2;
    c.api.unidades();
    EXPECT_EQ(logins(sim, "senha"), 2);
  }
}

// After revogar, the next read meets a 401. The client renews by refresh and resends, so the
// caller still gets both units. Afterwards there is one refresh and still only one password login.
TEST_F(Erp, Http401RenovaPorRefreshEReenviaUmaVez) {
  Cliente c(cfg_para(sim.url()));
  c.api.unidades();
  sim.ajustes({{"revogar", true}});  // the server forgets the access token: the next read gets a real 401
  EXPECT_EQ(c.api.unidades().size(), 2u);
  EXPECT_EQ(logins(sim, "refresh"), 1);
  EXPECT_EQ(logins(sim, "senha"), 1);

  // A refused refresh falls back to a password login, and the read still succeeds.
  sim.ajustes({{"revogar", true}, {"revogar_refresh", true}});
  // A refused refresh is counted under "recusados", not under "refresh". That is why refresh stays
  // at 1 while password logins reach 2.
  EXPECT_EQ(c.api.unidades().size(), 2u);
  EXPECT_EQ(logins(sim, "refresh"), 1);
  EXPECT_EQ(logins(sim, "senha"), 2);
  EXPECT_EQ(sim.estado()["logins"]["recusados"], 1);
}

TEST_F(Erp, Segundo401LevantaErroHttpDaLeitura) {
  Cliente c(cfg_para(sim.url()));
  c.api.unidades();
  // Two 401s on estufas: one answers the first send and one answers the single resend, so the
  // second one surfaces to the caller. With the fault used up, the next call succeeds, making
  // three requests to estufas in all.
  sim.falha({{"tipo", "401"}, {"rota", "estufas"}, {"vezes", 2}, {"mensagem", "sessao encerrada"}});
  // The text names the route, tvetiq, and the resource, followed by the server's body as received.
  EXPECT_EQ(texto_do_erro<ApiError>([&] { c.api.estufas(); }),
            R"(HTTP 401 em tvetiq (recurso=estufas): {"code":401,"message":"sessao encerrada"})");
  EXPECT_NO_THROW(c.api.estufas());  // the fault is used up: the read works again
  EXPECT_EQ(pedidos(sim, "estufas").size(), 3u) << "one retry after 401, never more";
}

// A wrong password makes the token request fail. The message must start with the login status and
// must not contain the password. The second ping logs in again and must throw plain ApiError, not
// its HTTP or business subclass.
TEST_F(Erp, LoginRecusadoNaoMostraASenha) {
  Config cfg = cfg_para(sim.url());
  cfg["rest_password"] = "Senha-Errada-Secreta";
  Cliente c(cfg);
  const std::string msg = texto_do_erro<ApiError>([&] { c.api.ping(); });
  EXPECT_EQ(msg.rfind("Falha de login (401): ", 0), 0u) << msg;
  EXPECT_EQ(msg.find("Senha-Errada-Secreta"), std::string::npos);
  EXPECT_TRUE(so_api_error([&] { c.api.ping(); }));
}

// The token route answers 201 with a body that has refresh_token but no access_token. The message
// quotes that body with the refresh_token value replaced by three asterisks and the other fields
// kept.
TEST_F(Erp, LoginSemAccessTokenNaoMostraORefreshToken) {
  sim.falha({{"tipo", "http"}, {"status", 201}, {"rota", "token"},
             {"mensagem", R"({"refresh_token":"rt-novo-secreto","expires_in":3600})"}});
  Cliente c(cfg_para(sim.url()));
  EXPECT_EQ(texto_do_erro<ApiError>([&] { c.api.ping(); }),
            R"(Login sem access_token: {"refresh_token":"***","expires_in":3600})");
}

// Clients built directly, so the real clock applies. The config holds user "outro" with password
// "errada". With only the user fixed, the config's wrong password is still sent and the ping
// fails. Fixing both values overrides the config entirely.
TEST_F(Erp, CredenciaisDeImplantacaoTemPrecedencia) {
  Config cfg = cfg_para(sim.url());
  cfg["rest_user"] = "outro";
  cfg["rest_password"] = "errada";
  ApiClient so_usuario(cfg, {"operador", ""});
  EXPECT_THROW(so_usuario.ping(), ApiError) << "the configured password is still used when only the user is fixed";
  ApiClient ambos(cfg, {"operador", SENHA});
  EXPECT_TRUE(ambos.ping());
}

// Nine operations, reads and actions alike, all fail on the empty base URL with the same message.
// The simulator log stays empty, so none of them sent a request.
TEST_F(Erp, SemUrlTodaOperacaoFalhaAntesDeQualquerTrafego) {
  Cliente c(cfg_para(""));
  const std::vector<std::function<void()>> ops = {
      [&] { c.api.produtos(); },          [&] { c.api.unidades(); },
      [&] { c.api.variedades("01"); },    [&] { c.api.ping(); },
      [&] { c.api.lancar_estoque(estoque("a")); }, [&] { c.api.apontar(apontamento("b", hoje())); },
      [&] { c.api.excluir_apontamento("b"); },     [&] { c.api.estornar("a"); },
      [&] { c.api.historico("01"); }};
  for (const auto& op : ops)
    EXPECT_EQ(texto_do_erro<ApiError>(op), "URL da API nao configurada. Abra Configuracoes.");
  EXPECT_TRUE(sim.estado()["requisicoes"].empty());
}

// Pure URL building, no simulator. Slashes at each join collapse to one: a base ending in three
// slashes plus a route starting with three gives the same result as the clean case. An empty
// prefix drops that segment.
TEST(ErpEnderecos, BarrasDaRotaEDaBase) {
  struct Caso {
    std::string base, prefixo, rota, esperado;
  };
  const Caso casos[] = {
      {"https://erp:10407", "/rest", "tvetiq", "https://erp:10407/rest/tvetiq"},
      {"https://erp:10407/", "/rest", "/tvetiq", "https://erp:10407/rest/tvetiq"},
      {"https://erp:10407///", "/rest", "///tvetiq", "https://erp:10407/rest/tvetiq"},
      {"http://10.0.0.5:8080", "", "tvetiq", "http://10.0.0.5:8080/tvetiq"},
  };
  for (const auto& c : casos) {
    Config cfg = cfg_para(c.base);
    cfg["api_prefix"] = c.prefixo;
    cfg["api_route"] = c.rota;
    ApiClient api(cfg, {});
    EXPECT_EQ(api.url_rota(), c.esperado) << c.base << " + " << c.rota;
    // The token URL is the route URL with its last segment replaced by api/oauth2/v1/token. For
    // example, base plus /rest/tvetiq gives base plus /rest/api/oauth2/v1/token.
    EXPECT_EQ(api.url_token(), c.esperado.substr(0, c.esperado.rfind('/')) + "/api/oauth2/v1/token");
  }
}

// The same extra slashes, now against the live simulator: the ping must still reach the route.
TEST_F(Erp, RotaComBarraEBaseComBarraFuncionam) {
  Config cfg = cfg_para(sim.url() + "/");
  cfg["api_route"] = "/tvetiq";
  Cliente c(cfg);
  EXPECT_TRUE(c.api.ping());
}

TEST_F(Erp, ModoBasicSemTokenOutroModoSemCredenciais) {
  Cliente basic(cfg_para(sim.url(), "basic"));
  // basic mode never calls the token route, and the log marks each read as "basic".
  EXPECT_EQ(basic.api.unidades().size(), 2u);
  EXPECT_TRUE(pedidos(sim, "token:password").empty());
  EXPECT_EQ(pedidos(sim, "unidades").back()["auth"], "basic");

  // Any other mode sends no credentials at all; this simulator demands a login, so the read is refused.
  Cliente nenhum(cfg_para(sim.url(), "nenhum"));
  // "nenhum" sends the read with no credentials, gets the simulator's 401, and the message keeps
  // the read's usual HTTP prefix. The log records auth as "nenhuma".
  EXPECT_EQ(texto_do_erro<ApiError>([&] { nenhum.api.unidades(); }).rfind("HTTP 401 em tvetiq (recurso=unidades)", 0),
            0u);
  EXPECT_EQ(pedidos(sim, "unidades").back()["auth"], "nenhuma");
  EXPECT_TRUE(pedidos(sim, "token:password").empty());
}

TEST_F(Erp, LeiturasDoCatalogo) {
  Cliente c(cfg_para(sim.url()));
  // The product read sends tipo PA and filial 01 as query parameters, and every product returned
  // carries tipo PA.
  const Json produtos = c.api.produtos();
  EXPECT_GT(produtos.size(), 250u);
  for (const auto& p : produtos) ASSERT_EQ(p["tipo"], "PA") << "the configured type travels as `tipo`";
  EXPECT_EQ(pedidos(sim, "produtos").back()["params"]["tipo"], "PA");
  EXPECT_EQ(pedidos(sim, "produtos").back()["params"]["filial"], "01");

  // variedades trims the unit before sending it and returns varieties and groups as a pair, here
  // with one group. An unknown unit gives an empty variety list, not an error.
  const auto [variedades, grupos] = c.api.variedades(" 01 ");
  EXPECT_GT(variedades.size(), 10u);
  EXPECT_EQ(grupos, Json({"0017"}));
  EXPECT_EQ(pedidos(sim, "variedades").back()["params"]["unid"], "01");
  EXPECT_TRUE(c.api.variedades("99").first.empty());
}

TEST_F(Erp, RecusaDeNegocioNaLeituraComESemMensagem) {
  Cliente c(cfg_para(sim.url()));
  // A read refused by a business rule raises ApiBusinessError, with the resource in the prefix.
  // Without a message from the server, "?" takes the message's place.
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "estufas"}, {"mensagem", "Filial 01 bloqueada"}});
  EXPECT_EQ(texto_do_erro<ApiBusinessError>([&] { c.api.estufas(); }),
            "API retornou erro (recurso=estufas): Filial 01 bloqueada");
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "estufas"}});
  EXPECT_EQ(texto_do_erro<ApiBusinessError>([&] { c.api.estufas(); }), "API retornou erro (recurso=estufas): ?");
}

TEST_F(Erp, RespostasNaoJsonSaoApiError) {
  Cliente c(cfg_para(sim.url()));
  // A non-JSON read answer is quoted after the resource name.
  sim.falha({{"tipo", "nao_json"}, {"rota", "unidades"}, {"mensagem", "<html>proxy</html>"}});
  EXPECT_EQ(texto_do_erro<ApiError>([&] { c.api.unidades(); }), "Resposta nao-JSON (recurso=unidades): <html>proxy</html>");

  sim.falha({{"tipo", "nao_json"}, {"rota", "token"}, {"mensagem", "<html>login</html>"}});
  // A new client, because c already holds a token and would not call the token route again. novo
  // must log in, so it meets the login fault.
  Cliente novo(cfg_para(sim.url()));
  EXPECT_EQ(texto_do_erro<ApiError>([&] { novo.api.unidades(); }), "Login retornou resposta nao-JSON: <html>login</html>");

  struct Caso {
    std::string rota, esperado;
    std::function<void()> op;
  };
  const Caso casos[] = {
      {"lancamento", "Resposta nao-JSON no lancamento: oops", [&] { c.api.lancar_estoque(estoque("nj1")); }},
      {"apontamento", "Resposta nao-JSON em apontamento: oops", [&] { c.api.apontar(apontamento("nj2", hoje())); }},
      {"estorno", "Resposta nao-JSON no estorno: oops", [&] { c.api.estornar("nj1"); }},
  };
  // Each arming is used up by one call, so the fault is armed again before the second call. The
  // first call checks that the class is exactly ApiError; the second checks the wording, which
  // differs for each action.
  for (const auto& caso : casos) {
    sim.falha({{"tipo", "nao_json"}, {"rota", caso.rota}, {"mensagem", "oops"}});
    EXPECT_TRUE(so_api_error(caso.op)) << caso.rota;
    sim.falha({{"tipo", "nao_json"}, {"rota", caso.rota}, {"mensagem", "oops"}});
    EXPECT_EQ(texto_do_erro<ApiError>(caso.op), caso.esperado);
  }
}

TEST_F(Erp, Http500NumaAcaoEApiHttpErrorComTrechoDe400) {
  Cliente c(cfg_para(sim.url()));
  // The body is 609 characters: a 9-character prefix plus 600. The message keeps only its first
  // 400 characters after "HTTP 500 em tvetiq: ". status() reports 500, and the simulator stores
  // nothing under h500.
  const std::string corpo = "MATA240: " + std::string(600, 'x');
  sim.falha({{"tipo", "http"}, {"status", 500}, {"rota", "apontamento"}, {"mensagem", corpo}});
  try {
    c.api.apontar(apontamento("h500", hoje()));
    FAIL() << "no error";
  } catch (const ApiHttpError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(std::string(e.what()), "HTTP 500 em tvetiq: " + corpo.substr(0, 400));
  }
  EXPECT_FALSE(sim.estado()["apontamentos"].contains("h500"));
}

TEST_F(Erp, RecusaDeNegocioNasAcoes) {
  Cliente c(cfg_para(sim.url()));
  struct Caso {
    std::string rota, sem_mensagem;
    std::function<void()> op;
  };
  // Actions differ from reads here. With no message, each action gives its own fallback sentence;
  // with a message, the message stands alone with no prefix.
  const Caso casos[] = {
      {"lancamento", "Erro desconhecido no lancamento.", [&] { c.api.lancar_estoque(estoque("n1")); }},
      {"apontamento", "Erro desconhecido em apontamento.", [&] { c.api.apontar(apontamento("n2", hoje())); }},
      {"excluir_apontamento", "Erro desconhecido em exclusao de apontamento.",
       [&] { c.api.excluir_apontamento("n2"); }},
      {"estorno", "Erro desconhecido no estorno.", [&] { c.api.estornar("n1"); }},
  };
  for (const auto& caso : casos) {
    sim.falha({{"tipo", "erro_negocio"}, {"rota", caso.rota}});
    EXPECT_EQ(texto_do_erro<ApiBusinessError>(caso.op), caso.sem_mensagem);
    sim.falha({{"tipo", "erro_negocio"}, {"rota", caso.rota}, {"mensagem", "TM 002 invalido"}});
    EXPECT_EQ(texto_do_erro<ApiBusinessError>(caso.op), "TM 002 invalido");
  }
}

TEST_F(Erp, RespostaPerdidaReenviadaComMesmoRefAplicaUmaVez) {
  Cliente c(cfg_para(sim.url()));
  // perder_resposta makes the simulator apply the entry and then drop the answer, so the client
  // sees a transport failure. Resending the same ref returns the document from the first
  // application: applied once, received twice.
  sim.falha({{"tipo", "perder_resposta"}, {"rota", "lancamento"}});
  const std::string msg = texto_do_erro<ApiError>([&] { c.api.lancar_estoque(estoque("perdido")); });
  EXPECT_EQ(msg.rfind("Sem conexao com o servidor REST.\n", 0), 0u) << msg;

  const Json resp = c.api.lancar_estoque(estoque("perdido"));
  const Json e = sim.estado()["estoque"]["perdido"];
  EXPECT_EQ(resp["doc"], e["doc"]);
  EXPECT_EQ(e["aplicado"], 1);
  EXPECT_EQ(e["recebido"], 2);
}

TEST_F(Erp, TempoEsgotadoEFalhaDeTransporte) {
  Cliente c(cfg_para(sim.url()));
  // Logs in first, so the fault meets the read and not the login. The fault on the unidades route
  // makes ping fail, so ping reads through that route. With definir_timeouts(5, 1), the 3 s delay
  // ends in the transport-failure message, not in a timeout error of its own.
  c.api.ping();
  c.api.definir_timeouts(5, 1);
  sim.falha({{"tipo", "atraso"}, {"rota", "unidades"}, {"segundos", 3}});
  const std::string msg = texto_do_erro<ApiError>([&] { c.api.ping(); });
  EXPECT_EQ(msg.rfind("Sem conexao com o servidor REST.\n", 0), 0u) << msg;
}

// A proxy that trickles a byte now and then never trips the 30 s without-a-byte limit: the whole-exchange limit
// of the request's kind ends it.
TEST_F(Erp, RespostaQueGotejaTerminaNoLimiteTotal) {
  Cliente c(cfg_para(sim.url()));
  c.api.ping();
  // Only the read class gets the 1 s limit. The simulator trickles a byte every 0.2 s, so the idle
  // limit never fires and the 1 s total ends the exchange.
  c.api.definir_limite(ApiClient::Classe::leitura, 1);
  sim.falha({{"tipo", "gotejar"}, {"rota", "unidades"}, {"segundos", 0.2}});
  const std::string msg = texto_do_erro<ApiError>([&] { c.api.ping(); });
  EXPECT_EQ(msg.rfind("Sem conexao com o servidor REST.\n", 0), 0u) << msg;
}

// One slow exchange must not stall the station's other ERP calls on the same client.
TEST_F(Erp, LeituraLentaNaoPrendeAsOutrasChamadas) {
  Cliente c(cfg_para(sim.url()));
  c.api.ping();
  sim.falha({{"tipo", "atraso"}, {"rota", "produtos"}, {"segundos", 3}});
  std::atomic<bool> lenta_terminou{false};
  std::thread lenta([&] {
    c.api.produtos();
    lenta_terminou = true;
  });
  while (pedidos(sim, "produtos").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The polling loop above makes sure the slow request reached the simulator first, so this read
  // truly overlaps it. It must return while the slow one is still inside its 3 s delay.
  EXPECT_EQ(c.api.unidades().size(), 2u);
  EXPECT_FALSE(lenta_terminou) << "the second call waited for the slow one";
  lenta.join();
  EXPECT_TRUE(lenta_terminou);
}

TEST_F(Erp, FilialDoCorpoOuDaConfiguracao) {
  Config cfg = cfg_para(sim.url());
  // With filial 07 in config, an entry with no filial and one with an empty filial both become 07,
  // while an entry's own 03 is kept.
  cfg["filial"] = "07";
  Cliente c(cfg);
  c.api.lancar_estoque(estoque("sem-filial"));
  c.api.lancar_estoque(estoque("filial-propria", "03"));
  Json vazio = estoque("filial-vazia");
  vazio["filial"] = "";
  c.api.lancar_estoque(vazio);
  const Json e = sim.estado()["estoque"];
  EXPECT_EQ(e["sem-filial"]["corpo"]["filial"], "07");
  EXPECT_EQ(e["filial-propria"]["corpo"]["filial"], "03");
  EXPECT_EQ(e["filial-vazia"]["corpo"]["filial"], "07");
  EXPECT_FALSE(e["sem-filial"]["corpo"].contains("acao")) << "the stock entry is the one body without acao";
  EXPECT_EQ(e["sem-filial"]["corpo"]["qtd"], 12.5);
}

TEST_F(Erp, ExclusaoEEstornoRepetidosSaoSucesso) {
  Cliente c(cfg_para(sim.url()));
  Json ap = apontamento("ex1", hoje());
  // The accented character is non-ASCII and must reach the simulator unchanged.
  ap["desc"] = "ROSA ROSÉ 50CM C10";
  c.api.apontar(ap);
  EXPECT_EQ(sim.estado()["apontamentos"]["ex1"]["corpo"]["desc"], "ROSA ROSÉ 50CM C10");
  EXPECT_EQ(sim.estado()["apontamentos"]["ex1"]["corpo"]["acao"], "apontamento");

  // value() is given the opposite of the expected answer as its default, so each check passes only
  // if the key is present. The first exclusion answers false, the repeat answers true, and the
  // simulator lists ex1 once.
  EXPECT_FALSE(c.api.excluir_apontamento("ex1").value("ja_excluido", true));
  EXPECT_TRUE(c.api.excluir_apontamento("ex1").value("ja_excluido", false));
  EXPECT_EQ(sim.estado()["exclusoes"], Json({"ex1"}));

  c.api.lancar_estoque(estoque("es1"));
  EXPECT_FALSE(c.api.estornar("es1").value("ja_estornado", true));
  EXPECT_TRUE(c.api.estornar("es1").value("ja_estornado", false));
}

TEST_F(Erp, HistoricoParametrosEJanela) {
  Cliente c(cfg_para(sim.url()));
  struct Caso {
    std::string unid;
    int dias;
    std::string de, ate;
    Json esperado;
  };
  // Cases: a padded unit with dias 0 sends the trimmed unit and dias "7". A blank unit is dropped,
  // and dias 3 wins over a lone de. Both de and ate together (de trimmed) replace dias.
  const Caso casos[] = {
      {" 01 ", 0, "", "", {{"recurso", "historico"}, {"filial", "01"}, {"unid", "01"}, {"dias", "7"}}},
      {"", 3, "20260101", "", {{"recurso", "historico"}, {"filial", "01"}, {"dias", "3"}}},
      {"  ", 7, " 20260101 ", "20260131",
       {{"recurso", "historico"}, {"filial", "01"}, {"de", "20260101"}, {"ate", "20260131"}}},
  };
  for (const auto& caso : casos) {
    c.api.historico(caso.unid, caso.dias, caso.de, caso.ate);
    // Both sides are reparsed into unordered json, so the check ignores key order.
    EXPECT_EQ(nlohmann::json::parse(pedidos(sim, "historico").back()["params"].dump()),
              nlohmann::json::parse(caso.esperado.dump()));
  }

  // One record dated today and one years old. A 7-day window returns only h1 and echoes dias 7; an
  // explicit range around the old date returns that one and echoes de.
  c.api.apontar(apontamento("h1", hoje()));
  c.api.apontar(apontamento("h2", "20200101"));
  const auto [itens, resposta] = c.api.historico("01", 7);
  ASSERT_EQ(itens.size(), 1u);
  EXPECT_EQ(itens[0]["ref"], "h1");
  EXPECT_EQ(itens[0]["hastes"], 250);
  EXPECT_EQ(resposta["dias"], 7);
  const auto [antigos, eco] = c.api.historico("01", 0, "20200101", "20200131");
  EXPECT_EQ(antigos.size(), 1u);
  EXPECT_EQ(eco["de"], "20200101");
}

TEST_F(Erp, ConexaoECookiesReaproveitados) {
  Cliente c(cfg_para(sim.url()));
  // Four reads plus the token request make five log entries. Each later entry must come from the
  // same client port as the first, meaning one kept connection, and must carry the session cookie.
  for (int i = 0; i < 4; ++i) c.api.unidades();
  const auto reqs = sim.estado()["requisicoes"];
  ASSERT_EQ(reqs.size(), 5u);
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i]["porta"], reqs[0]["porta"]) << "request " << i << " opened a new connection";
    EXPECT_TRUE(reqs[i]["cookie"].get<bool>()) << "request " << i << " lost the session cookie";
  }
}

TEST_F(Erp, VariasThreadsNumClienteFazemUmSoLogin) {
  Cliente c(cfg_para(sim.url()));
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  // Four threads of 15 reads make 60 successful reads, and all of them share a single password
  // login.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 15; ++i) ok += c.api.unidades().size() == 2u;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 60);
  EXPECT_EQ(logins(sim, "senha"), 1);
}

// TLS: certificates made at test time with openssl.
class ErpTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char modelo[] = "/tmp/erp_tls_XXXXXX";
    pasta = mkdtemp(modelo);
    const std::string cmd = "cd " + pasta +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=CA-Teste"
                            " -keyout ca.key -out ca.pem"
                            " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key -out srv.csr"
                            " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                            " -extfile ext.cnf -out srv.pem"
                            " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                            " -addext subjectAltName=IP:127.0.0.1 -keyout auto.key -out auto.pem) >/dev/null 2>&1";
    // The "(" added here pairs with the ")" near the end of cmd, so one redirect silences every
    // openssl step. A non-zero status from any &&-chained step fails the suite setup.
    ASSERT_EQ(std::system(("(" + cmd).c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(pasta); }
  // Tests set ETIQUETA_ERP_CA; unsetting it after each one keeps that trust from carrying into the
  // next test.
  void TearDown() override { unsetenv("ETIQUETA_ERP_CA"); }
  static std::string pasta;
};
std::string ErpTls::pasta;

// With the self-signed certificate, the client gets the transport message and the log stays empty,
// so nothing was sent. Trusting the CA afterwards does not make that certificate pass.
TEST_F(ErpTls, CertificadoNaoConfiavelEFalhaDeTransporte) {
  teste::SimuladorErp sim({.cert = pasta + "/auto.pem", .chave = pasta + "/auto.key"});
  ASSERT_EQ(sim.url().rfind("https://", 0), 0u);
  Cliente c(cfg_para(sim.url()));
  const std::string msg = texto_do_erro<ApiError>([&] { c.api.ping(); });
  EXPECT_EQ(msg.rfind("Sem conexao com o servidor REST.\n", 0), 0u) << msg;
  EXPECT_TRUE(sim.estado()["requisicoes"].empty()) << "nothing may be sent over an unverified connection";

  // Trusting another CA does not make a self-signed certificate acceptable.
  setenv("ETIQUETA_ERP_CA", (pasta + "/ca.pem").c_str(), 1);
  Cliente outro(cfg_para(sim.url()));
  EXPECT_THROW(outro.api.ping(), ApiError);
}

TEST_F(ErpTls, CertificadoDeUmaCaConfiavelFunciona) {
  // Certificate signed by the CA. Without the variable the ping fails; the second client is built
  // after setenv, and it reaches the server and logs in once.
  teste::SimuladorErp sim({.cert = pasta + "/srv.pem", .chave = pasta + "/srv.key", .ca = pasta + "/ca.pem"});
  Cliente sem_ca(cfg_para(sim.url()));
  EXPECT_THROW(sem_ca.api.ping(), ApiError);
  setenv("ETIQUETA_ERP_CA", (pasta + "/ca.pem").c_str(), 1);
  Cliente c(cfg_para(sim.url()));
  EXPECT_TRUE(c.api.ping());
  EXPECT_EQ(logins(sim, "senha"), 1);
}
