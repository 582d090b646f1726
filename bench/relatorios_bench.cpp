// Report speed: aggregating a large history, drawing one A4 page, writing a 10-page PDF, and the same ten pages as
// the PNG jobs of a driverless printer (alone and together with the PDF, as the report's print path does). The page
// figures are wall-clock time, with the CPU time of every thread (pages are compressed in parallel).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <string>

#include "impressao/ipp.hpp"
#include "relatorios/relatorio_pagina.hpp"
#include "relatorios/relatorios.hpp"

namespace {

using relatorios::Json;

// 50,000 rows over 20 greenhouses, 40 products and 60 preparers, a month of days; a few out of the group.
Json historico(std::size_t n) {
  Json linhas = Json::array();
  const int tamanhos[] = {40, 50, 60, 70};
  for (std::size_t i = 0; i < n; ++i)
    linhas.push_back(Json{{"produto", "P" + std::to_string(i % 40)},
                          {"descricao", "ROSA VARIEDADE " + std::to_string(i % 40) + " 40CM C06"},
                          {"estufa", std::to_string(i % 20)},
                          {"tam_haste", tamanhos[i % 4]},
                          {"hastes", static_cast<double>(100 + i % 37)},
                          {"operador", "0" + std::to_string(100 + i % 60)},
                          {"data", "202608" + std::to_string(10 + i % 20)}});
  return linhas;
}

std::string grupo(const std::string& p) { return p == "P39" ? "0018" : "0017"; }
std::string variedade(const std::string& p, const std::string&) { return "ROSA " + p; }
std::string nome(const std::string& c) { return "PREPARADOR " + c; }

const std::set<std::string> OCULTOS{"P38"};

void AgregarProducao50k(benchmark::State& st) {
  const Json linhas = historico(50'000);
  for (auto _ : st) benchmark::DoNotOptimize(relatorios::producao(linhas, variedade, grupo, OCULTOS));
}
BENCHMARK(AgregarProducao50k)->Unit(benchmark::kMillisecond);

void AgregarPreparador50k(benchmark::State& st) {
  const Json linhas = historico(50'000);
  for (auto _ : st) benchmark::DoNotOptimize(relatorios::preparador(linhas, nome, grupo, OCULTOS));
}
BENCHMARK(AgregarPreparador50k)->Unit(benchmark::kMillisecond);

Json resultado(std::size_t linhas) {
  return relatorios::producao(historico(linhas * 4), variedade, grupo, OCULTOS);
}

void UmaPaginaA4(benchmark::State& st) {
  const Json res = relatorios::producao(historico(600), [](const std::string& p, const std::string&) {
    return "ROSA " + p.substr(0, 2);
  }, grupo, OCULTOS);  // about 30 rows: one full page
  for (auto _ : st) {
    auto paginas = relatorio_pagina::render("Produção - 01/08/2026 até 31/08/2026", "Qtd. Produzida", res,
                                            "Unidade 01 - Matriz", "16/12/2026 08:00");
    benchmark::DoNotOptimize(paginas);
  }
}
BENCHMARK(UmaPaginaA4)->Unit(benchmark::kMillisecond);

std::vector<relatorio_pagina::Pagina> dez_paginas() {
  Json res = resultado(100);
  Json linhas = Json::array();  // 300 rows and one note: ten pages
  while (linhas.size() < 300) for (const auto& l : res["linhas"]) linhas.push_back(l);
  res["linhas"] = linhas;
  return relatorio_pagina::render("Produção - 01/08/2026 até 31/08/2026", "Qtd. Produzida", res,
                                  "Unidade 01 - Matriz", "16/12/2026 08:00");
}

void PdfDezPaginas(benchmark::State& st) {
  const auto paginas = dez_paginas();
  st.counters["paginas"] = static_cast<double>(paginas.size());
  st.counters["bytes"] = static_cast<double>(relatorio_pagina::pdf_bytes(paginas).size());
  for (auto _ : st) benchmark::DoNotOptimize(relatorio_pagina::pdf_bytes(paginas));
}
BENCHMARK(PdfDezPaginas)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void PngIppDezPaginas(benchmark::State& st) {
  const auto paginas = dez_paginas();
  const ipp::Bytes pdf = {'%', 'P', 'D', 'F'};
  for (auto _ : st) benchmark::DoNotOptimize(ipp::trabalhos("image/png", pdf, paginas, relatorio_pagina::DPI));
}
BENCHMARK(PngIppDezPaginas)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The print path to a driverless printer that takes PNG: the pages compressed once, the PDF and the PNG jobs.
void PdfEPngIppDezPaginas(benchmark::State& st) {
  const auto paginas = dez_paginas();
  for (auto _ : st) {
    const auto comprimidas = grafico::comprimir(paginas);
    const auto pdf = relatorio_pagina::pdf_de_comprimidas(comprimidas);
    benchmark::DoNotOptimize(ipp::trabalhos("image/png", pdf, paginas, relatorio_pagina::DPI, comprimidas));
  }
}
BENCHMARK(PdfEPngIppDezPaginas)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
