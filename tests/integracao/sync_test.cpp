// Catalogue sync, connection test and diagnostics against the ERP simulator, with a real store in a private folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "bridge/api.hpp"
#include "bridge/catalogo.hpp"
#include "bridge/operacoes.hpp"
#include "erp/services.hpp"
#include "simulador_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// The only password the simulator accepts in these tests; later checks also search the log and
// error texts for it.
const std::string SENHA = "Estufa-Secreta-77";

// One private data folder for the whole test binary: APPDATA points the program's store and log
// there, and ETIQUETA_CREDENCIAIS points at a file in it that this code never creates.
class PastaDados : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
    // string literal.
    char modelo[] = "/tmp/sync_test_XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (pasta + "/sem-credenciais.json").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(pasta); }
  // Static so that texto_log and the fixture can find the folder without holding the environment
  // object.
  static inline std::string pasta;
};
// Registered during static initialisation, so the folder and variables exist before any test runs;
// the variable only forces that call.
const auto* const ambiente = ::testing::AddGlobalTestEnvironment(new PastaDados);

Json ler_json(const std::string& caminho) {
  std::ifstream f(caminho);
  return Json::parse(f);
}

// A two-of-everything catalogue, to tell which tables a later sync replaced.
Json catalogo_pequeno() {
  // Two products and one of each other table; after a failed sync the counts 2/1/1/1 show nothing
  // from the full catalogue was written.
  return Json{{"produtos",
               {{{"cod", "P1"}, {"desc", "ROSA TESTE 40CM C06"}, {"qtd_conv", 6}, {"tipo", "PA"}},
                {{"cod", "P2"}, {"desc", "ROSA TESTE 50CM C06"}, {"qtd_conv", 6}, {"tipo", "PA"}}}},
              {"unidades", {{{"cod", "01"}, {"desc", "SEDE"}}}},
              {"estufas", {{{"cod", "01"}, {"desc", "E1"}, {"coduni", "01"}}}},
              {"armazens", {{{"cod", "01"}, {"desc", "A1"}}}},
              {"preparadores", {{{"cod", "000001"}, {"desc", "MARIA"}, {"coduni", "01"}, {"status", "1"}}}},
              {"variedades",
               {{{"codigo", "V1"},
                 {"descricao", "ROSA TESTE"},
                 {"grupo", "0017"},
                 {"coduni", "01"},
                 {"produtos", {"P1", "P2"}},
                 {"estufas", {"01"}}}}},
              {"grupos_manuais", {"0017"}}};
}

// The whole log file, or an empty string when it does not exist yet.
std::string texto_log() {
  std::ifstream f(fs::path(PastaDados::pasta) / config::APP_NAME / "logs" / "etiqueta.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test gets its own simulator, built as a member before SetUp, while the data folder is
// shared by all tests.
class Sync : public ::testing::Test {
 protected:
  // Only the login sincronizador / SENHA is accepted, so SetUp puts the same credentials in the
  // configuration.
  teste::SimuladorErp sim{{.usuario = "sincronizador", .senha = SENHA}};
  // The simulator's default catalogue; expected counts are derived from it rather than written as
  // numbers.
  Json completo = ler_json(std::string(ETIQUETA_FONTES) + "/tools/erp-simulador/catalogo-exemplo.json");
  Config cfg;

  void SetUp() override {
    // The store is deleted before init because the data folder outlives each test; every test
    // starts with an empty cache.
    fs::remove(fs::path(PastaDados::pasta) / config::APP_NAME / "cache.db");
    cache::init();
    cfg = config::DEFAULTS();
    cfg["api_base_url"] = sim.url();
    cfg["rest_user"] = "sincronizador";
    cfg["rest_password"] = SENHA;
    cfg["unidade_fixa"] = "01";
    // Saved to disk because the Api operations take no configuration argument; changing cfg alone
    // would not reach them.
    config::save(cfg);
  }

  // Counts items whose field equals valor, and also items that lack the field; for example, a
  // variety without "coduni" counts as belonging to unit 01.
  std::size_t quantos(const char* tabela, const char* campo, const std::string& valor) {
    std::size_t n = 0;
    for (const auto& i : completo[tabela])
      if (!i.contains(campo) || i[campo] == valor) ++n;
    return n;
  }
};

}  // namespace

TEST_F(Sync, SincronizacaoCompletaTextosEContagens) {
  std::vector<std::string> textos;
  const Json counts = services::sincronizar(cfg, [&](const std::string& t) { textos.push_back(t); });

  const std::size_t pa = quantos("produtos", "tipo", "PA");
  const std::size_t variedades_01 = quantos("variedades", "coduni", "01");
  // The unit count is fixed at 2 and not filtered by unidade_fixa, while the variety count is.
  const std::vector<std::string> esperado = {"Baixando produtos (Tipo PA)...",
                                             "Produtos: " + std::to_string(pa),
                                             "Baixando unidades de producao (ZA3)...",
                                             "Unidades: 2",
                                             "Baixando estufas (ZA4)...",
                                             "Estufas: " + std::to_string(completo["estufas"].size()),
                                             "Baixando preparadores (ZA5)...",
                                             "Preparadores: " + std::to_string(completo["preparadores"].size()),
                                             "Baixando armazens (NNR)...",
                                             "Armazens: " + std::to_string(completo["armazens"].size()),
                                             "Baixando variedades (ZA7/ZA8/ZA6)...",
                                             "Variedades: " + std::to_string(variedades_01),
                                             "Sincronizacao concluida."};
  EXPECT_EQ(textos, esperado);
  EXPECT_EQ(counts["produtos"], pa);
  EXPECT_EQ(counts["estufas"], completo["estufas"].size());
  // A store that has never synced reports "nunca" (see DiagnosticoComErpNoAr).
  EXPECT_NE(counts["ultima_sync"], "nunca");
  EXPECT_EQ(cache::get_meta("tipo_produtos"), "PA");
  EXPECT_EQ(cache::get_meta("variedades_uni"), "01");
  EXPECT_EQ(cache::get_grupos_manuais(), std::vector<std::string>{"0017"});
  EXPECT_EQ(cache::list_variedades_cache().size(), variedades_01);

  const std::string log = texto_log();
  // Every progress text also reaches the log with the "| [sync] " prefix.
  for (const auto& t : esperado) EXPECT_NE(log.find("| [sync] " + t), std::string::npos) << t;
}

// The product type is trimmed and upper-cased: " mp " becomes "MP" in both the progress text and
// the stored meta.
TEST_F(Sync, TipoAparadoEMaiusculo) {
  cfg["tipo_pa"] = " mp ";
  std::vector<std::string> textos;
  services::sincronizar(cfg, [&](const std::string& t) { textos.push_back(t); });
  EXPECT_EQ(textos.front(), "Baixando produtos (Tipo MP)...");
  EXPECT_EQ(cache::get_meta("tipo_produtos"), "MP");

  // Upper-casing is Unicode, as the label check's: an ASCII-only rule stored "pá" as "Pá".
  cfg["tipo_pa"] = "pá";
  services::sincronizar(cfg);
  EXPECT_EQ(cache::get_meta("tipo_produtos"), "PÁ");
  // The catalogue check must accept the type exactly as the sync stored it.
  EXPECT_NO_THROW(catalogo::_validar_catalogo_pa(cfg));
}

TEST_F(Sync, FalhaNasEstufasMantemCatalogoInteiroENaoReenviaFilas) {
  // Seeds the small catalogue and then serves the full one, so any table the failed sync wrote
  // would change the counts.
  sim.catalogo(catalogo_pequeno());
  services::sincronizar(cfg);
  sim.catalogo(completo);

  // A production record waiting in the queue must stay there when the sync fails.
  cache::add_apont_pendente(Json{{"ref", "0123456789abcdef0123456789abcdef"},
                                 {"produto", "P1"},
                                 {"desc", "ROSA"},
                                 {"unid", "01"},
                                 {"estufa", "01"},
                                 {"operador", "000001"},
                                 {"dtfab", "20260615"},
                                 {"macos", 2},
                                 {"hastes", 50},
                                 {"hastes_maco", 25},
                                 {"caixas", -1},
                                 {"tam_haste", 40},
                                 {"rastro", "L"},
                                 {"filial", "01"}});
  // Only the greenhouses fail; products and units come first in the sync order, so they are
  // fetched before the error.
  sim.falha({{"tipo", "http"}, {"status", 500}, {"rota", "estufas"}, {"mensagem", "ZA4 bloqueada"}});

  Api api;
  operacoes::registrar_todas(api);
  const Json antes = cache::list_produtos_todos();
  const Resultado r = api.chamar("sincronizar", Json::object());
  // The operation returns ok false with the HTTP status, the resource and the simulator's message,
  // and an empty campo.
  EXPECT_EQ(r, Json({{"ok", false},
                     {"erro", "Falha ao sincronizar: HTTP 500 em tvetiq (recurso=estufas): ZA4 bloqueada"},
                     {"campo", ""}}));
  const Json counts = cache::counts();
  // Products read before the failure are not written: one failed table keeps the whole previous
  // catalogue.
  EXPECT_EQ(cache::list_produtos_todos(), antes) << "products read before the failure are not written";
  EXPECT_EQ(counts["produtos"], 2);
  EXPECT_EQ(counts["unidades"], 1);
  EXPECT_EQ(counts["estufas"], 1);
  EXPECT_EQ(counts["preparadores"], 1);
  // The queued record is neither dropped nor sent, and the simulator has received no production
  // records.
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 1);
  EXPECT_TRUE(sim.estado()["apontamentos"].empty());
  EXPECT_NE(texto_log().find("sincronizar"), std::string::npos);

  // The same sync without the fault succeeds and then sends the queued record.
  const Resultado ok = api.chamar("sincronizar", Json::object());
  EXPECT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["erro"], "");
  EXPECT_EQ(ok["counts"]["estufas"], completo["estufas"].size());
  // Checked only when the Api registers a flush operation: then the successful sync has also sent
  // the queued record.
  if (api.existe("flush_apontamentos")) {
    EXPECT_TRUE(sim.estado()["apontamentos"].contains("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);
  }
}

// Answers of an ERP gone wrong, each refused with a plain message while the station keeps its whole catalogue.
TEST_F(Sync, RespostaHostilRecusadaECatalogoMantido) {
  Api api;
  operacoes::registrar_todas(api);
  ASSERT_EQ(api.chamar("sincronizar", Json::object())["ok"], true);
  const Json produtos = cache::list_produtos_todos();
  const Json estufas = cache::list_estufas("01");
  const Json counts = cache::counts();
  // More than 100 products, so the empty-list message below carries a real count of the station's
  // items.
  ASSERT_GT(produtos.size(), 100u);

  struct Caso {
    Json falha;
    std::string erro;
  };
  // Each case is a malformed answer and the message expected after the "Falha ao sincronizar: "
  // prefix; item positions in the messages count from 1.
  const std::vector<Caso> casos = {
      {{{"tipo", "profundo"}, {"rota", "produtos"}, {"profundidade", 100000}},
       "Resposta do ERP aninhada demais (recurso=produtos): recusada sem ler."},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"status":"ok"})"}},
       "Resposta sem lista de itens (recurso=produtos)."},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"status":"ok","itens":null})"}},
       "Resposta sem lista de itens (recurso=produtos)."},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"status":"ok","itens":"P1,P2"})"}},
       "Resposta inesperada (recurso=produtos): itens nao e uma lista."},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"status":"ok","itens":[{"cod":"P1"},7]})"}},
       "Item 2 de produtos nao e um objeto: 7"},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"itens":[{"cod":"P1","qtd_conv":"seis"}]})"}},
       R"(Valor invalido em produtos.qtd_conv (item 1): "seis")"},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"itens":[{"cod":{"a":1},"desc":"X"}]})"}},
       R"(Valor invalido em produtos.cod (item 1): {"a":1})"},
      {{{"tipo", "corpo"}, {"rota", "produtos"}, {"mensagem", R"({"status":"ok","itens":[]})"}},
       "O ERP devolveu a lista de produtos vazia; os " + std::to_string(produtos.size()) +
           " itens da estacao foram mantidos."},
      {{{"tipo", "corpo"}, {"rota", "estufas"}, {"mensagem", "[]"}},
       "O ERP devolveu a lista de estufas vazia; os " + std::to_string(completo["estufas"].size()) +
           " itens da estacao foram mantidos."},
      {{{"tipo", "corpo"}, {"rota", "unidades"}, {"mensagem", R"({"status":"ok","itens":[]} lixo)"}},
       "Resposta nao-JSON (recurso=unidades): {\"status\":\"ok\",\"itens\":[]} lixo"},
  };
  // After every refused answer the products, the unit-01 greenhouses and all counts must equal the
  // state taken after the first successful sync.
  for (const auto& c : casos) {
    sim.falha(c.falha);
    const Resultado r = api.chamar("sincronizar", Json::object());
    EXPECT_EQ(r["ok"], false) << c.falha.dump();
    EXPECT_EQ(r.value("erro", ""), "Falha ao sincronizar: " + c.erro) << c.falha.dump();
    EXPECT_EQ(cache::list_produtos_todos(), produtos) << c.falha.dump();
    EXPECT_EQ(cache::list_estufas("01"), estufas) << c.falha.dump();
    EXPECT_EQ(cache::counts(), counts) << c.falha.dump();
  }

  // An optional list that comes empty or malformed keeps the station's rows too; the sync goes on.
  sim.falha({{"tipo", "corpo"}, {"rota", "preparadores"}, {"mensagem", R"({"status":"ok"})"}});
  sim.falha({{"tipo", "corpo"}, {"rota", "armazens"}, {"mensagem", R"({"itens":[]})"}});
  const Resultado r = api.chamar("sincronizar", Json::object());
  EXPECT_EQ(r["ok"], true) << r.dump();
  for (const char* tabela : {"preparadores", "armazens"}) EXPECT_EQ(cache::counts()[tabela], counts[tabela]) << tabela;
  const std::string log = texto_log();
  EXPECT_NE(log.find("[sync] preparadores indisponivel (recurso novo?): Resposta sem lista de itens"),
            std::string::npos);
  EXPECT_NE(log.find("[sync] armazens indisponivel (recurso novo?): O ERP devolveu a lista de armazens vazia"),
            std::string::npos);
}

// Peak resident memory of this process, in MB, since the last reset.
long pico_mb() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmHWM:", 0) == 0) return std::stol(linha.substr(6)) / 1024;
  return -1;
}
// The same reading for the current resident set (VmRSS).
long residente_mb() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6)) / 1024;
  return -1;
}
// On Linux, writing 5 to clear_refs resets this process's peak resident size to the current one.
void zerar_pico() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A 60 MB catalogue of 100 000 products: read item by item under a memory ceiling, and searched without holding it.
TEST_F(Sync, CatalogoGrandeSobTetoDeMemoria) {
  // Ceiling for the peak above the starting resident size during the 60 MB sync.
  constexpr long TETO_SYNC_MB = 256;   // the answer (60 MB) once, its rows once, SQLite's pages
  constexpr long TETO_BUSCAS_MB = 40;  // growth of the resident set over 30 searches
  Api api;
  operacoes::registrar_todas(api);
  // The simulator serves 100000 generated products in a 60 << 20 = 62914560-byte answer.
  sim.falha({{"tipo", "grande"}, {"rota", "produtos"}, {"itens", 100000}, {"bytes", 60L << 20}});
  const long antes = residente_mb();
  zerar_pico();
  // If the reset did not take, the peak would still be an older high-water mark and the
  // measurement below would mean nothing.
  ASSERT_LT(pico_mb(), antes + 16) << "the peak could not be reset";
  const auto t0 = std::chrono::steady_clock::now();
  const Resultado r = api.chamar("sincronizar", Json::object());
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  std::cout << "sincronizacao de 60 MB: "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
  EXPECT_EQ(r["counts"]["produtos"], 100000);
  const long pico = pico_mb() - antes;
  std::cout << "sincronizacao de 60 MB: pico " << pico << " MB acima do inicio\n";
  EXPECT_LT(pico, TETO_SYNC_MB);

  // The baseline is taken after the sync, so only growth caused by the searches is measured.
  const long base = residente_mb();
  for (int i = 0; i < 30; ++i) {
    // Alternates an empty term with "ROSA GRANDE"; 100000 is asked for, but the answer holds 50
    // items.
    const Resultado busca = api.chamar("buscar_produtos", {{"termo", i % 2 ? "" : "ROSA GRANDE"}, {"limite", 100000}});
    ASSERT_EQ(busca["itens"].size(), 50u);
  }
  const Resultado ocultar = api.chamar("list_produtos_ocultar", {{"termo", "GRANDE 1"}});
  EXPECT_EQ(ocultar["itens"].size(), 50u);
  // The list is cut at 50 items and "mais" tells the caller there are more.
  EXPECT_EQ(ocultar["mais"], true);
  std::cout << "30 buscas: residente +" << residente_mb() - base << " MB\n";
  EXPECT_LT(residente_mb() - base, TETO_BUSCAS_MB);
}

// A trickling ERP: the sync shows how far it got, "Parar" ends it at once, and the catalogue stays as it was.
TEST_F(Sync, ParadaDuranteTransferenciaLentaMantemCatalogo) {
  Api api;
  operacoes::registrar_todas(api);
  ASSERT_EQ(api.chamar("sincronizar", Json::object())["ok"], true);
  const Json produtos = cache::list_produtos_todos();
  // The simulator sends the products answer slowly, waiting 0.02 s between pieces, so the transfer
  // is still running when polled.
  sim.falha({{"tipo", "gotejar"}, {"rota", "produtos"}, {"segundos", 0.02}});

  // Run on another thread, so this one can watch the progress and stop the sync while it runs.
  auto sync = std::async(std::launch::async, [&] { return api.chamar("sincronizar", Json::object()); });
  Resultado p;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 50 ms until at least 20 bytes have arrived, giving up after 20 s.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p = api.chamar("progresso_sincronizacao", Json::object());
  } while (p["bytes"].get<long>() < 20 && std::chrono::steady_clock::now() < limite);
  ASSERT_GE(p["bytes"].get<long>(), 20) << p.dump();
  EXPECT_EQ(p["ativa"], true);
  // Step 1 is the products download, the first in the sync order.
  EXPECT_EQ(p["etapa"], 1);
  EXPECT_EQ(p["texto"], "Baixando produtos (Tipo PA)...");
  EXPECT_EQ(p["recurso"], "produtos");
  // A second sync started while one runs is refused with this message.
  EXPECT_EQ(api.chamar("sincronizar", Json::object())["erro"], "Uma sincronizacao ja esta em andamento.");

  const auto t0 = std::chrono::steady_clock::now();
  // The stop must end the running sync within 1 s, though the trickling transfer would take much
  // longer.
  EXPECT_EQ(api.chamar("parar_sincronizacao", Json::object())["parada"], true);
  ASSERT_EQ(sync.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(s, 1.0);
  EXPECT_EQ(sync.get(), _erro("Sincronizacao interrompida; o catalogo anterior foi mantido."));
  EXPECT_EQ(cache::list_produtos_todos(), produtos);

  // The cut transfer winds down by itself; afterwards a sync runs again.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // "parando" stays true while the cut transfer winds down; waits up to 5 s for it to clear.
  while (api.chamar("progresso_sincronizacao", Json::object())["parando"] == true &&
         std::chrono::steady_clock::now() < fim)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(api.chamar("progresso_sincronizacao", Json::object())["parando"], false);
  // A new sync runs once the stop has finished, and the products are the same as before.
  EXPECT_EQ(api.chamar("sincronizar", Json::object())["ok"], true);
  EXPECT_EQ(cache::list_produtos_todos(), produtos);
}

TEST_F(Sync, RecursosOpcionaisFalhamSemParar) {
  sim.catalogo(catalogo_pequeno());
  services::sincronizar(cfg);
  sim.catalogo(completo);
  // Three different failure kinds on the three optional resources: HTTP 404, a non-JSON body and a
  // business error.
  sim.falha({{"tipo", "http"}, {"status", 404}, {"rota", "preparadores"}});
  sim.falha({{"tipo", "nao_json"}, {"rota", "armazens"}});
  sim.falha({{"tipo", "erro_negocio"}, {"rota", "variedades"}, {"mensagem", "ZA7 vazia"}});

  std::vector<std::string> textos;
  const Json counts = services::sincronizar(cfg, [&](const std::string& t) { textos.push_back(t); });
  // The small catalogue's single preparer, warehouse and variety stay in place of the failed
  // tables.
  EXPECT_EQ(counts["preparadores"], 1) << "old preparers kept";
  EXPECT_EQ(counts["armazens"], 1);
  EXPECT_EQ(cache::list_variedades_cache().size(), 1u) << "old varieties of the same unit kept";
  const auto tem = [&](const std::string& t) { return std::find(textos.begin(), textos.end(), t) != textos.end(); };
  // The preparers' text carries no "siga", unlike the other two optional tables.
  EXPECT_TRUE(tem("Preparadores: indisponivel (verifique o TVETIQ)."));
  EXPECT_TRUE(tem("Armazens: indisponivel (siga; verifique o TVETIQ)."));
  EXPECT_TRUE(tem("Variedades: indisponivel (siga; todas as estufas aparecem)."));
  EXPECT_EQ(textos.back(), "Sincronizacao concluida.");

  const std::string log = texto_log();
  // The log line carries the level and the logger name before the [sync] text.
  EXPECT_NE(
      log.find("WARNING | tolvane.etiqueta | [sync] preparadores indisponivel (recurso novo?): HTTP 404 em tvetiq "
               "(recurso=preparadores)"),
      std::string::npos);
  EXPECT_NE(
      log.find("[sync] variedades indisponivel (recurso novo?): API retornou erro (recurso=variedades): ZA7 vazia"),
      std::string::npos);
}

TEST_F(Sync, TrocaDeUnidadeLimpaVariedadesMesmoSeALeituraFalhar) {
  services::sincronizar(cfg);
  ASSERT_FALSE(cache::list_variedades_cache().empty());
  // Moves to unit 02 while the variety read fails: the unit-01 varieties are cleared anyway.
  cfg["unidade_fixa"] = "02";
  sim.falha({{"tipo", "http"}, {"status", 500}, {"rota", "variedades"}});
  services::sincronizar(cfg);
  EXPECT_TRUE(cache::list_variedades_cache().empty());
  // The "x" default is not returned, so the key is kept with an empty value.
  EXPECT_EQ(cache::get_meta("variedades_uni", "x"), "");
  EXPECT_NE(texto_log().find("[sync] unidade mudou: limpando cadastro de variedades"), std::string::npos);
}

TEST_F(Sync, SemUnidadeNaoTocaNasVariedades) {
  // Counts the simulator's logged requests whose chave is "variedades".
  const auto pedidos_de_variedades = [&] {
    const Json e = sim.estado();
    int n = 0;
    for (const auto& p : e["requisicoes"]) n += p["chave"] == "variedades";
    return n;
  };
  services::sincronizar(cfg);
  const int pedidos = pedidos_de_variedades();
  ASSERT_GT(pedidos, 0) << "com a unidade, a sincronizacao pede as variedades";
  const std::size_t antes = cache::list_variedades_cache().size();
  // A unit made only of spaces counts as no unit at all.
  cfg["unidade_fixa"] = "  ";
  std::vector<std::string> textos;
  services::sincronizar(cfg, [&](const std::string& t) { textos.push_back(t); });
  EXPECT_EQ(cache::list_variedades_cache().size(), antes);
  EXPECT_EQ(cache::get_meta("variedades_uni"), "01");
  // The text before the final "Sincronizacao concluida." reports the skipped varieties.
  EXPECT_EQ(textos[textos.size() - 2], "Variedades: unidade de producao nao configurada (siga; todas as estufas aparecem).");
  EXPECT_EQ(pedidos_de_variedades(), pedidos) << "sem unidade, nenhum pedido de variedades";
}

TEST_F(Sync, LogDeUmaSincronizacaoNaoGuardaSenhaNemTokens) {
  Api api;
  operacoes::registrar_todas(api);
  ASSERT_EQ(api.chamar("sincronizar", Json::object())["ok"], true);
  // Revoking the access token makes the next connection test use the refresh grant.
  sim.ajustes({{"revogar", true}});  // forces a refresh grant inside the next calls
  ASSERT_EQ(api.chamar("testar_conexao", Json::object())["ok"], true);
  // The token route answers 401 with the password inside its message; that message must not come
  // back in the error text.
  sim.falha({{"tipo", "http"}, {"status", 401}, {"rota", "token"}, {"mensagem", "senha " + SENHA + " recusada"}});
  // Both tokens revoked, so the next call must log in again and meets the 401.
  sim.ajustes({{"revogar", true}, {"revogar_refresh", true}});
  Config outra = cfg;
  // Saved to disk so the operation sees a new connection and makes a fresh login.
  outra["api_route"] = "/tvetiq";  // a new connection mark: a fresh client and a fresh login
  config::save(outra);
  const Resultado falha = api.chamar("testar_conexao", Json::object());
  ASSERT_EQ(falha["ok"], false);
  EXPECT_EQ(falha["erro"].get<std::string>().find(SENHA), std::string::npos) << falha.dump();

  const std::string log = texto_log();
  ASSERT_NE(log.find("[sync] Sincronizacao concluida."), std::string::npos);
  EXPECT_EQ(log.find(SENHA), std::string::npos);
  // The simulator's tokens are 48 hexadecimal digits; none may reach the log.
  EXPECT_FALSE(std::regex_search(log, std::regex("[0-9a-f]{48}")));
}

TEST_F(Sync, TestarConexao) {
  Api api;
  operacoes::registrar_todas(api);
  EXPECT_EQ(api.chamar("testar_conexao", Json::object()), Json({{"ok", true}, {"erro", ""}, {"msg", "Conexao OK."}}));
  // Stops the simulator process; the next connection attempt finds nothing listening.
  sim.parar();
  const Resultado r = api.chamar("testar_conexao", Json::object());
  EXPECT_EQ(r["ok"], false);
  // The user sees plain words; the transport's own text goes only to the log.
  EXPECT_EQ(r["erro"], "Falha na conexao: Sem conexao com o ERP.")
      << "plain words; the transport's text goes to the log";
}

TEST_F(Sync, DiagnosticoComErpForaDoAr) {
  Api api;
  operacoes::registrar_todas(api);
  // Its result is ignored; it only fills the store with the counts checked below.
  api.chamar("sincronizar", Json::object());
  sim.parar();
  const Resultado r = api.chamar("diagnostico", Json::object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["counts"]["unidades"], 2);
  EXPECT_TRUE(r["fila"].is_object());
  EXPECT_EQ(r["autoteste"]["msg"], "Sem conexao com o ERP.");
  EXPECT_EQ(r["autoteste"]["detalhe"].get<std::string>().rfind("Sem conexao com o servidor REST.\n", 0), 0u)
      << "the technical text for the help desk, behind Detalhes";
  EXPECT_FALSE(r["log"].empty());
  // The diagnostic carries the log's tail, never more than 80 entries.
  EXPECT_LE(r["log"].size(), 80u);
  EXPECT_EQ(r["autoteste"]["ok"], false);
}

TEST_F(Sync, DiagnosticoComErpNoAr) {
  Api api;
  operacoes::registrar_todas(api);
  const Resultado r = api.chamar("diagnostico", Json::object());
  EXPECT_EQ(r["autoteste"], Json({{"ok", true}, {"msg", "rota OK"}, {"detalhe", ""}}));
  // No sync ran in this test and SetUp deleted the store, so the last sync is "nunca".
  EXPECT_EQ(r["counts"]["ultima_sync"], "nunca");
}
