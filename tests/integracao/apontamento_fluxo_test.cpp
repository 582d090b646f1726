// Production records end to end against the ERP simulator and a real cache.db: summary checks, recording outcomes,
// queue flush, this machine's history, deletion, and a process killed mid-call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "bridge/api.hpp"
#include "bridge/operacoes.hpp"
#include "bridge/vigia_filas.hpp"
#include "erp/api_client.hpp"
#include "filas/segundo_plano.hpp"
#include "simulador_fixture.hpp"

#include "../comum/consulta_sql.hpp"

namespace fs = std::filesystem;

namespace {

const std::string DESC_40 = "ROSA FREEDOM 40CM C06";  // what V0001 size 40 resolves to in the sample farm

// A data folder with the sample farm's catalogue in the store and config.json pointing at the simulator.
class FluxoApont : public ::testing::Test {
 protected:
  teste::SimuladorErp sim;
  fs::path pasta;
  Json catalogo;
  std::unique_ptr<Api> api;

  void SetUp() override {
    char modelo[] = "/tmp/apont-fluxo-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (pasta / "sem-credenciais.json").c_str(), 1);
    configurar(sim.url());
    cache::init();
    std::ifstream f(std::string(ETIQUETA_FONTES) + "/tools/erp-simulador/catalogo-exemplo.json");
    catalogo = Json::parse(f);
    carregar_catalogo();
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
  }
  void TearDown() override {
    filas::envios().aguardar();
    fs::remove_all(pasta);
  }

  void configurar(const std::string& url, const std::string& unidade = "01") {
    Config cfg = config::load();
    cfg["api_base_url"] = url;
    cfg["unidade_fixa"] = unidade;
    config::save(cfg);
  }

  void carregar_catalogo() {
    cache::replace_produtos(catalogo["produtos"]);
    cache::replace_estufas(catalogo["estufas"]);
    cache::replace_preparadores(catalogo["preparadores"]);
    Json vars = Json::array();
    for (const auto& v : catalogo["variedades"])
      if (v["coduni"] == "01") vars.push_back(v);
    cache::replace_variedades(vars, "01");
    cache::set_grupos_manuais({"0017"});
  }

  static Json registro(Json mudancas = Json::object()) {
    Json a{{"variedade", "V0001"}, {"tam", 40},           {"estufa", "01"}, {"oper_cod", "000001"},
           {"macos", "10"},        {"hastes_maco", "20"}, {"dtfab", ""}};
    a.update(mudancas);
    return a;
  }

  Json chamar(const std::string& op, const Json& arg = Json::object()) { return api->chamar(op, arg); }
  // Records and waits until its background post answered.
  Json registrar(const Json& arg) {
    const Json r = chamar("registrar_apontamento", arg);
    filas::envios().aguardar();
    return r;
  }

  // The queue row of the only queued record.
  Json unico_na_fila() {
    const Json fila = cache::list_aponts_pendentes();
    EXPECT_EQ(fila.size(), 1u);
    return fila.empty() ? Json() : fila[0];
  }

  std::string sql(const std::string& consulta) {
    return teste::consulta_sql(pasta / "TolvaneEtiqueta" / "cache.db", consulta);
  }

  // A record typed on another machine: posted straight to the ERP, no receipt here.
  void apontamento_alheio(const std::string& ref, int hastes) {
    ApiClient cli(config::load(), config::CredenciaisImplantacao{});
    cli.apontar({{"ref", ref},
                 {"produto", "RS00140C06"},
                 {"desc", DESC_40},
                 {"unid", "01"},
                 {"estufa", "02"},
                 {"operador", "000002"},
                 {"dtfab", hoje()},
                 {"macos", 1.0},
                 {"hastes", hastes}});
  }

  static std::string hoje(int dias_atras = 0) {
    std::time_t t = std::time(nullptr) - dias_atras * 86400L;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
  }
};

TEST_F(FluxoApont, VariedadesETamanhosDaUnidade) {
  const Json vars = chamar("list_variedades");
  ASSERT_TRUE(vars["ok"]);
  ASSERT_FALSE(vars["itens"].empty());
  for (const auto& v : vars["itens"]) EXPECT_EQ(v.size(), 3u) << v.dump();  // cod, desc, tamanhos only

  const Json tams = chamar("list_tamanhos", {{"variedade", "V0001"}});
  ASSERT_TRUE(tams["ok"]);
  EXPECT_EQ(tams["itens"][0].dump(), R"({"cod":40,"desc":"40 cm","mpc":6.0,"hastes_maco":20})");
  EXPECT_EQ(chamar("list_tamanhos", {{"variedade", " "}}).dump(),
            R"({"ok":false,"erro":"Escolha a variedade.","campo":"variedade"})");
}

TEST_F(FluxoApont, ResumoConfirmaSemGravar) {
  const Json r = chamar("preparar_apontamento", registro({{"dtfab", "2026-07-31"}}));
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["resumo"].dump(),
            R"({"produto":"RS00140C06","desc":"ROSA FREEDOM 40CM C06","tam_haste":40,"estufa":"01",)"
            R"("estufa_nome":"ESTUFA 01","operador_cod":"000001","operador_nome":"MARIA APARECIDA",)"
            R"("dtfab_br":"31/07/2026","macos":10.0,"hastes_maco":20,"hastes_maco_digitado":20.0,"hastes":200,)"
            R"("caixas":1.6667})");
  EXPECT_EQ(chamar("preparar_apontamento", registro({{"dtfab", "20260731"}}))["resumo"]["dtfab_br"], "31/07/2026");
  EXPECT_EQ(chamar("preparar_apontamento", registro({{"estufa", "00"}}))["resumo"]["estufa_nome"],
            "ESTUFA 00 - CLASSIFICA\u00c7\u00c3O");
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);
  EXPECT_TRUE(sim.estado()["apontamentos"].empty());
}

TEST_F(FluxoApont, RecusasNaOrdemDosCampos) {
  struct Caso {
    Json mudancas;
    std::string erro, campo;
  };
  const Caso casos[] = {
      {{{"variedade", ""}, {"tam", ""}}, "Escolha a variedade.", "variedade"},
      {{{"tam", nullptr}, {"estufa", ""}}, "Escolha o tamanho.", "tam"},
      {{{"tam", 99}}, "Nenhum produto cadastrado para essa variedade e tamanho.", "tam"},
      {{{"estufa", " "}, {"dtfab", "31/12/2099"}}, "Escolha a estufa.", "estufa"},  // resolution errors come first
      {{{"oper_cod", ""}, {"macos", "0"}}, "Escolha o operador que produziu.", "oper_cod"},
      {{{"macos", "0"}}, "Informe quantos macos foram produzidos.", "macos"},
      {{{"macos", "10.5"}},
       "Macos: Quantidade '10.5' ambigua: use VIRGULA para decimal (ex.: 10,5) e ponto apenas "
       "como milhar (ex.: 2.500).",
       "macos"},
      {{{"hastes_maco", ""}}, "Hastes por maco: Quantidade vazia.", "hastes_maco"},
      {{{"dtfab", "31/12/2099"}}, "A data de producao nao pode ser futura.", "dtfab"},
      {{{"dtfab", "31-07-2026"}}, "Data de fabricacao invalida (use dd/mm/aaaa).", "dtfab"},
  };
  for (const auto& c : casos) {
    for (const char* op : {"preparar_apontamento", "registrar_apontamento"}) {
      const Json r = chamar(op, registro(c.mudancas));
      EXPECT_EQ(r.dump(), Json({{"ok", false}, {"erro", c.erro}, {"campo", c.campo}}).dump())
          << op << " " << c.mudancas.dump();
    }
  }
  configurar(sim.url(), "");
  EXPECT_EQ(chamar("registrar_apontamento", registro())["campo"], "unidade");
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);  // nothing refused was queued
  EXPECT_TRUE(sim.estado()["apontamentos"].empty());
}

TEST_F(FluxoApont, GravadoNoErpViraRecibo) {
  const Json r = registrar(registro());
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["msg"], DESC_40 + " | 10 macos x 20 hastes = 200 hastes - Guardado; enviando ao ERP...");
  EXPECT_EQ(r["envio"], "enviando");

  const Json aponts = sim.estado()["apontamentos"];
  ASSERT_EQ(aponts.size(), 1u);
  const std::string ref = aponts.begin().key();
  EXPECT_EQ(ref.size(), 32u);
  Json corpo = aponts[ref]["corpo"];
  EXPECT_EQ(corpo["acao"], "apontamento");
  for (const char* volatil : {"ref", "dtfab", "acao"}) corpo.erase(volatil);
  EXPECT_EQ(corpo.dump(), R"({"produto":"RS00140C06","desc":"ROSA FREEDOM 40CM C06","unid":"01","estufa":"01",)"
                          R"("operador":"000001","macos":10.0,"hastes":200,"hastes_maco":20,"caixas":1.6667,)"
                          R"("tam_haste":40,"rastro":"L","filial":"01"})");
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{ref});
  EXPECT_EQ(sql("SELECT data FROM apont_enviados"), hoje());
}

TEST_F(FluxoApont, ProdutoSemCaixaEnviaMenosUm) {
  for (auto& p : catalogo["produtos"])
    if (p["cod"] == "RS00140C06") p["qtd_conv"] = 0;
  carregar_catalogo();
  EXPECT_TRUE(chamar("preparar_apontamento", registro())["resumo"]["caixas"].is_null());
  ASSERT_TRUE(registrar(registro())["ok"]);
  EXPECT_EQ(sim.estado()["apontamentos"].begin().value()["corpo"]["caixas"], -1.0);
}

// Every way the background post can end, and what stays in the queue: the operator's answer is the same in every
// case, and only a business refusal is final.
TEST_F(FluxoApont, ResultadosDoEnvioEmSegundoPlano) {
  struct Caso {
    const char* nome;
    Json falha;       // injected before recording (null: none)
    std::string url;  // replaces the ERP address when not empty
    std::string status, erro;
  };
  const Caso casos[] = {
      {"negocio",
       {{"tipo", "erro_negocio"}, {"mensagem", "Produto bloqueado"}, {"rota", "apontamento"}},
       "",
       "recusado",
       "Produto bloqueado"},
      {"http500",
       {{"tipo", "http"}, {"status", 500}, {"rota", "apontamento"}},
       "",
       "incerto",
       "O ERP esta com falha no momento (HTTP 500)."},
      {"nao_json",
       {{"tipo", "nao_json"}, {"rota", "apontamento"}},
       "",
       "incerto",
       "O ERP respondeu algo que nao e uma resposta do ERP (um proxy ou uma pagina de erro)."},
      {"login",
       {{"tipo", "http"}, {"status", 401}, {"rota", "token"}},
       "",
       "pendente",
       "O ERP recusou o usuario ou a senha (Configuracoes)."},
      {"sem_rede", nullptr, "http://127.0.0.1:1", "pendente", "Sem conexao com o ERP."},
      {"sem_url", nullptr, " ", "pendente", "URL da API nao configurada. Abra Configuracoes."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    sim.reiniciar();
    api = std::make_unique<Api>();  // a fresh client: the login fault must meet a login
    operacoes::registrar_todas(*api);
    sql("DELETE FROM apont_pendentes");
    configurar(c.url.empty() ? sim.url() : c.url);
    if (!c.falha.is_null()) sim.falha(c.falha);
    const Json r = registrar(registro());
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["msg"], DESC_40 + " | 10 macos x 20 hastes = 200 hastes - Guardado; enviando ao ERP...");
    // Never lost: the record waits after one failed try; one the ERP refused stays refused until a supervisor acts.
    const Json fila = unico_na_fila();
    EXPECT_EQ(fila["status"], c.status);
    EXPECT_EQ(fila["erro"], c.erro);
    EXPECT_EQ(sql("SELECT tentativas FROM apont_pendentes"), "1");
    EXPECT_TRUE(cache::refs_apont_enviados().empty());
  }
}

TEST_F(FluxoApont, RespostaPerdidaReenviadaUmaVez) {
  sim.falha({{"tipo", "perder_resposta"}, {"rota", "apontamento"}});
  ASSERT_TRUE(registrar(registro())["ok"]);
  const Json fila = unico_na_fila();
  EXPECT_EQ(fila["status"], "incerto") << "the ERP may have it";
  const std::string ref = fila["ref"];

  const Json f = chamar("flush_apontamentos");
  EXPECT_EQ(f.dump(), R"({"ok":true,"enviados":1,"falhas":0,"recusados":0,"travados":0,"fila":0,"trava_total":0})");
  const Json a = sim.estado()["apontamentos"];
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[ref]["aplicado"], 1);
  EXPECT_EQ(a[ref]["recebido"], 2);
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{ref});
}

// Accepted by the ERP but the receipt cannot be written (a store failure at that moment): the record goes back to
// the queue as incerto, and the next flush writes the receipt without a second record in the ERP.
TEST_F(FluxoApont, ReciboQueFalhaVoltaAFilaComoIncerto) {
  sql("CREATE TRIGGER sem_recibo BEFORE INSERT ON apont_enviados BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  EXPECT_EQ(registrar(registro())["ok"], true);
  const Json fila = unico_na_fila();
  EXPECT_EQ(fila["status"], "incerto");
  const std::string ref = fila["ref"];

  sql("DROP TRIGGER sem_recibo");
  EXPECT_EQ(chamar("flush_apontamentos").dump(),
            R"({"ok":true,"enviados":1,"falhas":0,"recusados":0,"travados":0,"fila":0,"trava_total":0})");
  const Json a = sim.estado()["apontamentos"];
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[ref]["aplicado"], 1);
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{ref});
}

// A refused record never holds the queue: the pass goes on with the next one, and the refused one is never posted
// again until a supervisor reprocesses it.
TEST_F(FluxoApont, FlushPulaARecusaQueSoVoltaReprocessada) {
  EXPECT_EQ(chamar("flush_apontamentos").dump(), R"({"ok":true,"enviados":0,"fila":0})");
  EXPECT_TRUE(sim.estado()["requisicoes"].empty());  // an empty queue never contacts the ERP

  configurar("http://127.0.0.1:1");
  for (const char* m : {"1", "2", "3"}) ASSERT_TRUE(registrar(registro({{"macos", m}}))["ok"]);
  const Json fila = cache::list_aponts_para_enviar();
  const std::string recusado = fila[1]["ref"];
  configurar(sim.url());
  // The first post meets a no-op fault, the second the refusal; the third goes through in the same pass.
  sim.falha({{"tipo", "atraso"}, {"segundos", 0}, {"rota", "apontamento"}});
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "Estufa inativa"}, {"rota", "apontamento"}});
  EXPECT_EQ(chamar("flush_apontamentos").dump(),
            R"({"ok":true,"enviados":2,"falhas":0,"recusados":1,"travados":0,"fila":0,"trava_total":0})");
  EXPECT_EQ(sql("SELECT status, tentativas, erro FROM apont_pendentes"), "recusado|2|Estufa inativa");
  EXPECT_EQ(sim.estado()["apontamentos"].size(), 2u);
  EXPECT_EQ(chamar("flush_apontamentos").dump(), R"({"ok":true,"enviados":0,"fila":0})") << "refused: left alone";
  EXPECT_EQ(chamar("get_contexto")["fila"]["recusados"], 1);

  EXPECT_EQ(chamar("reprocessar_aponts_travados").dump(), R"({"ok":true,"n":1})");
  EXPECT_EQ(chamar("flush_apontamentos")["enviados"], 1);
  EXPECT_EQ(cache::refs_apont_enviados().count(recusado), 1u);
  EXPECT_EQ(chamar("descartar_aponts_travados").dump(), R"({"ok":true,"n":0})");
}

// Fifty rounds of an operator recording (and now and then asking for the queue on screen) while the watcher runs
// at its fastest against a slow ERP: every record reaches the ERP exactly once.
TEST_F(FluxoApont, CadaRegistroChegaUmaVezComVigiaEOperador) {
  using namespace std::chrono_literals;
  sim.falha({{"tipo", "atraso"}, {"segundos", 0.03}, {"rota", "apontamento"}, {"por_segundos", 3600}});
  VigiaFilas vigia(*api, filas::Vigia::Tempos{1ms, 8ms, 4ms, 2ms});
  vigia.iniciar();
  for (int volta = 0; volta < 50; ++volta) {
    ASSERT_TRUE(chamar("registrar_apontamento", registro({{"macos", std::to_string(volta + 1)}}))["ok"]);
    if (volta % 7 == 0) chamar("flush_apontamentos");
  }
  filas::envios().aguardar();
  const auto limite = std::chrono::steady_clock::now() + 60s;
  while (cache::counts_aponts_pendentes().fila > 0 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(20ms);
  vigia.parar();
  const Json a = sim.estado()["apontamentos"];
  EXPECT_EQ(a.size(), 50u);
  for (const auto& [ref, x] : a.items()) EXPECT_EQ(x["recebido"], 1) << ref;
  EXPECT_EQ(cache::refs_apont_enviados().size(), 50u);
}

// A refusal must not go out later by itself, and the operator may discard it.
TEST_F(FluxoApont, RecusadoNoEnvioFicaAteOSupervisorMandar) {
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "Produto bloqueado"}, {"rota", "apontamento"}});
  EXPECT_EQ(registrar(registro())["ok"], true);
  const Json fila = unico_na_fila();
  EXPECT_EQ(fila["status"], "recusado");
  EXPECT_EQ(fila["erro"], "Produto bloqueado");
  EXPECT_EQ(chamar("flush_apontamentos").dump(), R"({"ok":true,"enviados":0,"fila":0})");
  EXPECT_FALSE(sim.estado()["apontamentos"].contains(fila["ref"].get<std::string>())) << "not posted again";
  EXPECT_EQ(chamar("descartar_aponts_travados").dump(), R"({"ok":true,"n":1})");
  EXPECT_TRUE(cache::list_aponts_pendentes().empty());
}

// Implausible records are refused with their field and never queued or posted.
TEST_F(FluxoApont, RegistrosAbsurdosSaoRecusados) {
  const struct {
    Json mudancas;
    std::string campo;
  } casos[] = {
      {{{"macos", 1e20}}, "macos"},
      {{{"macos", "10.001"}}, "macos"},  // 10 001 bunches typed with a thousands dot
      {{{"hastes_maco", 1e300}}, "hastes_maco"},
      {{{"macos", "0,00001"}}, "macos"},
      {{{"hastes_maco", "0,4"}}, "hastes_maco"},
      {{{"macos", "5,5"}}, "macos"},
      {{{"macos", 3.1416}}, "macos"},
      {{{"macos", Json::object({{"a", 1}})}}, "macos"},
      {{{"estufa", "99"}}, "estufa"},
      {{{"estufa", Json::object({{"cod", "01"}})}}, "estufa"},
      {{{"oper_cod", "999999"}}, "oper_cod"},
      {{{"oper_cod", Json::array({"000001"})}}, "oper_cod"},
      {{{"variedade", true}}, "variedade"},
      {{{"dtfab", "01/01/0001"}}, "dtfab"},
  };
  for (const auto& c : casos) {
    for (const char* op : {"preparar_apontamento", "registrar_apontamento"}) {
      const Json r = chamar(op, registro(c.mudancas));
      EXPECT_EQ(r["ok"], false) << op << " " << c.mudancas.dump();
      EXPECT_EQ(r["campo"], c.campo) << op << " " << c.mudancas.dump() << " " << r.dump();
    }
  }
  EXPECT_EQ(chamar("preparar_apontamento", registro({{"macos", "10.000"}, {"hastes_maco", 200}}))["ok"], true)
      << "the maxima themselves pass";
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);
  EXPECT_TRUE(sim.estado()["apontamentos"].empty());
}

TEST_F(FluxoApont, HistoricoSoDestaMaquina) {
  for (const char* m : {"10", "5"}) ASSERT_TRUE(registrar(registro({{"macos", m}}))["ok"]);
  for (int i = 0; i < 3; ++i) apontamento_alheio("alheio" + std::to_string(i), 7);

  const Json h = chamar("list_historico", {{"dias", 7}});
  ASSERT_TRUE(h["ok"]) << h.dump();
  EXPECT_EQ(h["dias"], 7);
  EXPECT_EQ(h["qtd"], 2);
  EXPECT_EQ(h["hastes"], 300);
  ASSERT_EQ(h["itens"].size(), 2u);
  for (const auto& it : h["itens"]) {
    EXPECT_EQ(it["operador_nome"], "MARIA APARECIDA");
    EXPECT_EQ(it["data_br"], hoje().substr(6, 2) + "/" + hoje().substr(4, 2) + "/" + hoje().substr(0, 4));
  }
}

TEST_F(FluxoApont, HistoricoPodaPelaJanelaDoErp) {
  for (int d : {100, 125}) {
    const std::string ref = "velho" + std::to_string(d);
    cache::add_apont_pendente({{"ref", ref}, {"dtfab", hoje(d)}});
    cache::reservar_apont(ref);
    cache::concluir_apont(ref, "enviado");
  }
  ASSERT_TRUE(chamar("list_historico", {{"dias", 120}})["ok"]);
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{"velho100"});
  ASSERT_TRUE(chamar("list_historico", {})["ok"]);  // 7 days asked: 90 kept
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{});
}

TEST_F(FluxoApont, HistoricoSemConexao) {
  configurar("http://127.0.0.1:1");
  const Json h = chamar("list_historico");
  EXPECT_FALSE(h["ok"]);
  EXPECT_EQ(h["erro"].get<std::string>().rfind("Sem conexao para ler o historico: ", 0), 0u) << h.dump();
  configurar(sim.url());
  sim.falha({{"tipo", "erro_negocio"}, {"mensagem", "Unidade bloqueada"}, {"rota", "historico"}});
  const std::string erro = chamar("list_historico")["erro"];
  EXPECT_EQ(erro.rfind("Protheus recusou a consulta: ", 0), 0u) << erro;
  EXPECT_NE(erro.find("Unidade bloqueada"), std::string::npos) << erro;
}

TEST_F(FluxoApont, ExclusaoSoOnline) {
  ASSERT_TRUE(registrar(registro())["ok"]);
  const std::string ref = *cache::refs_apont_enviados().begin();

  configurar("http://127.0.0.1:1");
  const Json off = chamar("excluir_apontamento", {{"ref", ref}});
  EXPECT_EQ(off["erro"].get<std::string>().rfind(
                "Sem conexao: a exclusao NAO foi feita. Tente de novo quando a rede voltar. (", 0),
            0u);
  EXPECT_EQ(cache::refs_apont_enviados().size(), 1u);  // still this machine's

  configurar(sim.url());
  EXPECT_EQ(chamar("excluir_apontamento", {{"ref", " " + ref + " "}}).dump(),
            Json({{"ok", true}, {"erro", ""}, {"ref", ref}, {"msg", "Apontamento excluido."}, {"ja_excluido", false}})
                .dump());
  EXPECT_TRUE(cache::refs_apont_enviados().empty());
  const Json de_novo = chamar("excluir_apontamento", {{"ref", ref}});
  EXPECT_TRUE(de_novo["ok"]);
  EXPECT_EQ(de_novo["ja_excluido"], true);
  EXPECT_EQ(chamar("list_historico")["qtd"], 0);

  EXPECT_EQ(chamar("excluir_apontamento", {{"ref", "  "}}).dump(),
            R"({"ok":false,"erro":"Apontamento sem referencia (nao da para apagar).","campo":""})");
  EXPECT_EQ(chamar("excluir_apontamento", {{"ref", "naoexiste"}})["erro"],
            "Protheus recusou a exclusao: Apontamento nao encontrado: naoexiste");
}

// A station killed at any moment (power cut, task manager) must neither lose a record it confirmed nor post it
// twice. Each round a child process records and flushes; the parent kills it with SIGKILL at a random moment.
TEST_F(FluxoApont, ProcessoMortoNaoPerdeNemDuplica) {
  // Each record is told apart by its bunch count: every round has its own range, and all of them stay within a
  // record's plausible maximum, so no round is refused outright.
  constexpr int POR_RODADA = 330;
  static_assert(30 * POR_RODADA <= apontamento::MAX_MACOS);
  std::mt19937 sorte(20261216);
  std::set<int> confirmados;
  int proximo = 1;
  for (int rodada = 0; rodada < 30; ++rodada) {
    // Some records are queued through faults, so the flushes have work when the kill lands.
    sim.falha({{"tipo", "http"}, {"status", 503}, {"rota", "apontamento"}, {"vezes", 2}});
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    const int base = proximo;
    const pid_t filho = fork();
    if (filho == 0) {
      close(tubo[0]);
      Api api_filho;
      operacoes::registrar_todas(api_filho);
      for (int i = base; i < base + POR_RODADA; ++i) {
        if (i % 3 == 0) api_filho.chamar("flush_apontamentos", Json::object());
        const Json r = api_filho.chamar("registrar_apontamento", registro({{"macos", std::to_string(i)}}));
        if (r["ok"] == true) {
          const std::string linha = std::to_string(i) + "\n";
          if (write(tubo[1], linha.data(), linha.size()) < 0) _exit(2);
        }
      }
      for (;;) pause();  // a round's records are done: wait for the kill like a station left idle
    }
    close(tubo[1]);
    // The random moment counts from the child's first confirmed record, so a slow start on a loaded machine never
    // leaves a round with nothing to check.
    std::string lido;
    char buf[4096];
    pollfd pronto{tubo[0], POLLIN, 0};
    if (poll(&pronto, 1, 60000) == 1) {
      const ssize_t n = read(tubo[0], buf, sizeof buf);
      if (n > 0) lido.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1200)(sorte)));
    kill(filho, SIGKILL);
    waitpid(filho, nullptr, 0);
    for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;) lido.append(buf, static_cast<std::size_t>(n));
    close(tubo[0]);
    std::istringstream linhas(lido);
    for (int i; linhas >> i;) confirmados.insert(i);
    proximo = base + POR_RODADA;
  }
  ASSERT_GT(confirmados.size(), 30u);

  EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
  // Where each confirmed record (identified by its bunch count) ended up.
  std::map<int, int> na_fila, com_recibo, no_erp;
  std::set<std::string> refs_fila;
  // Every queued row counts, stuck ones included: a record applied by the ERP whose answer died with the process
  // can meet enough HTTP failures on its resends to be set aside, visible, for the operator.
  for (const auto& p : cache::list_aponts_pendentes(100000)) {
    refs_fila.insert(p["ref"].get<std::string>());
    ++na_fila[static_cast<int>(p["macos"].get<double>())];
  }
  const auto recibos = cache::refs_apont_enviados();
  const Json no_simulador = sim.estado()["apontamentos"];
  for (const auto& [ref, a] : no_simulador.items()) {
    const int i = static_cast<int>(a["corpo"]["macos"].get<double>());
    ++no_erp[i];
    EXPECT_EQ(a["aplicado"], 1);
    if (recibos.count(ref)) ++com_recibo[i];
    EXPECT_TRUE(recibos.count(ref) || refs_fila.count(ref)) << "postado sem recibo nem fila: " << ref;
    EXPECT_FALSE(recibos.count(ref) && refs_fila.count(ref)) << "na fila e com recibo: " << ref;
  }
  for (const auto& r : recibos) EXPECT_TRUE(no_simulador.contains(r)) << "recibo sem registro no ERP: " << r;
  for (int i : confirmados) {
    EXPECT_EQ(na_fila[i] + com_recibo[i], 1) << "registro " << i;
    EXPECT_LE(no_erp[i], 1) << "registro " << i << " postado em duplicidade";
  }
}

}  // namespace
