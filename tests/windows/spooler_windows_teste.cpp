// The WinSpool spooler seam against real queues: under Wine, the queues of the private cupsd that
// tests/integracao/spooler_windows.cpp starts (it sets ETIQUETA_FILAS_DE_TESTE and CUPS_SERVER, and reads what the
// queues' devices receive). Without that driver there are no known queues to check, and every case is skipped.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../integracao/spooler_windows_comum.hpp"
#include "plataforma/impressao.hpp"

namespace {

using namespace spooler_windows;
using plataforma::ErroSpooler;
using plataforma::FalhaSpooler;

class SpoolerWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its own switch rather than CUPS_SERVER, which a machine may set for its real spooler.
    const char* ligado = std::getenv("ETIQUETA_FILAS_DE_TESTE");
    if (!ligado || !*ligado) GTEST_SKIP() << "sem as filas de teste: rode pelo teste integracao.spooler_windows";
  }
  plataforma::Impressao& spooler() { return *plataforma::impressao(); }
};

// The failure of `acao`, or a test failure when it did not throw ErroSpooler.
template <typename F>
std::optional<ErroSpooler> erro_de(F&& acao) {
  try {
    acao();
  } catch (const ErroSpooler& e) {
    return e;
  }
  ADD_FAILURE() << "esperava ErroSpooler";
  return std::nullopt;
}

TEST_F(SpoolerWindows, FilasPadraoDriverEPorta) {
  const auto filas = spooler().filas();
  for (const char* f : {FILA_BRUTA, FILA_DRIVER, FILA_PARADA}) EXPECT_TRUE(spooler().existe(f)) << f;
  EXPECT_FALSE(spooler().existe("Sumiu"));
  EXPECT_EQ(spooler().fila_padrao(), FILA_BRUTA);
  EXPECT_FALSE(spooler().driver(FILA_DRIVER).empty());
  EXPECT_EQ(spooler().driver("Sumiu"), "");
  EXPECT_FALSE(spooler().uri_dispositivo(FILA_BRUTA).empty());
  EXPECT_EQ(spooler().uri_dispositivo("Sumiu"), "");
  std::string lista;
  for (const auto& f : filas) lista += " " + f;
  std::printf("filas:%s; driver de %s: '%s'; porta de %s: '%s'\n", lista.c_str(), FILA_DRIVER,
              spooler().driver(FILA_DRIVER).c_str(), FILA_BRUTA, spooler().uri_dispositivo(FILA_BRUTA).c_str());
}

TEST_F(SpoolerWindows, TrabalhoBrutoSaiComoEsta) {
  const int job = spooler().enviar_bruto(FILA_BRUTA, zpl(), "Etiqueta Tolvane");
  EXPECT_GT(job, 0);
  std::printf("trabalho bruto: %d\n", job);
}

TEST_F(SpoolerWindows, PaginasPeloDriverDaFila) {
  const plataforma::ImagemPagina cinza{CINZA_L, CINZA_A, 1, 203.2, pixels_cinza()};
  const plataforma::ImagemPagina cor{COR_L, COR_A, 3, 203.2, pixels_cor()};
  const auto t = spooler().enviar_paginas(FILA_DRIVER, {cinza, cor}, "Relatorio Tolvane");
  EXPECT_GT(t.job, 0);
  // The driver's 100 x 40 mm paper with no margins, in hundredths of a millimetre (a pixel of rounding).
  EXPECT_NEAR(t.area_l, 10000, 100);
  EXPECT_NEAR(t.area_a, 4000, 100);
}

TEST_F(SpoolerWindows, FilaInexistenteEImagemInvalida) {
  const auto bruto = erro_de([&] { spooler().enviar_bruto("Sumiu", "^XA^XZ", "x"); });
  const auto paginas = erro_de([&] {
    spooler().enviar_paginas("Sumiu", {{1, 1, 1, 203.2, {0}}}, "x");
  });
  for (const auto& e : {bruto, paginas}) {
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->tipo(), FalhaSpooler::fila_inexistente) << e->what();
    EXPECT_STREQ(e->what(), "Impressora 'Sumiu' nao encontrada no Windows.");
  }
  EXPECT_FALSE(spooler().estado("Sumiu").existe);
  EXPECT_FALSE(spooler().estado("").existe);

  // A short pixel buffer is refused before any job reaches the queue (the driver checks that nothing arrived).
  const plataforma::ImagemPagina curta{10, 10, 3, 203.2, std::vector<std::uint8_t>(10)};
  const plataforma::ImagemPagina quatro_canais{1, 1, 4, 203.2, std::vector<std::uint8_t>(4)};
  for (const auto& img : {curta, quatro_canais}) {
    const auto e = erro_de([&] { spooler().enviar_paginas(FILA_BRUTA, {img}, "x"); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->tipo(), FalhaSpooler::outra);
  }
  EXPECT_TRUE(erro_de([&] { spooler().enviar_paginas(FILA_BRUTA, {}, "x"); }).has_value());
}

TEST_F(SpoolerWindows, EstadoDaFila) {
  const auto e = spooler().estado(FILA_BRUTA);
  EXPECT_TRUE(e.existe);
  EXPECT_TRUE(e.aceitando);
  EXPECT_NE(e.situacao, plataforma::SituacaoFila::parada);
  // Wine (8.0) reports Status 0 for a disabled CUPS queue, so a paused queue cannot be shown here: the mapping of
  // the paused and fault bits is the rule's own test (EstadoWindows in regras_impressao_windows). Printed so that a
  // Wine that starts reporting it is noticed.
  const auto parada = spooler().estado(FILA_PARADA);
  EXPECT_TRUE(parada.existe);
  std::printf("estado de %s: situacao %d, aceitando %d, %zu motivos\n", FILA_PARADA,
              static_cast<int>(parada.situacao), parada.aceitando, parada.motivos.size());
}

}  // namespace
