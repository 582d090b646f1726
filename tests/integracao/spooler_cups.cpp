// The CUPS spooler seam against a private cupsd: queue listing, driver text, device URI, raw and page jobs, a queue's
// state and why a job was refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cups_fixture.hpp"
#include "plataforma/impressao.hpp"

namespace {

// Every test in the suite shares one private cupsd, so a test that pauses or rejects a queue must
// put it back before it returns, or the tests after it find the queue in that state.
class SpoolerCups : public ::testing::Test {
 protected:
  // Created in SetUpTestSuite and reset in TearDownTestSuite, so the daemon lives exactly as long
  // as the suite.
  static inline std::unique_ptr<teste_cups::Cupsd> cupsd;

  static void SetUpTestSuite() {
    cupsd = std::make_unique<teste_cups::Cupsd>();
    // Added with no driver name, so it reports "Local Raw Printer" as its driver and takes bytes
    // as they are.
    cupsd->adicionar_fila("Etiquetas");
    // The driver text given here is what driver() must return verbatim for this queue.
    cupsd->adicionar_fila("Zebra_Expedicao", "ZDesigner ZD230-203dpi ZPL");
    cupsd->definir_padrao("Etiquetas");
  }
  static void TearDownTestSuite() { cupsd.reset(); }

  plataforma::Impressao& spooler() { return *plataforma::impressao(); }
};

// Page count and first page size in points, as pdfinfo reads them.
std::string info_pdf(const std::string& pdf, const std::filesystem::path& pasta) {
  const auto arq = pasta / "pagina.pdf";
  std::ofstream(arq, std::ios::binary) << pdf;
  std::string saida;
  // If popen fails the text stays empty; the callers' find checks then fail and print it.
  if (FILE* p = ::popen(("pdfinfo " + arq.string()).c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p)) saida += buf;
    ::pclose(p);
  }
  return saida;
}

TEST_F(SpoolerCups, FilasPadraoDriverEDispositivo) {
  const auto filas = spooler().filas();
  // Exactly the two queues added in SetUpTestSuite; the daemon lists nothing else.
  EXPECT_EQ(filas.size(), 2u);
  EXPECT_TRUE(spooler().existe("Etiquetas"));
  EXPECT_FALSE(spooler().existe("etiquetas"));  // names are case-sensitive
  EXPECT_EQ(spooler().fila_padrao(), "Etiquetas");
  EXPECT_EQ(spooler().driver("Zebra_Expedicao"), "ZDesigner ZD230-203dpi ZPL");
  EXPECT_EQ(spooler().driver("Etiquetas"), "Local Raw Printer");
  EXPECT_EQ(spooler().driver("NaoExiste"), "");
  EXPECT_EQ(spooler().uri_dispositivo("Etiquetas"),
            "socket://127.0.0.1:" + std::to_string(cupsd->ouvinte("Etiquetas").porta()) + "/?snmp=false");
}

TEST_F(SpoolerCups, TrabalhoBrutoChegaByteAByte) {
  std::string bytes;
  // 3 * 65536 + 17 = 196625 bytes, crossing several 64 KiB boundaries; since 7 is odd, (i * 7) &
  // 0xFF runs through all 256 byte values, NUL included.
  for (int i = 0; i < 3 * 65536 + 17; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));  // NULs, non-UTF-8
  const int job = spooler().enviar_bruto("Zebra_Expedicao", bytes, "Etiqueta Tolvane");
  EXPECT_GT(job, 0);
  const auto recebido = cupsd->ouvinte("Zebra_Expedicao").proximo_trabalho();
  ASSERT_TRUE(recebido.has_value());
  ASSERT_EQ(recebido->size(), bytes.size());
  // A plain comparison keeps a failure from printing both 196625-byte strings, as EXPECT_EQ would.
  EXPECT_TRUE(*recebido == bytes);
}

TEST_F(SpoolerCups, PaginasViramUmPdfComUmaPaginaPorImagem) {
  // 800 x 320 pixels at 203.2 dpi is 3.937 x 1.575 in, i.e. 100 x 40 mm, or 283.465 x 113.386 pt
  // as checked below.
  plataforma::ImagemPagina etiqueta{800, 320, 1, 203.2, std::vector<std::uint8_t>(800 * 320, 255)};
  spooler().enviar_paginas("Etiquetas", {etiqueta, etiqueta, etiqueta}, "Etiqueta Tolvane");
  const auto recebido = cupsd->ouvinte("Etiquetas").proximo_trabalho();
  ASSERT_TRUE(recebido.has_value());
  ASSERT_EQ(recebido->rfind("%PDF-", 0), 0u);
  const std::string info = info_pdf(*recebido, cupsd->raiz());
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  // A raw queue reports no paper: the page is the label's own 100 x 40 mm.
  EXPECT_NE(info.find("283.465 x 113.386 pts"), std::string::npos) << info;
}

TEST_F(SpoolerCups, FilaInexistenteFalhaComONome) {
  try {
    spooler().enviar_bruto("Sumiu", "^XA^XZ", "Etiqueta Tolvane");
    FAIL() << "esperava ErroSpooler";
  } catch (const plataforma::ErroSpooler& e) {
    EXPECT_NE(std::string(e.what()).find("'Sumiu'"), std::string::npos) << e.what();
  }
  // The pixel buffer holds only 10 bytes, far fewer than a 10 x 10 image needs, so the send must
  // be refused.
  plataforma::ImagemPagina ruim{10, 10, 3, 200, std::vector<std::uint8_t>(10)};
  EXPECT_THROW(spooler().enviar_paginas("Etiquetas", {ruim}, "x"), plataforma::ErroSpooler);
}

TEST_F(SpoolerCups, EstadoDaFilaEMotivoDaRecusa) {
  // Runs a CUPS command-line tool against this suite's private server (-h) on the "Etiquetas"
  // queue.
  const auto lp = [](const char* comando) {
    return teste_cups::rodar({comando, "-h", cupsd->servidor(), "Etiquetas"});
  };
  auto e = spooler().estado("Etiquetas");
  EXPECT_TRUE(e.existe);
  EXPECT_TRUE(e.aceitando);
  EXPECT_EQ(e.situacao, plataforma::SituacaoFila::ociosa);
  EXPECT_TRUE(e.motivos.empty());

  ASSERT_EQ(lp("cupsdisable"), 0);
  e = spooler().estado("Etiquetas");
  EXPECT_EQ(e.situacao, plataforma::SituacaoFila::parada);
  EXPECT_EQ(e.motivos, std::vector<std::string>{"paused"});
  // Re-enabled at once, so the rejection step below sees only the refusal and not a paused queue.
  ASSERT_EQ(lp("cupsenable"), 0);

  ASSERT_EQ(lp("cupsreject"), 0);
  EXPECT_FALSE(spooler().estado("Etiquetas").aceitando);
  try {
    spooler().enviar_bruto("Etiquetas", "^XA^XZ", "Etiqueta Tolvane");
    // ADD_FAILURE, not FAIL: FAIL would return from the test before cupsaccept and leave the
    // shared queue rejecting jobs for later tests.
    ADD_FAILURE() << "esperava ErroSpooler";
  } catch (const plataforma::ErroSpooler& erro) {
    EXPECT_EQ(erro.tipo(), plataforma::FalhaSpooler::nao_aceita) << erro.what();
  }
  ASSERT_EQ(lp("cupsaccept"), 0);

  // An unknown queue is reported with existe false rather than by an exception.
  EXPECT_FALSE(spooler().estado("Sumiu").existe);
  try {
    spooler().enviar_bruto("Sumiu", "^XA^XZ", "Etiqueta Tolvane");
    ADD_FAILURE() << "esperava ErroSpooler";
  } catch (const plataforma::ErroSpooler& erro) {
    EXPECT_EQ(erro.tipo(), plataforma::FalhaSpooler::fila_inexistente) << erro.what();
  }
  // Neither refused send reached the device: the listener gets no job within 300 ms.
  EXPECT_TRUE(cupsd->ouvinte("Etiquetas").nenhum_trabalho(std::chrono::milliseconds(300)));
}

}  // namespace
