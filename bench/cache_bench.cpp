// Store costs on the label path: product listing with MG and hidden filtering, single product read, config load.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"

namespace {

// A fresh data folder with a catalogue of `n` products, a tenth of them MG and a few hidden.
void preparar(int n) {
  static std::string pasta;
  if (pasta.empty()) {
    char modelo[] = "/tmp/cache_bench_XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
  }
  cache::init();
  cache::Json itens = cache::Json::array();
  for (int i = 0; i < n; ++i) {
    itens.push_back({{"cod", "P" + std::to_string(i)},
                     {"desc", "ROSA VARIEDADE " + std::to_string(i) + (i % 10 == 0 ? " MG" : "") + " 50CM"},
                     {"qtd_conv", 12},
                     {"dias_val", 7}});
  }
  cache::replace_produtos(itens);
  config::save(Config{{"produtos_ocultos", {"P1", "P2", "P3"}}});
}

void ListProdutosFull(benchmark::State& st) {
  preparar(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(cache::list_produtos_full());
}
BENCHMARK(ListProdutosFull)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void GetProduto(benchmark::State& st) {
  preparar(500);
  for (auto _ : st) benchmark::DoNotOptimize(cache::get_produto("P250"));
}
BENCHMARK(GetProduto)->Unit(benchmark::kMicrosecond);

void ConfigLoad(benchmark::State& st) {
  config::save(Config{{"rest_password", "segredo"}, {"produtos_ocultos", {"P1"}}});
  for (auto _ : st) benchmark::DoNotOptimize(config::load());
}
BENCHMARK(ConfigLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
