// ERP link figures against the loopback simulator: a whole catalogue sync into the store, and single reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/integracao/simulador_fixture.hpp"
#include "erp/api_client.hpp"
#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "erp/services.hpp"

namespace {

// One simulator and one private data folder for the whole run.
struct Ambiente {
  std::string pasta;
  teste::SimuladorErp sim;
  Config cfg;
  Ambiente() {
    char modelo[] = "/tmp/erp_bench_XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (pasta + "/nenhuma.json").c_str(), 1);
    cfg = config::DEFAULTS();
    cfg["api_base_url"] = sim.url();
    cfg["rest_user"] = "bench";
    cfg["rest_password"] = "bench-senha";
    cfg["unidade_fixa"] = "01";
    // The sync logs at INFO and the client at DEBUG; the figures measure the link, not the terminal.
    diagnostics::get_logger()->set_level(spdlog::level::warn);
  }
  ~Ambiente() { std::filesystem::remove_all(pasta); }
};

Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

// The sample farm (about 300 products, 49 varieties) end to end: login, eight reads, every table replaced.
void BM_SincronizacaoCompleta(benchmark::State& state) {
  auto& a = ambiente();
  for (auto _ : state) benchmark::DoNotOptimize(services::sincronizar(a.cfg));
}
BENCHMARK(BM_SincronizacaoCompleta)->Unit(benchmark::kMillisecond);

// Peak resident memory of the process in MB since the last reset (Linux; 0 elsewhere).
long pico_mb() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmHWM:", 0) == 0) return std::stol(linha.substr(6)) / 1024;
  return 0;
}

// A hostile-sized catalogue: 100 000 products in a 60 MB answer, read item by item into the store. The counter
// `pico_MB` is the process's peak resident memory during the sync.
void BM_SincronizacaoGrande(benchmark::State& state) {
  auto& a = ambiente();
  long pico = 0;
  for (auto _ : state) {
    state.PauseTiming();
    a.sim.falha({{"tipo", "grande"}, {"rota", "produtos"}, {"itens", 100000}, {"bytes", 60L << 20}});
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    benchmark::DoNotOptimize(services::sincronizar(a.cfg));
    pico = std::max(pico, pico_mb());
  }
  state.counters["pico_MB"] = static_cast<double>(pico);
}
BENCHMARK(BM_SincronizacaoGrande)->Unit(benchmark::kMillisecond)->Iterations(2);

// One read on a client that already holds its token and connection: the whole product catalogue, or a tiny list.
void BM_LeituraProdutos(benchmark::State& state) {
  ApiClient api(ambiente().cfg, {});
  api.ping();
  for (auto _ : state) benchmark::DoNotOptimize(api.produtos());
}
BENCHMARK(BM_LeituraProdutos)->Unit(benchmark::kMicrosecond);

void BM_LeituraUnidades(benchmark::State& state) {
  ApiClient api(ambiente().cfg, {});
  api.ping();
  for (auto _ : state) benchmark::DoNotOptimize(api.unidades());
}
BENCHMARK(BM_LeituraUnidades)->Unit(benchmark::kMicrosecond);

}  // namespace
