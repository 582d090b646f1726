// A label job in blocks: block sizes and order, the first label spooled before the job is complete, the QR of every
// label read back before its block leaves, and a cancelled job.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/envio_etiquetas.hpp"
#include "bridge/etiqueta.hpp"
#include "etiqueta/label.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"

namespace {

using namespace std::chrono;
using etiqueta::FilaEtiquetas;

// Spooler that keeps every raw job; a ZPL printer by its driver.
class SpoolerMemoria : public plataforma::Impressao {
 public:
  std::vector<std::string> filas() override { return {"Zebra"}; }
  std::string fila_padrao() override { return "Zebra"; }
  std::string driver(const std::string&) override { return "ZDesigner ZD230-203dpi ZPL"; }
  std::string uri_dispositivo(const std::string&) override { return ""; }
  int enviar_bruto(const std::string&, std::string_view b, const std::string&) override {
    std::lock_guard<std::mutex> g(trava);
    trabalhos.emplace_back(b);
    return static_cast<int>(trabalhos.size());
  }
  plataforma::TrabalhoPaginas enviar_paginas(const std::string&, const std::vector<plataforma::ImagemPagina>&,
                                             const std::string&) override {
    return {0, 0, 0};
  }
  std::size_t quantos() {
    std::lock_guard<std::mutex> g(trava);
    return trabalhos.size();
  }
  std::mutex trava;
  std::vector<std::string> trabalhos;
};

std::size_t formatos(const std::string& zpl) {
  std::size_t n = 0;
  for (auto p = zpl.find("^XA"); p != std::string::npos; p = zpl.find("^XA", p + 1)) ++n;
  return n;
}

class EnvioEtiquetas : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own per test: one a previous test could not remove (the open log) is never reused.
    char modelo[] = "/tmp/envio-etiquetas-XXXXXX";
    dados_ = ::mkdtemp(modelo);
    ::setenv("APPDATA", dados_.c_str(), 1);
    spooler = std::make_shared<SpoolerMemoria>();
    plataforma::definir_impressao(spooler);
    base = etiqueta::montar_dados_etiqueta(
        Json{{"cod", "299"}, {"desc", "ROSA FREEDOM 60CM"}, {"qtd_conv", 12}, {"dias_val", 10}}, "01", "1",
        std::chrono::year_month_day{year(2026), month(6), day(23)}, "7", "Maria");
  }
  void TearDown() override {
    plataforma::definir_impressao(nullptr);
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    std::filesystem::remove_all(dados_, ec);
  }
  Json registro(int i) const { return etiqueta::dados_com_serial(base, fmt::format("G11AIOW{:02}", i % 36)); }

  std::filesystem::path dados_;
  std::shared_ptr<SpoolerMemoria> spooler;
  Json base;
  const Config cfg{{"label_w_mm", 100.0}, {"label_h_mm", 40.0}, {"qr_ecc", "M"}, {"print_mode", "raw"}};
};

TEST_F(EnvioEtiquetas, BlocosCrescemAteOMaximoNaOrdemDasEtiquetas) {
  FilaEtiquetas fila;
  for (int i = 0; i < 47; ++i) fila.adicionar(registro(i));
  fila.fechar();
  std::vector<std::string> entregues;
  std::vector<std::optional<int>> jobs;
  const std::size_t n = etiqueta::imprimir_em_blocos(
      "Zebra", fila, cfg, label::render_label_image, [&](const std::vector<Json>& bloco, std::optional<int> job) {
        for (const auto& r : bloco) entregues.push_back(r["serial"]);
        jobs.push_back(job);
      });
  EXPECT_EQ(n, 47u);
  std::vector<std::size_t> tamanhos;
  for (const auto& t : spooler->trabalhos) tamanhos.push_back(formatos(t));
  EXPECT_EQ(tamanhos, (std::vector<std::size_t>{1, 4, 16, 25, 1}));
  ASSERT_EQ(entregues.size(), 47u);
  for (int i = 0; i < 47; ++i) EXPECT_EQ(entregues[static_cast<std::size_t>(i)], registro(i)["serial"]);
  EXPECT_EQ(jobs, (std::vector<std::optional<int>>{1, 2, 3, 4, 5}));
}

TEST_F(EnvioEtiquetas, PrimeiraEtiquetaSaiAntesDoFimDoTrabalho) {
  FilaEtiquetas fila;
  auto trabalho = std::async(std::launch::async, [&] {
    return etiqueta::imprimir_em_blocos("Zebra", fila, cfg, label::render_label_image);
  });
  fila.adicionar(registro(0));
  // The job is still open: its first label must reach the spooler anyway.
  for (int i = 0; i < 500 && spooler->quantos() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(spooler->quantos(), 1u);
  for (int i = 1; i < 5; ++i) fila.adicionar(registro(i));
  fila.fechar();
  EXPECT_EQ(trabalho.get(), 5u);
  EXPECT_EQ(spooler->quantos(), 2u);
}

TEST_F(EnvioEtiquetas, QrQueNaoConfereRecusaABlocoEOQueVemDepois) {
  FilaEtiquetas fila;
  for (int i = 0; i < 12; ++i) fila.adicionar(registro(i));
  fila.fechar();
  // Label 7 is drawn with another serial in its QR than the one its record (and the screen) carries.
  int desenhadas = 0;
  const etiqueta::Desenhar trocada = [&](const Json& rec, const Config& c) {
    return label::render_label_image(++desenhadas == 7 ? registro(99) : rec, c);
  };
  try {
    etiqueta::imprimir_em_blocos("Zebra", fila, cfg, trocada);
    FAIL() << "o trabalho devia ser recusado";
  } catch (const printing::ErroImpressao& e) {
    EXPECT_NE(std::string(e.what()).find("etiqueta 7 (serial G11AIOW06)"), std::string::npos) << e.what();
  }
  ASSERT_EQ(spooler->trabalhos.size(), 2u);  // labels 1 and 2-5; the block of labels 6-12 never left
  EXPECT_EQ(formatos(spooler->trabalhos[0]) + formatos(spooler->trabalhos[1]), 5u);
  EXPECT_TRUE(fila.falha().has_value());

  // A label whose QR cannot be read at all is refused the same way.
  grafico::Imagem1 sem_qr(800, 320);
  EXPECT_THROW(etiqueta::conferir_qr(sem_qr, registro(0)["qr_payload"], 1, "G11AIOW00"), printing::ErroImpressao);
}

// A stock identification label is checked the same way: its QR must read back as the product code.
TEST_F(EnvioEtiquetas, EtiquetaDeIdentificacaoConferidaPeloCodigo) {
  const Json dados{{"cod", "0000299"}, {"desc", "ROSA"}, {"qr_payload", "0000299"}, {"qtd", "2"}, {"um", "CX"}};
  const grafico::Imagem1 img = label::render_ident_image(dados, cfg);
  EXPECT_NO_THROW(etiqueta::conferir_qr_identificacao(img, "0000299"));
  EXPECT_THROW(etiqueta::conferir_qr_identificacao(img, "0000300"), printing::ErroImpressao);
  EXPECT_THROW(etiqueta::conferir_qr_identificacao(grafico::Imagem1(800, 320), "0000299"), printing::ErroImpressao);
  EXPECT_NO_THROW(etiqueta::conferir_qr_identificacao(grafico::Imagem1(800, 320), "")) << "sem codigo, sem QR";
}

TEST_F(EnvioEtiquetas, TrabalhoCanceladoNaoEnviaMaisNada) {
  FilaEtiquetas fila;
  auto trabalho = std::async(std::launch::async, [&] {
    return etiqueta::imprimir_em_blocos("Zebra", fila, cfg, label::render_label_image);
  });
  fila.adicionar(registro(0));
  for (int i = 0; i < 500 && spooler->quantos() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  fila.adicionar(registro(1));
  fila.cancelar("seriais indisponiveis");
  EXPECT_THROW(trabalho.get(), std::runtime_error);
  EXPECT_EQ(spooler->quantos(), 1u);
}

}  // namespace
