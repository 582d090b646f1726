// A real ippeveprinter on loopback: its probe (Get-Printer-Attributes on the first path), and a 10-page A4 report
// printed to it as one image/urf job (encoding plus IPP exchanges).
#include <benchmark/benchmark.h>

#include "../tests/integracao/ipp_fixture.hpp"
#include "impressao/ipp.hpp"

namespace {

std::vector<grafico::ImagemRGB> relatorio_de_dez_paginas() {
  std::vector<grafico::ImagemRGB> paginas;
  for (int n = 0; n < 10; ++n) {
    // At 200 dpi, the resolution passed to ipp::imprimir, an A4 page is 1654 x 2339 pixels.
    grafico::ImagemRGB p(1654, 2339);
    auto& d = p.dados();
    for (int y = 200; y < 2100; y += 52)
      for (int yy = y; yy < y + 26; ++yy)
        for (int x = 120; x < 1534; ++x) {
          // The buffer is row-major with three bytes per pixel, so pixel (x, yy) starts at (yy *
          // 1654 + x) * 3.
          const std::size_t i = (static_cast<std::size_t>(yy) * 1654 + x) * 3;
          // Bands of 26 rows repeat every 52 rows, and dark pixels (30) fall only in a band's
          // first 18 rows; n shifts the pattern, so no two pages are equal.
          d[i] = d[i + 1] = d[i + 2] = ((x / 7 + yy / 3 + n) % 5 == 0 && yy < y + 18) ? 30 : 238;
        }
    paginas.push_back(std::move(p));
  }
  return paginas;
}

void BM_RelatorioDezPaginasIpp(benchmark::State& state) {
  setenv("APPDATA", "/tmp/ipp-bench", 1);
  teste::ImpressoraIpp impressora("image/urf,application/octet-stream", "Bench");
  const auto paginas = relatorio_de_dez_paginas();
  const ipp::Bytes pdf = {'%', 'P', 'D', 'F'};
  for (auto _ : state) {
    const auto r = ipp::imprimir("127.0.0.1", pdf, paginas, 200, impressora.porta(), "bench");
    // The ten pages go out as a single job, so any other count means the printer did not accept
    // it.
    if (r.trabalhos != 1) state.SkipWithError("trabalho nao aceito");
  }
}
BENCHMARK(BM_RelatorioDezPaginasIpp)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SondagemIpp(benchmark::State& state) {
  setenv("APPDATA", "/tmp/ipp-bench", 1);
  teste::ImpressoraIpp impressora("image/urf,application/octet-stream", "BenchSonda");
  for (auto _ : state) {
    const auto s = ipp::sondar("127.0.0.1", impressora.porta());
    if (!s.capacidades) state.SkipWithError("sem capacidades");
  }
}
BENCHMARK(BM_SondagemIpp)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
