// Apple Raster and PWG Raster encoders: shared line compression, one header layout each.
#include "impressao/raster.hpp"

#include <cmath>
#include <cstring>

namespace raster {
namespace {

constexpr int MAX_REPETICAO = 128;   // pixels per run or literal
constexpr std::size_t CABECALHO_PWG = 1796;
constexpr std::uint32_t CS_SRGB = 19;

bool mesmo_pixel(const std::uint8_t* a, const std::uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void u32(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 24));
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void u32_em(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Every line: repeat byte 0 (each line occurs once; equal lines are never merged), then the compressed pixels.
void linhas(const grafico::ImagemRGB& pagina, Bytes& saida) {
  const int w = pagina.largura();
  const std::uint8_t* dados = pagina.dados().data();
  const std::size_t por_linha = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < pagina.altura(); ++y) {
    saida.push_back(0);
    _rle_linha(dados + y * por_linha, w, saida);
  }
}

// Page size in points, rounded half to even (595 x 842 for A4 at 200 dpi).
std::uint32_t pontos(int pixels, int dpi) {
  return static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(pixels) * 72.0 / dpi));
}

}  // namespace

void _rle_linha(const std::uint8_t* pixels, int largura, Bytes& saida) {
  int i = 0;
  while (i < largura) {
    const std::uint8_t* atual = pixels + i * 3;
    int corrida = 1;
    while (corrida < MAX_REPETICAO && i + corrida < largura && mesmo_pixel(atual, pixels + (i + corrida) * 3)) ++corrida;
    if (corrida >= 2) {
      saida.push_back(static_cast<std::uint8_t>(corrida - 1));
      saida.insert(saida.end(), atual, atual + 3);
      i += corrida;
      continue;
    }
    // A literal stops before a pixel equal to the next one, so that pair starts a run.
    int literal = 1;
    while (literal < MAX_REPETICAO && i + literal < largura) {
      const int j = i + literal;
      if (j + 1 < largura && mesmo_pixel(pixels + j * 3, pixels + (j + 1) * 3)) break;
      ++literal;
    }
    saida.push_back(static_cast<std::uint8_t>((256 - (literal - 1)) % 256));
    saida.insert(saida.end(), atual, atual + literal * 3);
    i += literal;
  }
}

Bytes urf(const std::vector<grafico::ImagemRGB>& paginas, int dpi) {
  Bytes b;
  b.reserve(64 * 1024 * paginas.size() + 12);
  const char assinatura[8] = {'U', 'N', 'I', 'R', 'A', 'S', 'T', '\0'};
  b.insert(b.end(), assinatura, assinatura + 8);
  u32(b, static_cast<std::uint32_t>(paginas.size()));
  for (const auto& p : paginas) {
    // bits por pixel 1, espaco de cor 1 (sRGB), duplex 1, qualidade 1 (4 = normal), 1, 0, largura, altura, dpi, 8 zeros
    b.insert(b.end(), {24, 1, 0, 4});
    u32(b, 1);
    u32(b, 0);
    u32(b, static_cast<std::uint32_t>(p.largura()));
    u32(b, static_cast<std::uint32_t>(p.altura()));
    u32(b, static_cast<std::uint32_t>(dpi));
    b.insert(b.end(), 8, 0);
    linhas(p, b);
  }
  return b;
}

Bytes pwg(const std::vector<grafico::ImagemRGB>& paginas, int dpi) {
  Bytes b = {'R', 'a', 'S', '2'};
  b.reserve(64 * 1024 * paginas.size() + 4);
  for (const auto& p : paginas) {
    std::uint8_t h[CABECALHO_PWG] = {};
    std::memcpy(h, "PwgRaster", 9);
    u32_em(h + 276, static_cast<std::uint32_t>(dpi));   // HWResolution, cross-feed
    u32_em(h + 280, static_cast<std::uint32_t>(dpi));   // HWResolution, feed
    u32_em(h + 340, 1);                                 // NumCopies
    u32_em(h + 352, pontos(p.largura(), dpi));          // PageSize, points
    u32_em(h + 356, pontos(p.altura(), dpi));
    u32_em(h + 372, static_cast<std::uint32_t>(p.largura()));
    u32_em(h + 376, static_cast<std::uint32_t>(p.altura()));
    u32_em(h + 384, 8);                                 // BitsPerColor
    u32_em(h + 388, 24);                                // BitsPerPixel
    u32_em(h + 392, static_cast<std::uint32_t>(p.largura()) * 3);  // BytesPerLine
    u32_em(h + 396, 0);                                 // ColorOrder: chunky
    u32_em(h + 400, CS_SRGB);
    u32_em(h + 420, 3);                                 // NumColors
    u32_em(h + 452, static_cast<std::uint32_t>(paginas.size()));  // TotalPageCount
    u32_em(h + 456, 1);                                 // CrossFeedTransform
    u32_em(h + 460, 1);                                 // FeedTransform
    std::memcpy(h + 1732, "A4", 2);                     // PageSizeName
    b.insert(b.end(), h, h + CABECALHO_PWG);
    linhas(p, b);
  }
  return b;
}

}  // namespace raster
