// Canvases: 1-bit images for labels and RGB images for pages, with rectangles, lines, masks, text and shrinking.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "grafico/fonte.hpp"

namespace grafico {

// Coordinates are dots (pixels) from the top-left corner. A rectangle is given by two corner points and includes
// both corners; an outline of width w lies inside the rectangle. Everything drawn is clipped to the image.

struct Cor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Cor&) const = default;
};
inline constexpr Cor PRETO{0, 0, 0};
inline constexpr Cor BRANCO{255, 255, 255};

// 1-bit image: one byte per dot, 1 = black (ink), 0 = white. A new image is white.
class Imagem1 {
 public:
  Imagem1() = default;
  Imagem1(int largura, int altura);

  int largura() const { return w_; }
  int altura() const { return h_; }
  // False outside the image.
  bool preto(int x, int y) const {
    return x >= 0 && y >= 0 && x < w_ && y < h_ && d_[static_cast<std::size_t>(y) * w_ + x];
  }
  void set(int x, int y, bool preto);
  // Row-major dots, 0 or 1, largura() per row.
  const std::vector<std::uint8_t>& dots() const { return d_; }
  std::vector<std::uint8_t>& dots() { return d_; }

  // Filled rectangle from (x0, y0) to (x1, y1), corners included.
  void preencher(int x0, int y0, int x1, int y1, bool preto = true);
  // Outline of width `largura` inside the rectangle from (x0, y0) to (x1, y1).
  void contorno(int x0, int y0, int x1, int y1, int largura = 1, bool preto = true);
  // Line from (x0, y0) to (x1, y1), both ends included. A width w > 1 spreads (w - 1) / 2 dots to the left/top
  // and the rest to the right/bottom of an axis-parallel line; other lines are stamped with a w x w square.
  void linha(int x0, int y0, int x1, int y1, bool preto = true, int largura = 1);
  // Sets every dot under a black dot of `mascara`, placed with its top-left at (x, y), to `preto`.
  void pintar(const Imagem1& mascara, int x, int y, bool preto = true);
  // Copies every dot of `origem` (black and white) with its top-left at (x, y).
  void colar(const Imagem1& origem, int x, int y);
  // Text with the pen starting at x and the font's ascender line at y (glyphs rasterised in Modo::Mono).
  void texto(int x, int y, std::string_view utf8, const Fonte& fonte, bool preto = true);

 private:
  int w_ = 0;
  int h_ = 0;
  std::vector<std::uint8_t> d_;
};

// RGB image, 3 bytes per pixel (r, g, b), row-major. A new image has the given background colour.
class ImagemRGB {
 public:
  ImagemRGB() = default;
  ImagemRGB(int largura, int altura, Cor fundo = BRANCO);

  int largura() const { return w_; }
  int altura() const { return h_; }
  // White outside the image.
  Cor cor(int x, int y) const;
  void set(int x, int y, Cor c);
  const std::vector<std::uint8_t>& dados() const { return d_; }
  std::vector<std::uint8_t>& dados() { return d_; }

  void preencher(int x0, int y0, int x1, int y1, Cor c);
  void contorno(int x0, int y0, int x1, int y1, Cor c, int largura = 1);
  void linha(int x0, int y0, int x1, int y1, Cor c, int largura = 1);
  void pintar(const Imagem1& mascara, int x, int y, Cor c);
  void colar(const ImagemRGB& origem, int x, int y);
  // A 1-bit image pasted as black and white pixels.
  void colar(const Imagem1& origem, int x, int y);
  // Anti-aliased text (Modo::Cinza), pen at x, ascender line at y, blended over the background.
  void texto(int x, int y, std::string_view utf8, const Fonte& fonte, Cor c);

 private:
  int w_ = 0;
  int h_ = 0;
  std::vector<std::uint8_t> d_;
};

// RGBA image (4 bytes per pixel), as loaded from a picture file with an alpha channel.
struct ImagemRGBA {
  int largura = 0;
  int altura = 0;
  std::vector<std::uint8_t> dados;

  // Dots whose alpha is above `limiar` (0-255) set, the others clear.
  Imagem1 mascara_alfa(int limiar) const;
};

// Size of an image w x h shrunk, keeping its proportions, to fit within max_w x max_h (each at least 1). An image
// that already fits keeps its size: it is never enlarged.
struct Dimensao {
  int largura = 0;
  int altura = 0;
};
Dimensao tamanho_reduzido(int w, int h, int max_w, int max_h);

// Proportional shrinking with area averaging (alpha-weighted for RGBA).
ImagemRGBA reduzir(const ImagemRGBA& img, int max_w, int max_h);
ImagemRGB reduzir(const ImagemRGB& img, int max_w, int max_h);

// Conversions: black/white to RGB; RGB to 1 bit (luminance below 128 is black).
ImagemRGB para_rgb(const Imagem1& img);
Imagem1 para_1bit(const ImagemRGB& img);

}  // namespace grafico
