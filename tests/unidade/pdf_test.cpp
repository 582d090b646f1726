// Page pictures compressed once: the PNG file made from them decodes to the same pixels, and the PDF made from them
// opens, keeps the compressed bytes as they are, and shows each picture where it was placed. Runs under a Brazilian
// locale too: a decimal comma must never reach the PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "grafico/imagem_comprimida.hpp"
#include "grafico/pdf.hpp"

using namespace grafico;
namespace fs = std::filesystem;

namespace {

// A private folder for the rendered pages, removed when the program ends.
struct Pasta {
  fs::path p = fs::temp_directory_path() / ("pdf_test_" + std::to_string(::getpid()));
  Pasta() { fs::create_directories(p); }
  ~Pasta() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};
const Pasta PASTA_TEMP;
const fs::path& PASTA = PASTA_TEMP.p;

// Flat areas, hard edges and noise, so that rows take every filter: none, Sub and Up.
ImagemRGB figura(int w, int h, bool cinza) {
  ImagemRGB img(w, h);
  std::uint32_t semente = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      semente = semente * 1103515245u + 12345u;
      const auto ruido = static_cast<std::uint8_t>(semente >> 24);
      const bool liso = (x / 8 + y / 8) % 3 != 0;
      const std::uint8_t v = liso ? static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1)) : ruido;
      img.set(x, y, cinza ? Cor{v, v, v} : Cor{v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(y * 3)});
    }
  return img;
}

// The picture's pixels as 1 (grey) or 3 bytes each.
Bytes pixels(const ImagemRGB& img, int canais) {
  if (canais == 3) return img.dados();
  Bytes g;
  for (std::size_t i = 0; i < img.dados().size(); i += 3) g.push_back(img.dados()[i]);
  return g;
}

int rodar(const std::string& comando) { return std::system((comando + " >/dev/null 2>&1").c_str()); }

// Page `pagina` of the PDF rendered by poppler at `dpi`, as RGBA.
ImagemRGBA renderizar(const Bytes& pdf, int pagina, int dpi) {
  const fs::path arquivo = PASTA / "folhas.pdf", saida = PASTA / ("pagina" + std::to_string(pagina));
  std::ofstream(arquivo, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  const std::string p = std::to_string(pagina);
  EXPECT_EQ(rodar("pdftoppm -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " -singlefile -png " +
                  arquivo.string() + " " + saida.string()),
            0);
  return ler_png_rgba(fs::path(saida.string() + ".png"));
}

Cor em(const ImagemRGBA& img, int x, int y) {
  const std::uint8_t* p = &img.dados[(static_cast<std::size_t>(y) * img.largura + x) * 4];
  return Cor{p[0], p[1], p[2]};
}

}  // namespace

TEST(ImagemComprimida, PngVoltaComOsMesmosPixelsEmCinzaOuCor) {
  struct Caso {
    const char* nome;
    ImagemRGB img;
    int canais_entrada;  // 1: the picture is given as grey bytes
    int canais;          // what the compressed picture keeps
  };
  const Caso casos[] = {
      {"cor", figura(37, 29, false), 3, 3},
      {"rgb todo cinza vira cinza", figura(40, 21, true), 3, 1},
      {"cinza de um canal", figura(33, 17, true), 1, 1},
      {"um pixel", ImagemRGB(1, 1, Cor{10, 20, 30}), 3, 3},
      {"uma linha colorida no fim", [] { auto i = figura(20, 12, true); i.set(19, 11, Cor{1, 2, 3}); return i; }(), 3, 3},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Bytes entrada = pixels(c.img, c.canais_entrada);
    const ImagemComprimida z = comprimir(entrada.data(), entrada.size(), c.img.largura(), c.img.altura(), c.canais_entrada);
    EXPECT_EQ(z.canais, c.canais);
    const ImagemRGBA volta = ler_png_rgba(png_bytes(z));
    ASSERT_EQ(volta.largura, c.img.largura());
    ASSERT_EQ(volta.altura, c.img.altura());
    int diferentes = 0;
    for (int y = 0; y < volta.altura; ++y)
      for (int x = 0; x < volta.largura; ++x) diferentes += !(em(volta, x, y) == c.img.cor(x, y));
    EXPECT_EQ(diferentes, 0);
  }
}

TEST(ImagemComprimida, VariasPaginasEmParaleloNaOrdem) {
  std::vector<ImagemRGB> paginas;
  for (int i = 0; i < 7; ++i) paginas.push_back(figura(30 + i, 20, i % 2 == 0));
  const std::vector<ImagemComprimida> todas = comprimir(paginas);
  ASSERT_EQ(todas.size(), paginas.size());
  for (std::size_t i = 0; i < paginas.size(); ++i) {
    EXPECT_EQ(todas[i].largura, paginas[i].largura()) << i;
    EXPECT_EQ(todas[i].dados, comprimir(paginas[i]).dados) << i;
  }
  paginas[4] = ImagemRGB();
  EXPECT_THROW(comprimir(paginas), ErroImagem);
  EXPECT_TRUE(comprimir(std::vector<ImagemRGB>{}).empty());
}

TEST(Pdf, AbreComAsImagensComprimidasEMostraCadaUmaNoSeuLugar) {
  // Page 1: a grey picture covering its page, three flat blocks and one of noise. Page 2: four colour blocks placed
  // inside a larger page whose width is not a whole number of points.
  ImagemRGB quadros = figura(120, 80, true);
  quadros.preencher(0, 0, 59, 39, Cor{0, 0, 0});
  quadros.preencher(60, 0, 119, 39, Cor{90, 90, 90});
  quadros.preencher(0, 40, 59, 79, Cor{170, 170, 170});
  const ImagemComprimida cinza = comprimir(quadros);
  ImagemRGB blocos(100, 60);
  blocos.preencher(0, 0, 49, 29, Cor{200, 0, 0});
  blocos.preencher(50, 0, 99, 29, Cor{0, 150, 0});
  blocos.preencher(0, 30, 49, 59, Cor{0, 0, 220});
  blocos.preencher(50, 30, 99, 59, Cor{30, 30, 30});
  const ImagemComprimida cor = comprimir(blocos);
  ASSERT_EQ(cinza.canais, 1);
  ASSERT_EQ(cor.canais, 3);
  const Bytes pdf = pdf_de_folhas({folha_inteira(cinza, 144), FolhaPdf{200.5, 150, 20, 30, 100, 60, &cor}});

  // qpdf's reader: two pages of the given size, each image stream holding the compressed bytes unchanged, drawn
  // without smoothing, and decoding (PNG predictors) to the picture's own pixels.
  QPDF leitor;
  leitor.processMemoryFile("folhas.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const auto paginas = QPDFPageDocumentHelper(leitor).getAllPages();
  ASSERT_EQ(paginas.size(), 2u);
  const struct {
    const ImagemComprimida* img;
    Bytes pixels;
    const char* espaco;
    const char* caixa;
  } esperadas[] = {{&cinza, pixels(quadros, 1), "/DeviceGray", "[ 0 0 60 40 ]"},
                   {&cor, blocos.dados(), "/DeviceRGB", "[ 0 0 200.5 150 ]"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    QPDFObjectHandle pagina = paginas[i].getObjectHandle();
    QPDFObjectHandle caixa = pagina.getKey("/MediaBox");
    // As written in the file: qpdf's own conversion to double follows the process locale.
    EXPECT_EQ(caixa.unparse(), esperadas[i].caixa);
    QPDFObjectHandle imagem = pagina.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    ASSERT_TRUE(imagem.isStream());
    QPDFObjectHandle dic = imagem.getDict();
    EXPECT_EQ(dic.getKey("/ColorSpace").getName(), esperadas[i].espaco);
    EXPECT_TRUE(dic.getKey("/Interpolate").isBool());
    EXPECT_FALSE(dic.getKey("/Interpolate").getBoolValue());
    EXPECT_EQ(dic.getKey("/DecodeParms").getKey("/Predictor").getIntValue(), 15);
    const auto crus = imagem.getRawStreamData();
    EXPECT_EQ(Bytes(crus->getBuffer(), crus->getBuffer() + crus->getSize()), esperadas[i].img->dados);
    const auto decodificados = imagem.getStreamData(qpdf_dl_generalized);
    EXPECT_EQ(Bytes(decodificados->getBuffer(), decodificados->getBuffer() + decodificados->getSize()),
              esperadas[i].pixels);
  }

#ifdef _WIN32
  GTEST_SKIP() << "the rendering is checked with poppler's pdftoppm, a Linux tool; the Linux build runs it";
#endif
  // poppler shows them (its scaling and colour conversion may move a level or two): page 1 at 144 dpi is the
  // picture's size; page 2 at 72 dpi (one pixel per point) has the blocks 20 points from the left and 30 from the
  // top, white around them.
  const auto perto = [](Cor a, Cor b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; };
  const ImagemRGBA p1 = renderizar(pdf, 1, 144);
  ASSERT_EQ(p1.largura, 120);
  ASSERT_EQ(p1.altura, 80);
  for (const auto& [x, y] : {std::pair{30, 20}, {90, 20}, {30, 60}, {2, 2}, {117, 37}, {57, 77}})
    EXPECT_PRED2(perto, em(p1, x, y), quadros.cor(x, y)) << x << "," << y;

  const ImagemRGBA p2 = renderizar(pdf, 2, 72);
  ASSERT_EQ(p2.altura, 150);
  const struct {
    int x, y;
    Cor c;
  } pontos[] = {{45, 45, {200, 0, 0}},  {95, 45, {0, 150, 0}},    {45, 75, {0, 0, 220}}, {95, 75, {30, 30, 30}},
                {21, 31, {200, 0, 0}},  {118, 88, {30, 30, 30}},  {18, 45, BRANCO},      {45, 28, BRANCO},
                {122, 75, BRANCO},      {95, 92, BRANCO},         {5, 5, BRANCO},        {190, 140, BRANCO}};
  for (const auto& p : pontos) EXPECT_PRED2(perto, em(p2, p.x, p.y), p.c) << p.x << "," << p.y;
}

TEST(Pdf, EntradaSemPaginaOuSemImagemViraErro) {
  const ImagemComprimida boa = comprimir(ImagemRGB(4, 4));
  ImagemComprimida sem_dados = boa;
  sem_dados.dados.clear();
  const Bytes tres(3 * 4 * 4, 0);
  const std::pair<const char*, std::function<void()>> casos[] = {
      {"nenhuma folha", [] { pdf_de_folhas({}); }},
      {"folha sem imagem", [] { pdf_de_folhas({FolhaPdf{100, 100, 0, 0, 10, 10, nullptr}}); }},
      {"pagina sem tamanho", [&] { pdf_de_folhas({FolhaPdf{0, 100, 0, 0, 10, 10, &boa}}); }},
      {"imagem sem dados", [&] { pdf_de_folhas({folha_inteira(sem_dados, 72)}); }},
      {"resolucao zero", [&] { folha_inteira(boa, 0); }},
      {"dois canais", [&] { comprimir(tres.data(), tres.size(), 4, 4, 2); }},
      {"pixels de menos", [&] { comprimir(tres.data(), tres.size() - 1, 4, 4, 3); }},
      {"largura zero", [&] { comprimir(tres.data(), tres.size(), 0, 4, 3); }},
      {"png vazio", [] { png_bytes(ImagemComprimida{}); }},
  };
  for (const auto& [nome, chamar] : casos) EXPECT_THROW(chamar(), ErroImagem) << nome;
  // The pages that were fine still make a PDF.
  EXPECT_FALSE(pdf_de_folhas({folha_inteira(boa, 72)}).empty());
}
