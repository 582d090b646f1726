// Cost of the production screen's lists over a 2,000-product catalogue and of this machine's history filter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "bridge/api.hpp"
#include "bridge/historico_bridge.hpp"
#include "bridge/operacoes.hpp"

namespace {

// With 10 products per variety, the 2,000 products make 200 varieties, codes V0000 to V0199.
constexpr int PRODUTOS = 2000;
constexpr int POR_VARIEDADE = 10;
constexpr int LINHAS_HISTORICO = 10000;

// A data folder with 200 varieties of 10 products each (5 sizes x 2 packagings), built once per process.
Api& api_com_catalogo() {
  // The static initializer runs the lambda once per process, so every benchmark here shares one
  // store and one Api; the Api is never deleted.
  static Api* api = [] {
    char modelo[] = "/tmp/apont-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, and APPDATA must point at the new folder before
    // cache::init so the store is created there.
    setenv("APPDATA", mkdtemp(modelo), 1);
    cache::init();
    Json produtos = Json::array(), variedades = Json::array();
    for (int v = 0; v < PRODUTOS / POR_VARIEDADE; ++v) {
      Json cods = Json::array();
      for (int i = 0; i < POR_VARIEDADE; ++i) {
        // i / 2 steps the size every two products: i = 0..9 gives 40, 40, 50, 50, ... 80, 80,
        // while odd i gets box 12 and even i box 6.
        const int tam = 40 + 10 * (i / 2);
        const int caixa = i % 2 ? 12 : 6;
        // For example v = 7, i = 3 gives tam 50 and caixa 12, so the code is RS000750C12.
        const std::string cod = fmt::format("RS{:04}{:02}C{:02}", v, tam, caixa);
        produtos.push_back({{"cod", cod}, {"desc", fmt::format("ROSA VAR{} {}CM C{:02}", v, tam, caixa)},
                            {"qtd_conv", caixa}, {"qtd_maco", 20}, {"tam_haste", tam}, {"grupo", "0017"}});
        cods.push_back(cod);
      }
      variedades.push_back({{"codigo", fmt::format("V{:04}", v)}, {"descricao", fmt::format("ROSA VAR{}", v)},
                            {"grupo", "0017"}, {"produtos", cods}, {"estufas", {"01", "02"}}});
    }
    cache::replace_produtos(produtos);
    cache::replace_variedades(variedades, "01");
    cache::set_grupos_manuais({"0017"});
    auto* nova = new Api;
    operacoes::registrar_todas(*nova);
    return nova;
  }();
  return *api;
}

void BM_list_variedades(benchmark::State& state) {
  Api& api = api_com_catalogo();
  for (auto _ : state) benchmark::DoNotOptimize(api.chamar("list_variedades", Json::object()));
}
BENCHMARK(BM_list_variedades)->Unit(benchmark::kMillisecond);

void BM_list_tamanhos(benchmark::State& state) {
  Api& api = api_com_catalogo();
  // V0100 lies in the middle of the range V0000 to V0199, so the lookup is not at either end.
  const Json arg{{"variedade", "V0100"}};
  for (auto _ : state) benchmark::DoNotOptimize(api.chamar("list_tamanhos", arg));
}
BENCHMARK(BM_list_tamanhos)->Unit(benchmark::kMillisecond);

// The ERP's answer for a busy unit: 10,000 rows, half of them posted by this machine.
void BM_filtro_historico(benchmark::State& state) {
  Json itens = Json::array();
  std::set<std::string> recibos;
  std::map<std::string, std::string> nomes;
  // Only operators 000000 to 000049 have names, while rows use i % 60, so operators 000050 to
  // 000059 reach the filter with no name.
  for (int i = 0; i < 50; ++i) nomes[fmt::format("{:06}", i)] = fmt::format("PREPARADOR {}", i);
  for (int i = 0; i < LINHAS_HISTORICO; ++i) {
    // i * 7919 is distinct for each i and stays below 80 million, so each of the 10,000 refs is
    // unique.
    const std::string ref = fmt::format("{:032x}", i * 7919);
    // Only even rows are in recibos, so half the rows count as posted by this machine.
    if (i % 2 == 0) recibos.insert(ref);
    itens.push_back({{"ref", ref}, {"data", "20261215"}, {"hora", "07:15:00"}, {"produto", "RS00014006"},
                     {"descricao", "ROSA VAR1 40CM C06"}, {"tam_haste", 40}, {"estufa", "01"},
                     {"operador", fmt::format("{:06}", i % 60)}, {"macos", 10.0}, {"hastes", 200}});
  }
  for (auto _ : state) {
    // The filter runs inside the timed loop, and summing its result stops the compiler from
    // dropping the work.
    const Json meus = _filtrar_historico(itens, recibos, nomes);
    benchmark::DoNotOptimize(_soma_hastes(meus));
  }
}
BENCHMARK(BM_filtro_historico)->Unit(benchmark::kMillisecond);

}  // namespace
