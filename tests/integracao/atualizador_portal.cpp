// Updater against a real HTTPS portal on loopback: checks, downloads, refusals, hostile transfers, the installer run.
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "atualizacao/atualizador.hpp"
#include "atualizacao/atualizador_interno.hpp"
#include "base/diagnostics.hpp"
#include "atualizacao/manifesto.hpp"
#include "portal_fixture.hpp"
#include "base/versao.hpp"

namespace fs = std::filesystem;
using atualizador::Json;
using portal_teste::Modo;
using portal_teste::Rota;

namespace {

// Runs during static initialisation, before any test: creates a fresh temporary directory and
// points APPDATA at it, so everything the program keeps under APPDATA lands here.
// CicloComInstaladorDeVerdade walks this tree to prove nothing outside the update and log folders
// was written.
const fs::path DADOS = [] {
  char modelo[] = "/tmp/etiqueta-portal-dados-XXXXXX";
  const fs::path p = ::mkdtemp(modelo);
  ::setenv("APPDATA", p.c_str(), 1);
  return p;
}();

const std::vector<std::uint8_t> SEMENTE(32, 0x5a);

// Lowercase hex, two digits per byte, high nibble first. For example, byte 0xa3 becomes "a3".
std::string hex(ed25519::Bytes b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) { s += d[c >> 4]; s += d[c & 15]; }
  return s;
}

const std::string CHAVE = hex(ed25519::chave_publica(SEMENTE));

// Uses OpenSSL's one-shot EVP_Digest with SHA-256 and returns 64 hex characters. This is the form
// written into the manifest's "sha256" field and searched for in the updater's log.
std::string sha256(const std::string& dados) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr);
  return hex(ed25519::Bytes(md, n));
}

std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Flushes the logger first so that lines written by the check just made are in the tail. It then
// joins the last 400 lines into one string for find().
std::string log_inteiro() {
  LOG->flush();
  std::string tudo;
  for (const auto& l : diagnostics::_tail_log(400)) tudo += l;
  return tudo;
}

// A tiny "installer": a script that records its arguments beside itself.
std::string instalador(const std::string& versao) {
  return "#!/bin/sh\n# instalador " + versao + "\necho \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
}

const std::string NOVA = "9.1.0";
const std::string NOME = "win/Setup-9.1.0.exe";
const std::string MANIFESTO = "/etq/" + std::string(versao::PACOTE) + "/versao.json";
const std::string CAMINHO_SETUP = "/etq/" + std::string(versao::PACOTE) + "/" + NOME;

class Portal : public ::testing::Test {
 protected:
  // One portal, with its server and CA, is shared by the whole suite, and every test republishes
  // its routes. Request counts therefore carry over between tests and are compared as differences.
  static inline std::unique_ptr<portal_teste::Portal> portal;
  fs::path pasta;
  Config cfg;

  static void SetUpTestSuite() { portal = std::make_unique<portal_teste::Portal>(); }
  static void TearDownTestSuite() { portal.reset(); }

  // The portal's CA is trusted through the environment on every test, because
  // FalhasDaConferenciaNaoMexemNoEstado removes it mid-test. The update folder is wiped before its
  // path is taken, so a ready update from an earlier test never leaks in.
  void SetUp() override {
    ::setenv("ETIQUETA_PORTAL_CA", portal->ca().c_str(), 1);
    fs::remove_all(atualizador::pasta());
    pasta = atualizador::pasta();
    cfg = config::DEFAULTS();
    cfg["url_atualizacoes"] = portal->base() + "/etq/";
  }

  // Publishes a signed manifest for `versao` with these files and serves `servido` (default: the real bytes).
  void publicar(const std::string& versao, const Json& arquivos) {
    const Json conteudo = {{"versao", versao}, {"arquivos", arquivos}, {"novidades", Json::array({"Mais rapido"})}};
    portal->publicar(MANIFESTO, Rota{manifesto::fechar(conteudo, SEMENTE)});
  }
  void publicar_instalador(const std::string& versao, const std::string& corpo, Modo modo = Modo::normal,
                           const std::string& servido = "") {
    publicar(versao, Json::array({{{"nome", NOME}, {"sha256", sha256(corpo)}, {"tamanho", corpo.size()}},
                                  {{"nome", "win/leia-me.txt"}, {"sha256", sha256("x")}, {"tamanho", 1}}}));
    portal->publicar(CAMINHO_SETUP, Rota{servido.empty() ? corpo : servido, modo});
  }
  // `sem_dados` is passed with the key to verificar. PortalQueGotejaOuMente shortens it to 1 s so
  // a stalled transfer ends quickly.
  std::optional<Json> conferir(std::chrono::seconds sem_dados = atualizador::TIMEOUT_SEM_DADOS) {
    return atualizador::verificar(cfg, {CHAVE, sem_dados});
  }
  // Lists only the top-level entry names of the update folder.
  std::set<std::string> arquivos() {
    std::set<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.insert(e.path().filename().string());
    return nomes;
  }
  // Nothing that could be run was left behind.
  void sem_instalador() {
    EXPECT_FALSE(atualizador::pronta());
    // The suffix test is case-sensitive, so it only catches names ending in lowercase ".exe".
    for (const auto& n : arquivos()) EXPECT_FALSE(n.size() >= 4 && n.substr(n.size() - 4) == ".exe") << n;
  }
};

}  // namespace

// The second check must reuse the installer already downloaded, so the setup route sees exactly
// one new request across both checks. The folder ends up holding only the setup and pronta.json.
TEST_F(Portal, DuasConferenciasBaixamUmaVez) {
  const std::string corpo = instalador(NOVA);
  publicar_instalador(NOVA, corpo);
  const int antes = portal->pedidos(CAMINHO_SETUP);
  const auto primeira = conferir();
  ASSERT_TRUE(primeira) << log_inteiro();
  const auto segunda = conferir();
  ASSERT_TRUE(segunda);
  EXPECT_EQ(portal->pedidos(CAMINHO_SETUP) - antes, 1);
  EXPECT_EQ(*primeira, *segunda);
  const fs::path setup = pasta / "Setup-9.1.0.exe";
  EXPECT_EQ(*primeira, (Json{{"versao", NOVA},
                             {"setup", setup.string()},
                             {"sha256", sha256(corpo)},
                             {"novidades", Json::array({"Mais rapido"})}}));
  EXPECT_EQ(ler(setup), corpo);
  EXPECT_EQ(arquivos(), (std::set<std::string>{"Setup-9.1.0.exe", "pronta.json"}));
  EXPECT_NE(log_inteiro().find("atualizacao: versao 9.1.0 pronta em " + setup.string()), std::string::npos);
}

TEST_F(Portal, VersaoEmUsoOuRecusadaCancelaAPronta) {
  publicar_instalador(NOVA, instalador(NOVA));
  ASSERT_TRUE(conferir());
  // Publishing the version already running makes the check return nothing and removes the ready
  // update from the folder.
  publicar(versao::VERSAO, Json::array({{{"nome", "S.exe"}, {"sha256", sha256("a")}, {"tamanho", 1}}}));
  EXPECT_FALSE(conferir());
  EXPECT_EQ(arquivos(), std::set<std::string>{});

  // A refused version is neither downloaded nor kept.
  std::ofstream(pasta / "recusada.txt") << "  9.1.0 \n\n";
  publicar_instalador(NOVA, instalador(NOVA));
  const int antes = portal->pedidos(CAMINHO_SETUP);
  EXPECT_FALSE(conferir());
  EXPECT_EQ(portal->pedidos(CAMINHO_SETUP), antes);
  sem_instalador();
}

TEST_F(Portal, DownloadMaiorQueOTamanhoParaCedoENaoDeixaNada) {
  const std::string corpo(1000, 'x');
  // The manifest declares 1000 bytes. Capping what the portal sent below 64 MiB shows the client
  // stopped early rather than draining the stream.
  publicar_instalador(NOVA, corpo, Modo::sem_fim);
  EXPECT_FALSE(conferir());
  const std::string log = log_inteiro();
  EXPECT_NE(log.find("atualizacao: conferencia nao concluida (instalador nao confere ("), std::string::npos) << log;
  EXPECT_LT(portal->enviados(), std::size_t{64} << 20) << "the client kept reading past the announced size";
  EXPECT_EQ(arquivos(), std::set<std::string>{});
}

TEST_F(Portal, ConteudoTrocadoComOMesmoTamanhoNaoFica) {
  const std::string corpo = instalador(NOVA);
  std::string trocado = corpo;
  // Changes one byte and keeps the length, so only the hash can tell the bodies apart. The log
  // reports the size and the first 12 hex digits of the hash of the bytes actually received.
  trocado[trocado.size() - 2] = '#';
  publicar_instalador(NOVA, corpo, Modo::normal, trocado);
  EXPECT_FALSE(conferir());
  EXPECT_NE(log_inteiro().find("(instalador nao confere (" + std::to_string(corpo.size()) + " bytes, sha " +
                               sha256(trocado).substr(0, 12) + ")); segue na versao atual"),
            std::string::npos);
  EXPECT_EQ(arquivos(), std::set<std::string>{});
}

TEST_F(Portal, ExatamenteUmInstalador) {
  // Uppercase ".EXE" is counted as an installer, so the first list counts 2. A list with no
  // installer counts 0. Both are refused, and the log reports the count.
  const std::vector<std::pair<Json, int>> casos = {
      {Json::array({{{"nome", "a/Setup.exe"}, {"sha256", sha256("a")}, {"tamanho", 1}},
                    {{"nome", "b/OUTRO.EXE"}, {"sha256", sha256("b")}, {"tamanho", 1}}}),
       2},
      {Json::array({{{"nome", "leia-me.txt"}, {"sha256", sha256("a")}, {"tamanho", 1}}}), 0},
  };
  for (const auto& [lista, contagem] : casos) {
    publicar(NOVA, lista);
    EXPECT_FALSE(conferir());
    EXPECT_NE(log_inteiro().find("conferencia nao concluida (esperado 1 instalador, veio " + std::to_string(contagem) +
                                 "); segue na versao atual"),
              std::string::npos);
  }
  sem_instalador();
}

// Failures of the check leave every state file as it was: a ready update stays ready.
TEST_F(Portal, FalhasDaConferenciaNaoMexemNoEstado) {
  publicar_instalador(NOVA, instalador(NOVA));
  ASSERT_TRUE(conferir());
  const std::string pronta = ler(pasta / "pronta.json");

  // Another key signed the manifest.
  const Json c = {{"versao", "9.2.0"}, {"arquivos", Json::array({{{"nome", "S.exe"}, {"sha256", sha256("a")}, {"tamanho", 1}}})}};
  // Same manifest shape, but sealed with a different seed, so the key in CHAVE does not match.
  portal->publicar(MANIFESTO, Rota{manifesto::fechar(c, std::vector<std::uint8_t>(32, 1))});
  EXPECT_FALSE(conferir());
  EXPECT_NE(log_inteiro().find("conferencia nao concluida (assinatura nao confere)"), std::string::npos);
  // The portal answers an error.
  portal->publicar(MANIFESTO, Rota{"fora do ar", Modo::normal, 503});
  EXPECT_FALSE(conferir());
  EXPECT_NE(log_inteiro().find("conferencia nao concluida (manifesto: HTTP 503)"), std::string::npos);
  // Plain HTTP is never used, and a certificate the station does not trust is refused.
  Config http = cfg;
  http["url_atualizacoes"] = "http://127.0.0.1:9/etq";
  EXPECT_FALSE(atualizador::verificar(http, {CHAVE}));
  ::unsetenv("ETIQUETA_PORTAL_CA");
  publicar_instalador("9.2.0", instalador("9.2.0"));
  EXPECT_FALSE(conferir());
  ::setenv("ETIQUETA_PORTAL_CA", portal->ca().c_str(), 1);

  // After all four failures, pronta.json is byte-for-byte unchanged and the downloaded setup is
  // still there.
  EXPECT_EQ(ler(pasta / "pronta.json"), pronta);
  EXPECT_EQ(arquivos(), (std::set<std::string>{"Setup-9.1.0.exe", "pronta.json"}));
  ASSERT_TRUE(atualizador::pronta());
}

// A build without a public key refuses updates without asking the portal.
TEST_F(Portal, SemChavePublicaNaoConsulta) {
  publicar_instalador(NOVA, instalador(NOVA));
  const int antes = portal->pedidos(MANIFESTO);
  EXPECT_FALSE(atualizador::verificar(cfg, {std::string()}));
  EXPECT_EQ(portal->pedidos(MANIFESTO), antes);
  EXPECT_NE(log_inteiro().find("sem chave publica de atualizacao; atualizacoes recusadas"), std::string::npos);
}

// A manifest declaring a huge installer is refused before a byte of it is asked for; the ceiling is a setting.
TEST_F(Portal, InstaladorAcimaDoTetoRecusadoAntesDeBaixar) {
  // The default ceiling is 300 MiB (300 << 20). Case one declares 10 GiB under the default
  // ceiling; teto_mb 0 leaves the setting alone, and the log shows 300. Case two sets a 2 MB
  // ceiling and declares 2 MiB plus one byte, one byte over the limit.
  EXPECT_EQ(atualizador::teto_instalador(config::DEFAULTS()), 300ull << 20);
  const std::string corpo = instalador(NOVA);
  for (const auto& [tamanho, teto_mb] : {std::pair<std::uint64_t, int>{10ull << 30, 0}, {(2ull << 20) + 1, 2}}) {
    if (teto_mb) cfg["max_instalador_mb"] = teto_mb;
    // Only the manifest's size is oversized; the served body is the small script. Refusal must
    // therefore come from the declared size, before any request to the setup route.
    publicar(NOVA, Json::array({{{"nome", NOME}, {"sha256", sha256(corpo)}, {"tamanho", tamanho}}}));
    portal->publicar(CAMINHO_SETUP, Rota{corpo});
    const int antes = portal->pedidos(CAMINHO_SETUP);
    EXPECT_FALSE(conferir());
    EXPECT_EQ(portal->pedidos(CAMINHO_SETUP), antes) << tamanho;
    sem_instalador();
    EXPECT_NE(log_inteiro().find(fmt::format("instalador de {} bytes acima do limite de {} MB (max_instalador_mb)",
                                             tamanho, teto_mb ? teto_mb : 300)),
              std::string::npos)
        << tamanho;
  }
  // Under the ceiling the same installer comes.
  cfg["max_instalador_mb"] = 1;
  // A 1 MB ceiling still admits the script, which is a few dozen bytes.
  publicar_instalador(NOVA, corpo);
  EXPECT_TRUE(conferir()) << log_inteiro();
}

TEST_F(Portal, PortalQueGotejaOuMente) {
  const std::string corpo = instalador(NOVA);
  publicar_instalador(NOVA, corpo, Modo::gotejar);
  // A slow transfer still completes, and the stored file matches byte for byte.
  ASSERT_TRUE(conferir()) << log_inteiro();
  EXPECT_EQ(ler(pasta / "Setup-9.1.0.exe"), corpo);

  // Drops the ready update from the slow run, so the size-mismatch run starts from an empty
  // folder.
  fs::remove_all(pasta);
  pasta = atualizador::pasta();
  publicar_instalador(NOVA, corpo, Modo::mentir_tamanho);
  EXPECT_FALSE(conferir());
  sem_instalador();

  // Silence longer than the allowed gap between data ends the transfer.
  publicar_instalador(NOVA, std::string(4000, 'y'), Modo::parar_no_meio);
  const auto inicio = std::chrono::steady_clock::now();
  // The gap between data is allowed to be 1 s; the whole check must give up within 3 s.
  EXPECT_FALSE(conferir(std::chrono::seconds(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
  sem_instalador();
}

// Check, apply with the real starter, and a start of the old version afterwards; nothing outside the update folder
// is written.
TEST_F(Portal, CicloComInstaladorDeVerdade) {
  // Collects every path under DADOS except the update and log folders. It is taken before and
  // after the cycle to show no other file appeared.
  auto fora_da_pasta = [] {
    std::set<std::string> nomes;
    for (const auto& e : fs::recursive_directory_iterator(DADOS)) {
      const auto rel = fs::relative(e.path(), DADOS).string();
      if (rel.rfind("TolvaneEtiqueta/atualizacao", 0) == 0 || rel.rfind("TolvaneEtiqueta/logs", 0) == 0) continue;
      nomes.insert(rel);
    }
    return nomes;
  };
  const auto antes = fora_da_pasta();
  publicar_instalador(NOVA, instalador(NOVA));
  const auto pronta = conferir();
  ASSERT_TRUE(pronta);
  // aplicar starts the installer script. The loop polls for the .args file for up to 250 × 20 ms,
  // that is 5 s.
  ASSERT_TRUE(atualizador::aplicar());
  const fs::path args = pasta / "Setup-9.1.0.exe.args";
  for (int i = 0; i < 250 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ler(args), "/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS\n");
  // Once applied, pronta.json is gone and aplicando.json records the version and the same setup
  // path the check returned.
  EXPECT_FALSE(fs::exists(pasta / "pronta.json"));
  const Json aplicando = atualizador::ler_json(pasta / "aplicando.json").value_or(Json());
  EXPECT_EQ(aplicando["versao"], NOVA);
  EXPECT_EQ(aplicando["setup_novo"], (*pronta)["setup"]);

  // The installer ran but this version still starts: counted as an installation that did not take.
  EXPECT_FALSE(atualizador::volta());
  EXPECT_EQ(atualizador::ler_json(pasta / "falhas.json").value_or(Json())[NOVA], 1);
  EXPECT_EQ(fora_da_pasta(), antes);
}
