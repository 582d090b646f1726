// The real program's orderly stop against an ERP that takes 60 s a call: one deadline for everything, the queue kept
// whole, nothing posted twice, the single-instance hold free for the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "base/config.hpp"
#include "base/uuid.hpp"
#include "estoque/estoque.hpp"
#include "simulador_fixture.hpp"

#include "../comum/consulta_sql.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string PROGRAMA = std::string(ETIQUETA_BUILD) + "/etiqueta";

std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The program with --sem-janela on `dados`, the queue watcher at `vigia_ms`; the address line read from its output.
struct Programa {
  pid_t pid = -1;
  int porta = 0;
  FILE* saida = nullptr;

  Programa(const fs::path& dados, const std::string& vigia_ms) {
    int canal[2];
    if (pipe(canal) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(canal[1], 1);
      close(canal[0]);
      setenv("APPDATA", dados.c_str(), 1);
      setenv("ETIQUETA_PORTA", "0", 1);
      setenv("ETIQUETA_VIGIA_MS", vigia_ms.c_str(), 1);
      unsetenv("DISPLAY");
      execl(PROGRAMA.c_str(), PROGRAMA.c_str(), "--sem-janela", nullptr);
      _exit(127);
    }
    close(canal[1]);
    saida = fdopen(canal[0], "r");
    char linha[512];
    if (fgets(linha, sizeof(linha), saida)) {
      const std::string l(linha);
      const auto p = l.find("127.0.0.1:");
      if (p != std::string::npos) porta = std::stoi(l.substr(p + 10));
    }
  }
  // SIGTERM and the wait for the end: {exited normally with 0, how long it took}.
  std::pair<bool, std::chrono::milliseconds> encerrar() {
    const auto inicio = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return {WIFEXITED(st) && WEXITSTATUS(st) == 0,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio)};
  }
  ~Programa() {
    if (pid > 0) encerrar();
    if (saida) fclose(saida);
  }
};

int posts_de_lancamento(const nlohmann::ordered_json& estado) {
  int n = 0;
  for (const auto& q : estado["requisicoes"]) n += q["chave"] == "lancamento";
  return n;
}

TEST(Encerramento, SigtermComErpLentoTerminaNoPrazoComAFilaInteira) {
  teste::SimuladorErp sim;
  char modelo[] = "/tmp/encerramento-XXXXXX";
  const fs::path dados = mkdtemp(modelo);
  setenv("APPDATA", dados.c_str(), 1);
  setenv("ETIQUETA_CREDENCIAIS", (dados / "sem-credenciais.json").c_str(), 1);
  Config cfg = config::load();
  cfg["api_base_url"] = sim.url();
  config::save(cfg);
  cache::init();
  for (int i = 0; i < 20; ++i) {
    cache::MovPendente r;
    r.ref = uuid::novo_ref();
    r.produto = "299";
    r.qtd = 1 + i;
    r.armazem = "01";
    r.tm = "002";
    r.filial = "01";
    r.criado_em = estoque::agora_iso();
    ASSERT_TRUE(cache::add_pendente(r));
  }
  sim.falha({{"tipo", "atraso"}, {"segundos", 60}, {"rota", "lancamento"}, {"por_segundos", 3600}});

  {
    Programa p(dados, "20");
    ASSERT_GT(p.porta, 0);
    // The watcher's first post is being held by the ERP.
    for (int espera = 0; posts_de_lancamento(sim.estado()) == 0 && espera < 500; ++espera)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(posts_de_lancamento(sim.estado()), 1);
    const auto [em_ordem, gasto] = p.encerrar();
    EXPECT_TRUE(em_ordem) << "ended by the orderly path with code 0";
    EXPECT_LT(gasto, 10s) << "one deadline for the whole stop";
  }

  const fs::path banco = dados / "TolvaneEtiqueta" / "cache.db";
  EXPECT_EQ(teste::consulta_sql(banco, "SELECT count(*) FROM mov_pendentes WHERE status IN ('pendente', 'incerto')"),
            "20")
      << teste::consulta_sql(banco, "SELECT status, count(*) FROM mov_pendentes GROUP BY status");
  const auto estado = sim.estado();
  for (const auto& [ref, e] : estado["estoque"].items()) EXPECT_EQ(e["recebido"], 1) << ref;
  EXPECT_LE(posts_de_lancamento(estado), 1) << "the stop posts nothing more";
  const std::string log = ler(dados / "TolvaneEtiqueta" / "logs" / "etiqueta.log");
  EXPECT_NE(log.find("Encerrado em ordem"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);

  // The single-instance hold went with the process: the next start is not told that a copy is open.
  Programa de_novo(dados, "0");
  EXPECT_GT(de_novo.porta, 0);
  EXPECT_TRUE(de_novo.encerrar().first);
  fs::remove_all(dados);
}

}  // namespace
