// Canvases: 1-bit and RGB images, their rectangles, lines, masks, text, conversions and proportional shrinking.
#include "grafico/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace grafico {
namespace {

// Clipped horizontal spans are the one primitive every shape is made of: `pintar(y, xa, xb)` fills xa..xb on row y.
template <class Pintar>
void retangulo_cheio(int w, int h, int x0, int y0, int x1, int y1, Pintar&& pintar) {
  // Corners may come in either order. After sorting, the rectangle is clipped to 0..w-1 by 0..h-1,
  // and one wholly outside (x0=-5, x1=-1, say) ends with x0 > x1 and paints nothing. Each span
  // handed to `pintar` therefore lies inside one row, so callers can memset or walk it without
  // bounds checks.
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, w - 1);
  y1 = std::min(y1, h - 1);
  if (x0 > x1 || y0 > y1) return;
  for (int y = y0; y <= y1; ++y) pintar(y, x0, x1);
}

// Outline of width `lw` inside the rectangle: four bands, which cover it all when lw reaches its half size.
template <class Pintar>
void retangulo_contorno(int w, int h, int x0, int y0, int x1, int y1, int lw, Pintar&& pintar) {
  // A zero or negative width draws nothing.
  if (lw <= 0) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // When two bands would meet or overlap, the whole rectangle is filled. Example: x0=0, x1=9 with
  // lw=5 gives 10 > 9, so it is filled; lw=4 leaves four bands with columns 4..5 unpainted inside.
  if (2 * lw > x1 - x0 || 2 * lw > y1 - y0) {
    retangulo_cheio(w, h, x0, y0, x1, y1, pintar);
    return;
  }
  // Top and bottom bands span the full width, and the side bands cover only the rows between them,
  // so no dot is painted twice.
  retangulo_cheio(w, h, x0, y0, x1, y0 + lw - 1, pintar);
  retangulo_cheio(w, h, x0, y1 - lw + 1, x1, y1, pintar);
  retangulo_cheio(w, h, x0, y0 + lw, x0 + lw - 1, y1 - lw, pintar);
  retangulo_cheio(w, h, x1 - lw + 1, y0 + lw, x1, y1 - lw, pintar);
}

// Draws a line as clipped spans for either image type: an axis-parallel line becomes one
// rectangle, and any other line goes through Bresenham.
template <class Pintar>
void linha_generica(int w, int h, int x0, int y0, int x1, int y1, int lw, Pintar&& pintar) {
  lw = std::max(lw, 1);
  // Splits the extra width around the centre line. lw=4 gives antes=1 and depois=2, so columns
  // x-1..x+2; lw=1 gives a single dot.
  const int antes = (lw - 1) / 2;
  const int depois = lw - 1 - antes;
  if (x0 == x1) {
    // Rows y0..y1 may come in either order, because retangulo_cheio sorts the corners.
    retangulo_cheio(w, h, x0 - antes, y0, x1 + depois, y1, pintar);
    return;
  }
  if (y0 == y1) {
    retangulo_cheio(w, h, x0, y0 - antes, x1, y1 + depois, pintar);
    return;
  }
  // Bresenham, stamping a lw x lw square at every step.
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  // dy is kept negative so that one error term serves both axes. Example from (0,0) to (3,1):
  // dx=3, dy=-1 and erro starts at 2; the stamped points are (0,0), (1,0), (2,1), (3,1).
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int erro = dx + dy;
  for (int x = x0, y = y0;;) {
    retangulo_cheio(w, h, x - antes, y - antes, x + depois, y + depois, pintar);
    // The end point is stamped before this test, so both ends are included.
    if (x == x1 && y == y1) break;
    const int e2 = 2 * erro;
    // Both tests can pass in one step, which makes a diagonal move.
    if (e2 >= dy) {
      erro += dy;
      x += sx;
    }
    if (e2 <= dx) {
      erro += dx;
      y += sy;
    }
  }
}

// Visits the dots of `mascara` that fall inside a w x h image when placed at (x, y).
template <class Visitar>
void percorrer_mascara(int w, int h, const Imagem1& mascara, int x, int y, Visitar&& visitar) {
  // Only the mask rows j0..j1-1 and columns i0..i1-1 that land inside the image are walked.
  // Example: a 10-wide mask at x=-3 on a 5-wide image visits mask columns 3..7, which land on
  // image columns 0..4.
  const int mw = mascara.largura();
  const int j0 = std::max(0, -y), j1 = std::min(mascara.altura(), h - y);
  const int i0 = std::max(0, -x), i1 = std::min(mw, w - x);
  const auto& m = mascara.dots();
  for (int j = j0; j < j1; ++j)
    for (int i = i0; i < i1; ++i)
      if (m[static_cast<std::size_t>(j) * mw + i]) visitar(x + i, y + j);
}

// Visits the glyph's coverage placed with its top-left at (x, y), clipped once to the w x h image.
template <class Visitar>
void recortar_glifo(int w, int h, const Glifo& g, int x, int y, Visitar&& visitar) {
  // Uses the same clipping as percorrer_mascara, computed once per glyph; the visitor also
  // receives each dot's coverage, 0..255.
  const int j0 = std::max(0, -y), j1 = std::min(g.altura, h - y);
  const int i0 = std::max(0, -x), i1 = std::min(g.largura, w - x);
  for (int j = j0; j < j1; ++j) {
    const std::uint8_t* linha = &g.cobertura[static_cast<std::size_t>(j) * g.largura];
    for (int i = i0; i < i1; ++i) visitar(x + i, y + j, linha[i]);
  }
}

// Adding 127 before dividing by 255 rounds to the nearest value. Example: background 255, ink 0
// and alfa 128 give (255*127 + 127) / 255 = 127.
std::uint8_t misturar(std::uint8_t fundo, std::uint8_t tinta, unsigned alfa) {
  return static_cast<std::uint8_t>((fundo * (255 - alfa) + tinta * alfa + 127) / 255);
}

}  // namespace

// ---- Imagem1 ---------------------------------------------------------------------------------------------------

Imagem1::Imagem1(int largura, int altura)
    : w_(std::max(largura, 0)), h_(std::max(altura, 0)), d_(static_cast<std::size_t>(w_) * h_, 0) {}

// Writes outside the image are ignored.
void Imagem1::set(int x, int y, bool preto) {
  if (x >= 0 && y >= 0 && x < w_ && y < h_) d_[static_cast<std::size_t>(y) * w_ + x] = preto ? 1 : 0;
}

void Imagem1::preencher(int x0, int y0, int x1, int y1, bool preto) {
  const std::uint8_t v = preto ? 1 : 0;
  retangulo_cheio(w_, h_, x0, y0, x1, y1, [&](int y, int xa, int xb) {
    // Spans arrive already clipped to one row, so a whole run is set with one memset.
    std::memset(&d_[static_cast<std::size_t>(y) * w_ + xa], v, static_cast<std::size_t>(xb - xa + 1));
  });
}

void Imagem1::contorno(int x0, int y0, int x1, int y1, int largura, bool preto) {
  const std::uint8_t v = preto ? 1 : 0;
  retangulo_contorno(w_, h_, x0, y0, x1, y1, largura, [&](int y, int xa, int xb) {
    std::memset(&d_[static_cast<std::size_t>(y) * w_ + xa], v, static_cast<std::size_t>(xb - xa + 1));
  });
}

void Imagem1::linha(int x0, int y0, int x1, int y1, bool preto, int largura) {
  const std::uint8_t v = preto ? 1 : 0;
  linha_generica(w_, h_, x0, y0, x1, y1, largura, [&](int y, int xa, int xb) {
    std::memset(&d_[static_cast<std::size_t>(y) * w_ + xa], v, static_cast<std::size_t>(xb - xa + 1));
  });
}

// Clips the placement like percorrer_mascara, then combines whole rows. Black ORs the mask's 1s
// in; white ANDs with the inverted mask, clearing only where the mask is 1. Dots under the mask's
// 0s are kept either way.
void Imagem1::pintar(const Imagem1& mascara, int x, int y, bool preto) {
  const int mw = mascara.largura();
  const int j0 = std::max(0, -y), j1 = std::min(mascara.altura(), h_ - y);
  const int i0 = std::max(0, -x), i1 = std::min(mw, w_ - x);
  for (int j = j0; j < j1; ++j) {
    const std::uint8_t* m = &mascara.dots()[static_cast<std::size_t>(j) * mw];
    std::uint8_t* d = &d_[static_cast<std::size_t>(y + j) * w_ + x];
    if (preto)
      for (int i = i0; i < i1; ++i) d[i] |= m[i];
    else
      for (int i = i0; i < i1; ++i) d[i] &= static_cast<std::uint8_t>(m[i] ^ 1);
  }
}

void Imagem1::colar(const Imagem1& origem, int x, int y) {
  const int ow = origem.largura();
  const int j0 = std::max(0, -y), j1 = std::min(origem.altura(), h_ - y);
  const int i0 = std::max(0, -x), i1 = std::min(ow, w_ - x);
  // An empty column range returns early, so the count i1 - i0 is never negative when cast to
  // size_t for memcpy; an empty row range just skips the loop. Unlike pintar, white dots of origem
  // overwrite the target.
  if (i0 >= i1) return;
  for (int j = j0; j < j1; ++j)
    std::memcpy(&d_[static_cast<std::size_t>(y + j) * w_ + x + i0], &origem.dots()[static_cast<std::size_t>(j) * ow + i0],
                static_cast<std::size_t>(i1 - i0));
}

// Each glyph's offset from the callback is added to (x, y), and the glyph is clipped like a mask
// before its rows are merged.
void Imagem1::texto(int x, int y, std::string_view utf8, const Fonte& fonte, bool preto) {
  // Mono coverage is 0 or 255: its top bit is the dot. Whole rows are combined without branches.
  fonte.percorrer(utf8, Modo::Mono, [&](const Glifo& g, int gx, int gy) {
    const int ox = x + gx, oy = y + gy;
    const int j0 = std::max(0, -oy), j1 = std::min(g.altura, h_ - oy);
    const int i0 = std::max(0, -ox), i1 = std::min(g.largura, w_ - ox);
    for (int j = j0; j < j1; ++j) {
      const std::uint8_t* c = &g.cobertura[static_cast<std::size_t>(j) * g.largura];
      std::uint8_t* d = &d_[static_cast<std::size_t>(oy + j) * w_ + ox];
      if (preto)
        for (int i = i0; i < i1; ++i) d[i] |= static_cast<std::uint8_t>(c[i] >> 7);
      else
        for (int i = i0; i < i1; ++i) d[i] &= static_cast<std::uint8_t>((c[i] >> 7) ^ 1);
    }
  });
}

// ---- ImagemRGB -------------------------------------------------------------------------------------------------

ImagemRGB::ImagemRGB(int largura, int altura, Cor fundo)
    : w_(std::max(largura, 0)), h_(std::max(altura, 0)), d_(static_cast<std::size_t>(w_) * h_ * 3) {
  // A white background is every byte at 255, so one fill is enough; any other colour is written
  // triplet by triplet.
  if (fundo == BRANCO) {
    std::fill(d_.begin(), d_.end(), 255);
    return;
  }
  for (std::size_t i = 0; i < d_.size(); i += 3) {
    d_[i] = fundo.r;
    d_[i + 1] = fundo.g;
    d_[i + 2] = fundo.b;
  }
}

Cor ImagemRGB::cor(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return BRANCO;
  const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
  return {d_[i], d_[i + 1], d_[i + 2]};
}

void ImagemRGB::set(int x, int y, Cor c) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
  d_[i] = c.r;
  d_[i + 1] = c.g;
  d_[i + 2] = c.b;
}

namespace {
// Returns a span painter that holds `d` by reference, so it is only used inside the drawing call
// that receives it.
auto pintor_rgb(std::vector<std::uint8_t>& d, int w, Cor c) {
  return [&d, w, c](int y, int xa, int xb) {
    std::uint8_t* p = &d[(static_cast<std::size_t>(y) * w + xa) * 3];
    for (int x = xa; x <= xb; ++x, p += 3) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  };
}
}  // namespace

void ImagemRGB::preencher(int x0, int y0, int x1, int y1, Cor c) {
  retangulo_cheio(w_, h_, x0, y0, x1, y1, pintor_rgb(d_, w_, c));
}

void ImagemRGB::contorno(int x0, int y0, int x1, int y1, Cor c, int largura) {
  retangulo_contorno(w_, h_, x0, y0, x1, y1, largura, pintor_rgb(d_, w_, c));
}

void ImagemRGB::linha(int x0, int y0, int x1, int y1, Cor c, int largura) {
  linha_generica(w_, h_, x0, y0, x1, y1, largura, pintor_rgb(d_, w_, c));
}

void ImagemRGB::pintar(const Imagem1& mascara, int x, int y, Cor c) {
  // percorrer_mascara has already clipped, so set's own bounds test never rejects a dot here.
  percorrer_mascara(w_, h_, mascara, x, y, [&](int px, int py) { set(px, py, c); });
}

void ImagemRGB::colar(const ImagemRGB& origem, int x, int y) {
  const int ow = origem.largura();
  const int j0 = std::max(0, -y), j1 = std::min(origem.altura(), h_ - y);
  const int i0 = std::max(0, -x), i1 = std::min(ow, w_ - x);
  if (i0 >= i1) return;
  for (int j = j0; j < j1; ++j)
    std::memcpy(&d_[(static_cast<std::size_t>(y + j) * w_ + x + i0) * 3],
                &origem.dados()[(static_cast<std::size_t>(j) * ow + i0) * 3], static_cast<std::size_t>(i1 - i0) * 3);
}

// Converts the whole 1-bit image to RGB first, then copies only the clipped part: black dots
// become (0,0,0) and white ones (255,255,255).
void ImagemRGB::colar(const Imagem1& origem, int x, int y) { colar(para_rgb(origem), x, y); }

void ImagemRGB::texto(int x, int y, std::string_view utf8, const Fonte& fonte, Cor c) {
  fonte.percorrer(utf8, Modo::Cinza, [&](const Glifo& g, int gx, int gy) {
    recortar_glifo(w_, h_, g, x + gx, y + gy, [&](int px, int py, std::uint8_t a) {
      // Zero coverage leaves the pixel unchanged; otherwise each channel moves toward c in
      // proportion to the coverage.
      if (a == 0) return;
      std::uint8_t* p = &d_[(static_cast<std::size_t>(py) * w_ + px) * 3];
      p[0] = misturar(p[0], c.r, a);
      p[1] = misturar(p[1], c.g, a);
      p[2] = misturar(p[2], c.b, a);
    });
  });
}

// ---- RGBA, conversions and shrinking -----------------------------------------------------------------------------

Imagem1 ImagemRGBA::mascara_alfa(int limiar) const {
  // Reads byte 3 of every 4-byte pixel as alpha, so dados must hold at least largura*altura*4
  // bytes. Example: limiar 127 sets the dots with alpha 128 or more.
  Imagem1 m(largura, altura);
  auto& d = m.dots();
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = dados[i * 4 + 3] > limiar ? 1 : 0;
  return m;
}

ImagemRGB para_rgb(const Imagem1& img) {
  // The new image starts white, so only black dots need writing.
  ImagemRGB r(img.largura(), img.altura());
  const auto& s = img.dots();
  auto& d = r.dados();
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i]) d[i * 3] = d[i * 3 + 1] = d[i * 3 + 2] = 0;
  return r;
}

Imagem1 para_1bit(const ImagemRGB& img) {
  Imagem1 r(img.largura(), img.altura());
  const auto& s = img.dados();
  auto& d = r.dots();
  for (std::size_t i = 0; i < d.size(); ++i) {
    // ITU-R 601 luminance, as grey conversions usually weigh the channels.
    const unsigned lum = (s[i * 3] * 299u + s[i * 3 + 1] * 587u + s[i * 3 + 2] * 114u) / 1000u;
    // Example: pure red (255,0,0) gives 255*299/1000 = 76, below 128, so black; pure green gives
    // 149, so white.
    d[i] = lum < 128 ? 1 : 0;
  }
  return r;
}

Dimensao tamanho_reduzido(int w, int h, int max_w, int max_h) {
  // Limits are raised to at least 1 so that the ratio max_w / max_h and the divisions below stay
  // defined.
  max_w = std::max(max_w, 1);
  max_h = std::max(max_h, 1);
  // An empty or negative size gives 0 x 0, checked before the fits test.
  if (w <= 0 || h <= 0) return {0, 0};
  if (w <= max_w && h <= max_h) return {w, h};
  // Of the floor and ceiling of the scaled side, keep the one whose aspect ratio is closest to the original's.
  const double aspecto = static_cast<double>(w) / h;
  // Picks the floor or the ceiling of the scaled side, whichever has the smaller aspect error (a
  // tie goes to the floor). The result is never below 1 and never above the limit.
  auto melhor = [](double valor, auto erro, int limite) {
    const int a = std::max(1, static_cast<int>(std::floor(valor)));
    const int b = std::max(1, static_cast<int>(std::ceil(valor)));
    int r = erro(b) < erro(a) ? b : a;
    return std::min(r, limite);
  };
  // When the box is relatively wider than the image, the height binds and the width follows;
  // otherwise the width binds. Example: 300 x 200 into 100 x 100 has aspect 1.5 > 1, so the width
  // is 100 and the height 66.67. Its candidates 66 and 67 have errors 0.015 and 0.0075, giving 100
  // x 67.
  if (static_cast<double>(max_w) / max_h >= aspecto) {
    const int nw = melhor(max_h * aspecto, [&](int n) { return std::abs(aspecto - static_cast<double>(n) / max_h); }, max_w);
    return {nw, max_h};
  }
  const int nh = melhor(max_w / aspecto, [&](int n) { return std::abs(aspecto - static_cast<double>(max_w) / n); }, max_h);
  return {max_w, nh};
}

namespace {

// Area-averaging shrink of an interleaved image with `canais` channels: each destination pixel is the mean of the
// source area it covers, with fractional weights at the borders. With alpha, colours are weighted by alpha.
std::vector<std::uint8_t> reduzir_area(const std::vector<std::uint8_t>& src, int sw, int sh, int canais, bool alfa,
                                       int dw, int dh) {
  // For each destination pixel, acc holds the weighted channel sums and peso the total weight that
  // reached it.
  std::vector<double> acc(static_cast<std::size_t>(dw) * dh * canais, 0.0);
  std::vector<double> peso(static_cast<std::size_t>(dw) * dh, 0.0);
  // Source dots per destination dot along each axis.
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  // Source column/row i contributes to destination ranges; walk the source and split each pixel's weight.
  auto partes = [](int i, double f, int n, auto&& fn) {
    const double a = i / f, b = (i + 1) / f;  // source pixel i covers [a, b) in destination units
    // Walks the destination cells the interval touches and passes each one its overlap. Example:
    // sw=3 and dw=2 give f=1.5, so source pixel 1 covers [0.667, 1.333) and gives 0.333 to cell 0
    // and 0.333 to cell 1.
    for (int d = static_cast<int>(std::floor(a)); d < n && d < b; ++d) {
      const double cobre = std::min<double>(b, d + 1) - std::max<double>(a, d);
      if (cobre > 0) fn(d, cobre);
    }
  };
  // Rows are split first. Each source row is walked once for every destination row it touches, and
  // its pixels are then split across columns, so each weight is the product of the two overlaps.
  for (int y = 0; y < sh; ++y) {
    partes(y, fy, dh, [&](int dy, double py) {
      for (int x = 0; x < sw; ++x) {
        const std::uint8_t* p = &src[(static_cast<std::size_t>(y) * sw + x) * canais];
        // With alpha, colour channels are premultiplied by alpha scaled to 0..1, while the alpha
        // channel itself is summed unscaled.
        const double a = alfa ? p[canais - 1] / 255.0 : 1.0;
        partes(x, fx, dw, [&](int dx, double px) {
          const double w = px * py;
          const std::size_t k = static_cast<std::size_t>(dy) * dw + dx;
          peso[k] += w;
          double* q = &acc[k * canais];
          for (int c = 0; c < canais; ++c) q[c] += (alfa && c < canais - 1 ? p[c] * a : p[c]) * w;
        });
      }
    });
  }
  std::vector<std::uint8_t> out(acc.size());
  for (std::size_t k = 0; k < peso.size(); ++k) {
    const double* q = &acc[k * canais];
    // A cell that no source pixel reached would divide by zero; a weight of 1 leaves its zero sums
    // at 0.
    const double w = peso[k] > 0 ? peso[k] : 1.0;
    // a is the mean alpha, 0..255, and dividing the mean premultiplied colour by a/255 undoes the
    // premultiplication. Example: opaque red 255 and a fully transparent pixel of equal weight
    // average to colour 127.5 and alpha 127.5, and the red comes back as 255, so transparent
    // pixels do not darken edges.
    const double a = alfa ? q[canais - 1] / w : 255.0;
    for (int c = 0; c < canais; ++c) {
      double v = q[c] / w;
      if (alfa && c < canais - 1) v = a > 0 ? v * 255.0 / a : 0.0;
      // Rounded to the nearest value and clamped to 0..255 against floating-point drift.
      out[k * canais + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

}  // namespace

ImagemRGBA reduzir(const ImagemRGBA& img, int max_w, int max_h) {
  const auto t = tamanho_reduzido(img.largura, img.altura, max_w, max_h);
  // An image that already fits is returned as an unchanged copy.
  if (t.largura == img.largura && t.altura == img.altura) return img;
  return {t.largura, t.altura, reduzir_area(img.dados, img.largura, img.altura, 4, true, t.largura, t.altura)};
}

ImagemRGB reduzir(const ImagemRGB& img, int max_w, int max_h) {
  const auto t = tamanho_reduzido(img.largura(), img.altura(), max_w, max_h);
  if (t.largura == img.largura() && t.altura == img.altura()) return img;
  ImagemRGB r(t.largura, t.altura);
  // Replaces r's white buffer with the averaged one, which has exactly t.largura * t.altura * 3
  // bytes.
  r.dados() = reduzir_area(img.dados(), img.largura(), img.altura(), 3, false, t.largura, t.altura);
  return r;
}

}  // namespace grafico
