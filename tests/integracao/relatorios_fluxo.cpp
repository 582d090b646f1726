// Reports end to end: history from the ERP simulator (or a stand-in ERP that ignores the date range), the catalogue
// in a real cache.db, the loaded report, its PDF, and its pages through a private cupsd queue.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "base/erros.hpp"
#include "bridge/api.hpp"
#include "bridge/operacoes.hpp"
#include "bridge/relatorios_bridge.hpp"
#include "cups_fixture.hpp"
#include "erp/api_client.hpp"
#include "plataforma/processo.hpp"
#include "simulador_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// Takes the current time minus whole 86400-second days and formats it in local time. A negative
// `dias_atras` gives a future date. Each format used fits in `buf` (at most 10 characters).
std::string data(int dias_atras, const char* formato) {
  std::time_t t = std::time(nullptr) - dias_atras * 86400L;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, formato, &tm);
  return buf;
}
// `iso` is for the API's `de`/`ate` arguments, `aaaammdd` for `dtfab` and file names, and `br` for
// the expected titles and periods.
std::string iso(int dias_atras) { return data(dias_atras, "%Y-%m-%d"); }
std::string aaaammdd(int dias_atras) { return data(dias_atras, "%Y%m%d"); }
std::string br(int dias_atras) { return data(dias_atras, "%d/%m/%Y"); }

// Returns the raw `pclose` status, so callers compare it only with 0, along with stdout and stderr
// merged. A failed `popen` gives -1 and no text.
std::pair<int, std::string> rodar(const std::string& comando) {
  std::string saida;
  std::FILE* p = popen((comando + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) saida += buf.data();
  return {pclose(p), saida};
}

// Reads the `Pages:` line of `pdfinfo`. `i + 6` skips the label and `stoi` skips the spaces after
// it. Gives `"?"` when `pdfinfo` fails or prints no such line, so a page comparison fails visibly.
std::string paginas_pdf(const fs::path& arquivo) {
  const auto [rc, info] = rodar("pdfinfo " + arquivo.string());
  const auto i = info.find("Pages:");
  if (rc != 0 || i == std::string::npos) return "?";
  return std::to_string(std::stoi(info.substr(i + 6)));
}

// A data folder with the sample farm in the store, config.json pointing at the simulator, and a recorded opener.
class FluxoRelatorio : public ::testing::Test {
 protected:
  teste::SimuladorErp sim;
  fs::path pasta;
  std::unique_ptr<Api> api;
  std::mutex trava_abertos;
  std::vector<fs::path> abertos;

  // `APPDATA` points at the temporary folder, so config, cache and report files land there. The
  // reports folder checked later is under `pasta / "TolvaneEtiqueta"`. `configurar` and the
  // catalogue load run before the `Api` is built, so it starts with the simulator URL and unit 01.
  void SetUp() override {
    char modelo[] = "/tmp/relatorios-fluxo-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (pasta / "sem-credenciais.json").c_str(), 1);
    configurar({{"api_base_url", sim.url()}, {"unidade_fixa", "01"}, {"unidade_fixa_nome", "Matriz"}});
    cache::init();
    std::ifstream f(std::string(ETIQUETA_FONTES) + "/tools/erp-simulador/catalogo-exemplo.json");
    const Json catalogo = Json::parse(f);
    cache::replace_produtos(catalogo["produtos"]);
    cache::replace_preparadores(catalogo["preparadores"]);
    Json vars = Json::array();
    // Only unit 01's varieties are stored, matching `unidade_fixa`.
    for (const auto& v : catalogo["variedades"])
      if (v["coduni"] == "01") vars.push_back(v);
    cache::replace_variedades(vars, "01");
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
    // Replaces the real file opener with one that records the path. `abertos` is guarded by
    // `trava_abertos`, which the tests also lock to read it. `TearDown` restores the default by
    // passing `nullptr`.
    plataforma::definir_abrir_arquivo([this](const fs::path& p) {
      std::lock_guard<std::mutex> t(trava_abertos);
      abertos.push_back(p);
    });
  }
  void TearDown() override {
    plataforma::definir_abrir_arquivo(nullptr);
    fs::remove_all(pasta);
  }

  // Merges rather than replaces: keys not given keep their saved values.
  void configurar(const Json& mudancas) {
    Config cfg = config::load();
    for (const auto& [k, v] : mudancas.items()) cfg[k] = v;
    config::save(cfg);
  }

  // A record typed on a station and already in the ERP's history.
  void apontar(const std::string& produto, const std::string& desc, const std::string& estufa,
               const std::string& operador, Json hastes, Json tam, int dias_atras = 1) {
    // `n` is static, so each `ref` (`r1`, `r2`, ...) is unique for the whole test process.
    static int n = 0;
    // A new client is built from the saved config on every call, so it follows later
    // `api_base_url` changes.
    ApiClient cli(config::load(), config::CredenciaisImplantacao{});
    cli.apontar({{"ref", "r" + std::to_string(++n)}, {"produto", produto}, {"desc", desc}, {"unid", "01"},
                 {"estufa", estufa}, {"operador", operador}, {"dtfab", aaaammdd(dias_atras)}, {"macos", 1.0},
                 {"hastes", hastes}, {"tam_haste", tam}});
  }

  // Expected production from these records: ESTUFA 2 FREEDOM has t40 = 200 + 11 (the conveyor's
  // record counts) = 211 and t50 = 100, for 311. ESTUFA 10 SPRAY has 90. The total is 401. The
  // gypsophila (30) and the unknown product (20) make the note's 2 lines and 50 stems. The
  // 40-day-old record falls outside the 10-day window of `carregar`.
  void historico_de_exemplo() {
    apontar("RS00140C06", "ROSA FREEDOM 40CM C06", "02", "000001", 200, 40, 1);
    apontar("RS00150C10", "ROSA FREEDOM 50CM C10", "02", "000001", 100, 50, 2);
    apontar("RS02140C10", "ROSA SPRAY WHITE 40CM C10", "10", "000002", 90, 40, 2);
    apontar("RS007MG", "ROSA HEARTS MG 50CM C06", "02", "000001", 7, 50, 1);  // MG: left out silently
    apontar("GY0160C08", "GYPSOFILA 60CM C08", "02", "000001", 30, 60, 1);    // another group
    apontar("XX999", "PRODUTO SUMIDO", "02", "000001", 20, 40, 1);            // not in the local catalogue
    apontar("RS00140C06", "ROSA FREEDOM 40CM C06", "02", "0000", 11, 40, 1);  // the conveyor's preparer
    apontar("RS00140C06", "ROSA FREEDOM 40CM C06", "02", "000001", 300, 40, 40);  // outside the period
  }

  Json chamar(const std::string& op, const Json& arg = Json::object()) { return api->chamar(op, arg); }
  // The period is always from 10 days ago through today.
  Json carregar(const std::string& tipo) { return chamar("relatorio", {{"tipo", tipo}, {"de", iso(10)}, {"ate", iso(0)}}); }
};

TEST_F(FluxoRelatorio, ProducaoDoHistoricoAteOPdf) {
  historico_de_exemplo();
  const Json r = carregar("producao");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["titulo"], "Produção - " + br(10) + " até " + br(0));
  EXPECT_EQ(r["periodo"], br(10) + " até " + br(0));
  // `qtd` counts report rows, here the two greenhouse/subgroup pairs.
  EXPECT_EQ(r["qtd"], 2);
  EXPECT_EQ(r["linhas"], Json::parse(R"([
    {"estufa":"ESTUFA 2","subgrupo":"FREEDOM","t40":211,"t50":100,"t60":0,"total":311},
    {"estufa":"ESTUFA 10","subgrupo":"SPRAY","t40":90,"t50":0,"t60":0,"total":90}])"));
  EXPECT_EQ(r["total"]["total"], 401);
  EXPECT_EQ(r["notas"], Json::array({"Fora do grupo 0017 (Rosas): 2 linha(s), 50 hastes nao entram."}));
  // The silently dropped MG record adds no `excluidas` key.
  EXPECT_FALSE(r.contains("excluidas"));

  const auto rel = api->relatorio_atual();
  ASSERT_TRUE(rel);
  EXPECT_EQ((*rel)["rodape"], "Unidade 01 - Matriz");
  EXPECT_EQ((*rel)["faixa"], "Qtd. Produzida");

  // Spaces around the format are accepted.
  const Json pdf = chamar("relatorio_saida", {{"formato", " pdf "}});
  ASSERT_TRUE(pdf["ok"].get<bool>()) << pdf.dump();
  EXPECT_EQ(pdf["paginas"], 1);
  const fs::path caminho = pdf["caminho"].get<std::string>();
  EXPECT_EQ(caminho.parent_path(), pasta / "TolvaneEtiqueta" / "relatorios");
  // `rfind(prefix, 0) == 0` is a prefix test. The size check against a sample name of the same
  // shape pins the trailing part to exactly six characters.
  EXPECT_EQ(caminho.filename().string().rfind("producao_" + aaaammdd(10) + "_" + aaaammdd(0) + "_", 0), 0u)
      << caminho;
  EXPECT_EQ(caminho.filename().string().size(), std::string("producao_20260101_20260101_000000.pdf").size());
  EXPECT_EQ(paginas_pdf(caminho), "1");
  std::lock_guard<std::mutex> t(trava_abertos);
  // The opener was called exactly once, with the saved PDF.
  EXPECT_EQ(abertos, std::vector<fs::path>{caminho});
}

// Operator 000001 has 300 stems: 200 from yesterday and 100 from two days ago. Its MG,
// other-group, unknown-product and out-of-period records do not count. Those two distinct days
// give `dias` 2.
TEST_F(FluxoRelatorio, PreparadorSemPeriodoNaPagina) {
  historico_de_exemplo();
  // With an empty unit name the footer drops the `" - name"` part.
  configurar({{"unidade_fixa_nome", ""}});
  const Json r = carregar(" preparador ");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["titulo"], "Hastes por Preparador - " + br(10) + " até " + br(0));
  ASSERT_EQ(r["linhas"].size(), 2u);
  EXPECT_EQ(r["linhas"][0]["preparador"], "000001 MARIA APARECIDA");
  EXPECT_EQ(r["linhas"][0]["hastes"], 300);
  EXPECT_EQ(r["linhas"][0]["dias"], 2);
  EXPECT_EQ(r["total"]["dias"], 2);
  EXPECT_EQ(r["notas"].size(), 2u);
  EXPECT_FALSE(r.contains("excluidas"));
  EXPECT_EQ((*api->relatorio_atual())["rodape"], "Unidade 01");
  EXPECT_EQ((*api->relatorio_atual())["faixa"], "");
}

// The total of 2 comes from these two records alone: one with non-numeric stems and size, one with
// 2.5 stems.
TEST_F(FluxoRelatorio, HistoricoVazioEValoresEstranhos) {
  apontar("RS00140C06", "ROSA FREEDOM 40CM C06", "02", "000001", "muitas", "quarenta");
  apontar("RS00140C06", "ROSA FREEDOM 40CM C06", "02", "000001", 2.5, 40);
  const Json r = carregar("producao");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["total"]["total"], 2);

  // Unit 02 has no records, yet the empty report still yields a one-page PDF.
  configurar({{"unidade_fixa", "02"}});  // a unit without records
  const Json vazio = carregar("producao");
  ASSERT_TRUE(vazio["ok"].get<bool>()) << vazio.dump();
  EXPECT_EQ(vazio["qtd"], 0);
  const Json pdf = chamar("relatorio_saida", {{"formato", "pdf"}});
  EXPECT_EQ(pdf["paginas"], 1) << pdf.dump();
}

// Each case first loads a valid report, so the check after it shows that a refused request also
// clears the report loaded before it.
TEST_F(FluxoRelatorio, PedidosRecusados) {
  struct Caso {
    Json arg;
    std::string erro, campo;
  };
  const std::vector<Caso> casos{
      {{{"tipo", "estoque"}, {"de", iso(5)}, {"ate", iso(0)}}, "Relatorio desconhecido.", "tipo"},
      {{{"de", iso(5)}, {"ate", iso(0)}}, "Relatorio desconhecido.", "tipo"},
      {{{"tipo", "producao"}, {"de", iso(92)}, {"ate", iso(0)}}, "Periodo maximo de 92 dias.", "de"},
      {{{"tipo", "producao"}, {"de", "2026-02-30"}, {"ate", iso(0)}}, "Informe a data inicial.", "de"},
      {{{"tipo", "producao"}, {"de", iso(5)}, {"ate", iso(-1)}}, "A data final nao pode passar de hoje.", "ate"},
      {{{"tipo", "producao"}, {"de", 20260101}, {"ate", iso(0)}}, "Informe a data inicial.", "de"},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(carregar("producao")["ok"].get<bool>());
    const Json r = chamar("relatorio", c.arg);
    EXPECT_EQ(r, (Json{{"ok", false}, {"erro", c.erro}, {"campo", c.campo}})) << c.arg.dump();
    // A failed load leaves no report behind.
    EXPECT_EQ(chamar("relatorio_saida", {{"formato", "pdf"}})["erro"], "Carregue o relatorio primeiro.");
  }
  // Counted inclusively, 91 days ago through today is 92 days, the largest period accepted.
  // `iso(92)` makes 93 and is refused.
  EXPECT_TRUE(chamar("relatorio", {{"tipo", "producao"}, {"de", iso(91)}, {"ate", iso(0)}})["ok"].get<bool>());

  // A unit made only of spaces counts as missing.
  configurar({{"unidade_fixa", "  "}});
  EXPECT_EQ(carregar("producao"),
            (Json{{"ok", false}, {"erro", "Defina a unidade de producao nas Configuracoes."}, {"campo", "unidade"}}));
}

// `sim.falha` makes the simulator fail its `historico` route. A business error gets the `Protheus
// recusou` prefix; HTTP errors and non-JSON replies get the connection prefix. After `sim.parar`
// nothing answers, which also gets the connection prefix.
TEST_F(FluxoRelatorio, FalhasDoErp) {
  struct Caso {
    Json falha;
    std::string inicio;
  };
  const std::vector<Caso> casos{
      {{{"tipo", "erro_negocio"}, {"mensagem", "Filial bloqueada"}, {"rota", "historico"}}, "Protheus recusou a consulta: "},
      {{{"tipo", "http"}, {"status", 500}, {"rota", "historico"}}, "Sem conexao para montar o relatorio: "},
      {{{"tipo", "nao_json"}, {"rota", "historico"}}, "Sem conexao para montar o relatorio: "},
  };
  for (const auto& c : casos) {
    sim.falha(c.falha);
    const Json r = carregar("producao");
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["erro"].get<std::string>().rfind(c.inicio, 0), 0u) << r.dump();
    EXPECT_EQ(api->relatorio_atual(), nullptr);
  }
  sim.parar();
  const Json r = carregar("producao");
  EXPECT_EQ(r["erro"].get<std::string>().rfind("Sem conexao para montar o relatorio: ", 0), 0u) << r.dump();
}

// An older ERP route: it ignores `de`/`ate` and answers the last days, with rows.
TEST_F(FluxoRelatorio, ErpQueIgnoraAFaixa) {
  // Answers every GET with the same seven-day body, whatever `de`/`ate` were sent. The client is
  // switched to this server with `basic` auth.
  httplib::Server erp;
  erp.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    const Json corpo{{"status", "ok"},
                     {"dias", 7},
                     {"itens", Json::array({{{"produto", "RS00140C06"}, {"descricao", "ROSA FREEDOM 40CM C06"},
                                             {"estufa", "02"}, {"tam_haste", 40}, {"hastes", 10}}})}};
    res.set_content(corpo.dump(), "application/json");
  });
  const int porta = erp.bind_to_any_port("127.0.0.1");
  std::thread t([&] { erp.listen_after_bind(); });
  configurar({{"api_base_url", "http://127.0.0.1:" + std::to_string(porta)}, {"auth_mode", "basic"}});
  const Json r = carregar("producao");
  // Stopped and joined before the checks, so the server thread ends even when an expectation
  // fails.
  erp.stop();
  t.join();
  EXPECT_EQ(r, (Json{{"ok", false},
                     {"erro", "O Protheus ainda nao aceita faixa de datas neste relatorio (TVETIQ desatualizado ou "
                              "faixa recusada). Peca a publicacao do fonte TVETIQ.prw."},
                     {"campo", ""}}));
  EXPECT_EQ(api->relatorio_atual(), nullptr);
}

TEST_F(FluxoRelatorio, SaidaQueFalhaMantemORelatorio) {
  historico_de_exemplo();
  ASSERT_TRUE(carregar("producao")["ok"].get<bool>());
  EXPECT_EQ(chamar("relatorio_saida", {{"formato", "xls"}}),
            (Json{{"ok", false}, {"erro", "Formato desconhecido."}, {"campo", "formato"}}));

  // The reports folder cannot be made: a file sits where it should be.
  const fs::path pasta_rel = pasta / "TolvaneEtiqueta" / "relatorios";
  // A regular file at the reports folder's path makes creating the folder fail.
  std::ofstream(pasta_rel) << "x";
  const Json falha = chamar("relatorio_saida", {{"formato", "pdf"}});
  EXPECT_FALSE(falha["ok"].get<bool>());
  EXPECT_EQ(falha["erro"].get<std::string>().rfind("Falha ao gravar o PDF: ", 0), 0u) << falha.dump();
  // No PDF was written, so the opener was not called.
  EXPECT_TRUE(abertos.empty());

  fs::remove(pasta_rel);
  const Json ok = chamar("relatorio_saida", {{"formato", "pdf"}});
  EXPECT_TRUE(ok["ok"].get<bool>()) << ok.dump();

  // An opener that fails is only a warning: the PDF is there.
  plataforma::definir_abrir_arquivo([](const fs::path&) { throw std::runtime_error("sem visualizador"); });
  const Json sem_viewer = chamar("relatorio_saida", {{"formato", "pdf"}});
  EXPECT_TRUE(sem_viewer["ok"].get<bool>()) << sem_viewer.dump();
  EXPECT_TRUE(fs::exists(sem_viewer["caminho"].get<std::string>()));
}

// Working from these calls: the second argument overrides the host and the third the printer. A
// saved printer, trimmed from `" A4 "`, wins over any host unless an empty printer is passed. An
// empty printer with a host of only spaces leaves no target and raises `ErroValidacao` on
// `printer_a4`.
TEST(AlvoA4, ImpressoraVenceHost) {
  Config cfg = Json{{"printer_a4", " A4 "}, {"printer_a4_host", "10.0.0.9"}};
  EXPECT_EQ(_alvo_a4(cfg).modo, "driver");
  EXPECT_EQ(_alvo_a4(cfg).alvo, "A4");
  EXPECT_EQ(_alvo_a4(cfg, std::nullopt, "").modo, "ipp");
  EXPECT_EQ(_alvo_a4(cfg, "192.168.0.5", "").alvo, "192.168.0.5");
  EXPECT_EQ(_alvo_a4(cfg, "192.168.0.5").alvo, "A4");
  try {
    _alvo_a4(cfg, " ", "");
    FAIL();
  } catch (const ErroValidacao& e) {
    EXPECT_STREQ(e.what(), "Impressora A4 nao configurada: escolha uma em Configuracoes ou digite o IP.");
    EXPECT_EQ(e.campo(), "printer_a4");
  }
}

TEST(TextosDoRelatorio, PeriodoERodape) {
  // Turns `AAAAMMDD` into `DD/MM/AAAA`. Values that are not eight digits pass through unchanged.
  EXPECT_EQ(_periodo_texto("20260801", "20260831"), "01/08/2026 até 31/08/2026");
  EXPECT_EQ(_periodo_texto("2026081", "x"), "2026081 até x");
  EXPECT_EQ(_rodape_unidade("01", "Matriz"), "Unidade 01 - Matriz");
  EXPECT_EQ(_rodape_unidade("01", ""), "Unidade 01");
  // A name of only a dash and spaces counts as no name.
  EXPECT_EQ(_rodape_unidade("01", " - "), "Unidade 01");
}

// Report pages through the spooler: a private cupsd whose queue hands every job to the fixture.
class ImpressaoRelatorio : public FluxoRelatorio {
 protected:
  // One `cupsd` serves the whole suite. It is started once with queue `A4` and destroyed after the
  // last test.
  static inline std::unique_ptr<teste_cups::Cupsd> cupsd;
  static void SetUpTestSuite() {
    cupsd = std::make_unique<teste_cups::Cupsd>();
    cupsd->adicionar_fila("A4");
  }
  static void TearDownTestSuite() { cupsd.reset(); }
};

TEST_F(ImpressaoRelatorio, PaginasChegamAFilaPeloDriver) {
  historico_de_exemplo();
  ASSERT_TRUE(carregar("producao")["ok"].get<bool>());
  // No printer or host is saved yet in this test's fresh data folder.
  EXPECT_EQ(chamar("relatorio_saida", {{"formato", "impressora"}}),
            (Json{{"ok", false},
                  {"erro", "Impressora A4 nao configurada: escolha uma em Configuracoes ou digite o IP."},
                  {"campo", "printer_a4"}}));

  configurar({{"printer_a4", "A4"}, {"printer_a4_host", "127.0.0.1"}});  // the driver wins
  const Json r = chamar("relatorio_saida", {{"formato", "impressora"}});
  EXPECT_EQ(r, (Json{{"ok", true}, {"erro", ""}, {"impressora", "A4"}, {"paginas", 1}, {"formato", "driver"}}));
  // The job the queue received, as bytes. It is saved and checked to be the one-page report.
  const auto trabalho = cupsd->ouvinte("A4").proximo_trabalho();
  ASSERT_TRUE(trabalho.has_value());
  const fs::path recebido = pasta / "recebido.pdf";
  std::ofstream(recebido, std::ios::binary) << *trabalho;
  EXPECT_EQ(paginas_pdf(recebido), "1");

  configurar({{"printer_a4", "Sumiu"}});
  const Json falha = chamar("relatorio_saida", {{"formato", "impressora"}});
  EXPECT_EQ(falha["erro"], "Falha ao imprimir: Impressora 'Sumiu' nao encontrada no CUPS.") << falha.dump();
  // A failed print keeps the loaded report.
  EXPECT_NE(api->relatorio_atual(), nullptr);
}

TEST_F(ImpressaoRelatorio, FalhaIppVoltaComAMensagemDoClienteIpp) {
  // Only where nothing listens on the IPP port: a real printer there would get the job.
  if (teste_cups::porta_aceita(631)) GTEST_SKIP() << "a porta 631 tem um servidor";
  historico_de_exemplo();
  ASSERT_TRUE(carregar("producao")["ok"].get<bool>());
  configurar({{"printer_a4", ""}, {"printer_a4_host", "127.0.0.1"}});
  const Json r = chamar("relatorio_saida", {{"formato", "impressora"}});
  EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
  EXPECT_FALSE(r["erro"].get<std::string>().empty());
  // The IPP client's own message is returned without the `Falha ao imprimir` prefix used for the
  // driver path.
  EXPECT_EQ(r["erro"].get<std::string>().rfind("Falha ao imprimir", 0), std::string::npos) << r.dump();
  EXPECT_NE(api->relatorio_atual(), nullptr);
}

TEST_F(ImpressaoRelatorio, TestarA4) {
  configurar({{"printer_a4", "A4"}});
  const Json driver = chamar("testar_a4");
  EXPECT_EQ(driver["modo"], "driver") << driver.dump();
  EXPECT_EQ(driver["msg"], "'A4' encontrada. Vai imprimir pelo driver do CUPS (IP 127.0.0.1).") << driver.dump();

  EXPECT_EQ(chamar("testar_a4", {{"printer", "Nada"}}),
            (Json{{"ok", false}, {"erro", "Impressora 'Nada' nao encontrada no CUPS."}, {"campo", "printer_a4"}}));

  // An explicit empty printer with a typed host tests the host over IPP, whatever printer is saved.
  // The settings section may send the same values under their settings keys.
  for (const Json& arg : {Json{{"printer", ""}, {"host", "127.0.0.1"}},
                          Json{{"printer_a4", ""}, {"printer_a4_host", "127.0.0.1"}}}) {
    const Json ipp = chamar("testar_a4", arg);
    if (ipp["ok"].get<bool>())
      EXPECT_EQ(ipp["modo"], "ipp") << ipp.dump();
    else
      EXPECT_NE(ipp["erro"].get<std::string>().find("127.0.0.1:631"), std::string::npos) << ipp.dump();
  }
}

}  // namespace
