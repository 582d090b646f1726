// Raster encoders: line compression byte for byte, document headers, and a read-back through libcups' decoder.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>

#include "impressao/raster.hpp"

using raster::Bytes;

namespace {

using Px = std::array<std::uint8_t, 3>;
const Px W{0xFF, 0xFF, 0xFF}, R{0xFF, 0, 0}, G{0, 0xFF, 0}, B{0, 0, 0xFF}, A{1, 2, 3}, C{9, 9, 9};

Bytes comprimir(const std::vector<Px>& linha) {
  std::vector<std::uint8_t> px;
  for (const auto& p : linha) px.insert(px.end(), p.begin(), p.end());
  Bytes saida;
  raster::_rle_linha(px.data(), static_cast<int>(linha.size()), saida);
  return saida;
}

std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (auto c : b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(RleLinha, Exemplos) {
  struct Caso {
    const char* nome;
    std::vector<Px> linha;
    std::string esperado;
  } casos[] = {
      {"tres brancos, vermelho, verde, dois azuis", {W, W, W, R, G, B, B},
       "02 FF FF FF FF FF 00 00 00 FF 00 01 00 00 FF"},
      {"um pixel", {A}, "00 01 02 03"},
      {"literal para antes de dois iguais", {A, B, C, C}, "FF 01 02 03 00 00 FF 01 09 09 09"},
      {"ultimo diferente fica sozinho", {C, C, A}, "01 09 09 09 00 01 02 03"},
      {"ultimo diferente dentro do literal", {A, B, C}, "FE 01 02 03 00 00 FF 09 09 09"},
  };
  for (const auto& c : casos) EXPECT_EQ(hex(comprimir(c.linha)), c.esperado) << c.nome;
}

TEST(RleLinha, CorridasLongas) {
  EXPECT_EQ(hex(comprimir(std::vector<Px>(129, C))), "7F 09 09 09 00 09 09 09");
  // A white A4 line: twelve runs of 128 and one of 118.
  const Bytes branca = comprimir(std::vector<Px>(1654, W));
  ASSERT_EQ(branca.size(), 13u * 4);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(branca[i * 4], 0x7F);
  EXPECT_EQ(branca[48], 0x75);
  // A literal never exceeds 128 pixels: 200 alternating pixels are 128 + 72.
  std::vector<Px> alternada;
  for (int i = 0; i < 200; ++i) alternada.push_back(i % 2 ? A : B);
  const Bytes lit = comprimir(alternada);
  EXPECT_EQ(lit[0], 129);
  EXPECT_EQ(lit[1 + 128 * 3], static_cast<std::uint8_t>(257 - 72));
  EXPECT_EQ(lit.size(), 2u + 200 * 3);
}

std::uint32_t be32(const Bytes& b, std::size_t pos) {
  return (std::uint32_t(b[pos]) << 24) | (std::uint32_t(b[pos + 1]) << 16) | (std::uint32_t(b[pos + 2]) << 8) | b[pos + 3];
}

std::vector<grafico::ImagemRGB> paginas_teste(int n, int w = 1654, int h = 2339) {
  std::vector<grafico::ImagemRGB> paginas;
  std::mt19937 gerador(7);
  for (int i = 0; i < n; ++i) {
    grafico::ImagemRGB p(w, h);
    auto& d = p.dados();
    // Mostly white, a few noisy blocks like text.
    for (int y = 100 + i * 10; y < 160 + i * 10; ++y)
      for (int x = 100; x < 900; ++x) d[(y * w + x) * 3 + (gerador() % 3)] = static_cast<std::uint8_t>(gerador());
    paginas.push_back(std::move(p));
  }
  return paginas;
}

// Decodes a document with libcups and compares every page, header field and pixel.
void conferir_com_cups(const Bytes& doc, const std::vector<grafico::ImagemRGB>& paginas) {
  char nome[] = "/tmp/raster-XXXXXX";
  const int fd = mkstemp(nome);
  ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  lseek(fd, 0, SEEK_SET);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  ASSERT_NE(r, nullptr);
  cups_page_header2_t h;
  std::size_t n = 0;
  std::vector<std::uint8_t> linha;
  while (cupsRasterReadHeader2(r, &h)) {
    ASSERT_LT(n, paginas.size());
    const auto& p = paginas[n];
    EXPECT_EQ(h.cupsWidth, static_cast<unsigned>(p.largura()));
    EXPECT_EQ(h.cupsHeight, static_cast<unsigned>(p.altura()));
    EXPECT_EQ(h.cupsBitsPerPixel, 24u);
    EXPECT_EQ(h.HWResolution[0], 200u);
    linha.resize(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      ASSERT_EQ(cupsRasterReadPixels(r, linha.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
      ASSERT_EQ(0, std::memcmp(linha.data(), p.dados().data() + y * h.cupsBytesPerLine, h.cupsBytesPerLine))
          << "pagina " << n << " linha " << y;
    }
    ++n;
  }
  EXPECT_EQ(n, paginas.size());
  cupsRasterClose(r);
  close(fd);
  unlink(nome);
}

TEST(Urf, TresPaginasLidasDeVolta) {
  const auto paginas = paginas_teste(3);
  const Bytes doc = raster::urf(paginas, 200);
  ASSERT_EQ(std::string(doc.begin(), doc.begin() + 8), std::string("UNIRAST\0", 8));
  EXPECT_EQ(be32(doc, 8), 3u);
  // libcups ignores header bytes 1-11 of URF: check them from the bytes.
  EXPECT_EQ(hex(Bytes(doc.begin() + 12, doc.begin() + 44)),
            "18 01 00 04 00 00 00 01 00 00 00 00 00 00 06 76 00 00 09 23 00 00 00 C8 00 00 00 00 00 00 00 00");
  conferir_com_cups(doc, paginas);
}

TEST(Pwg, TresPaginasLidasDeVolta) {
  const auto paginas = paginas_teste(3);
  const Bytes doc = raster::pwg(paginas, 200);
  ASSERT_EQ(std::string(doc.begin(), doc.begin() + 4), "RaS2");
  EXPECT_EQ(std::string(doc.begin() + 4, doc.begin() + 13), "PwgRaster");
  EXPECT_EQ(be32(doc, 4 + 352), 595u);
  EXPECT_EQ(be32(doc, 4 + 356), 842u);
  EXPECT_EQ(be32(doc, 4 + 392), 4962u);
  EXPECT_EQ(be32(doc, 4 + 400), 19u);
  EXPECT_EQ(be32(doc, 4 + 452), 3u);
  EXPECT_EQ(std::string(doc.begin() + 4 + 1732, doc.begin() + 4 + 1734), "A4");
  conferir_com_cups(doc, paginas);
}

TEST(Pwg, PaginaPequenaDeUmaLinha) {
  std::vector<grafico::ImagemRGB> uma;
  uma.emplace_back(1, 1);
  const Bytes doc = raster::pwg(uma, 200);
  EXPECT_EQ(doc.size(), 4u + 1796 + 1 + 4);
  conferir_com_cups(doc, uma);
}

}  // namespace
