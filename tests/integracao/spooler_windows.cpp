// The Windows spooler seam end to end: the Windows check program (tests/windows/spooler_windows_teste.cpp) runs once
// under Wine against the queues of a private cupsd, whose socket listeners then show what WinSpool really sent.
// Needs the Windows build: ETIQUETA_BUILD_WINDOWS names its folder (as for scripts/testar_windows); reported as
// skipped without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// One page rendered by Ghostscript as 8-bit grey (PGM), read back to look at the pixels the driver drew.
struct PaginaCinza {
  int largura = 0, altura = 0;
  std::string pixels;
  // The grey at a point given as fractions of the page's width and height.
  int em(double fx, double fy) const {
    const int x = static_cast<int>(fx * largura), y = static_cast<int>(fy * altura);
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * largura + x]);
  }
};

PaginaCinza ler_pgm(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  std::string magico, palavra;
  PaginaCinza p;
  int maximo = 0;
  f >> magico;
  // Header words may be separated by comment lines (Ghostscript writes one).
  const auto proximo_numero = [&f] {
    std::string w;
    while (f >> w && w[0] == '#') std::getline(f, w);
    return std::stoi(w);
  };
  p.largura = proximo_numero();
  p.altura = proximo_numero();
  maximo = proximo_numero();
  f.get();
  p.pixels.resize(static_cast<std::size_t>(p.largura) * p.altura);
  f.read(p.pixels.data(), static_cast<std::streamsize>(p.pixels.size()));
  if (magico != "P5" || maximo != 255 || !f) throw std::runtime_error("PGM ilegivel: " + arquivo.string());
  return p;
}

// The PostScript job's pages rasterised at 144 dpi (a 100 x 40 mm page is 566 x 227).
std::vector<PaginaCinza> rasterizar(const std::string& ps, const fs::path& pasta) {
  std::ofstream(pasta / "paginas.ps", std::ios::binary) << ps;
  const auto [status, saida] = rodar_saida("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r144 -sOutputFile='" +
                                           (pasta / "pagina-%d.pgm").string() + "' '" +
                                           (pasta / "paginas.ps").string() + "'");
  if (status != 0) throw std::runtime_error("gs falhou: " + saida);
  std::vector<PaginaCinza> paginas;
  for (int i = 1; fs::exists(pasta / ("pagina-" + std::to_string(i) + ".pgm")); ++i) {
    paginas.push_back(ler_pgm(pasta / ("pagina-" + std::to_string(i) + ".pgm")));
  }
  return paginas;
}

// Grey of an RGB colour as Ghostscript converts it.
int cinza_de(const std::uint8_t* rgb) { return static_cast<int>(0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2] + 0.5); }

class SpoolerWindows : public ::testing::Test {
 protected:
  fs::path programa;
  std::string ambiente_wine;

  void SetUp() override {
    const fs::path build = std::getenv("ETIQUETA_BUILD_WINDOWS");  // main() checked it is set
    programa = build / "spooler_windows_teste.exe";
    ASSERT_TRUE(fs::exists(programa)) << programa << " ausente: construa o alvo spooler_windows_teste";
    // A prefix of its own, so that the printers this cupsd lends Wine never mix with the unit tests' prefix.
    const fs::path prefixo = build / "wine-spooler";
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

// What the GDI road drew, read at the centre of each image cell: the grey label filling the page the right way up,
// the RGB picture height-limited and centred with its colours and rows where they belong.
void conferir_pixels(const std::string& ps, const fs::path& pasta) {
  const auto paginas = rasterizar(ps, pasta);
  ASSERT_EQ(paginas.size(), 2u);
  const PaginaCinza& cinza = paginas[0];
  EXPECT_LT(cinza.em(0.25, 0.25), 30);
  EXPECT_GT(cinza.em(0.25, 0.75), 225);
  EXPECT_NEAR(cinza.em(0.75, 0.5), 128, 25);

  // 5 x 3 on a 5:2 page: two thirds of the width, starting at one sixth.
  const PaginaCinza& cor = paginas[1];
  for (int y = 0; y < COR_A; ++y) {
    for (int x = 0; x < COR_L; ++x) {
      EXPECT_NEAR(cor.em(1.0 / 6 + (x + 0.5) * (2.0 / 15), (y + 0.5) / 3), cinza_de(COR[y][x]), 20)
          << "pixel " << x << "," << y;
    }
  }
  EXPECT_GT(cor.em(1.0 / 12, 0.5), 225) << "margem esquerda";
  EXPECT_GT(cor.em(11.0 / 12, 0.9), 225) << "margem direita";
}

TEST_F(SpoolerWindows, WinSpoolSobreCupsPeloWine) {
  teste_cups::Cupsd cupsd;  // also sets CUPS_SERVER and CUPS_SERVERROOT, which Wine's CUPS bridge reads
  auto& bruta = cupsd.adicionar_fila(FILA_BRUTA);
  auto& driver = cupsd.adicionar_fila(FILA_DRIVER, DRIVER);
  auto& parada = cupsd.adicionar_fila(FILA_PARADA);
  cupsd.definir_padrao(FILA_BRUTA);
  ASSERT_EQ(teste_cups::rodar({"cupsdisable", "-h", cupsd.servidor(), FILA_PARADA}), 0);

  // Wine reads the queues when a process starts: one launch runs every check of the Windows side.
  const auto [status, saida] =
      rodar_saida(ambiente_wine + "ETIQUETA_FILAS_DE_TESTE=1 timeout 300 wine '" + programa.string() + "' --gtest_color=no");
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
  // The pixels, read back with Ghostscript (installed with the Windows layer's tools).
  conferir_pixels(*paginas, cupsd.raiz());

  // Missing queues and invalid images were refused before anything reached a device.
  EXPECT_TRUE(bruta.nenhum_trabalho(std::chrono::milliseconds(500)));
  EXPECT_TRUE(driver.nenhum_trabalho(std::chrono::milliseconds(0)));
  EXPECT_TRUE(parada.nenhum_trabalho(std::chrono::milliseconds(0)));
}

}  // namespace

// Without a Windows build or Wine there is nothing to run: the test says so and ends as skipped (77), never as
// passed.
int main(int argc, char** argv) {
  const char* build = std::getenv("ETIQUETA_BUILD_WINDOWS");
  if (!build || !*build) {
    std::printf("pulado: ETIQUETA_BUILD_WINDOWS nao definido (sem build Windows para rodar no Wine)\n");
    return 77;
  }
  if (rodar_saida("command -v wine").first != 0) {
    std::printf("pulado: wine nao instalado\n");
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
