// Box label speed: rendering one 800 x 320 label and encoding it as a ZPL format; the graphic field in both forms
// (with the bytes a label costs on the wire); the QR read back before spooling; and all of it together, the work
// done per printed label.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "etiqueta/label.hpp"
#include "etiqueta/lote.hpp"
#include "plataforma/sistema.hpp"

namespace {

const Config CFG{{"label_w_mm", 100.0}, {"label_h_mm", 40.0}, {"qr_ecc", "M"}, {"estacao_id", "G1"}};

label::Json registro(const std::string& serial) {
  const std::string lote17 = "20262632760000299";
  return label::Json{{"qr_payload", "NP32990000020262632760000299010100" "01" + serial},
                     {"cod", "299"},
                     {"desc", "ROSA FREEDOM VERMELHA 60CM"},
                     {"qtd_2um", "12"},
                     {"um2", "UN"},
                     {"operador_cod", "0001"},
                     {"unid", "01"},
                     {"estufa", "01"},
                     {"ano", "2026"},
                     {"lote17", lote17},
                     {"lote_legivel", lote::lote_legivel_de17(lote17)},
                     {"rastreado", false}};
}

// Each iteration renders a fresh record (its own serial, so its own QR symbol) and encodes the job.
void BM_EtiquetaCaixaComZpl(benchmark::State& state) {
  const auto pasta = std::filesystem::temp_directory_path() / "label_bench";
  std::filesystem::create_directories(pasta);
  ::setenv("APPDATA", pasta.c_str(), 1);
  std::uint64_t n = 0;
  for (auto _ : state) {
    const auto e = label::make_labels({registro("G1" + lote::base36(n++, 7))}, CFG);
    benchmark::DoNotOptimize(e.zpl.data());
  }
}
BENCHMARK(BM_EtiquetaCaixaComZpl)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The encoding alone: 32,000 bytes to 64,000 hexadecimal characters.
void BM_CampoGrafico(benchmark::State& state) {
  const auto img = label::render_label_image(registro("G11AIOW00"), CFG);
  for (auto _ : state) benchmark::DoNotOptimize(label::image_to_gfa(img).data());
}
BENCHMARK(BM_CampoGrafico)->Unit(benchmark::kMicrosecond);

// Whole ZPL format of one label in each graphic-field form; `bytes_por_etiqueta` is what travels to the printer.
void BM_FormatoZpl(benchmark::State& state, const char* forma) {
  Config cfg = CFG;
  cfg["zpl_grafico"] = forma;
  const auto img = label::render_label_image(registro("G11AIOW00"), cfg);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string zpl = label::build_zpl_many({img}, cfg);
    bytes = zpl.size();
    benchmark::DoNotOptimize(zpl.data());
  }
  state.counters["bytes_por_etiqueta"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_FormatoZpl, hex, "hex")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatoZpl, z64, "z64")->Unit(benchmark::kMicrosecond);

// Reading the QR back from the label's bitmap, as done for every label before it is spooled (the printer itself
// takes about 250 ms a label).
void BM_ConferenciaDoQr(benchmark::State& state) {
  const auto img = label::render_label_image(registro("G11AIOW00"), CFG);
  for (auto _ : state) {
    const auto lido = label::ler_qr_caixa(img);
    if (!lido) state.SkipWithError("QR ilegivel");
    benchmark::DoNotOptimize(lido);
  }
}
BENCHMARK(BM_ConferenciaDoQr)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The whole work done for every printed label, as the print worker does it in the program (whose start tunes the
// allocator the same way): the label drawn from a fresh record, its QR read back and compared, and its ZPL format
// (target: 0.4 ms a label).
void BM_EtiquetaPorImpressao(benchmark::State& state) {
  plataforma::ajustar_memoria();
  std::uint64_t n = 0;
  for (auto _ : state) {
    const auto rec = registro("G1" + lote::base36(n++, 7));
    const auto img = label::render_label_image(rec, CFG);
    const auto lido = label::ler_qr_caixa(img);
    if (!lido || *lido != rec["qr_payload"].get<std::string>()) state.SkipWithError("QR lido nao confere");
    const std::string zpl = label::build_zpl_many({img}, CFG);
    benchmark::DoNotOptimize(zpl.data());
  }
}
BENCHMARK(BM_EtiquetaPorImpressao)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
