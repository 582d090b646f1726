// Drawing layer: rectangle and line semantics, masks, shrinking, text measurement against drawn ink, QR, PNG/JPEG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "grafico/canvas.hpp"
#include "grafico/fonte.hpp"
#include "grafico/imagem_io.hpp"
#include "grafico/qr.hpp"
#include "../comum/pasta_dados.hpp"

using namespace grafico;

namespace {

const std::filesystem::path PASTA_TESTE = teste::pasta_dados();

// By file name, found in the system's font folders (on Windows, where the tests install DejaVu for Wine).
const std::vector<std::string> DEJAVU_NEGRITO = {"/nao/existe.ttf", "DejaVuSans-Bold.ttf"};

// Black dots as a picture, one text row per image row: quick to compare and readable when a test fails.
std::string desenho(const Imagem1& img) {
  std::string s;
  for (int y = 0; y < img.altura(); ++y) {
    for (int x = 0; x < img.largura(); ++x) s += img.preto(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Bounding box of the black dots (or of the non-white pixels), as {left, top, right + 1, bottom + 1}.
template <class Pred>
Caixa tinta(int w, int h, Pred&& marcado) {
  Caixa c{w, h, -1, -1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (marcado(x, y)) c = {std::min(c.esquerda, x), std::min(c.topo, y), std::max(c.direita, x + 1), std::max(c.base, y + 1)};
  return c;
}

}  // namespace

TEST(Canvas, RetanguloIncluiOsDoisCantosEContornoFicaDentro) {
  Imagem1 img(9, 8);
  img.preencher(1, 1, 3, 2);
  img.contorno(4, 1, 8, 6, 2);
  img.set(-1, 0, true);    // clipped, no effect
  img.preencher(7, 7, 20, 20);  // clipped to the last dot
  EXPECT_EQ(desenho(img),
            ".........\n"
            ".########\n"
            ".########\n"
            "....##.##\n"
            "....##.##\n"
            "....#####\n"
            "....#####\n"
            ".......##\n");
  ImagemRGB rgb(5, 5);
  rgb.contorno(0, 0, 4, 4, Cor{10, 20, 30}, 1);
  rgb.preencher(4, 4, 2, 2, Cor{1, 2, 3});  // corners in any order
  EXPECT_EQ(rgb.cor(0, 4), (Cor{10, 20, 30}));
  EXPECT_EQ(rgb.cor(1, 1), BRANCO);
  EXPECT_EQ(rgb.cor(2, 2), (Cor{1, 2, 3}));
  EXPECT_EQ(rgb.cor(4, 4), (Cor{1, 2, 3}));
}

TEST(Canvas, LinhasComLargura) {
  Imagem1 img(7, 6);
  img.linha(1, 0, 1, 3, true, 2);  // width 2 spreads to the right
  img.linha(3, 5, 6, 5);           // both ends included
  img.linha(3, 0, 5, 2);           // diagonal
  EXPECT_EQ(desenho(img),
            ".###...\n"
            ".##.#..\n"
            ".##..#.\n"
            ".##....\n"
            ".......\n"
            "...####\n");
  Imagem1 larga(5, 5);
  larga.linha(0, 2, 4, 2, true, 3);  // width 3: one dot each side
  EXPECT_EQ(desenho(larga), ".....\n#####\n#####\n#####\n.....\n");
}

TEST(Canvas, MascaraEColagem) {
  Imagem1 mascara(3, 2);
  mascara.set(0, 0, true);
  mascara.set(2, 1, true);
  Imagem1 img(4, 3);
  img.preencher(0, 0, 3, 2);
  img.pintar(mascara, 2, 1, false);  // white through the mask; the part outside the image is clipped
  EXPECT_EQ(desenho(img), "####\n##.#\n####\n");
  Imagem1 destino(4, 3);
  destino.preencher(0, 0, 3, 2);
  destino.colar(mascara, -1, 1);  // white dots of the source are copied too
  EXPECT_EQ(desenho(destino), "####\n..##\n.###\n");

  ImagemRGB rgb(3, 1, Cor{9, 9, 9});
  rgb.pintar(mascara, 0, 0, Cor{200, 0, 0});
  EXPECT_EQ(rgb.cor(0, 0), (Cor{200, 0, 0}));
  EXPECT_EQ(rgb.cor(1, 0), (Cor{9, 9, 9}));
  EXPECT_EQ(para_1bit(para_rgb(mascara)).dots(), mascara.dots());
}

TEST(Canvas, ReducaoProporcional) {
  struct Caso {
    int w, h, max_w, max_h, ew, eh;
  } casos[] = {
      {232, 178, 116, 89, 116, 89},  {100, 50, 300, 300, 100, 50},  // never enlarged
      {1000, 10, 100, 100, 100, 1},  {10, 1000, 100, 100, 1, 100},
      {300, 200, 116, 89, 116, 77},  {40, 20, 0, 0, 1, 1},          // the box is at least 1 x 1
  };
  for (const auto& c : casos) {
    const auto t = tamanho_reduzido(c.w, c.h, c.max_w, c.max_h);
    EXPECT_EQ(t.largura, c.ew) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
    EXPECT_EQ(t.altura, c.eh) << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
  }
  // Colours are weighted by alpha: a transparent white neighbour does not lighten an opaque black pixel.
  ImagemRGBA rgba{2, 1, {0, 0, 0, 255, 255, 255, 255, 0}};
  const auto r = reduzir(rgba, 1, 1);
  ASSERT_EQ(r.dados.size(), 4u);
  EXPECT_EQ(r.dados[0], 0);
  EXPECT_EQ(r.dados[3], 128);
  ImagemRGB cinza(4, 2);
  cinza.preencher(0, 0, 1, 1, PRETO);
  const auto m = reduzir(cinza, 2, 2);
  EXPECT_EQ(m.largura(), 2);
  EXPECT_EQ(m.cor(0, 0), PRETO);
  EXPECT_EQ(m.cor(1, 1), BRANCO);
}

TEST(Fonte, ListaDeCandidatosEFonteEmbutida) {
  const auto f = fonte(DEJAVU_NEGRITO, 24);
  EXPECT_EQ(std::filesystem::path(f->arquivo()).filename(), DEJAVU_NEGRITO[1]);
  EXPECT_EQ(f.get(), fonte(DEJAVU_NEGRITO, 24).get());  // shared instance
  const auto e = fonte({"/nao/existe.ttf", "/tmp"}, 24);
  EXPECT_EQ(e->arquivo(), "");
  EXPECT_GT(e->largura("ABC"), e->largura("A"));
  Imagem1 img(100, 40);
  img.texto(2, 2, "Ação", *e);  // characters outside the built-in set still draw
  EXPECT_GT(tinta(100, 40, [&](int x, int y) { return img.preto(x, y); }).largura(), 30);
}

// The drawings name their fonts by file name only: the system's font folders must supply the file.
TEST(Fonte, NomeSozinhoAchadoNasPastasDoSistema) {
  const auto f = fonte({"nao-existe.ttf", "DejaVuSans-Bold.ttf"}, 24);
  EXPECT_TRUE(std::filesystem::path(f->arquivo()).is_absolute()) << f->arquivo();
  EXPECT_EQ(std::filesystem::path(f->arquivo()).filename(), "DejaVuSans-Bold.ttf");
}

TEST(Fonte, LarguraEhACaixaDaTintaDesenhada) {
  // The measured ink box, offset by the drawing origin, is exactly where the drawn ink lands: pen at x, ascender
  // line at y. Checked for the bitmap fonts (1-bit) and for anti-aliased text on RGB.
  for (const auto& candidatos : {DEJAVU_NEGRITO, std::vector<std::string>{}})
    for (const char* texto : {"2026 | 263", "Wg", "Ação Ç", " LOTE "}) {
      const auto f = fonte(candidatos, 30);
      SCOPED_TRACE(std::string(texto) + " em " + (f->arquivo().empty() ? "embutida" : f->arquivo()));
      Imagem1 img(400, 80);
      img.texto(20, 10, texto, *f);
      const Caixa c = f->caixa(texto);
      const Caixa t = tinta(400, 80, [&](int x, int y) { return img.preto(x, y); });
      EXPECT_EQ(t.esquerda, 20 + c.esquerda);
      EXPECT_EQ(t.direita, 20 + c.direita);
      EXPECT_EQ(t.topo, 10 + c.topo);
      EXPECT_EQ(t.base, 10 + c.base);
      EXPECT_EQ(f->largura(texto), c.largura());
      EXPECT_LE(c.topo, f->ascendente());

      ImagemRGB rgb(400, 80);
      rgb.texto(20, 10, texto, *f, PRETO);
      const Caixa tc = tinta(400, 80, [&](int x, int y) { return rgb.cor(x, y) != BRANCO; });
      EXPECT_EQ(tc.largura(), f->largura(texto, Modo::Cinza));
      EXPECT_EQ(tc.esquerda, 20 + f->caixa(texto, Modo::Cinza).esquerda);
    }
  const auto f = fonte(DEJAVU_NEGRITO, 30);
  EXPECT_EQ(f->largura(""), 0);
  EXPECT_EQ(f->largura("   "), 0);
  EXPECT_GT(f->largura("AA"), f->largura("A"));
  EXPECT_GT(fonte(DEJAVU_NEGRITO, 40)->largura("A"), f->largura("A"));
}

TEST(Fonte, TextoRgbSuavizado) {
  ImagemRGB rgb(100, 50);
  rgb.texto(5, 5, "Rosa", *fonte(DEJAVU_NEGRITO, 30), Cor{0, 0, 0});
  int cinzas = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      if (const Cor c = rgb.cor(x, y); c.r > 0 && c.r < 255) ++cinzas;
  EXPECT_GT(cinzas, 20);
}

TEST(Fonte, UsoConcorrenteDaMesmaFonte) {
  const auto f = fonte(DEJAVU_NEGRITO, 17);
  const std::string texto = "ROSA FREEDOM 0123456789 ÇÃÉ";
  std::vector<int> larguras(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Each thread asks for a different prefix first, so glyph loading overlaps between threads.
      for (std::size_t n = static_cast<std::size_t>(i); n <= texto.size(); n += 3) f->largura(texto.substr(0, n));
      Imagem1 img(600, 40);
      img.texto(0, 0, texto, *f);
      larguras[static_cast<std::size_t>(i)] = f->largura(texto, i % 2 ? Modo::Cinza : Modo::Mono);
    });
  for (auto& t : ts) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(larguras[static_cast<std::size_t>(i)], f->largura(texto, i % 2 ? Modo::Cinza : Modo::Mono));
}

TEST(Qr, NivelVersaoEErro) {
  struct Caso {
    const char* letra;
    NivelQr nivel;
  } casos[] = {{"L", NivelQr::L}, {"M", NivelQr::M}, {"Q", NivelQr::Q}, {"H", NivelQr::H},
               {"h", NivelQr::M}, {"", NivelQr::M},  {"HH", NivelQr::M}};
  for (const auto& c : casos) EXPECT_EQ(nivel_qr(c.letra), c.nivel) << c.letra;

  const auto s = codificar_qr("0000299", NivelQr::M);
  EXPECT_EQ(s.versao, 1);
  EXPECT_EQ(s.modulos, 21);
  EXPECT_GT(codificar_qr(std::string(200, 'x'), NivelQr::H).versao, codificar_qr(std::string(200, 'x'), NivelQr::L).versao);
  EXPECT_THROW(codificar_qr(std::string(3000, 'x'), NivelQr::H), ErroQr);

  const Imagem1 img = imagem_qr(s, 2, 4);
  EXPECT_EQ(img.largura(), 100);
  // Module (0, 0) of the finder pattern is a whole 4 x 4 block of dots after the 8-dot quiet zone.
  for (int y = 8; y < 12; ++y)
    for (int x = 8; x < 12; ++x) EXPECT_TRUE(img.preto(x, y));
  EXPECT_FALSE(img.preto(7, 8));
  EXPECT_FALSE(img.preto(12, 12));  // module (1, 1) is light
}

TEST(Arquivos, PngIdaEVolta) {
  Imagem1 img(13, 3);
  img.linha(0, 1, 12, 1);
  img.set(12, 0, true);
  const auto rgba = ler_png_rgba(png_bytes(img));
  ASSERT_EQ(rgba.largura, 13);
  ASSERT_EQ(rgba.altura, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) {
      const std::uint8_t* p = &rgba.dados[(y * 13 + x) * 4];
      EXPECT_EQ(p[0], img.preto(x, y) ? 0 : 255) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }
  ImagemRGB rgb(2, 1);
  rgb.set(1, 0, Cor{1, 128, 254});
  const auto caminho = PASTA_TESTE / "rgb.png";
  salvar_png(rgb, caminho);
  const auto lido = ler_png_rgba(caminho);
  EXPECT_EQ(std::vector<std::uint8_t>(lido.dados.begin() + 4, lido.dados.end()), (std::vector<std::uint8_t>{1, 128, 254, 255}));
}

TEST(Arquivos, JpegEErros) {
  ImagemRGB rgb(64, 48, Cor{120, 30, 200});
  const auto j = jpeg_bytes(rgb, 85);
  ASSERT_GT(j.size(), 100u);
  EXPECT_EQ(j[0], 0xFF);
  EXPECT_EQ(j[1], 0xD8);
  EXPECT_EQ(j[j.size() - 2], 0xFF);
  EXPECT_EQ(j[j.size() - 1], 0xD9);
  EXPECT_THROW(jpeg_bytes(ImagemRGB()), ErroImagem);
  EXPECT_THROW(png_bytes(Imagem1()), ErroImagem);
  EXPECT_THROW(ler_png_rgba(Bytes{'n', 'a', 'o'}), ErroImagem);
  EXPECT_THROW(ler_png_rgba(PASTA_TESTE / "nao_existe.png"), ErroImagem);
  EXPECT_THROW(salvar_png(rgb, PASTA_TESTE / "nao" / "existe" / "x.png"), ErroImagem);
}
