// URF and PWG encoding of one A4 page at 200 dpi (mostly white, like a report page).
#include <benchmark/benchmark.h>

#include "impressao/raster.hpp"

namespace {

grafico::ImagemRGB pagina_relatorio() {
  grafico::ImagemRGB p(1654, 2339);
  auto& d = p.dados();
  // Table-like content: grey stripes and dark "text" spans.
  for (int y = 200; y < 2100; y += 52)
    for (int yy = y; yy < y + 26; ++yy)
      for (int x = 120; x < 1534; ++x) {
        const std::size_t i = (static_cast<std::size_t>(yy) * 1654 + x) * 3;
        const bool texto = (x / 7 + yy / 3) % 5 == 0 && yy < y + 18;
        d[i] = d[i + 1] = d[i + 2] = texto ? 30 : 238;
      }
  return p;
}

void BM_Urf(benchmark::State& state) {
  const std::vector<grafico::ImagemRGB> paginas{pagina_relatorio()};
  for (auto _ : state) benchmark::DoNotOptimize(raster::urf(paginas, 200));
}
BENCHMARK(BM_Urf)->Unit(benchmark::kMillisecond);

void BM_Pwg(benchmark::State& state) {
  const std::vector<grafico::ImagemRGB> paginas{pagina_relatorio()};
  for (auto _ : state) benchmark::DoNotOptimize(raster::pwg(paginas, 200));
}
BENCHMARK(BM_Pwg)->Unit(benchmark::kMillisecond);

}  // namespace
