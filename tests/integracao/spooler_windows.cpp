// The Windows spooler seam end to end: the Windows check program (tests/windows/spooler_windows_teste.cpp) runs once
// under Wine against the queues of a private cupsd, whose socket listeners then show what WinSpool really sent.
// Needs the Windows build: ETIQUETA_BUILD_WINDOWS names its folder (as for scripts/testar_windows); skipped without.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cups_fixture.hpp"
#include "spooler_windows_comum.hpp"

namespace fs = std::filesystem;
using namespace spooler_windows;

namespace {

// Runs a shell command line; its exit status and everything it printed.
std::pair<int, std::string> rodar_saida(const std::string& comando) {
  std::string saida;
  FILE* p = ::popen(("(" + comando + ") 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;) saida.append(buf, n);
  const int estado = ::pclose(p);
  return {WIFEXITED(estado) ? WEXITSTATUS(estado) : -1, saida};
}

class SpoolerWindows : public ::testing::Test {
 protected:
  fs::path programa;
  std::string ambiente_wine;

  void SetUp() override {
    const char* build = std::getenv("ETIQUETA_BUILD_WINDOWS");
    if (!build || !*build) GTEST_SKIP() << "ETIQUETA_BUILD_WINDOWS nao definido: sem build Windows para rodar no Wine";
    if (rodar_saida("command -v wine").first != 0) GTEST_SKIP() << "wine nao instalado";
    programa = fs::path(build) / "spooler_windows_teste.exe";
    ASSERT_TRUE(fs::exists(programa)) << programa << " ausente: construa o alvo spooler_windows_teste";
    // A prefix of its own, so that the printers this cupsd lends Wine never mix with the unit tests' prefix.
    const fs::path prefixo = fs::path(build) / "wine-spooler";
    ambiente_wine = "WINEPREFIX='" + prefixo.string() + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    if (!fs::exists(prefixo / "system.reg")) {
      rodar_saida(ambiente_wine + "timeout 300 wineboot --init && " + ambiente_wine + "timeout 60 wineserver --wait");
    }
  }

  void TearDown() override {
    // Wine's background processes would outlive the spooler they were talking to.
    if (!ambiente_wine.empty()) rodar_saida(ambiente_wine + "wineserver -k");
  }
};

TEST_F(SpoolerWindows, WinSpoolSobreCupsPeloWine) {
  teste_cups::Cupsd cupsd;  // also sets CUPS_SERVER and CUPS_SERVERROOT, which Wine's CUPS bridge reads
  auto& bruta = cupsd.adicionar_fila(FILA_BRUTA);
  auto& driver = cupsd.adicionar_fila(FILA_DRIVER, DRIVER);
  auto& parada = cupsd.adicionar_fila(FILA_PARADA);
  cupsd.definir_padrao(FILA_BRUTA);
  ASSERT_EQ(teste_cups::rodar({"cupsdisable", "-h", cupsd.servidor(), FILA_PARADA}), 0);

  // Wine reads the queues when a process starts: one launch runs every check of the Windows side.
  const auto [status, saida] =
      rodar_saida(ambiente_wine + "timeout 300 wine '" + programa.string() + "' --gtest_color=no");
  EXPECT_EQ(status, 0) << saida;
  ASSERT_EQ(saida.find("SKIPPED"), std::string::npos) << saida;

  const auto recebido = bruta.proximo_trabalho();
  ASSERT_TRUE(recebido.has_value()) << saida;
  EXPECT_TRUE(*recebido == zpl()) << "chegaram " << recebido->size() << " bytes";

  // Under Wine a page job goes through its PostScript driver, with the queue's own 100 x 40 mm paper.
  const auto paginas = driver.proximo_trabalho();
  ASSERT_TRUE(paginas.has_value()) << saida;
  EXPECT_EQ(paginas->rfind("%!", 0), 0u) << paginas->substr(0, 80);
  EXPECT_NE(paginas->find("%%Pages: 2"), std::string::npos);
  EXPECT_NE(paginas->find("%%PageBoundingBox: 0 0 283 113"), std::string::npos);

  // Missing queues and invalid images were refused before anything reached a device.
  EXPECT_TRUE(bruta.nenhum_trabalho(std::chrono::milliseconds(500)));
  EXPECT_TRUE(driver.nenhum_trabalho(std::chrono::milliseconds(0)));
  EXPECT_TRUE(parada.nenhum_trabalho(std::chrono::milliseconds(0)));
}

}  // namespace
