// Local store: layout and migrations, catalogue replace and reads, MG and hidden products, reset, damaged file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_diario.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "armazenamento/cache_interno.hpp"
#include "armazenamento/cache_verificacao.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"

#include <spdlog/sinks/ostream_sink.h>

namespace fs = std::filesystem;
using cache::Json;

namespace {

// Unlike the production-store fixture, SetUp does not call `cache::init`, so a test can lay down
// an old schema or a damaged file first.
class Cache_ : public ::testing::Test {
 protected:
  fs::path raiz;
  void SetUp() override {
    char modelo[] = "/tmp/cache_test_XXXXXX";
    raiz = mkdtemp(modelo);
    setenv("APPDATA", raiz.c_str(), 1);
  }
  // Removes the test's whole temporary data folder.
  void TearDown() override { fs::remove_all(raiz); }

  // Raw SQL straight on cache.db, outside the store (old layouts, queue rows, checks).
  void sql(const std::string& comando) {
    // `Conexao` with no mode is used here for writing. The store's own code is bypassed, so old
    // layouts and odd rows can be planted.
    cache::interno::Conexao c;
    sqlite3_exec(c.db(), comando.c_str(), nullptr, nullptr, nullptr);
    c.confirmar();
  }
  std::vector<std::string> colunas(const char* tabela) {
    cache::interno::Conexao c(cache::interno::Modo::leitura);
    auto q = c.preparar("SELECT name FROM pragma_table_info(?1)");
    q.params(tabela);
    std::vector<std::string> nomes;
    while (q.passo()) nomes.push_back(q.texto("name"));
    return nomes;
  }
  std::int64_t contar(const char* tabela) {
    cache::interno::Conexao c(cache::interno::Modo::leitura);
    // A table name cannot be bound as a parameter, so it is concatenated. Only literal names from
    // these tests reach this line.
    auto q = c.preparar(std::string("SELECT count(*) AS n FROM ") + tabela);
    q.passo();
    return q.inteiro("n");
  }
};

// The original six columns come first and the rest after them, matching what migration appends to
// an old table.
const std::vector<std::string> COLUNAS_PRODUTOS = {"cod",      "desc",   "um",       "segum",     "qtd_conv",
                                                   "dias_val", "rastro", "qtd_maco", "tam_haste", "grupo"};
// The first twelve columns are those of the old layout planted in the migration test. The last
// seven are added by migration.
const std::vector<std::string> COLUNAS_MOV = {"ref",       "produto",    "desc",  "qtd",  "um",     "armazem", "tm",
                                              "criado_em", "status",     "tentativas",    "doc",    "erro",
                                              "filial",    "lote",       "unid",  "estufa", "operador", "dtfab",
                                              "validade"};

// Builds a minimal valid product. `update` lets `extra` replace or add keys, e.g. a bad `qtd_conv`
// for the failure cases.
Json produto(const char* cod, const char* desc, Json extra = Json::object()) {
  Json p = {{"cod", cod}, {"desc", desc}, {"um", "MC"}, {"segum", "CX"}, {"qtd_conv", 10}, {"dias_val", 7}};
  p.update(extra);
  return p;
}

TEST_F(Cache_, BancoNovoTemTodasAsTabelasEColunasNaOrdem) {
  cache::init();
  // Running init twice must change nothing and must not fail.
  cache::init();  // a second start changes nothing
  EXPECT_EQ(colunas("produtos"), COLUNAS_PRODUTOS);
  EXPECT_EQ(colunas("mov_pendentes"), COLUNAS_MOV);
  EXPECT_EQ(colunas("apont_pendentes"),
            (std::vector<std::string>{"ref", "payload", "criado_em", "status", "tentativas", "erro"}));
  EXPECT_EQ(colunas("apont_enviados"), (std::vector<std::string>{"ref", "data", "criado_em"}));
  EXPECT_EQ(colunas("estufas"), (std::vector<std::string>{"cod", "desc", "coduni"}));
  EXPECT_EQ(colunas("preparadores"), (std::vector<std::string>{"cod", "desc", "coduni", "status"}));
  EXPECT_EQ(colunas("variedades"), (std::vector<std::string>{"codvar", "descricao", "grupo", "coduni"}));
  EXPECT_EQ(colunas("variedade_produto"), (std::vector<std::string>{"prod", "codvar"}));
  EXPECT_EQ(colunas("variedade_estufa"), (std::vector<std::string>{"codvar", "estufa"}));
  for (const char* t : {"unidades", "armazens"}) EXPECT_EQ(colunas(t), (std::vector<std::string>{"cod", "desc"}));
  EXPECT_EQ(colunas("meta"), (std::vector<std::string>{"chave", "valor"}));

  // A new store reports its catalogue as outdated and shows "nunca" as the last sync.
  EXPECT_TRUE(cache::catalogo_desatualizado());
  EXPECT_EQ(cache::counts(), (Json{{"produtos", 0}, {"unidades", 0}, {"estufas", 0}, {"armazens", 0},
                                   {"preparadores", 0}, {"ultima_sync", "nunca"}}));
}

TEST_F(Cache_, BancoAntigoEMigradoComSuasLinhas) {
  sql(R"(CREATE TABLE produtos (cod TEXT PRIMARY KEY, "desc" TEXT, um TEXT, segum TEXT, qtd_conv REAL,
           dias_val INTEGER);
         INSERT INTO produtos VALUES ('P1', 'ROSA', 'MC', 'CX', 12, 10);
         CREATE TABLE mov_pendentes (ref TEXT PRIMARY KEY, produto TEXT, "desc" TEXT, qtd REAL, um TEXT,
           armazem TEXT, tm TEXT, criado_em TEXT, status TEXT, tentativas INTEGER DEFAULT 0, doc TEXT, erro TEXT);
         INSERT INTO mov_pendentes (ref, produto, qtd, status) VALUES ('r1', 'P1', 3, 'pendente');)");
  cache::init();
  EXPECT_EQ(colunas("produtos"), COLUNAS_PRODUTOS);
  EXPECT_EQ(colunas("mov_pendentes"), COLUNAS_MOV);

  // Old rows must stay readable through the store after migration.
  const auto p = cache::get_produto("P1");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["rastro"], "");
  EXPECT_EQ((*p)["qtd_maco"], 0);
  EXPECT_EQ((*p)["grupo"], "");
  // The old integer 12 is read back as a real.
  EXPECT_EQ((*p)["qtd_conv"], 12.0);

  cache::interno::Conexao c(cache::interno::Modo::leitura);
  auto q = c.preparar("SELECT * FROM mov_pendentes");
  ASSERT_TRUE(q.passo());
  EXPECT_EQ(q.texto("ref"), "r1");
  for (const char* col : {"filial", "lote", "unid", "estufa", "operador", "dtfab", "validade"}) {
    // Columns added by migration hold empty text on existing rows, not NULL.
    EXPECT_FALSE(q.nulo(col)) << col;
    EXPECT_EQ(q.texto(col), "") << col;
  }
}

TEST_F(Cache_, MigracaoQueFalhaELogadaEAsOutrasSeguem) {
  // produtos as a view cannot take new columns: migration 2 fails, migrations 1 and 3 still run.
  sql("CREATE VIEW produtos AS SELECT 1 AS cod");
  // Init still returns even though one migration failed.
  EXPECT_NO_THROW(cache::init());
  EXPECT_EQ(colunas("mov_pendentes"), COLUNAS_MOV);
}

TEST_F(Cache_, ReplaceDeProdutosConverteCampos) {
  cache::init();
  cache::replace_produtos(Json::array({
      produto(" P1 ", "  ROSA FREEDOM 50CM  ",
              {{"rastro", "l"}, {"qtd_conv", "12.5"}, {"dias_val", 30.0}, {"qtd_maco", ""}, {"tam_haste", 50}}),
      Json{{"cod", "P2"}, {"dias_val", "7.9"}, {"qtd_conv", nullptr}, {"grupo", 17}},
  }));
  // Lookup trims its argument as the replace trimmed the stored code.
  const auto p1 = cache::get_produto("  P1 ");
  ASSERT_TRUE(p1);
  // In P1, `rastro` is uppercased, the text "12.5" is parsed, 30.0 becomes the integer 30, an
  // empty `qtd_maco` becomes 0.0, and an absent `grupo` becomes "".
  EXPECT_EQ(*p1, (Json{{"cod", "P1"}, {"desc", "ROSA FREEDOM 50CM"}, {"um", "MC"}, {"segum", "CX"},
                       {"qtd_conv", 12.5}, {"dias_val", 30}, {"rastro", "L"}, {"qtd_maco", 0.0},
                       {"tam_haste", 50.0}, {"grupo", ""}}));
  const auto p2 = cache::get_produto("P2");
  ASSERT_TRUE(p2);
  EXPECT_EQ((*p2)["desc"], "");
  // "7.9" is cut to the integer 7, a null `qtd_conv` becomes 0.0, and the numeric group 17 is
  // stored as the text "17".
  EXPECT_EQ((*p2)["dias_val"], 7);
  EXPECT_EQ((*p2)["qtd_conv"], 0.0);
  EXPECT_EQ((*p2)["grupo"], "17");
  EXPECT_FALSE(cache::get_produto("P3"));

  const Json c = cache::counts();
  EXPECT_EQ(c["produtos"], 2);
  EXPECT_NE(c["ultima_sync"], "nunca");
  EXPECT_EQ(c["ultima_sync"].get<std::string>().size(), 19u);  // YYYY-MM-DDTHH:MM:SS
}

TEST_F(Cache_, ReplaceComCodigoRepetidoGuardaOUltimoEContaOsRecebidos) {
  cache::init();
  cache::replace_produtos(Json::array({produto("P1", "PRIMEIRO"), produto("P1", "SEGUNDO")}));
  // A repeated code keeps a single row, holding the later item.
  EXPECT_EQ(contar("produtos"), 1);
  EXPECT_EQ((*cache::get_produto("P1"))["desc"], "SEGUNDO");
  // `counts` reports the number of items received (2), not the rows stored (1).
  EXPECT_EQ(cache::counts()["produtos"], 2);

  cache::replace_estufas(Json::array({{{"cod", "E1"}, {"coduni", "U1"}, {"desc", "a"}},
                                      {{"cod", "E1"}, {"coduni", "U2"}, {"desc", "b"}}}));
  EXPECT_EQ(contar("estufas"), 2) << "a chave das estufas e (coduni, cod)";
}

TEST_F(Cache_, ValorInconversivelFalhaEMantemOCatalogoAnterior) {
  cache::init();
  cache::replace_produtos(Json::array({produto("ANTIGO", "ROSA")}));
  const struct {
    const char* caso;
    Json item;
  } casos[] = {
      {"qtd_conv texto", produto("NOVO", "X", {{"qtd_conv", "doze"}})},
      {"virgula decimal", produto("NOVO", "X", {{"qtd_maco", "12,5"}})},
      {"dias_val lista", produto("NOVO", "X", {{"dias_val", Json::array({1})}})},
      {"tam_haste infinito", produto("NOVO", "X", {{"tam_haste", "inf"}})},
      {"item nao objeto", "NOVO"},
  };
  for (const auto& c : casos) {
    EXPECT_THROW(cache::replace_produtos(Json::array({produto("OK", "Y"), c.item})), std::invalid_argument)
        << c.caso;
    EXPECT_TRUE(cache::get_produto("ANTIGO")) << c.caso;
    EXPECT_FALSE(cache::get_produto("OK")) << c.caso;
    EXPECT_EQ(cache::counts()["produtos"], 1) << c.caso;
  }
}

TEST_F(Cache_, FiltrosDeEstufasEPreparadores) {
  cache::init();
  cache::replace_estufas(Json::array({{{"cod", "E2"}, {"coduni", "U1"}},
                                      {{"cod", "E1"}, {"coduni", "U1"}},
                                      {{"cod", "E9"}, {"coduni", "U2"}},
                                      {{"cod", "E0"}, {"coduni", ""}}}));
  auto cods = [](const Json& lista) {
    std::vector<std::string> v;
    for (const auto& r : lista) v.push_back(r["cod"]);
    return v;
  };
  // Greenhouses must match the trimmed unit exactly, sorted by code. An empty unit returns only
  // greenhouses with no unit.
  EXPECT_EQ(cods(cache::list_estufas(" U1 ")), (std::vector<std::string>{"E1", "E2"}));
  EXPECT_EQ(cods(cache::list_estufas("")), (std::vector<std::string>{"E0"}));

  cache::replace_preparadores(Json::array({{{"cod", "003"}, {"coduni", "U2"}, {"status", "1"}},
                                           {{"cod", "001"}, {"coduni", "U1"}},
                                           {{"cod", "002"}, {"coduni", ""}}}));
  // Preparers filtered by a unit also include those with no unit, while an empty filter returns
  // all of them. This is a different rule from greenhouses.
  EXPECT_EQ(cods(cache::list_preparadores("U1")), (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(cods(cache::list_preparadores("")), (std::vector<std::string>{"001", "002", "003"}));
  // A missing `desc` comes back as "". The call without an argument lists every preparer, as ""
  // does.
  EXPECT_EQ(cache::list_preparadores()[2], (Json{{"cod", "003"}, {"desc", ""}, {"coduni", "U2"}, {"status", "1"}}));
}

TEST_F(Cache_, ProdutosMGEOcultosSaemDaListaMasSeguemAcessiveis) {
  cache::init();
  cache::replace_produtos(Json::array({produto("P3", "ROSA REBU MG 40CM C06"), produto("P2", "ROSA ROSA-MG 50"),
                                       produto("P1", "ABRIL 40"), produto("P4", "CRAVO 60")}));
  // Hidden codes come from the saved config: trimmed, empty dropped, and an unknown code such as
  // P9 still kept in the set.
  config::save(Config{{"produtos_ocultos", {" P4 ", "", "P9"}}});
  std::vector<std::string> cods;
  for (const auto& p : cache::list_produtos_full()) cods.push_back(p["cod"]);
  // P3 is left out for its isolated MG word and P4 for being hidden. P2's "ROSA-MG" is not an
  // isolated word, so it stays.
  EXPECT_EQ(cods, (std::vector<std::string>{"P1", "P2"}));
  // Each listed product carries all ten stored fields.
  EXPECT_EQ(cache::list_produtos_full()[0].size(), 10u);
  EXPECT_EQ(cache::produtos_ocultos(), (std::set<std::string>{"P4", "P9"}));
  EXPECT_TRUE(cache::get_produto("P4"));
  EXPECT_TRUE(cache::get_produto("P3"));

  // Every product, ordered by description.
  cods.clear();
  for (const auto& p : cache::list_produtos_todos()) cods.push_back(p["cod"]);
  // Sorted by description: ABRIL, CRAVO, ROSA REBU, ROSA ROSA-MG.
  EXPECT_EQ(cods, (std::vector<std::string>{"P1", "P4", "P3", "P2"}));

  // Un-hiding takes effect at once, without a sync.
  config::save(Config{{"produtos_ocultos", Json::array()}});
  // Three products are back: P1, P2 and P4. P3 stays out for its MG word.
  EXPECT_EQ(cache::list_produtos_full().size(), 3u);
}

TEST(DescricaoMG, PalavraIsolada) {
  // MG counts only as a whole word, in any case and after trimming, with the word bounded by
  // spaces or the text's ends. A hyphen or tab next to it does not separate it. A trailing
  // no-break space still leaves it a word, while a letter such as é joined to it does not.
  const struct {
    const char* desc;
    bool mg;
  } casos[] = {
      {"ROSA REBU MG 40CM C06", true}, {"MG ROSA", true},       {"ROSA MG", true},   {"  rosa mg  ", true},
      {"MG", true},                    {"ROSA MGX 40", false},  {"ROSA-MG 40", false}, {"ROSA\tMG", false},
      {"AMG", false},                  {"", false},          {"ROSA MG\u00a0", true}, {"rosa mg\u00e9", false},
  };
  for (const auto& c : casos) EXPECT_EQ(cache::descricao_mg(c.desc), c.mg) << "'" << c.desc << "'";
}

TEST_F(Cache_, ResetLimpaCatalogoEPreservaFilas) {
  cache::init();
  cache::replace_produtos(Json::array({produto("P1", "A"), produto("P2", "B")}));
  cache::replace_unidades(Json::array({{{"cod", "U1"}}}));
  cache::set_meta("tipo_produtos", "PA");
  sql(R"(INSERT INTO variedades VALUES ('V1', 'ABRIL', '0017', 'U1');
         INSERT INTO mov_pendentes (ref, status) VALUES ('m1', 'pendente'), ('m2', 'travado');
         INSERT INTO apont_pendentes (ref, payload, status) VALUES ('a1', '{}', 'erro');
         INSERT INTO apont_enviados VALUES ('a0', '20260101', '2026-01-01T08:00:00');)");

  // The 4 matches the two products, one unit and one variety put in above. The queued movements,
  // production records and receipts are untouched.
  EXPECT_EQ(cache::resetar_catalogo(), 4);
  EXPECT_EQ(contar("produtos") + contar("unidades") + contar("variedades"), 0);
  EXPECT_EQ(contar("mov_pendentes"), 2);
  EXPECT_EQ(contar("apont_pendentes"), 1);
  EXPECT_EQ(contar("apont_enviados"), 1);
  EXPECT_EQ(cache::get_meta("tipo_produtos", "?"), "?");
  // The reset stamps the catalogue version, so the catalogue no longer reports as outdated, while
  // the sync time returns to "nunca".
  EXPECT_EQ(cache::get_meta("catalogo_versao"), "1");
  EXPECT_FALSE(cache::catalogo_desatualizado());
  EXPECT_EQ(cache::counts()["produtos"], 0);
  EXPECT_EQ(cache::counts()["ultima_sync"], "nunca");
}

TEST_F(Cache_, FalhaNoMeioDaOperacaoDesfazTudo) {
  cache::init();
  cache::set_meta("k", "antes");
  // The second statement fails, which undoes the first one. The failure comes out as `ErroCache`.
  EXPECT_THROW(cache::interno::transacao([](cache::interno::Conexao& c) {
                 c.executar("UPDATE meta SET valor = 'depois' WHERE chave = 'k'");
                 c.executar("INSERT INTO tabela_que_nao_existe VALUES (1)");
               }),
               cache::ErroCache);
  EXPECT_EQ(cache::get_meta("k"), "antes");
}

TEST_F(Cache_, ParametrosLigadosENomesDeColuna) {
  cache::interno::Conexao c;
  c.executar("CREATE TABLE t (a, b, d, e, f)");
  const std::string hostil = "x'); DROP TABLE t; --";
  // Each value is bound by its type: `size_t` 7 as an integer, true as 1, an empty optional as
  // NULL, and the float 2.5 exactly. The hostile text is stored verbatim, not run as SQL.
  c.executar("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", hostil, std::size_t{7}, true, std::optional<double>{},
             2.5f);
  auto q = c.preparar("SELECT a, b, d, e, f FROM t");
  ASSERT_TRUE(q.passo());
  EXPECT_EQ(q.linha(), (Json{{"a", hostil}, {"b", 7}, {"d", 1}, {"e", nullptr}, {"f", 2.5}}));
  EXPECT_TRUE(q.nulo("e"));
  // Asking for a column the row lacks throws rather than returning empty text.
  EXPECT_THROW(q.texto("nao_existe"), std::logic_error);
  EXPECT_FALSE(q.passo());
}

TEST_F(Cache_, EscritoresConcorrentesEsperamOTravamento) {
  cache::init();
  std::vector<std::thread> ts;
  std::atomic<int> falhas{0};
  // Four threads write 40 times in all. Any exception, such as a busy store, counts as a failure,
  // so writers must wait for the lock instead.
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        try {
          cache::set_meta("k" + std::to_string(t), std::to_string(i));
          cache::replace_unidades(Json::array({{{"cod", "U" + std::to_string(t)}}}));
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++falhas;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas, 0);
  // Each replace clears the table, so only the last writer's single unit remains.
  EXPECT_EQ(contar("unidades"), 1);
}

TEST_F(Cache_, ProcessoMortoNoMeioDoReplaceNaoDeixaCatalogoPelaMetade) {
  cache::init();
  cache::replace_produtos(Json::array({produto("ANTIGO", "ROSA")}));
  Json muitos = Json::array();
  // 3000 items make each replace long, so the kill is likely to land inside a transaction.
  for (int i = 0; i < 3000; ++i) muitos.push_back(produto(("N" + std::to_string(i)).c_str(), "NOVA"));

  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    // The child never returns. It loops until killed, so it never runs the rest of the test.
    for (;;) cache::replace_produtos(muitos);  // killed from outside, somewhere in a transaction
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(filho, SIGKILL);
  waitpid(filho, nullptr, 0);

  cache::interno::Conexao c(cache::interno::Modo::leitura);
  auto q = c.preparar("PRAGMA integrity_check");
  ASSERT_TRUE(q.passo());
  EXPECT_EQ(q.texto("integrity_check"), "ok");
  const auto n = contar("produtos");
  // The file must pass SQLite's integrity check, and the table holds either the old catalogue (1)
  // or the whole new one (3000), never a mix.
  EXPECT_TRUE(n == 1 || n == 3000) << n << " linhas: replace aplicado pela metade";
}

TEST_F(Cache_, BancoDanificadoDaErroClaro) {
  // 4096 'Z' bytes are no SQLite file, so opening it must fail.
  std::ofstream(config::base_dir() / "cache.db", std::ios::binary) << std::string(4096, 'Z');
  try {
    cache::init();
    FAIL() << "init deveria falhar";
  } catch (const cache::ErroCache& e) {
    EXPECT_NE(std::string(e.what()).find("O banco local cache.db esta danificado"), std::string::npos) << e.what();
  }
  // After a failed init, later calls still fail with the same exception type.
  EXPECT_THROW(cache::counts(), cache::ErroCache);
}

// The queues and the journal of a station that stopped cleanly: 3 stock entries, 2 production records, 1 label.
void encher_e_parar() {
  cache::init();
  for (int i = 0; i < 3; ++i)
    cache::add_pendente(cache::MovPendente{.ref = "r" + std::to_string(i), .produto = "P1", .qtd = 1});
  for (int i = 0; i < 2; ++i) cache::add_apont_pendente(Json{{"ref", "a" + std::to_string(i)}, {"produto", "P1"}});
  cache::registrar_impressas({cache::EtiquetaImpressa{.serial = "G10000RS0"}});
  // Records the queue and journal counts at this stop. The start-up check compares against them,
  // as in the "havia 3 ... agora ha 2" notice below.
  cache::registrar_parada_limpa();
}

// Removes the store and what its checks leave, keeping the rest of the data folder (the log stays open).
void sem_banco() {
  for (const auto& e : fs::directory_iterator(config::base_dir())) {
    const std::string nome = e.path().filename().string();
    // Anything named from "cache" goes: the database, its WAL and SHM, and the folders stores are
    // moved aside into. The serial mark file goes too.
    if (nome.rfind("cache", 0) == 0 || nome == cache::ARQUIVO_MARCA_SERIAL) fs::remove_all(e.path());
  }
}

std::string ler_arquivo(const fs::path& p) {
  // Read as binary so the exact bytes, including the final newline, can be compared.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each way a data folder may be found after a clean stop: the write-ahead log lost or spoiled loses nothing (it was
// folded into cache.db); a damaged, emptied or missing cache.db is moved aside, a new one made, and the operator and
// the log are told what was lost and where the old files are.
TEST_F(Cache_, PartidaComBancoDanificadoOuPerdido) {
  struct Caso {
    const char* nome;
    std::function<void(const fs::path& db)> estragar;
    const char* aviso;  // "" when nothing is lost
  };
  // Truncates, so an existing file is overwritten, down to 0 bytes for an empty string.
  const auto escrever = [](const fs::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << conteudo;
  };
  const std::vector<Caso> casos = {
      {"wal apagado", [](const fs::path& db) { fs::remove(db.string() + "-wal"); }, ""},
      {"wal com lixo", [&](const fs::path& db) { escrever(db.string() + "-wal", std::string(70000, 'W')); }, ""},
      {"banco com 0 bytes", [&](const fs::path& db) { escrever(db, ""); }, "O banco local cache.db estava vazio."},
      {"banco apagado", [](const fs::path& db) { fs::remove(db); }, "O banco local cache.db nao foi encontrado."},
      {"banco com lixo", [&](const fs::path& db) { escrever(db, std::string(8192, 'Z')); },
       "O banco local cache.db estava danificado e foi guardado em "},
      {"banco cortado", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); },
       "O banco local cache.db estava danificado e foi guardado em "},
  };
  // What the store writes to the log, seen through an output of this test's own.
  std::ostringstream registro;
  // A thread-safe sink writing into `registro`. The pattern "%l | %v" yields lines like "error |
  // Banco local: ..." that the check below searches for.
  auto saida = std::make_shared<spdlog::sinks::ostream_sink_mt>(registro);
  saida->set_pattern("%l | %v");
  // Added to the shared logger. It is removed after the loop because `registro` is destroyed when
  // this test ends.
  LOG->sinks().push_back(saida);
  for (const auto& c : casos) {
    // Each case starts from the same freshly filled store, stopped cleanly.
    sem_banco();
    encher_e_parar();
    const fs::path db = config::base_dir() / "cache.db";
    c.estragar(db);

    // The check runs before init, so it sees the spoiled file as the case left it.
    const cache::Partida p = cache::verificar_na_partida();
    cache::init();
    if (std::string(c.aviso).empty()) {
      EXPECT_EQ(p.aviso, "") << c.nome;
      EXPECT_EQ(contar("mov_pendentes"), 3) << c.nome;
      EXPECT_EQ(contar("apont_pendentes"), 2) << c.nome;
      EXPECT_EQ(contar("etiquetas_impressas"), 1) << c.nome;
      continue;
    }
    // The notice starts with the case's text and names the counts recorded at the clean stop.
    EXPECT_EQ(p.aviso.rfind(c.aviso, 0), 0u) << c.nome << ": " << p.aviso;
    EXPECT_NE(p.aviso.find("3 lancamentos de estoque, 2 apontamentos e 1 etiquetas do diario"), std::string::npos)
        << c.nome << ": " << p.aviso;
    if (p.guardado_em.empty()) {
      ADD_FAILURE() << c.nome << ": nothing was moved aside";
      continue;
    }
    EXPECT_EQ(p.guardado_em.parent_path(), config::base_dir()) << c.nome;
    EXPECT_NE(p.aviso.find(p.guardado_em.string()), std::string::npos) << c.nome;
    // A deleted `cache.db` leaves nothing to move, so only the other cases find it in the kept
    // folder.
    if (std::string(c.nome) != "banco apagado") {
      EXPECT_TRUE(fs::exists(p.guardado_em / "cache.db")) << c.nome;
    }
    // The same notice stays available for the screen after start-up.
    EXPECT_EQ(cache::aviso_de_partida(), p.aviso);
    EXPECT_NE(registro.str().find("error | Banco local: " + p.aviso), std::string::npos) << c.nome;
    // A new store, whole and empty, takes work again.
    EXPECT_EQ(contar("mov_pendentes"), 0) << c.nome;
    EXPECT_NO_THROW(cache::add_pendente(cache::MovPendente{.ref = "novo", .produto = "P1", .qtd = 1})) << c.nome;
  }

  LOG->sinks().pop_back();

  // A clean stop's record, then rows gone from a store that still opens: told, nothing moved.
  sem_banco();
  encher_e_parar();
  // The store still opens, but with one movement fewer than at the stop. The notice gives before
  // and after counts, and nothing is moved aside.
  sql("DELETE FROM mov_pendentes WHERE ref = 'r0'");
  const cache::Partida p = cache::verificar_na_partida();
  EXPECT_EQ(p.aviso,
            "O banco local perdeu registros desde a ultima parada: havia 3 lancamentos de estoque, 2 apontamentos e 1 "
            "etiquetas do diario; agora ha 2, 2 e 1. Confira no ERP o que faltar.");
  EXPECT_TRUE(p.guardado_em.empty());

  // A fresh station is quiet.
  sem_banco();
  // Without a recorded clean stop there is nothing to compare against, so the check stays silent.
  EXPECT_EQ(cache::verificar_na_partida().aviso, "");
}

// The serial mark outlives its store: a new cache.db and a clock set back never issue a serial again.
TEST_F(Cache_, MarcaDeSerialSobreviveABancoNovo) {
  // The mark is kept both in the store and in a file beside it.
  cache::init();
  cache::guardar_marca_serial(1000, 35);
  // The file holds the two numbers separated by a space, followed by a newline.
  EXPECT_EQ(ler_arquivo(config::base_dir() / cache::ARQUIVO_MARCA_SERIAL), "1000 35\n");
  // Removes the database and its WAL and SHM files, leaving only the mark file.
  for (const char* sufixo : {"", "-wal", "-shm"}) fs::remove(config::base_dir() / (std::string("cache.db") + sufixo));
  cache::init();
  // The new store takes the mark back from the file.
  EXPECT_EQ(cache::marca_serial(), (std::pair<std::int64_t, int>{1000, 35}));
  // A lower value is ignored, both in the file and in the store.
  cache::guardar_marca_serial(900, 0);  // never lowered, in either place
  EXPECT_EQ(cache::marca_serial(), (std::pair<std::int64_t, int>{1000, 35}));
  cache::guardar_marca_serial(1001, 35);
  EXPECT_EQ(ler_arquivo(config::base_dir() / cache::ARQUIVO_MARCA_SERIAL), "1001 35\n");
  // A spoiled file leaves the store's mark in force.
  std::ofstream(config::base_dir() / cache::ARQUIVO_MARCA_SERIAL, std::ios::trunc) << "lixo";
  // A spoiled file leaves the store's 1001/35 in force.
  EXPECT_EQ(cache::marca_serial(), (std::pair<std::int64_t, int>{1001, 35}));
}

}  // namespace
