// Stock queue costs: queueing one entry in a real cache.db (store only), one flush of 100 entries against the
// loopback ERP simulator, and the operator's "Lancar" against an ERP that answers 60 s late.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../tests/integracao/simulador_fixture.hpp"
#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "bridge/api.hpp"
#include "bridge/operacoes.hpp"
#include "erp/api_client.hpp"
#include "estoque/estoque.hpp"
#include "filas/segundo_plano.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh data folder with one product and one warehouse; the log quiet so that it does not weigh on the figures.
struct Pasta {
  fs::path raiz;
  Config cfg;
  explicit Pasta(const std::string& url) {
    char modelo[] = "/tmp/estoque-bench-XXXXXX";
    raiz = mkdtemp(modelo);
    setenv("APPDATA", raiz.c_str(), 1);
    setenv("ETIQUETA_CREDENCIAIS", (raiz / "sem-credenciais.json").c_str(), 1);
    LOG->set_level(spdlog::level::warn);
    cfg = config::load();
    cfg["api_base_url"] = url;
    cfg["mov_armazem"] = "01";
    cfg = config::save(cfg);
    cache::init();
    cache::replace_produtos(nlohmann::ordered_json::parse(
        R"([{"cod":"299","desc":"ROSA TESTE","um":"MC","qtd_conv":6,"dias_val":15,"rastro":"L","qtd_maco":20}])"));
    cache::replace_armazens(nlohmann::ordered_json::parse(R"([{"cod":"01","desc":"PRINCIPAL"}])"));
  }
  ~Pasta() { fs::remove_all(raiz); }
};

void BM_EnfileirarUmLancamento(benchmark::State& state) {
  Pasta pasta("http://127.0.0.1:9");
  for (auto _ : state) benchmark::DoNotOptimize(estoque::enfileirar(pasta.cfg, "299", 2.5));
}
BENCHMARK(BM_EnfileirarUmLancamento)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Flush100NoSimulador(benchmark::State& state) {
  teste::SimuladorErp sim;
  Pasta pasta(sim.url());
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) estoque::enfileirar(pasta.cfg, "299", 1);
    state.ResumeTiming();
    const auto r = estoque::flush(pasta.cfg);
    if (r["enviados"] != 100) state.SkipWithError("flush nao enviou 100");
  }
  state.counters["lancamentos/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Flush100NoSimulador)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The store's share of a flush: the same 100 entries posted to a sender that answers at once, so what remains is
// the selection and the marks.
void BM_Flush100SemRede(benchmark::State& state) {
  Pasta pasta("http://127.0.0.1:9");
  int n = 0;
  const estoque::FabricaLancador instantaneo = [&n](const Config&) -> estoque::Lancador {
    return [&n](const nlohmann::ordered_json&) { return nlohmann::ordered_json{{"doc", std::to_string(++n)}}; };
  };
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) estoque::enfileirar(pasta.cfg, "299", 1);
    state.ResumeTiming();
    const auto r = estoque::flush(pasta.cfg, {}, instantaneo);
    if (r["enviados"] != 100) state.SkipWithError("flush nao enviou 100");
  }
}
BENCHMARK(BM_Flush100SemRede)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// "Lancar" as the screen calls it, with the ERP holding every post for 60 s: the answer comes from the queue alone
// (the post waits in the background), so this is what the operator waits for.
void BM_LancarComErpLento(benchmark::State& state) {
  teste::SimuladorErp sim;
  Pasta pasta(sim.url());
  sim.falha({{"tipo", "atraso"}, {"segundos", 60}, {"rota", "lancamento"}, {"por_segundos", 3600}});
  Api api;
  operacoes::registrar_todas(api);
  const nlohmann::ordered_json arg{{"armazem", "01"}, {"cod", "299"}, {"macos", "2"}};
  for (auto _ : state) {
    const auto r = api.chamar("enfileirar_estoque", arg);
    if (r["envio"] != "enviando") state.SkipWithError("lancamento nao foi para o segundo plano");
  }
  ApiClient::encerrar_tudo();
  filas::envios().parar(std::chrono::seconds(5));
  filas::envios().reabrir();
  ApiClient::retomar_tudo();
}
BENCHMARK(BM_LancarComErpLento)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace
