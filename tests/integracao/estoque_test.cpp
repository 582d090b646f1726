// Stock entries against the ERP simulator and a real cache.db: queueing checks, every flush outcome with its attempt
// thresholds, lost answers and overlapping flushes, the bridge operations, the identification label through a
// private cupsd, and a process killed at random moments.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "base/config.hpp"
#include "base/erros.hpp"
#include "bridge/api.hpp"
#include "bridge/operacoes.hpp"
#include "bridge/vigia_filas.hpp"
#include "cups_fixture.hpp"
#include "erp/api_client.hpp"
#include "estoque/estoque.hpp"
#include "etiqueta/label.hpp"
#include "filas/conectividade.hpp"
#include "filas/segundo_plano.hpp"
#include "simulador_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// URL of a loopback port that the tests use as an ERP that is not there, so posts to it fail at
// connection time.
const std::string PORTA_FECHADA = "http://127.0.0.1:9";

// A small farm: a traced product with both factors, an untraced one without factors, one whose code is too long
// for the lot, and two warehouses.
const Json PRODUTOS = Json::parse(R"([
  {"cod": "299", "desc": "ROSA TESTE 40CM C06", "um": "MC", "segum": "CX", "qtd_conv": 6, "dias_val": 15,
   "rastro": "L", "qtd_maco": 20, "tam_haste": 40, "grupo": "0017"},
  {"cod": "MP0001", "desc": "CAIXA PAPELAO 01", "um": "UN", "segum": "", "qtd_conv": 0, "dias_val": 0,
   "rastro": "N", "qtd_maco": 0, "tam_haste": 0, "grupo": "0099"},
  {"cod": "A1234567", "desc": "ROSA CODIGO LONGO", "um": "MC", "segum": "CX", "qtd_conv": 6, "dias_val": 15,
   "rastro": "L", "qtd_maco": 20, "tam_haste": 40, "grupo": "0017"}
])");
// Only 01 and 02 exist, so a case that picks warehouse 77 fails validation.
const Json ARMAZENS = Json::parse(R"([{"cod": "01", "desc": "PRINCIPAL"}, {"cod": "02", "desc": "EXPEDICAO"}])");
// The one greenhouse belongs to unit 01, the unit nova_pasta fixes, so "07" passes the estufa
// check and "99" fails it.
const Json ESTUFAS = Json::parse(R"([{"cod": "07", "desc": "ESTUFA 7", "coduni": "01"}])");

// A fresh data folder with the small farm in its store and config.json pointing at the given ERP.
fs::path nova_pasta(const std::string& url) {
  char modelo[] = "/tmp/estoque-teste-XXXXXX";
  const fs::path pasta = mkdtemp(modelo);
  // The environment is set first because the config::load/save and cache::init calls that follow
  // read APPDATA. Each call moves the whole process onto the new folder.
  setenv("APPDATA", pasta.c_str(), 1);
  setenv("ETIQUETA_CREDENCIAIS", (pasta / "sem-credenciais.json").c_str(), 1);
  // Loads whatever config the new folder yields, sets the ERP URL, warehouse 01 and unit 01, and
  // saves them, so operations that load config later see these values.
  Config cfg = config::load();
  cfg["api_base_url"] = url;
  cfg["mov_armazem"] = "01";
  cfg["unidade_fixa"] = "01";
  config::save(cfg);
  cache::init();
  cache::replace_produtos(PRODUTOS);
  cache::replace_armazens(ARMAZENS);
  cache::replace_estufas(ESTUFAS);
  return pasta;
}

// Per test: a fresh simulator with its default credentials and a new data folder pointing at it.
// cfg is loaded after the save, so it holds the same values the bridge operations read from disk.
class FilaEstoque : public ::testing::Test {
 protected:
  teste::SimuladorErp sim;
  fs::path pasta;
  Config cfg;

  void SetUp() override {
    pasta = nova_pasta(sim.url());
    cfg = config::load();
  }
  void TearDown() override { fs::remove_all(pasta); }

  // Queues n entries of product 299 straight through estoque::enfileirar, without the network, and
  // returns their refs in queue order.
  std::vector<std::string> enfileirar(int n, double qtd = 1.5) {
    std::vector<std::string> refs;
    for (int i = 0; i < n; ++i) refs.push_back(estoque::enfileirar(cfg, "299", qtd).ref);
    return refs;
  }
  Json flush(const Config& c) { return estoque::flush(c); }
  Json flush() { return flush(cfg); }
  // value() throws bad_optional_access when the ref is not stored; checks that expect a row to be
  // gone call get_pendente directly.
  cache::MovPendente linha(const std::string& ref) { return cache::get_pendente(ref).value(); }
  // Null when the simulator never received the ref.
  Json no_erp(const std::string& ref) { return sim.estado()["estoque"].value(ref, Json()); }
  // Copy of cfg with one key changed, leaving cfg itself untouched for the other cases.
  Config com(const char* chave, const Json& valor) {
    Config c = cfg;
    c[chave] = valor;
    return c;
  }
};

TEST_F(FilaEstoque, EnfileiraAntesDaRedeEEnviaComODocDoErp) {
  // Queuing trims product and estufa, takes desc from the cache and tm and filial from config, and
  // leaves the ERP untouched. The ref is 32 lowercase hex characters.
  const auto reg = estoque::enfileirar(cfg, " 299 ", 2.5, {{"lote", "20262632760000299"}, {"estufa", " 07 "}});
  EXPECT_EQ(reg.ref.size(), 32u);
  EXPECT_TRUE(std::regex_match(reg.ref, std::regex("[0-9a-f]{32}")));
  auto guardado = linha(reg.ref);
  EXPECT_EQ(guardado.status, "pendente");
  EXPECT_EQ(guardado.tentativas, 0);
  EXPECT_EQ(guardado.desc, "ROSA TESTE 40CM C06");
  EXPECT_EQ(guardado.estufa, "07");
  EXPECT_EQ(guardado.tm, "002");
  EXPECT_EQ(guardado.filial, "01");
  EXPECT_TRUE(no_erp(reg.ref).is_null()) << "nada vai ao ERP ao enfileirar";

  std::vector<std::string> progresso;
  // After the send: tentativas is 1, doc equals the simulator's, and there is exactly one progress
  // line naming product and doc.
  const Json r = estoque::flush(cfg, [&](const std::string& t) { progresso.push_back(t); });
  EXPECT_EQ(r, Json::parse(R"({"enviados":1,"falhas":0,"recusados":0,"travados":0,"fila":0,"trava_total":0,
                                "recusa_total":0})"));
  guardado = linha(reg.ref);
  const Json erp = no_erp(reg.ref);
  EXPECT_EQ(guardado.status, "enviado");
  EXPECT_EQ(guardado.tentativas, 1);
  EXPECT_EQ(guardado.doc, erp["doc"]);
  ASSERT_EQ(progresso.size(), 1u);
  EXPECT_EQ(progresso[0], "Estoque enviado: 299 (doc " + erp["doc"].get<std::string>() + ")");
  // The body carries the quantity, the unit from the product, the warehouse from config and the
  // lot as given. validade is empty and there is no acao key.
  const Json& corpo = erp["corpo"];
  EXPECT_EQ(corpo["qtd"], 2.5);
  EXPECT_EQ(corpo["um"], "MC");
  EXPECT_EQ(corpo["armazem"], "01");
  EXPECT_EQ(corpo["lote"], "20262632760000299");
  EXPECT_EQ(corpo["validade"], "");
  EXPECT_FALSE(corpo.contains("acao"));
}

TEST_F(FilaEstoque, EnfileirarRecusaSemGravarNada) {
  // Every case throws ErroValidacao with an empty campo before anything is stored: unknown or
  // empty product, blank or unknown warehouse, blank TM, NaN, infinity, zero and negative
  // quantity.
  const double nan = std::nan("");
  const struct {
    const char* produto;
    Config cfg;
    double qtd;
    std::string erro;
  } casos[] = {
      {"XYZ", cfg, 1, "Produto 'XYZ' nao existe no cache. Sincronize."},
      {"", cfg, 1, "Produto '' nao existe no cache. Sincronize."},
      {"299", com("mov_armazem", ""), 1, "Selecione um armazem valido."},
      {"299", com("mov_armazem", "77"), 1, "Selecione um armazem valido."},  // not in the catalogue
      {"299", com("mov_tm", "  "), 1, "TM de movimentacao nao configurada (Configuracoes)."},
      {"299", cfg, nan, "Quantidade invalida."},
      {"299", cfg, INFINITY, "Quantidade invalida."},
      {"299", cfg, 0, "Informe a quantidade (caixas, macos ou hastes)."},
      {"299", cfg, -3, "Informe a quantidade (caixas, macos ou hastes)."},
  };
  for (const auto& c : casos) {
    try {
      estoque::enfileirar(c.cfg, c.produto, c.qtd);
      ADD_FAILURE() << "aceitou " << c.produto << " " << c.qtd;
    } catch (const ErroValidacao& e) {
      EXPECT_EQ(std::string(e.what()), c.erro);
      EXPECT_EQ(e.campo(), "");
    }
  }
  EXPECT_TRUE(cache::list_pendentes().empty());
}

// A business refusal is final: the entry is shown refused and no later flush posts it again.
TEST_F(FilaEstoque, RecusaEFinalENuncaReenviada) {
  // vezes 100 keeps the refusal armed for every later flush, so any resend would be refused again
  // and would show up as a second POST.
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "TM 002 bloqueada"}, {"rota", "lancamento"}, {"vezes", 100}});
  const std::string ref = enfileirar(1)[0];
  Json r = flush();
  EXPECT_EQ(r["recusados"], 1);
  EXPECT_EQ(r["falhas"], 0);
  EXPECT_EQ(r["fila"], 0);
  EXPECT_EQ(r["recusa_total"], 1);
  EXPECT_EQ(linha(ref).status, "recusado");
  EXPECT_EQ(linha(ref).erro, "TM 002 bloqueada");
  // With nothing to send, flush returns only enviados, falhas and fila.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flush(), Json::parse(R"({"enviados":0,"falhas":0,"fila":0})"));
  int posts = 0;
  const Json estado = sim.estado();
  for (const auto& q : estado["requisicoes"]) posts += q["chave"] == "lancamento";
  EXPECT_EQ(posts, 1) << "a refused entry is never resent by a flush";
  EXPECT_TRUE(no_erp(ref).is_null());
}

// Only the ERP refusing an entry's own body (HTTP 4xx) brings it to stuck, at the eighth attempt; a failure of the
// path (a proxy answering 503 for a long while) never does: the entry waits, shown with its reason, and goes out
// once the ERP answers again.
TEST_F(FilaEstoque, SoARecusaDoCorpoTravaEOCaminhoNunca) {
  // 422 on every lancamento. Attempts 1 to LIMITE_TRAVA_HTTP−1 leave the entry pendente and the
  // last one makes it travado, each time with the same plain message.
  sim.falha({{"tipo", "http"}, {"status", 422}, {"rota", "lancamento"}, {"vezes", 100}});
  const std::string corpo = enfileirar(1)[0];
  for (int tentativa = 1; tentativa <= estoque::LIMITE_TRAVA_HTTP; ++tentativa) {
    const Json r = flush();
    const auto l = linha(corpo);
    EXPECT_EQ(l.tentativas, tentativa);
    EXPECT_EQ(l.status, tentativa < estoque::LIMITE_TRAVA_HTTP ? "pendente" : "travado") << tentativa;
    EXPECT_EQ(l.erro, "O ERP nao aceitou este registro (HTTP 422).");
  }
  EXPECT_EQ(flush(), Json::parse(R"({"enviados":0,"falhas":0,"fila":0})")) << "stuck is left alone";

  sim.reiniciar();
  // No rota, so the 503 also hits the token route. Each of the 20 passes tries only the oldest
  // entry and stops: falhas 1, fila 3, and the oldest reaches 20 attempts without becoming stuck.
  sim.falha({{"tipo", "http"}, {"status", 503}, {"mensagem", "Service Unavailable"}, {"por_segundos", 3600}});
  const auto refs = enfileirar(3);
  for (int passada = 0; passada < 20; ++passada) {
    const Json r = flush();
    EXPECT_EQ(r["falhas"], 1);
    EXPECT_EQ(r["fila"], 3);
  }
  const auto l = linha(refs[0]);
  EXPECT_EQ(l.status, "pendente") << "the proxy refused the login too: nothing reached the ERP";
  EXPECT_EQ(l.tentativas, 20);
  EXPECT_EQ(l.erro, "O ERP esta com falha no momento (HTTP 503).");
  EXPECT_EQ(linha(refs[1]).status, "pendente");
  // reiniciar clears the fault, and one flush then sends all three waiting entries.
  sim.reiniciar();
  EXPECT_EQ(flush()["enviados"], 3);
}

// A refusal of one entry never stops the pass; a failure of the path stops it, and every way the path fails keeps
// the entry waiting (pendente when nothing left, incerto when the ERP may have it).
TEST_F(FilaEstoque, RecusaSegueOCicloEFalhaDoCaminhoInterrompe) {
  // Two kinds of refusal, each armed once. The first entry is refused, the pass goes on, and the
  // second is sent. On the next flush the 409 entry is retried and sent (1), while the
  // business-refused one never is (0).
  for (const Json& falha : {Json{{"tipo", "erro_negocio"}}, Json{{"tipo", "http"}, {"status", 409}}}) {
    const auto refs = enfileirar(2);
    Json f = falha;
    f["rota"] = "lancamento";
    sim.falha(f);
    const Json r = flush();
    EXPECT_EQ(r["enviados"], 1) << falha.dump();
    EXPECT_EQ(linha(refs[1]).status, "enviado");
    // The refused one never goes again; the one whose body met an HTTP 409 passes on the next try.
    EXPECT_EQ(flush()["enviados"], falha["tipo"] == "http" ? 1 : 0) << falha.dump();
  }
  const struct {
    const char* caso;
    Config cfg;
    Json falha;
    const char* status;
  } casos[] = {
      {"resposta nao JSON", cfg, {{"tipo", "nao_json"}, {"rota", "lancamento"}}, "incerto"},
      {"proxy 503", cfg, {{"tipo", "http"}, {"status", 503}, {"rota", "lancamento"}}, "incerto"},
      {"redirecionado", cfg, {{"tipo", "http"}, {"status", 302}, {"rota", "lancamento"}}, "incerto"},
      {"servidor fora do ar", com("api_base_url", PORTA_FECHADA), nullptr, "pendente"},
      {"sem endereco", com("api_base_url", ""), nullptr, "pendente"},
      {"login recusado", cfg, {{"tipo", "http"}, {"status", 401}, {"rota", "token"}}, "pendente"},
  };
  // The status depends on whether the request reached the ERP route. Non-JSON, proxy 503 and
  // redirect give incerto; closed port, no URL and refused login give pendente. The oldest entry
  // is tried once and the other two stay untouched. The final flush, with the good cfg and the
  // fault used up, sends all three.
  for (const auto& c : casos) {
    // Drops the refused entry left by the first loop, so fila counts only this case's three.
    cache::descartar_travados();
    const auto refs = enfileirar(3);
    if (!c.falha.is_null()) sim.falha(c.falha);
    const Json r = flush(c.cfg);
    EXPECT_EQ(r["enviados"], 0) << c.caso;
    EXPECT_EQ(r["falhas"], 1) << c.caso;
    EXPECT_EQ(r["fila"], 3) << c.caso;
    EXPECT_EQ(linha(refs[0]).status, c.status) << c.caso;
    EXPECT_EQ(linha(refs[0]).tentativas, 1) << c.caso;
    for (int i : {1, 2}) {
      EXPECT_EQ(linha(refs[i]).status, "pendente") << c.caso;
      EXPECT_EQ(linha(refs[i]).tentativas, 0) << c.caso;
    }
    EXPECT_EQ(flush()["enviados"], 3) << c.caso;
  }
}

TEST_F(FilaEstoque, ErroInesperadoMarcaOItemESegue) {
  const auto refs = enfileirar(2);
  // The factory wraps a real client but throws on the first ref. That local failure marks the
  // entry incerto with its own text, and the pass still goes on to the second entry, unlike a path
  // failure.
  const auto fabrica = [&](const Config& c) -> estoque::Lancador {
    auto cliente = criar_api_client(c);
    return [cliente, primeiro = refs[0]](const Json& payload) -> Json {
      if (payload["ref"] == primeiro) throw std::runtime_error("falha local simulada");
      return cliente->lancar_estoque(payload);
    };
  };
  const Json r = estoque::flush(cfg, {}, fabrica);
  EXPECT_EQ(r["enviados"], 1);
  EXPECT_EQ(r["falhas"], 1);
  EXPECT_EQ(linha(refs[0]).status, "incerto");
  EXPECT_EQ(linha(refs[0]).erro, "Falha local ao enviar; sera tentado de novo.");
  EXPECT_EQ(linha(refs[1]).status, "enviado");
}

TEST_F(FilaEstoque, RespostaPerdidaReenviaEOErpAplicaUmaVez) {
  const std::string ref = enfileirar(1)[0];
  // The ERP applies the entry and the answer is lost, so it becomes incerto. The second flush
  // resends the same ref: still applied once, received twice, and the local doc equals the ERP's.
  sim.falha({{"tipo", "perder_resposta"}, {"rota", "lancamento"}});
  EXPECT_EQ(flush()["falhas"], 1);
  EXPECT_EQ(linha(ref).status, "incerto") << "the ERP may have it";
  EXPECT_EQ(no_erp(ref)["aplicado"], 1) << "the ERP applied it before the answer was lost";

  EXPECT_EQ(flush()["enviados"], 1);
  const Json erp = no_erp(ref);
  EXPECT_EQ(erp["aplicado"], 1);
  EXPECT_EQ(erp["recebido"], 2);
  EXPECT_EQ(linha(ref).doc, erp["doc"]);
}

TEST_F(FilaEstoque, CentoECinquentaEntradasPrecisamDeDoisFlushes) {
  // A flush sends at most 100 entries, oldest first, so 150 need a second flush for the remaining
  // 50.
  const auto refs = enfileirar(150);
  Json r = flush();
  EXPECT_EQ(r["enviados"], 100);
  EXPECT_EQ(r["fila"], 50);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(linha(refs[i]).status, i < 100 ? "enviado" : "pendente") << i;
  r = flush();
  EXPECT_EQ(r["enviados"], 50);
  EXPECT_EQ(r["fila"], 0);
  // Oldest first: the ERP numbered the documents in queue order.
  for (int i = 1; i < 150; ++i) EXPECT_LT(linha(refs[i - 1]).doc, linha(refs[i]).doc) << i;
}

TEST_F(FilaEstoque, FlushesSobrepostosMovemOEstoqueUmaVez) {
  const auto refs = enfileirar(30);
  // A 50 ms delay on up to 60 posts keeps the first flush busy while the second starts, so one of
  // them reports em_andamento. Together they send 30, each received and applied once.
  sim.falha({{"tipo", "atraso"}, {"segundos", 0.05}, {"rota", "lancamento"}, {"vezes", 60}});
  Json r1, r2;
  std::thread a([&] { r1 = flush(); });
  std::thread b([&] { r2 = flush(); });
  a.join();
  b.join();
  EXPECT_EQ(r1["enviados"].get<int>() + r2["enviados"].get<int>(), 30);
  EXPECT_TRUE(r1.value("em_andamento", false) || r2.value("em_andamento", false)) << "one flush at a time";
  const Json estoque_erp = sim.estado()["estoque"];
  for (const auto& ref : refs) {
    const Json& e = estoque_erp[ref];
    EXPECT_EQ(e["aplicado"], 1) << ref;
    EXPECT_EQ(e["recebido"], 1) << ref;
    EXPECT_EQ(linha(ref).status, "enviado");
    EXPECT_EQ(linha(ref).doc, e["doc"]);
  }
}

TEST_F(FilaEstoque, FilaVaziaNaoCriaClienteNemUsaARede) {
  // One entry is refused, so the queue holds nothing sendable.
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "lancamento"}});
  const std::string ref = enfileirar(1)[0];
  flush();
  ASSERT_EQ(linha(ref).status, "recusado");
  int clientes = 0;
  // The factory counts its calls. With nothing to send, flush must return before building a
  // client.
  const Json r = estoque::flush(cfg, {}, [&](const Config&) -> estoque::Lancador {
    ++clientes;
    return [](const Json&) -> Json { return Json::object(); };
  });
  EXPECT_EQ(r.dump(), R"({"enviados":0,"falhas":0,"fila":0})");
  EXPECT_EQ(clientes, 0);
}

TEST_F(FilaEstoque, RespostaSemDocAindaEnviaComDocVazio) {
  const std::string ref = enfileirar(1)[0];
  // The simulator returns the message as the body: JSON, but with no doc. The entry still counts
  // as sent with an empty doc, and the progress line shows "-".
  sim.falha({{"tipo", "nao_json"}, {"mensagem", R"({"status":"ok"})"}, {"rota", "lancamento"}});
  std::vector<std::string> progresso;
  EXPECT_EQ(estoque::flush(cfg, [&](const std::string& t) { progresso.push_back(t); })["enviados"], 1);
  EXPECT_EQ(linha(ref).status, "enviado");
  EXPECT_EQ(linha(ref).doc, "");
  EXPECT_EQ(progresso, std::vector<std::string>{"Estoque enviado: 299 (doc -)"});
}

TEST_F(FilaEstoque, FilialDaEntradaOuDoCliente) {
  // With an empty config filial, the entry stores an empty filial and its payload omits the key; "
  // 05 " is stored trimmed. Flushing with filial 03 fills 03 into the first entry, while the
  // second keeps its own 05.
  const std::string sem = estoque::enfileirar(com("filial", ""), "299", 1).ref;
  const std::string propria = estoque::enfileirar(com("filial", " 05 "), "299", 1).ref;
  EXPECT_EQ(linha(sem).filial, "");
  EXPECT_EQ(linha(propria).filial, "05");
  EXPECT_FALSE(estoque::payload_envio(linha(sem)).contains("filial"));
  flush(com("filial", "03"));
  EXPECT_EQ(no_erp(sem)["corpo"]["filial"], "03");
  EXPECT_EQ(no_erp(propria)["corpo"]["filial"], "05");
}

TEST_F(FilaEstoque, ReprocessarEDescartarSoMexemNosRecusadosETravados) {
  // vezes 3 refuses the first three entries, so later entries go through.
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "lancamento"}, {"vezes", 3}});
  const auto recusados = enfileirar(3);
  flush();
  const std::string enviado = enfileirar(1)[0];
  flush();
  const std::string estornado = enfileirar(1)[0];
  flush();
  // marcar_estornado changes only the local status, and a reversed entry appears in no count.
  cache::marcar_estornado(estornado);
  const std::string esperando = enfileirar(1)[0];
  EXPECT_EQ(cache::counts_pendentes().to_json(),
            Json::parse(R"({"pendente":1,"incerto":0,"enviando":0,"erro":0,"recusado":3,"travado":0,"enviado":1,
                            "fila":1})"));

  // reprocessar_travados returns the 3 refused entries to pendente with 0 attempts and an empty
  // error.
  EXPECT_EQ(cache::reprocessar_travados(), 3);
  EXPECT_EQ(linha(recusados[0]).status, "pendente");
  EXPECT_EQ(linha(recusados[0]).tentativas, 0);
  EXPECT_EQ(linha(recusados[0]).erro, "");
  // vezes 4 covers the three requeued entries plus the one waiting, all refused in this flush.
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "lancamento"}, {"vezes", 4}});
  flush();
  EXPECT_EQ(linha(recusados[0]).status, "recusado") << "refused again by the ERP";
  EXPECT_EQ(linha(recusados[0]).tentativas, 1);

  // Removes those four refused entries; the second call finds none. Sent and reversed rows are
  // untouched.
  EXPECT_EQ(cache::descartar_travados(), 4);
  EXPECT_EQ(cache::descartar_travados(), 0);
  EXPECT_EQ(linha(enviado).status, "enviado");
  EXPECT_EQ(linha(estornado).status, "estornado");
  EXPECT_FALSE(cache::get_pendente(recusados[0]).has_value());
  EXPECT_FALSE(cache::get_pendente(esperando).has_value()) << "the waiting one was refused in that flush too";
}

TEST_F(FilaEstoque, ErroGuardadoCortadoEm500Caracteres) {
  const std::string ref = enfileirar(1)[0];
  std::string longo;
  // 600 two-byte characters make 1200 bytes. The stored error is cut at 500 characters, 1000
  // bytes, on a character boundary.
  for (int i = 0; i < 600; ++i) longo += "\xc3\xa7";  // "ç": two bytes, one character
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", longo}, {"rota", "lancamento"}});
  flush();
  EXPECT_EQ(linha(ref).erro, longo.substr(0, 1000));
}

// ---- Bridge operations -------------------------------------------------------------------------------------------

class OperacoesEstoque : public FilaEstoque {
 protected:
  std::unique_ptr<Api> api;
  void SetUp() override {
    FilaEstoque::SetUp();
    // An Api with every operation registered, called below through its operation names.
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
  }
  void TearDown() override {
    // Waits for background sends and prints first, so none is still using the folder or the
    // simulator when they are removed.
    filas::envios().aguardar();
    api->aguardar_impressoes();
    FilaEstoque::TearDown();
  }
  // The background post of the entries made so far has answered.
  void esperar_envios() { filas::envios().aguardar(); }
  Json chamar(const std::string& op, const Json& arg = Json::object()) { return api->chamar(op, arg); }
  // Writes config.json, because bridge operations load the config themselves; the fixture's cfg is
  // not updated.
  void configurar(const char* chave, const Json& valor) {
    Config c = config::load();
    c[chave] = valor;
    config::save(c);
  }
};

TEST_F(OperacoesEstoque, LancamentoOnlineEnviaNaHoraEGuardaOArmazem) {
  // 2 boxes at qtd_conv 6 plus 3 maços make 15. No printer is configured, and the send runs in the
  // background.
  const Json r = chamar("enfileirar_estoque",
                        {{"armazem", "02"}, {"cod", "299"}, {"caixas", "2"}, {"macos", "3"}, {"estufa", " 07 "}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["erro"], "");
  EXPECT_EQ(r["qtd_macos"], 15.0);
  EXPECT_EQ(r["etiqueta"], "sem impressora configurada");
  EXPECT_EQ(r["envio"], "enviando");
  EXPECT_EQ(r["msg"], "Guardado; enviando ao ERP...");
  esperar_envios();
  const auto l = linha(r["ref"]);
  EXPECT_EQ(l.status, "enviado");
  // The chosen warehouse 02 is stored on the row and also saved as mov_armazem. The lot is 17
  // characters, ending in the product code padded to 7.
  EXPECT_EQ(l.armazem, "02");
  EXPECT_EQ(l.estufa, "07");
  EXPECT_EQ(l.unid, "01");
  EXPECT_EQ(l.dtfab, estoque::hoje_aaaammdd());
  EXPECT_EQ(l.lote.size(), 17u);
  EXPECT_EQ(l.lote.substr(10), "0000299");
  EXPECT_EQ(l.operador, "");
  EXPECT_EQ(config::load()["mov_armazem"], "02");
}

TEST_F(OperacoesEstoque, RecusasApontamOCampoENadaEGravado) {
  const struct {
    Json arg;
    std::string erro, campo;
  } casos[] = {
      {{{"armazem", " "}, {"cod", "299"}, {"macos", "1"}}, "Selecione o armazem.", "armazem"},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", "10.5"}},
       "Quantidade '10.5' ambigua: use VIRGULA para decimal (ex.: 10,5) e ponto apenas como milhar (ex.: 2.500).",
       "qtd"},
      {{{"armazem", "02"}, {"cod", "299"}}, "Informe caixas ou macos.", "qtd"},
      {{{"armazem", "02"}, {"cod", "MP0001"}, {"caixas", "1"}},
       "Produto sem 2a unidade/conversao: nao da para informar caixas.",
       "qtd"},
      {{{"armazem", "02"}, {"cod", "NAOEXISTE"}, {"caixas", "1"}},
       "Produto sem 2a unidade/conversao: nao da para informar caixas.",
       "qtd"},
      {{{"armazem", "02"}, {"cod", "NAOEXISTE"}, {"macos", "1"}},
       "Produto 'NAOEXISTE' nao existe no cache. Sincronize.",
       ""},
      {{{"armazem", "02"}, {"cod", "A1234567"}, {"macos", "1"}},
       "Codigo 'A1234567' tem 8 digitos; o lote so comporta 7.",
       "cod"},
      {{{"armazem", "77"}, {"cod", "299"}, {"macos", "1"}}, "Selecione um armazem valido.", ""},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", "0,00001"}},
       "Macos: no maximo uma casa decimal (ex.: 10,5).",
       "macos"},
      {{{"armazem", "02"}, {"cod", "299"}, {"caixas", "1,5"}}, "Caixas: use numeros inteiros (ex.: 10).", "caixas"},
      {{{"armazem", "02"}, {"cod", "299"}, {"caixas", "201"}},
       "Lancamento grande: 201 caixas (1.206 macos), acima do limite de 200 caixas. Lancar mesmo assim?",
       "confirmado"},
      {{{"armazem", "02"}, {"cod", "299"}, {"caixas", "1.000.000.000"}},
       "Quantidade acima do maximo de 100000 macos por lancamento.",
       "qtd"},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", "1"}, {"estufa", std::string(1 << 20, '7')}},
       "Estufa nao cadastrada nesta unidade. Sincronize.",
       "estufa"},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", "1"}, {"estufa", "99"}},
       "Estufa nao cadastrada nesta unidade. Sincronize.",
       "estufa"},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", "1"}, {"estufa", {{"cod", "07"}}}}, "Valor invalido.", "estufa"},
      {{{"armazem", "02"}, {"cod", {{"cod", "299"}}}, {"macos", "1"}}, "Valor invalido.", "cod"},
      {{{"armazem", "02"}, {"cod", "299"}, {"macos", Json::array({1})}}, "Valor invalido.", "qtd"},
  };
  for (const auto& c : casos) {
    const Json r = chamar("enfileirar_estoque", c.arg);
    // The whole answer is compared. The dump is cut to 200 characters because one case's estufa is
    // 1 MiB long.
    EXPECT_EQ(r, Json({{"ok", false}, {"erro", c.erro}, {"campo", c.campo}})) << c.arg.dump().substr(0, 200);
  }
  EXPECT_TRUE(cache::list_pendentes().empty());
  EXPECT_EQ(config::load()["mov_armazem"], "01") << "a refused entry saves nothing";
}

TEST_F(OperacoesEstoque, ConversaoAoVivo) {
  const struct {
    Json arg;
    Json esperado;
  } casos[] = {
      {{{"cod", " 299 "}, {"caixas", "2"}, {"macos", "3"}},
       {{"ok", true}, {"erro", ""}, {"macos", 15.0}, {"caixas", 2.5}}},
      {{{"cod", "NAOEXISTE"}, {"macos", "1,5"}}, {{"ok", true}, {"erro", ""}, {"macos", 1.5}, {"caixas", nullptr}}},
      {{{"cod", "NAOEXISTE"}, {"caixas", "1"}},
       {{"ok", false}, {"erro", "Produto sem 2a unidade/conversao: nao da para informar caixas."}, {"campo", ""}}},
      {{{"cod", "299"}, {"macos", "1e3"}}, {{"ok", false}, {"erro", "Quantidade invalida: '1e3'."}, {"campo", ""}}},
      {Json::object(), {{"ok", false}, {"erro", "Informe caixas ou macos."}, {"campo", ""}}},
  };
  for (const auto& c : casos) EXPECT_EQ(chamar("converter_qtd", c.arg), c.esperado) << c.arg.dump();
}

TEST_F(OperacoesEstoque, ErpForaDoArOLancamentoFicaNaFila) {
  // Points the ERP at the closed port. The post still answers ok, and its inline flush leaves fila
  // 1. After the background post the entry stays pendente with the connection text.
  configurar("api_base_url", PORTA_FECHADA);
  const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "4"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["flush"]["fila"], 1);
  EXPECT_EQ(r["envio"], "enviando");
  esperar_envios();
  EXPECT_EQ(linha(r["ref"]).status, "pendente") << "kept for later, not refused";
  EXPECT_EQ(linha(r["ref"]).erro, "Sem conexao com o ERP.");

  // Once the URL is restored, flush_estoque sends the entry, and a repeat returns the short form.
  configurar("api_base_url", sim.url());
  const Json f = chamar("flush_estoque");
  EXPECT_EQ(f, Json::parse(R"({"ok":true,"enviados":1,"falhas":0,"recusados":0,"travados":0,"fila":0,
                               "trava_total":0,"recusa_total":0})"));
  EXPECT_EQ(chamar("flush_estoque"), Json::parse(R"({"ok":true,"enviados":0,"falhas":0,"fila":0})"));
}

TEST_F(OperacoesEstoque, LancamentoRecusadoPeloErpEDitoRecusado) {
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "TM bloqueada"}, {"rota", "lancamento"}});
  const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "4"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  esperar_envios();
  EXPECT_EQ(linha(r["ref"]).status, "recusado");
  EXPECT_EQ(linha(r["ref"]).erro, "TM bloqueada");
  EXPECT_EQ(chamar("flush_estoque")["enviados"], 0);
  // The refused entry is counted in get_contexto apart from the waiting queue.
  EXPECT_EQ(chamar("get_contexto")["fila"]["recusados"], 1) << "the header counts it apart";
}

TEST_F(OperacoesEstoque, EstornoDecididoPeloErp) {
  const Json r = chamar("estornar", {{"ref", "0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(r["ok"], false);
  // For an unknown ref, the ERP's refusal text follows "Falha ao estornar: ".
  EXPECT_EQ(r["erro"], "Falha ao estornar: Movimento nao encontrado: 0123456789abcdef0123456789abcdef");

  const std::string ref = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "1"}})["ref"];
  esperar_envios();
  // A refused reversal leaves the entry enviado. An accepted one makes it estornado, and a repeat
  // is also ok.
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "Saldo insuficiente"}, {"rota", "estorno"}});
  EXPECT_EQ(chamar("estornar", {{"ref", ref}})["erro"], "Falha ao estornar: Saldo insuficiente");
  EXPECT_EQ(linha(ref).status, "enviado");
  EXPECT_EQ(chamar("estornar", {{"ref", ref}}), Json::parse(R"({"ok":true,"erro":"","msg":"Estornado."})"));
  EXPECT_EQ(linha(ref).status, "estornado");
  EXPECT_EQ(chamar("estornar", {{"ref", ref}})["ok"], true) << "a repeated reversal is accepted by the ERP";

  // Applied by the ERP but its answer lost: the entry is still waiting here, and once reversed it is never posted.
  const std::string perdido = enfileirar(1)[0];
  sim.falha({{"tipo", "perder_resposta"}, {"rota", "lancamento"}});
  flush();
  ASSERT_EQ(linha(perdido).status, "incerto");
  // Reversing the incerto entry takes it out of the queue: no resend, the ERP received it once,
  // and fila is 0.
  EXPECT_EQ(chamar("estornar", {{"ref", perdido}})["ok"], true);
  EXPECT_EQ(chamar("flush_estoque")["enviados"], 0);
  EXPECT_EQ(no_erp(perdido)["recebido"], 1);
  EXPECT_EQ(cache::counts_pendentes().to_json()["fila"], 0) << "reversed entries are counted nowhere";
}

TEST_F(OperacoesEstoque, ListaMostraOs200MaisNovosDeTodosOsStatus) {
  // 205 entries: the flush sends the oldest 100, refs[0..99]. The list holds the newest 200,
  // newest first, so item i is refs[204 − i]. Item 0 is the reversed entry, item 1 is refs[203]
  // pendente, item 150 is refs[54] enviado and item 199 is refs[5].
  const auto refs = enfileirar(205);
  flush();
  cache::marcar_estornado(refs[204]);
  const Json r = chamar("list_pendentes");
  ASSERT_EQ(r["itens"].size(), 200u);
  EXPECT_EQ(r["itens"][0]["ref"], refs[204]);
  EXPECT_EQ(r["itens"][0]["status"], "estornado");
  EXPECT_EQ(r["itens"][199]["ref"], refs[5]);
  std::vector<std::string> chaves;
  for (const auto& [k, v] : r["itens"][1].items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"ref", "produto", "desc", "qtd", "status", "doc", "erro", "criado_em"}));
  EXPECT_EQ(r["itens"][1]["status"], "pendente");
  EXPECT_EQ(r["itens"][150]["status"], "enviado");
}

TEST_F(OperacoesEstoque, TravadosSemNadaParaFazerRespondemZero) {
  // With nothing refused or stuck, both operations report n 0.
  EXPECT_EQ(chamar("reprocessar_travados"), Json::parse(R"({"ok":true,"n":0})"));
  EXPECT_EQ(chamar("descartar_travados"), Json::parse(R"({"ok":true,"n":0})"));
}

TEST_F(OperacoesEstoque, ReimprimirExigeEntradaEImpressora) {
  // The ref is looked up before the printer: an unknown ref gets the not-found text, and a queued
  // one gets the no-printer text.
  EXPECT_EQ(chamar("reimprimir_etiqueta", {{"ref", "nao-existe"}})["erro"], "Lancamento nao encontrado na fila.");
  const std::string ref = enfileirar(1)[0];
  EXPECT_EQ(chamar("reimprimir_etiqueta", {{"ref", ref}})["erro"],
            "Etiqueta nao impressa: sem impressora configurada.");
}

// ---- One flush at a time, and the background watcher -------------------------------------------------------------

// Many operators posting at once: each post queues its entry and asks for a flush; a post that finds a flush
// running leaves its entry to it, so every entry reaches the ERP exactly once.
TEST_F(OperacoesEstoque, PostagensSimultaneasEnviamCadaRefUmaVez) {
  constexpr int FIOS = 8, POR_FIO = 10;
  // 8 threads × 10 posts make 80 posts. The 10 ms delay is armed for all 80, so posts overlap
  // running flushes. Each ref must be received once and end enviado.
  sim.falha({{"tipo", "atraso"}, {"segundos", 0.01}, {"rota", "lancamento"}, {"vezes", FIOS * POR_FIO}});
  std::vector<std::thread> fios;
  std::atomic<int> ok{0};
  for (int f = 0; f < FIOS; ++f) {
    fios.emplace_back([&] {
      for (int i = 0; i < POR_FIO; ++i) {
        if (chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "1"}})["ok"] == true) ++ok;
      }
    });
  }
  for (auto& f : fios) f.join();
  esperar_envios();
  ASSERT_EQ(ok, FIOS * POR_FIO);
  const Json no_sim = sim.estado()["estoque"];
  EXPECT_EQ(no_sim.size(), static_cast<std::size_t>(FIOS * POR_FIO));
  for (const auto& [ref, e] : no_sim.items()) {
    EXPECT_EQ(e["recebido"], 1) << ref;
    EXPECT_EQ(linha(ref).status, "enviado") << ref;
  }
}

TEST_F(OperacoesEstoque, VigiaReenviaQuandoOErpVoltaEAvisaATela) {
  std::vector<std::string> linhas;
  std::mutex trava;
  // The page callback runs on background threads, so lines are kept under a mutex, and vistas
  // copies them under the same lock.
  api->set_janela([&](const std::string& l) {
    std::lock_guard<std::mutex> g(trava);
    linhas.push_back(l);
  });
  const auto vistas = [&] {
    std::lock_guard<std::mutex> g(trava);
    return linhas;
  };
  // Connectivity state is shared by the process, so it is reset to keep earlier tests from
  // deciding the first notice.
  filas::conectividade().reiniciar();
  // Never started: passada and sondar are called by hand below.
  VigiaFilas vigia(*api);
  configurar("api_base_url", PORTA_FECHADA);
  const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "2"}});
  ASSERT_EQ(r["envio"], "enviando") << r.dump();
  esperar_envios();
  EXPECT_EQ(vistas(), (std::vector<std::string>{R"(erpEstado("offline"))", "filasAtualizadas()"}))
      << "the background post told the page";
  // A waiting production record, so the watcher's pass has both queues to send.
  cache::add_apont_pendente({{"ref", "apont0000000000000000000000000001"}, {"produto", "299"}, {"macos", 1.0}});
  // With the ERP down the pass fails, connectivity is offline and the probe answers false.
  EXPECT_EQ(vigia.passada(), filas::Vigia::Resultado::falhou);
  EXPECT_EQ(filas::conectividade().estado(), filas::Conectividade::Estado::offline);
  EXPECT_FALSE(vigia.sondar());

  configurar("api_base_url", sim.url());
  // With the URL restored, the probe answers true. The pass sends both queues (limpo), and the
  // next pass finds nothing (ocioso).
  EXPECT_TRUE(vigia.sondar()) << "the probe sees the ERP back";
  EXPECT_EQ(vigia.passada(), filas::Vigia::Resultado::limpo);
  EXPECT_EQ(linha(r["ref"]).status, "enviado");
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);
  EXPECT_TRUE(sim.estado()["apontamentos"].contains("apont0000000000000000000000000001"));
  EXPECT_EQ(vigia.passada(), filas::Vigia::Resultado::ocioso) << "nothing waits: the ERP is only probed";
  const auto vistas_online = vistas();
  // The online notice must appear, and a queue update must come after it.
  const auto online = std::find(vistas_online.begin(), vistas_online.end(), R"(erpEstado("online"))");
  ASSERT_NE(online, vistas_online.end());
  EXPECT_NE(std::find(online, vistas_online.end(), "filasAtualizadas()"), vistas_online.end());
  EXPECT_EQ(chamar("get_contexto")["erp"], "online");
  // After parar, a new offline post adds no page lines.
  vigia.parar();
  configurar("api_base_url", PORTA_FECHADA);
  chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "2"}});
  esperar_envios();
  EXPECT_EQ(filas::conectividade().estado(), filas::Conectividade::Estado::offline);
  EXPECT_EQ(vistas().size(), vistas_online.size()) << "a stopped watcher no longer reaches the page";
}

// "Tentar agora": both queues go out in the background, production records first; the answer comes at once.
TEST_F(OperacoesEstoque, TentarAgoraEnviaAsDuasFilasEmSegundoPlano) {
  configurar("api_base_url", PORTA_FECHADA);
  const std::string ref = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "2"}})["ref"];
  esperar_envios();
  ASSERT_EQ(linha(ref).status, "pendente");
  cache::add_apont_pendente({{"ref", "apont0000000000000000000000000002"}, {"produto", "299"}, {"macos", 1.0}});
  configurar("api_base_url", sim.url());
  // tentar_agora answers at once. After the wait, the stock entry and the production record are
  // both sent and the header queue is 0.
  EXPECT_EQ(chamar("tentar_agora"), Json::parse(R"({"ok":true,"erro":"","msg":"Enviando as filas ao ERP..."})"));
  esperar_envios();
  EXPECT_EQ(linha(ref).status, "enviado");
  EXPECT_TRUE(sim.estado()["apontamentos"].contains("apont0000000000000000000000000002"));
  EXPECT_EQ(chamar("get_contexto")["fila"]["fila"], 0);
}

// ---- The operator never waits for the ERP -----------------------------------------------------------------------

// An ERP whose answer headers come 60 s late, and one that trickles its answer a byte a second: "Lancar" answers at
// once; the background post, cut by its deadline, leaves the entry waiting as incerto (the ERP applied it), with
// plain words; once the ERP answers in time the entry is sent, and the ERP applied it once.
TEST_F(OperacoesEstoque, LancarNaoEsperaOErpLentoNemOGotejante) {
  const struct {
    const char* caso;
    Json falha;
  } casos[] = {
      {"cabecalhos apos 60 s", {{"tipo", "atraso"}, {"segundos", 60}, {"rota", "lancamento"}}},
      {"um byte por segundo", {{"tipo", "gotejar"}, {"segundos", 1}, {"rota", "lancamento"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // Each fault is armed once, for one post. The answer comes in under 200 ms. The background
    // post is cut by its deadline, leaving the entry incerto, and the ERP applied it.
    // flush_estoque then resends it once: applied 1, received 2.
    sim.falha(c.falha);
    const auto inicio = std::chrono::steady_clock::now();
    const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "3"}});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    EXPECT_LT(ms.count(), 200) << "the answer never waits for the ERP";
    ASSERT_EQ(r["envio"], "enviando") << r.dump();
    const std::string ref = r["ref"];
    esperar_envios();
    const auto l = linha(ref);
    EXPECT_EQ(l.status, "incerto");
    EXPECT_EQ(l.erro, "O ERP demorou demais para responder.");
    EXPECT_EQ(no_erp(ref)["aplicado"], 1);
    EXPECT_EQ(chamar("flush_estoque")["enviados"], 1);
    EXPECT_EQ(linha(ref).status, "enviado");
    EXPECT_EQ(no_erp(ref)["aplicado"], 1);
    EXPECT_EQ(no_erp(ref)["recebido"], 2);
  }
}

// Fifty rounds of an operator posting (and now and then asking for the queue on screen) while the watcher runs at
// its fastest against a slow ERP: every entry reaches the ERP exactly once.
TEST_F(OperacoesEstoque, CadaLancamentoChegaUmaVezComVigiaEOperador) {
  using namespace std::chrono_literals;
  // A 30 ms delay on every lancamento for an hour, and a watcher whose Tempos are a few
  // milliseconds each, so it runs all through the posts. Every seventh round (0, 7, … 49, eight in
  // all) the operator also flushes.
  sim.falha({{"tipo", "atraso"}, {"segundos", 0.03}, {"rota", "lancamento"}, {"por_segundos", 3600}});
  VigiaFilas vigia(*api, filas::Vigia::Tempos{1ms, 8ms, 4ms, 2ms});
  vigia.iniciar();
  std::vector<std::string> refs;
  for (int volta = 0; volta < 50; ++volta) {
    const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "1"}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    refs.push_back(r["ref"]);
    if (volta % 7 == 0) chamar("flush_estoque");
  }
  esperar_envios();
  // Waits up to 60 s for the queue to empty before stopping the watcher.
  const auto limite = std::chrono::steady_clock::now() + 60s;
  while (cache::counts_pendentes().fila() > 0 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  vigia.parar();
  const Json no_sim = sim.estado()["estoque"];
  EXPECT_EQ(no_sim.size(), refs.size());
  for (const auto& ref : refs) {
    EXPECT_EQ(no_sim[ref]["recebido"], 1) << ref;
    EXPECT_EQ(linha(ref).status, "enviado") << ref;
  }
}

// A proxy answering 503 for a long while (far more watcher passes than the old limit of 8 failures): nothing becomes
// stuck or refused, and the header counts waiting, refused and stuck records of both queues; when the ERP answers
// again the waiting ones are sent and the refused one never.
TEST_F(OperacoesEstoque, Proxy503PorMuitoTempoNaoTravaNemRecusa) {
  namespace st = cache::status_mov;
  // One stock entry refused by the ERP. The stuck production record is built directly in the cache
  // by reserving it and concluding it as TRAVADO.
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "Armazem bloqueado"}, {"rota", "lancamento"}});
  const std::string recusado = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "1"}})["ref"];
  esperar_envios();
  ASSERT_EQ(linha(recusado).status, st::RECUSADO);
  cache::add_apont_pendente({{"ref", "apontpreso000000000000000000000001"}, {"produto", "299"}, {"macos", 1.0}});
  cache::reservar_apont("apontpreso000000000000000000000001");
  cache::concluir_apont("apontpreso000000000000000000000001", st::TRAVADO,
                        "O ERP nao aceitou este registro (HTTP 400).");

  // 503 on every route for an hour, with 3 stock entries and 1 production record waiting.
  sim.falha({{"tipo", "http"}, {"status", 503}, {"mensagem", "Service Unavailable"}, {"por_segundos", 3600}});
  const auto refs = enfileirar(3);
  cache::add_apont_pendente({{"ref", "apontespera00000000000000000000001"}, {"produto", "299"}, {"macos", 2.0}});
  VigiaFilas vigia(*api);
  // All 20 passes fail. The header's fila is 4 (3 stock plus 1 record), and recusados 1 and
  // travados 1 are summed over both queues.
  for (int passada = 0; passada < 20; ++passada) EXPECT_EQ(vigia.passada(), filas::Vigia::Resultado::falhou);
  const Json fila = chamar("get_contexto")["fila"];
  EXPECT_EQ(fila["fila"], 4) << fila.dump();
  EXPECT_EQ(fila["recusados"], 1);
  EXPECT_EQ(fila["travados"], 1);
  for (const auto& ref : refs) {
    EXPECT_TRUE(linha(ref).status == st::PENDENTE || linha(ref).status == st::INCERTO) << linha(ref).status;
  }
  EXPECT_EQ(linha(refs[0]).erro, "O ERP esta com falha no momento (HTTP 503).");

  // After reiniciar, one pass sends every waiting entry. The refused one is never sent, and the
  // refused and stuck counts stay.
  sim.reiniciar();
  EXPECT_EQ(vigia.passada(), filas::Vigia::Resultado::limpo);
  for (const auto& ref : refs) EXPECT_EQ(linha(ref).status, st::ENVIADO);
  EXPECT_TRUE(sim.estado()["apontamentos"].contains("apontespera00000000000000000000001"));
  EXPECT_FALSE(sim.estado()["estoque"].contains(recusado)) << "a refusal is never resent";
  EXPECT_EQ(linha(recusado).status, st::RECUSADO);
  const Json depois = chamar("get_contexto")["fila"];
  EXPECT_EQ(depois["fila"], 0);
  EXPECT_EQ(depois["recusados"], 1);
  EXPECT_EQ(depois["travados"], 1);
}

// ---- Identification label through a private cupsd ----------------------------------------------------------------

// QR payloads of the labels of a ZPL job, read from each "^GFA,total,total,por_linha,HEX^FS" graphic field.
std::vector<std::string> qr_dos_formatos(const std::string& zpl) {
  using namespace zbar;
  std::vector<std::string> payloads;
  // For each ^GFA field, the first three comma fields are total bytes, the same total again, and
  // bytes per row; the hex data lies after the last comma before ^FS. For example, 10 bytes per
  // row and 200 in total make an 80×20 pixel image.
  for (auto ini = zpl.find("^GFA,"); ini != std::string::npos; ini = zpl.find("^GFA,", ini + 1)) {
    const auto fim = zpl.find("^FS", ini);
    std::vector<std::string> partes;
    // Stops at three fields, or when the next comma lies past this field's ^FS.
    for (std::size_t p = ini + 5, v; partes.size() < 3 && (v = zpl.find(',', p)) < fim; p = v + 1)
      partes.push_back(zpl.substr(p, v - p));
    const std::string hex = zpl.substr(zpl.rfind(',', fim) + 1, fim - zpl.rfind(',', fim) - 1);
    const int total = std::stoi(partes.at(0)), por_linha = std::stoi(partes.at(2));
    const int w = por_linha * 8, h = total / por_linha;
    std::vector<std::uint8_t> cinza(static_cast<std::size_t>(w) * h, 255);
    // Each hex pair is one byte, and its bits map to eight pixels, most significant first. A set
    // bit becomes black (0); the rest stay white (255).
    for (int i = 0; i < total; ++i) {
      const int byte = std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
      for (int b = 0; b < 8; ++b)
        if (byte & (0x80 >> b)) cinza[static_cast<std::size_t>(i) * 8 + b] = 0;
    }
    zbar_image_scanner_t* leitor = zbar_image_scanner_create();
    zbar_image_scanner_set_config(leitor, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* img = zbar_image_create();
    zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(img, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // The null cleanup handler leaves freeing the pixels to cinza, which outlives the scan.
    zbar_image_set_data(img, cinza.data(), cinza.size(), nullptr);
    zbar_scan_image(leitor, img);
    const zbar_symbol_t* s = zbar_image_first_symbol(img);
    // Only the first symbol is read; an image with none gives "(ilegivel)".
    payloads.push_back(s ? zbar_symbol_get_data(s) : "(ilegivel)");
    zbar_image_destroy(img);
    zbar_image_scanner_destroy(leitor);
  }
  return payloads;
}

TEST_F(OperacoesEstoque, EtiquetaImpressaSemDocEReimpressaComODoc) {
  // A private cupsd with one queue, named in printer_name. With the ERP unreachable, the first
  // label is printed after the failed post with an empty doc.
  teste_cups::Cupsd cupsd;
  auto& impressora = cupsd.adicionar_fila("Zebra_Estoque");
  configurar("printer_name", "Zebra_Estoque");
  configurar("api_base_url", PORTA_FECHADA);

  const Json r = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"caixas", "1"}});
  ASSERT_EQ(r["etiqueta"], "impressa apos o envio ao ERP") << r.dump();
  esperar_envios();
  const auto primeira = impressora.proximo_trabalho();
  ASSERT_TRUE(primeira.has_value());
  const Config c = config::load();
  const Json prod = cache::get_produto("299").value();
  auto reg = cache::get_pendente(r["ref"]);
  // The job bytes equal the label rendered from the cached product, the row and an empty doc. The
  // decoded QR is just the product code.
  EXPECT_EQ(*primeira, label::make_ident_labels({estoque::dados_etiqueta(prod, reg, "")}, c).zpl);
  EXPECT_EQ(qr_dos_formatos(*primeira), std::vector<std::string>{"299"}) << "the QR holds the product code only";

  // After a successful flush the row has its doc, so the reprint is rendered with it and differs
  // from the first job.
  configurar("api_base_url", sim.url());
  ASSERT_EQ(chamar("flush_estoque")["enviados"], 1);
  reg = cache::get_pendente(r["ref"]);
  ASSERT_FALSE(reg->doc.empty());
  const Json reimp = chamar("reimprimir_etiqueta", {{"ref", r["ref"]}});
  EXPECT_EQ(reimp["msg"], "Reimprimindo a etiqueta do lancamento.") << reimp.dump();
  const auto segunda = impressora.proximo_trabalho();
  ASSERT_TRUE(segunda.has_value());
  EXPECT_EQ(*segunda, label::make_ident_labels({estoque::dados_etiqueta(prod, reg, reg->doc)}, c).zpl);
  EXPECT_NE(*segunda, *primeira);

  // With the ERP answering, the label comes after the background post and carries its document.
  const Json online = chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"caixas", "1"}});
  esperar_envios();
  const auto terceira = impressora.proximo_trabalho();
  ASSERT_TRUE(terceira.has_value());
  reg = cache::get_pendente(online["ref"]);
  ASSERT_EQ(reg->status, "enviado");
  EXPECT_EQ(*terceira, label::make_ident_labels({estoque::dados_etiqueta(prod, reg, reg->doc)}, c).zpl);
}

// ---- A process killed at random moments --------------------------------------------------------------------------

// Child: posts stock entries through the bridge (each one queued, then flushed) with an extra flush now and then,
// writing "<ref>\n" to `fd` after each entry answered ok. Never returns.
[[noreturn]] void lancar_sem_parar(int fd) {
  // Writes a ref only after its post answered ok, so every line in the pipe was answered before
  // the kill. Each line is far below PIPE_BUF, so it is written whole. Errors end the child
  // through _exit with 3 or 2, so the parent's WIFSIGNALED check catches any exit of its own.
  try {
    Api api;
    operacoes::registrar_todas(api);
    for (int i = 0;; ++i) {
      const Json r = api.chamar("enfileirar_estoque", {{"armazem", "01"}, {"cod", "299"}, {"macos", "2"}});
      if (r.value("ok", false)) {
        const std::string linha = r["ref"].get<std::string>() + "\n";
        if (write(fd, linha.data(), linha.size()) < 0) _exit(3);
      }
      // An extra flush on every third entry, i = 0, 3, 6 and so on.
      if (i % 3 == 0) api.chamar("flush_estoque", Json::object());
    }
  } catch (...) {
    _exit(2);
  }
}

TEST_F(FilaEstoque, SigkillEmMomentosAleatoriosNaoPerdeNemDuplica) {
  // The kill moments come from one seed, printed so that a failing run can be replayed with ETIQUETA_SEMENTE.
  const char* dada = std::getenv("ETIQUETA_SEMENTE");
  // Uses the seed given in ETIQUETA_SEMENTE, or else a fresh one from random_device.
  const unsigned semente =
      dada && *dada ? static_cast<unsigned>(std::strtoul(dada, nullptr, 10)) : std::random_device{}();
  std::cout << "semente dos SIGKILL: " << semente << " (repetir com ETIQUETA_SEMENTE=" << semente << ")" << std::endl;
  // Also stores the seed in gtest's output properties.
  RecordProperty("semente", static_cast<int>(semente));
  SCOPED_TRACE("ETIQUETA_SEMENTE=" + std::to_string(semente));
  std::mt19937 sorteio(semente);
  std::set<std::string> respondidos;
  for (int rodada = 0; rodada < 30; ++rodada) {
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const pid_t filho = fork();
    if (filho == 0) {
      // The child keeps only the write end.
      close(tubo[0]);
      lancar_sem_parar(tubo[1]);
    }
    // The parent closes its write end, so once the child dies read sees end of file. Otherwise the
    // drain loop below would block forever.
    close(tubo[1]);
    // The random moment counts from the child's first answered entry, so a slow start on a loaded machine never
    // leaves a round with nothing to check.
    std::string saida;
    char buf[4096];
    pollfd pronto{tubo[0], POLLIN, 0};
    // Waits up to 60 s for the first answered ref and reads whatever is there.
    if (poll(&pronto, 1, 60000) == 1) {
      const ssize_t n = read(tubo[0], buf, sizeof buf);
      if (n > 0) saida.append(buf, static_cast<std::size_t>(n));
    }
    // The kill lands 0–250 ms after the first answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(sorteio)));
    kill(filho, SIGKILL);
    int estado = 0;
    waitpid(filho, &estado, 0);
    // The child must have died by the signal, not by exiting with 2 or 3.
    ASSERT_TRUE(WIFSIGNALED(estado)) << "the child stopped on its own: " << estado;
    // Lines written before the kill stay in the pipe, so they are drained here.
    for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;) saida.append(buf, static_cast<std::size_t>(n));
    close(tubo[0]);
    // Only text ended by a newline counts as a ref.
    for (std::size_t ini = 0, fim; (fim = saida.find('\n', ini)) != std::string::npos; ini = fim + 1)
      respondidos.insert(saida.substr(ini, fim - ini));
  }
  // At least one answered ref per round across the 30 rounds.
  ASSERT_GE(respondidos.size(), 30u) << "at least the first entry of every round";

  sqlite3* db = nullptr;
  // Opens the cache database directly, and integrity_check must answer a single row reading "ok".
  ASSERT_EQ(sqlite3_open((pasta / "TolvaneEtiqueta" / "cache.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Every answered entry is in the queue; what the ERP applied it applied once, and a resend finishes the rest.
  const Json antes = sim.estado()["estoque"];
  // Every answered ref is stored, and one already enviado carries the doc the ERP gave it.
  for (const auto& ref : respondidos) {
    const auto l = cache::get_pendente(ref);
    ASSERT_TRUE(l.has_value()) << ref;
    if (l->status == "enviado") EXPECT_EQ(antes[ref]["doc"], l->doc) << ref;
  }
  // What a killed process left claimed comes back at start as incerto, resent by its ref.
  cache::retomar_envios_interrompidos();
  // Flushes until one sends nothing, since each flush sends at most 100.
  while (flush()["enviados"].get<int>() > 0) {
  }
  const Json depois = sim.estado()["estoque"];
  // In the end every answered ref is sent, applied once, and carries the ERP's doc.
  for (const auto& ref : respondidos) {
    EXPECT_EQ(linha(ref).status, "enviado") << ref;
    EXPECT_EQ(depois[ref]["aplicado"], 1) << ref;
    EXPECT_EQ(depois[ref]["doc"], linha(ref).doc) << ref;
  }
  // The ERP holds no ref that the cache lacks.
  for (const auto& [ref, e] : depois.items()) EXPECT_TRUE(cache::get_pendente(ref).has_value()) << "unknown " << ref;
}

}  // namespace
