// Start-up and bridge figures of the real program: time until the host answers, a get_contexto round trip over
// loopback, and the resident memory of the idle process.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string PROGRAMA = std::string(ETIQUETA_BUILD) + "/etiqueta";
const std::string TOKEN(64, 'b');

struct Processo {
  pid_t pid = -1;
  int porta = 0;
  std::filesystem::path dados;
  Processo() {
    dados = std::filesystem::temp_directory_path() / ("inicio-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dados);
    int canal[2];
    if (pipe(canal) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(canal[1], 1);
      int nulo = ::open("/dev/null", O_WRONLY);
      dup2(nulo, 2);
      setenv("APPDATA", dados.c_str(), 1);
      setenv("ETIQUETA_TOKEN", TOKEN.c_str(), 1);
      unsetenv("DISPLAY");
      execl(PROGRAMA.c_str(), PROGRAMA.c_str(), "--sem-janela", nullptr);
      _exit(127);
    }
    close(canal[1]);
    FILE* f = fdopen(canal[0], "r");
    char linha[512];
    if (fgets(linha, sizeof(linha), f)) {
      const std::string l(linha);
      const auto p = l.find("127.0.0.1:");
      if (p != std::string::npos) porta = std::stoi(l.substr(p + 10));
    }
    fclose(f);
  }
  ~Processo() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dados);
  }
  long rss_kib() const {
    std::ifstream s("/proc/" + std::to_string(pid) + "/status");
    std::string chave;
    long valor = 0;
    while (s >> chave) {
      if (chave == "VmRSS:") {
        s >> valor;
        return valor;
      }
      s.ignore(1 << 12, '\n');
    }
    return 0;
  }
};

bool contexto(httplib::Client& cli) {
  auto r = cli.Post("/api/get_contexto", {{"Authorization", "Bearer " + TOKEN}}, "{}", "application/json");
  return r && r->status == 200;
}

void BM_InicioAteResponder(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Processo p;
    httplib::Client cli("127.0.0.1", p.porta);
    if (!contexto(cli)) state.SkipWithError("o programa nao respondeu");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_InicioAteResponder)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ContextoIdaEVolta(benchmark::State& state) {
  Processo p;
  httplib::Client cli("127.0.0.1", p.porta);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    if (!contexto(cli)) state.SkipWithError("falha na chamada");
  }
  state.counters["rss_ocioso_kib"] = static_cast<double>(p.rss_kib());
}
BENCHMARK(BM_ContextoIdaEVolta)->Unit(benchmark::kMicrosecond);

}  // namespace
