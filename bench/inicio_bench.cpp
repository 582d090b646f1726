// Start-up and bridge figures of the real program without a window: time from exec until the host answers
// get_contexto, a get_contexto round trip over loopback, and the resident memory of the idle process.
// The program of this build is always measured ("atual"); with ETIQUETA_PROGRAMA_ANTES naming another build's
// program (for instance one built from an older commit), the same figures are taken for it in the same run
// ("antes"), so a change is shown before and after on the same machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

const std::string TOKEN(64, 'b');

struct Processo {
  pid_t pid = -1;
  int porta = 0;
  std::filesystem::path dados;
  bool apagar = true;
  // A fresh data folder (the first start of a station), or `pasta` when given (the usual start: store and settings
  // already there).
  explicit Processo(const std::string& programa, const std::filesystem::path& pasta = {}) {
    static int sequencia = 0;
    dados = !pasta.empty() ? pasta
                           : std::filesystem::temp_directory_path() /
                                 ("inicio-bench-" + std::to_string(getpid()) + "-" + std::to_string(++sequencia));
    apagar = pasta.empty();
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
      unsetenv("WAYLAND_DISPLAY");
      execl(programa.c_str(), programa.c_str(), "--sem-janela", nullptr);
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
    if (apagar) std::filesystem::remove_all(dados);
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

void inicio_ate_responder(benchmark::State& state, const std::string& programa) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Processo p(programa);
    httplib::Client cli("127.0.0.1", p.porta);
    if (!contexto(cli)) state.SkipWithError("o programa nao respondeu");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// The usual start: the data folder of an earlier start is kept, so the store and the settings already exist.
void inicio_com_dados(benchmark::State& state, const std::string& programa) {
  const auto pasta = std::filesystem::temp_directory_path() / ("inicio-bench-dados-" + std::to_string(getpid()));
  { Processo primeiro(programa, pasta); }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Processo p(programa, pasta);
    httplib::Client cli("127.0.0.1", p.porta);
    if (!contexto(cli)) state.SkipWithError("o programa nao respondeu");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::filesystem::remove_all(pasta);
}

void contexto_ida_e_volta(benchmark::State& state, const std::string& programa) {
  Processo p(programa);
  httplib::Client cli("127.0.0.1", p.porta);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  for (auto _ : state) {
    if (!contexto(cli)) state.SkipWithError("falha na chamada");
  }
  // Idle: the calls are over and the process has had a moment to settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state.counters["rss_ocioso_kib"] = static_cast<double>(p.rss_kib());
}

const bool registrados = [] {
  std::vector<std::pair<std::string, std::string>> programas{{"atual", std::string(ETIQUETA_BUILD) + "/etiqueta"}};
  if (const char* antes = std::getenv("ETIQUETA_PROGRAMA_ANTES"); antes && *antes)
    programas.emplace_back("antes", antes);
  for (const auto& [rotulo, programa] : programas) {
    benchmark::RegisterBenchmark(("BM_InicioAteResponder/" + rotulo).c_str(), inicio_ate_responder, programa)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    // Ten single starts, reported with their median (target: 50 ms on a quiet machine).
    benchmark::RegisterBenchmark(("BM_InicioComDadosAteResponder/" + rotulo).c_str(), inicio_com_dados, programa)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ContextoIdaEVolta/" + rotulo).c_str(), contexto_ida_e_volta, programa)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
