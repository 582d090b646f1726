// A job of 100 box labels from the print request to the spooler: the whole operation (serials drawn at the
// station's pace of 36 per second, rendering, ZPL, hand-over), the rendering and hand-over alone, and how long the
// operator waits from the tap until the job's first label is in the spooler.
#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "bridge/api.hpp"
#include "bridge/etiqueta.hpp"
#include "bridge/operacoes.hpp"
#include "etiqueta/label.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"

namespace {

constexpr int ETIQUETAS = 100;

// Spooler that only counts what it is handed, and notes when the first job of a print arrived.
class SpoolerContador : public plataforma::Impressao {
 public:
  std::size_t bytes = 0;
  std::mutex trava;
  std::optional<std::chrono::steady_clock::time_point> primeiro;
  void rearmar() {
    std::lock_guard<std::mutex> g(trava);
    primeiro.reset();
  }
  std::vector<std::string> filas() override { return {"Zebra_Linha"}; }
  std::string fila_padrao() override { return "Zebra_Linha"; }
  std::string driver(const std::string&) override { return "ZDesigner ZD230-203dpi ZPL"; }
  std::string uri_dispositivo(const std::string&) override { return ""; }
  int enviar_bruto(const std::string&, std::string_view b, const std::string&) override {
    std::lock_guard<std::mutex> g(trava);
    if (!primeiro) primeiro = std::chrono::steady_clock::now();
    bytes += b.size();
    return 1;
  }
  plataforma::TrabalhoPaginas enviar_paginas(const std::string&, const std::vector<plataforma::ImagemPagina>&,
                                             const std::string&) override {
    return {1, 1, 1};
  }
};

// A fresh data folder with one product, one unit and one preparer; the spooler replaced by the counter.
std::shared_ptr<SpoolerContador> preparar_estacao() {
  static std::shared_ptr<SpoolerContador> spooler;
  if (spooler) return spooler;
  char modelo[] = "/tmp/impressao-bench-XXXXXX";
  ::setenv("APPDATA", ::mkdtemp(modelo), 1);
  Config cfg = config::load();
  cfg["unidade_fixa"] = "01";
  cfg["printer_name"] = "Zebra_Linha";
  cfg["estacao_id"] = "B1";
  config::save(cfg);
  cache::init();
  cache::replace_produtos(
      Json::array({{{"cod", "299"}, {"desc", "ROSA FREEDOM 60CM"}, {"qtd_conv", 12}, {"dias_val", 10}}}));
  cache::replace_preparadores(Json::array({{{"cod", "7"}, {"desc", "Maria"}, {"coduni", "01"}}}));
  spooler = std::make_shared<SpoolerContador>();
  plataforma::definir_impressao(spooler);
  return spooler;
}

void BM_Pedido100EtiquetasAteOSpooler(benchmark::State& state) {
  auto spooler = preparar_estacao();
  Api api;
  operacoes::registrar_todas(api);
  auto agora = std::chrono::steady_clock::now();
  api.relogio = [&] { return agora += std::chrono::seconds(10); };  // never a repeated print
  const Json pedido{{"cod", "299"},  {"dtfab", "20260623"}, {"qtd_etq", ETIQUETAS},
                    {"estufa", "1"}, {"oper_cod", "7"},     {"data_passada_ok", true}};
  for (auto _ : state) {
    const Resultado r = api.chamar("imprimir_etiqueta", pedido);
    api.aguardar_impressoes();
    if (!r["ok"].get<bool>()) state.SkipWithError(r["erro"].get<std::string>().c_str());
  }
  state.counters["bytes_zpl"] = static_cast<double>(spooler->bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Pedido100EtiquetasAteOSpooler)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From the call to the first raw job at the spooler, for a job of state.range(0) labels. Each print starts just
// after a whole second, so the serial pace (36 a second) weighs the same on every run.
void BM_PrimeiraEtiquetaNoSpooler(benchmark::State& state) {
  auto spooler = preparar_estacao();
  Api api;
  operacoes::registrar_todas(api);
  api._reload_cfg();
  auto agora = std::chrono::steady_clock::now();
  api.relogio = [&] { return agora += std::chrono::seconds(10); };  // never a repeated print
  const Json pedido{{"cod", "299"},  {"dtfab", "20260623"}, {"qtd_etq", state.range(0)},
                    {"estufa", "1"}, {"oper_cod", "7"},     {"data_passada_ok", true}};
  for (auto _ : state) {
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                  std::chrono::milliseconds(5));
    spooler->rearmar();
    const auto t0 = std::chrono::steady_clock::now();
    const Resultado r = api.chamar("imprimir_etiqueta", pedido);
    api.aguardar_impressoes();
    if (!r["ok"].get<bool>()) state.SkipWithError(r["erro"].get<std::string>().c_str());
    std::lock_guard<std::mutex> g(spooler->trava);
    if (!spooler->primeiro)
      state.SkipWithError("nada chegou ao spooler");
    else
      state.SetIterationTime(std::chrono::duration<double>(*spooler->primeiro - t0).count());
  }
}
BENCHMARK(BM_PrimeiraEtiquetaNoSpooler)
    ->Arg(1)
    ->Arg(36)
    ->Arg(100)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Renderizar100EtiquetasEEntregar(benchmark::State& state) {
  preparar_estacao();
  const Config cfg = config::load();
  const Json rec = etiqueta::montar_dados_etiqueta(
      Json{{"cod", "299"}, {"desc", "ROSA FREEDOM 60CM"}, {"qtd_conv", 12}, {"dias_val", 10}}, "01", "1",
      std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(6), std::chrono::day(23)}, "7", "Maria");
  std::vector<Json> lista;
  for (int i = 0; i < ETIQUETAS; ++i)
    lista.push_back(etiqueta::dados_com_serial(rec, fmt::format("B11AIOW{:02}", i % 36)));
  for (auto _ : state) {
    const label::Etiquetas et = label::make_labels(lista, cfg);
    printing::print_label("Zebra_Linha", et.zpl, et.imagens, cfg);
  }
}
BENCHMARK(BM_Renderizar100EtiquetasEEntregar)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// How long the label screen waits for its refusal when the spooler cannot be reached: the real CUPS client pointed
// at a loopback port where nothing listens (connection refused at once) and at an address that never answers (the
// connection attempt runs to its bound). The operator must hear "O servico de impressao nao responde" within 1 s.
void BM_RecusaComSpoolerForaDoAr(benchmark::State& state) {
  const char* servidores[] = {"127.0.0.1:9", "10.255.255.1:631"};
  const char* servidor = servidores[state.range(0)];
  const char* antes = std::getenv("CUPS_SERVER");
  const std::string anterior = antes ? antes : "";
  ::setenv("CUPS_SERVER", servidor, 1);
  plataforma::definir_impressao(nullptr);  // the system's spooler client, not a stand-in
  cupsSetServer(nullptr);
  for (auto _ : state) {
    const auto e = printing::estado_impressora("Zebra_Linha");
    if (e.situacao != "sem_servico") state.SkipWithError(("situacao " + e.situacao).c_str());
  }
  state.SetLabel(servidor);
  if (antes)
    ::setenv("CUPS_SERVER", anterior.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}
BENCHMARK(BM_RecusaComSpoolerForaDoAr)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
