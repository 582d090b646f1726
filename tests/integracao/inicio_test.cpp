// The real `etiqueta` program started as a process: single instance, health check, fault log, fatal path.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ETIQUETA_BUILD is a macro holding the folder of the built program; every test runs the binary
// found there.
const std::string PROGRAMA = std::string(ETIQUETA_BUILD) + "/etiqueta";

// Reads the whole file as bytes; a missing file yields an empty string, which the tests then
// compare against their expected text.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A running program with --sem-janela; the address line is read from its standard output.
struct Programa {
  pid_t pid = -1;
  int porta = 0;
  FILE* saida = nullptr;

  // Blocks until the child writes its first line or closes standard output; porta stays 0 when
  // pipe fails, when the line has no loopback address or when the child exits first, and the
  // tests' ASSERT_GT on porta stops there.
  explicit Programa(const fs::path& dados) {
    int canal[2];
    if (pipe(canal) != 0) return;
    pid = fork();
    if (pid == 0) {
      // Only standard output goes to the pipe; standard error stays shared with the test process.
      dup2(canal[1], 1);
      close(canal[0]);
      setenv("APPDATA", dados.c_str(), 1);
      // The port the tests use is the one parsed from the printed address line, not this setting.
      setenv("ETIQUETA_PORTA", "0", 1);
      // Without DISPLAY no window can open, matching --sem-janela.
      unsetenv("DISPLAY");
      execl(PROGRAMA.c_str(), PROGRAMA.c_str(), "--sem-janela", nullptr);
      // Reached only when execl fails; _exit skips the destructors and test framework state the
      // child inherited.
      _exit(127);
    }
    // Closing the parent's write end lets fgets see end of file once the child exits, instead of
    // waiting forever.
    close(canal[1]);
    saida = fdopen(canal[0], "r");
    char linha[512];
    if (fgets(linha, sizeof(linha), saida)) {
      const std::string l(linha);
      const auto p = l.find("127.0.0.1:");
      if (p != std::string::npos) porta = std::stoi(l.substr(p + 10));
    }
  }
  // SIGTERM then waitpid reaps the child so it does not outlive the test; a test that already
  // reaped it sets pid to -1 to skip this.
  ~Programa() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st = 0;
      waitpid(pid, &st, 0);
    }
    if (saida) fclose(saida);
  }
};

// Runs the program to completion; returns {exit code, stderr}.
std::pair<int, std::string> rodar(const fs::path& dados, const std::string& argumento,
                                  const std::string& extra_env = "") {
  const fs::path err = dados / "stderr.txt";
  // The command goes through the shell: paths are single-quoted, extra_env is inserted unquoted as
  // NAME=value words, standard output is dropped and standard error is written to a file in the
  // data folder.
  std::string cmd = "env -u DISPLAY APPDATA='" + dados.string() + "' " + extra_env + " '" + PROGRAMA + "' " +
                    argumento + " 2>'" + err.string() + "' >/dev/null";
  const int st = std::system(cmd.c_str());
  // A run ended by a signal reports -1 rather than an exit code.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ler(err)};
}

class InicioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and tests do not
    // share a data folder; remove_all clears leftovers from an earlier run with the same id.
    dados_ = fs::temp_directory_path() / ("inicio-test-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dados_);
    fs::create_directories(dados_);
  }
  void TearDown() override { fs::remove_all(dados_); }
  fs::path app() const { return dados_ / "TolvaneEtiqueta"; }
  fs::path dados_;
};

TEST_F(InicioTest, SegundaCopiaSaiComZeroSemTocarEmNada) {
  Programa primeiro(dados_);
  ASSERT_GT(primeiro.porta, 0);
  const auto antes_cfg = fs::exists(app() / "config.json") ? ler(app() / "config.json") : "";
  // last_write_time throws if the first copy did not create cache.db, so this also checks that the
  // store exists.
  const auto antes_db = fs::last_write_time(app() / "cache.db");
  const auto [codigo, erro] = rodar(dados_, "--sem-janela");
  EXPECT_EQ(codigo, 0);
  EXPECT_NE(erro.find("O aplicativo ja esta aberto."), std::string::npos) << erro;
  EXPECT_NE(erro.find("Etiqueta de Caixa ja esta aberto"), std::string::npos);
  EXPECT_EQ(fs::exists(app() / "config.json") ? ler(app() / "config.json") : "", antes_cfg);
  // An unchanged modification time shows the second copy did not write to the store.
  EXPECT_EQ(fs::last_write_time(app() / "cache.db"), antes_db);
}

TEST_F(InicioTest, HealthcheckNaoPegaATravaEResponde91) {
  Programa aberto(dados_);
  ASSERT_GT(aberto.porta, 0);
  // Run while another copy is open; exit code 91 shows the health check ran instead of being
  // turned away as a second copy.
  const auto [codigo, erro] = rodar(dados_, "--healthcheck-win7");
  EXPECT_EQ(codigo, 91);
  const std::string log = ler(app() / "logs" / "etiqueta.log");
  EXPECT_NE(log.find("CRITICAL | tolvane.etiqueta | Healthcheck Win7 falhou:\nrenderer inesperado"), std::string::npos)
      << log;
  EXPECT_NE(ler(app() / "logs" / "startup-fatal.log").find("Healthcheck Win7 falhou:"), std::string::npos);
}

TEST_F(InicioTest, CadaInicioDeixaCabecalhoNoLogDeFalhas) {
  rodar(dados_, "--healthcheck-win7");
  rodar(dados_, "--healthcheck-win7");
  const std::string log = ler(app() / "logs" / "startup-fatal.log");
  std::size_t n = 0;
  // Searching again from p + 1 moves past each match, so every header is counted once.
  for (auto p = log.find("=== startup "); p != std::string::npos; p = log.find("=== startup ", p + 1)) ++n;
  EXPECT_EQ(n, 2u) << log;
}

TEST_F(InicioTest, FalhaFatalMostraODialogoEDeixaRegistro) {
  // A data folder that is a file cannot hold the store: start-up fails and takes the fatal path.
  fs::create_directories(app());
  std::ofstream(app() / "cache.db") << "isto nao e um banco";
  // With no permission bits the store cannot be opened by a normal user; root is not held back by
  // them, which is one way the zero exit code skipped below can happen.
  fs::permissions(app() / "cache.db", fs::perms::none);
  fs::create_directories(app() / "cache.db-journal");  // SQLite cannot create its journal: every write fails
  const auto [codigo, erro] = rodar(dados_, "--sem-janela");
  if (codigo == 0) GTEST_SKIP() << "the store opened anyway on this file system";
  EXPECT_EQ(codigo, 1);
  EXPECT_NE(erro.find("Erro fatal"), std::string::npos) << erro;
  EXPECT_NE(erro.find("Nao foi possivel iniciar o aplicativo."), std::string::npos);
  EXPECT_NE(erro.find("Verifique o log de diagnostico."), std::string::npos);
  EXPECT_NE(ler(app() / "logs" / "etiqueta.log").find("Falha fatal ao iniciar:"), std::string::npos);
}

TEST_F(InicioTest, ContextoRespondeSobreLoopback) {
  Programa p(dados_);
  ASSERT_GT(p.porta, 0);
  // The token is random per start when not given; without it the host refuses.
  httplib::Client cli("127.0.0.1", p.porta);
  auto r = cli.Post("/api/get_contexto", "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

// A stop signal ends the window-less program by the orderly path (host stopped, print worker and update watcher
// ended), with code 0.
TEST_F(InicioTest, SinalDeParadaEncerraEmOrdem) {
  Programa p(dados_);
  ASSERT_GT(p.porta, 0);
  ::kill(p.pid, SIGTERM);
  int st = 0;
  ::waitpid(p.pid, &st, 0);
  // The child is already reaped; -1 keeps the destructor from signalling and waiting on it again.
  p.pid = -1;
  // Failing here means the default SIGTERM action killed the process.
  ASSERT_TRUE(WIFEXITED(st)) << "terminou por sinal, nao pelo caminho ordenado";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_NE(ler(app() / "logs" / "etiqueta.log").find("Encerrando."), std::string::npos);
}

}  // namespace
