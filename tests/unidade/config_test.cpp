// Configuration store: defaults, dropped keys, damaged files, protected password, install id, atomic saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/config.hpp"
#include "base/config_partida.hpp"
#include "base/diagnostics.hpp"
#include "plataforma/protecao.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; an unopenable file gives an empty string.
std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file's bytes, or nothing when it cannot be opened (on Windows, while a save moves the new file over it).
std::optional<std::string> ler_se_abrir(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stored passwords: the key file and "aesgcm:" on Linux, the user's data protection ("dpapi:") on Windows.
#ifdef _WIN32
constexpr const char* PREFIXO_SENHA = protecao::PREFIXO_DPAPI;
constexpr bool CHAVE_EM_ARQUIVO = false;
#else
constexpr const char* PREFIXO_SENHA = protecao::PREFIXO_AESGCM;
constexpr bool CHAVE_EM_ARQUIVO = true;
#endif

// The Windows tests run under Wine, whose ctest entries say so in the environment.
bool sob_wine() { return std::getenv("ETIQUETA_SOB_WINE") != nullptr; }

// Truncates and writes the bytes exactly, with no added newline.
void escrever(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Every test gets its own data folder and installation folder.
class Config_ : public ::testing::Test {
 protected:
  // raiz is the temporary root used as APPDATA; dados is config::base_dir under it
  // (raiz/TolvaneEtiqueta); instalacao holds install-id.txt and the deployment credentials.
  fs::path raiz, dados, instalacao;
  void SetUp() override {
    char modelo[] = "/tmp/config_test_XXXXXX";
    raiz = mkdtemp(modelo);
    instalacao = raiz / "instalacao";
    fs::create_directories(instalacao);
    setenv("APPDATA", raiz.c_str(), 1);
    setenv("ETIQUETA_PASTA_INSTALACAO", instalacao.c_str(), 1);
    // Cleared so credentials come from the installation folder unless a test sets the variable
    // itself.
    unsetenv("ETIQUETA_CREDENCIAIS");
    // Computed after the setenv calls, so it resolves under raiz.
    dados = config::base_dir();
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  fs::path arquivo() const { return dados / "config.json"; }
  // Parses the file directly, bypassing config::load, so tests see what is actually stored, such
  // as the protected password.
  Config no_arquivo() const { return Config::parse(ler(arquivo())); }
};

// Temporary files of a settings save cut short (the process killed between writing and renaming) are removed at
// start, with a log line each; files named otherwise are left as they are.
TEST_F(Config_, TemporariosDeGravacaoInterrompidaSaemNaPartida) {
#ifdef _WIN32
  // Leftovers are config.json.<digits>.<digits>.<12 hex>.tmp; the others differ by an 11-hex
  // field, a non-numeric field, another base name or a .bak suffix.
  const std::vector<std::string> sobras = {"config.json.4242.0.0a1b2c3d4e5f.tmp", "config.json.7.12.ffffffffffff.tmp"};
  const std::vector<std::string> alheios = {"config.json.4242.0.0a1b2c3d4e5.tmp", "config.json.x.0.0a1b2c3d4e5f.tmp",
                                            "cache.db.4242.0.0a1b2c3d4e5f.tmp", "config.json.4242.0.0a1b2c3d4e5f.bak"};
#else
  // Leftovers are config.json plus a six-letter-or-digit suffix; the others have five or seven
  // characters, a dash, another base name or an extra suffix.
  const std::vector<std::string> sobras = {"config.json.Ab12Cd", "config.json.ZZZZZZ"};
  const std::vector<std::string> alheios = {"config.json.Ab12C", "config.json.Ab12Cd7", "config.json.Ab-2Cd",
                                            "cache.db.Ab12Cd", "config.json.Ab12Cd.bak"};
#endif
  // A 20-record ring sink on the global LOG captures the cleanup's lines; it is removed at the end
  // so later tests do not keep feeding it.
  auto anel = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20);
  LOG->sinks().push_back(anel);
  config::save(Config{{"filial", "03"}});
  // The leftovers hold truncated JSON with filial "09"; load still returns "03", so their contents
  // are never read.
  for (const auto& n : sobras) escrever(dados / n, "{\"filial\": \"09\"");
  for (const auto& n : alheios) escrever(dados / n, "dados de outro");
  fs::create_directories(dados / "backup");

  // Returns how many files it removed, and the "backup" folder survives.
  EXPECT_EQ(config::remover_temporarios(), static_cast<int>(sobras.size()));
  for (const auto& n : sobras) EXPECT_FALSE(fs::exists(dados / n)) << n;
  for (const auto& n : alheios) EXPECT_EQ(ler(dados / n), "dados de outro") << n;
  EXPECT_EQ(config::load()["filial"], "03");
  EXPECT_TRUE(fs::exists(dados / "backup"));
  std::string log;
  for (const auto& r : anel->last_formatted()) log += r;
  for (const auto& n : sobras) EXPECT_NE(log.find(n), std::string::npos) << log;
  // A second run finds nothing to remove.
  EXPECT_EQ(config::remover_temporarios(), 0);
  std::erase(LOG->sinks(), anel);
}

TEST_F(Config_, PadroesSemArquivoENaoCriaArquivo) {
  const Config c = config::load();
  // The defaults have 39 keys, from api_base_url to install_id, with config_schema 6; loading
  // without a file does not create one.
  EXPECT_EQ(c.size(), 39u);
  EXPECT_EQ(c.begin().key(), "api_base_url");
  EXPECT_EQ((--c.end()).key(), "install_id");
  EXPECT_EQ(c["config_schema"], 6);
  EXPECT_EQ(c["operador_nome"], "Operador Padrao");
  EXPECT_EQ(c["label_w_mm"], 100.0);
  EXPECT_TRUE(c["armazens_visiveis"].is_array());
  EXPECT_EQ(dados, raiz / "TolvaneEtiqueta");
  EXPECT_FALSE(fs::exists(arquivo()));
}

// A file that cannot be used gives the defaults, is kept aside under its time with an ERROR record, and is never
// overwritten by the next save.
TEST_F(Config_, ArquivoInutilizavelGuardadoAParteComErro) {
  auto anel = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20);
  LOG->sinks().push_back(anel);
  // fundo nests 100000 brackets and enorme is longer than config::MAX_CONFIG. Along with a
  // non-object, truncated JSON, an empty file, a bare string and invalid UTF-8, both must be
  // refused as unusable.
  const std::string fundo = "{\"filial\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string enorme = "{\"operador_nome\": \"" + std::string(config::MAX_CONFIG, 'x') + "\"}";
  for (const std::string& conteudo : {std::string("[1, 2, 3]"), std::string("{\"filial\": \"02\","), std::string(),
                                      std::string("\"texto\""), std::string("{\"filial\": \"\xff\"}"), fundo, enorme}) {
    const std::string nome = conteudo.substr(0, 20);
    escrever(arquivo(), conteudo);
    // An INFO record written just before load makes the last captured record the load's own, so
    // the ERROR check cannot be satisfied by an earlier line.
    LOG->info("antes do load");
    EXPECT_EQ(config::load(), config::DEFAULTS()) << nome;
    EXPECT_FALSE(fs::exists(arquivo())) << nome;
    std::vector<fs::path> aparte;
    for (const auto& e : fs::directory_iterator(dados)) {
      if (e.path().filename().string().starts_with("config-danificado-")) aparte.push_back(e.path());
    }
    ASSERT_EQ(aparte.size(), 1u) << nome;
    EXPECT_EQ(ler(aparte[0]), conteudo) << nome;
    const auto registros = anel->last_raw();
    ASSERT_FALSE(registros.empty());
    EXPECT_EQ(registros.back().level, spdlog::level::err) << nome;
    EXPECT_NE(std::string(registros.back().payload.data(), registros.back().payload.size())
                  .find(aparte[0].filename().string()),
              std::string::npos)
        << nome;

    // The save writes a new config.json and must leave the file kept aside untouched; both are
    // then deleted so the next case finds exactly one.
    config::save(Config{{"filial", "03"}});
    EXPECT_EQ(ler(aparte[0]), conteudo) << "a copia guardada fica intacta";
    fs::remove(aparte[0]);
    fs::remove(arquivo());
  }
  std::erase(LOG->sinks(), anel);
}

TEST_F(Config_, SenhaEmTextoPuroProtegidaNaPartida) {
  escrever(arquivo(), R"({"rest_password": "instalador1", "filial": "05"})");
  // Rewrites a plain-text password protected in place and returns true, keeping the other keys; a
  // second call finds it already protected and returns false.
  EXPECT_TRUE(config::proteger_senha_guardada());
  EXPECT_EQ(ler(arquivo()).find("instalador1"), std::string::npos);
  EXPECT_EQ(config::load()["rest_password"], "instalador1");
  EXPECT_EQ(config::load()["filial"], "05");
  EXPECT_FALSE(config::proteger_senha_guardada()) << "ja protegida: nada a fazer";
}

// Writers that each change their own key, at the same time: no change is lost.
TEST_F(Config_, AlteracoesConcorrentesNaoSePerdem) {
  std::vector<std::thread> escritores;
  for (const char* chave : {"printer_name", "operador_nome", "mov_armazem", "filial"}) {
    escritores.emplace_back([chave] {
      // Four threads make 25 read-modify-write changes each. If two alterar calls interleaved
      // their load and save, one thread's key could revert to an older value instead of ending at
      // "25".
      for (int i = 1; i <= 25; ++i) config::alterar([&](Config& c) { c[chave] = std::to_string(i); });
    });
  }
  for (auto& e : escritores) e.join();
  const Config c = config::load();
  for (const char* chave : {"printer_name", "operador_nome", "mov_armazem", "filial"})
    EXPECT_EQ(c[chave], "25") << chave;
}

TEST_F(Config_, ChavesDesconhecidasSaemEFaltantesTomamPadrao) {
  // On load, unknown keys are dropped and missing ones take defaults. config_schema is forced to 6
  // although the file says 2, and types are not checked, so label_w_mm keeps the string "largo".
  escrever(arquivo(), R"({"serial_estacao": "X9", "filial": "07", "config_schema": 2, "label_w_mm": "largo"})");
  Config c = config::load();
  EXPECT_FALSE(c.contains("serial_estacao"));
  EXPECT_EQ(c["filial"], "07");
  EXPECT_EQ(c["install_id"], "");
  EXPECT_EQ(c["config_schema"], 6);
  EXPECT_EQ(c["label_w_mm"], "largo") << "os tipos nao sao validados na leitura";

  config::save(c);
  const Config gravado = no_arquivo();
  EXPECT_FALSE(gravado.contains("serial_estacao"));
  EXPECT_EQ(gravado["filial"], "07");
}

TEST_F(Config_, SaveParcialGravaAs38ChavesNaOrdemComAcentos) {
  // A partial save is merged with the defaults. The unknown "extra" is dropped, the 39 keys are
  // written in DEFAULTS order with two-space indentation, and non-ASCII text is written as is.
  const Config devolvido = config::save(Config{{"unidade_fixa_nome", "Produção Sul"}, {"extra", 1}});
  const std::string texto = ler(arquivo());
  EXPECT_NE(texto.find("\n  \"api_prefix\": \"/rest\","), std::string::npos) << texto;
  EXPECT_NE(texto.find("Produção Sul"), std::string::npos) << "nao-ASCII gravado como esta";
  const Config gravado = no_arquivo();
  ASSERT_EQ(gravado.size(), 39u);
  auto it = config::DEFAULTS().begin();
  for (const auto& [chave, valor] : gravado.items()) EXPECT_EQ(chave, (it++).key());
  EXPECT_EQ(devolvido, gravado);
}

TEST_F(Config_, SenhaProtegidaNoArquivoEAbertaNaMemoria) {
  // The returned and reloaded configurations hold the plain password, while the file holds a value
  // starting with PREFIXO_SENHA.
  const Config devolvido = config::save(Config{{"rest_password", "s3gr3d0!"}});
  EXPECT_EQ(devolvido["rest_password"], "s3gr3d0!");
  const std::string texto = ler(arquivo());
  EXPECT_EQ(texto.find("s3gr3d0!"), std::string::npos);
  EXPECT_EQ(no_arquivo()["rest_password"].get<std::string>().rfind(PREFIXO_SENHA, 0), 0u);
  EXPECT_EQ(config::load()["rest_password"], "s3gr3d0!");

  if (!CHAVE_EM_ARQUIVO) return;
  struct stat st {};
  ASSERT_EQ(stat((dados / protecao::ARQUIVO_CHAVE).c_str(), &st), 0);
  // Only the owner may read or write the key file: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a chave so pode ser lida pelo dono";
}

TEST_F(Config_, SenhaEmTextoDeVersaoAntigaEUsadaEProtegidaNoProximoSave) {
  // A plain-text password in the file loads unchanged, and the next save stores it protected.
  escrever(arquivo(), R"({"rest_password": "antiga123", "rest_user": "ana"})");
  Config c = config::load();
  EXPECT_EQ(c["rest_password"], "antiga123");
  config::save(c);
  EXPECT_EQ(ler(arquivo()).find("antiga123"), std::string::npos);
  EXPECT_EQ(config::load()["rest_password"], "antiga123");
}

TEST_F(Config_, SenhaQueNaoAbreCarregaVaziaEODemaisCarrega) {
  config::save(Config{{"rest_password", "x"}});
  const std::string protegida = no_arquivo()["rest_password"];
  struct Caso {
    const char* caso;
    std::string valor;
  };
  // Each value that cannot be opened loads as an empty password, while filial still loads as "09":
  // a foreign DPAPI blob, bad base64, a value too short, and a tampered tail where the last four
  // characters become "AAA=".
  std::vector<Caso> casos = {
      {"dpapi de outra maquina Windows", "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"},
      {"base64 danificado", "aesgcm:@@@"},
      {"curto demais", "aesgcm:AAAA"},
  };
  // Wine's data protection does not check the blob's integrity (Windows does): the tampered case is Windows' own.
  if (!sob_wine()) casos.push_back({"texto adulterado", protegida.substr(0, protegida.size() - 4) + "AAA="});
  for (const auto& c : casos) {
    escrever(arquivo(), Config{{"rest_password", c.valor}, {"filial", "09"}}.dump());
    const Config lido = config::load();
    EXPECT_EQ(lido["rest_password"], "") << c.caso;
    EXPECT_EQ(lido["filial"], "09") << c.caso;
  }
  if (!CHAVE_EM_ARQUIVO) return;
  // Another user's key file: the value was made with a key that is no longer here.
  escrever(arquivo(), Config{{"rest_password", protegida}}.dump());
  // With the key file gone, a value that opened before now loads empty.
  fs::remove(dados / protecao::ARQUIVO_CHAVE);
  EXPECT_EQ(config::load()["rest_password"], "");
}

TEST_F(Config_, SavesConcorrentesDeixamArquivoInteiro) {
  std::atomic<bool> parar{false};
  std::atomic<int> danificados{0};
  // The reader counts texts that Config::accept refuses; a nonzero count means a save became
  // visible half-written. Moments when the file cannot be opened are skipped, not counted.
  std::thread leitor([&] {
    while (!parar) {
      const auto texto = ler_se_abrir(arquivo());
      if (texto && !Config::accept(*texto)) ++danificados;
    }
  });
  std::vector<std::thread> escritores;
  for (int t = 0; t < 2; ++t) {
    escritores.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        // Two writers save 40 times each, with 2000 'a' or 5000 'b'. The final name must be one of
        // these whole values, and no "config.json." temporary may remain.
        config::save(Config{{"operador_nome", std::string(2000 + t * 3000, static_cast<char>('a' + t))}});
      }
    });
  }
  for (auto& e : escritores) e.join();
  parar = true;
  leitor.join();
  EXPECT_EQ(danificados, 0);
  const std::string nome = config::load()["operador_nome"];
  EXPECT_TRUE(nome == std::string(2000, 'a') || nome == std::string(5000, 'b'));
  for (const auto& e : fs::directory_iterator(dados)) {
    EXPECT_EQ(e.path().filename().string().find("config.json."), std::string::npos) << "temporario esquecido";
  }
}

TEST_F(Config_, FalhaDeGravacaoVaiAoChamadorSemDeixarTemporario) {
  // A config.json directory with a child cannot be replaced, so the save must throw runtime_error
  // and remove its own temporary file.
  fs::create_directories(arquivo() / "ocupado");  // config.json cannot be replaced, not even by root
  EXPECT_THROW(config::save(Config::object()), std::runtime_error);
  for (const auto& e : fs::directory_iterator(dados)) {
    EXPECT_EQ(e.path().filename().string().find("config.json."), std::string::npos) << e.path();
  }
}

// install-id.txt is trimmed, line break included, and cut to 64 characters counted as code points.
// Invalid UTF-8 bytes become the replacement character, and a missing file gives "".
TEST_F(Config_, IdInstalacao) {
  const struct {
    const char* caso;
    std::string conteudo;
    std::string esperado;
  } casos[] = {
      {"100 caracteres e quebra de linha", std::string(100, 'a') + "\r\n", std::string(64, 'a')},
      {"espacos em volta", "  abc-123 \n", "abc-123"},
      {"64 caracteres, nao bytes", "  " + std::string(70, 'z').replace(0, 1, "é"), "é" + std::string(63, 'z')},
      {"UTF-8 invalido substituido",
       "ab\xff"
       "cd",
       "ab\xEF\xBF\xBD"
       "cd"},
  };
  for (const auto& c : casos) {
    escrever(instalacao / "install-id.txt", c.conteudo);
    EXPECT_EQ(config::_id_instalacao(), c.esperado) << c.caso;
  }
  fs::remove(instalacao / "install-id.txt");
  EXPECT_EQ(config::_id_instalacao(), "");
}

TEST_F(Config_, CredenciaisDeImplantacao) {
  EXPECT_EQ(config::credenciais_implantacao().usuario, "");
  // By default, credenciais-implantacao.json in the installation folder is read;
  // ETIQUETA_CREDENCIAIS points to another file instead.
  escrever(instalacao / "credenciais-implantacao.json", R"({"usuario": "svc_etq", "senha": "Pw-1"})");
  auto c = config::credenciais_implantacao();
  EXPECT_EQ(c.usuario, "svc_etq");
  EXPECT_EQ(c.senha, "Pw-1");

  const fs::path outro = raiz / "outras.json";
  escrever(outro, R"({"usuario": "u2"})");
  setenv("ETIQUETA_CREDENCIAIS", outro.c_str(), 1);
  c = config::credenciais_implantacao();
  EXPECT_EQ(c.usuario, "u2");
  // A missing "senha" gives an empty password while "usuario" is still taken.
  EXPECT_EQ(c.senha, "");

  // Malformed JSON yields both fields empty; no partial value is taken.
  escrever(outro, R"({"usuario": "u3", "senha": "segredo-vaza)");
  c = config::credenciais_implantacao();
  EXPECT_EQ(c.usuario, "");
  EXPECT_EQ(c.senha, "");
}

}  // namespace
