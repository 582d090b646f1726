// ERP link figures against the loopback simulator: a whole catalogue sync into the store, and single reads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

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
