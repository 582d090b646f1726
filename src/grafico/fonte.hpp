// TrueType text for the canvases: fonts chosen from candidate lists, ink-box measurement, cached glyphs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace grafico {

// How glyphs are rasterised: Mono for 1-bit canvases (hinted for whole dots), Cinza for anti-aliased RGB text.
// Metrics follow the mode, so measure in the mode you draw with.
enum class Modo { Mono, Cinza };

// Ink bounding box of a text, relative to the drawing origin (pen start x, ascender line y).
// Empty text gives all zeros. Right and bottom are exclusive.
struct Caixa {
  int esquerda = 0;
  int topo = 0;
  int direita = 0;
  int base = 0;
  int largura() const { return direita - esquerda; }
  int altura() const { return base - topo; }
};

// One rasterised glyph: coverage 0-255 (Mono: 0 or 255), placed relative to the pen on the baseline.
struct Glifo {
  int esquerda = 0;  // from the pen to the bitmap's left column
  int topo = 0;      // from the baseline up to the bitmap's top row
  int largura = 0;
  int altura = 0;
  int avanco = 0;  // pen advance in 1/64 dot
  std::vector<std::uint8_t> cobertura;
};

// A font face at one pixel size. Thread-safe: glyphs and text widths are cached per font, size and mode, so
// print jobs and report pages can share one instance. Obtain it from `fonte()`; never null.
class Fonte {
 public:
  virtual ~Fonte() = default;
  // Size in dots (the pixel height requested from the face).
  virtual int tamanho() const = 0;
  // Dots from the ascender line down to the baseline, and from the baseline down to the descender line.
  virtual int ascendente() const = 0;
  virtual int descendente() const = 0;
  // Path of the file in use; "" for the built-in fallback font.
  virtual const std::string& arquivo() const = 0;
  // Ink box of a UTF-8 text drawn at the origin (invalid bytes count as U+FFFD).
  virtual Caixa caixa(std::string_view texto, Modo modo = Modo::Mono) const = 0;
  // Ink-box width of a text; cached.
  virtual int largura(std::string_view texto, Modo modo = Modo::Mono) const = 0;
  // Calls `desenhar(glifo, x, y)` for each glyph of the text, x/y being the top-left of its bitmap relative to the
  // origin (pen start, ascender line). Used by the canvases.
  template <class F>
  void percorrer(std::string_view texto, Modo modo, F&& desenhar) const;

 protected:
  struct Posicionado {
    const Glifo* glifo;
    int x;
    int y;
  };
  // Glyphs of the text with their positions; the pointers stay valid for the life of the font.
  virtual std::vector<Posicionado> dispor(std::string_view texto, Modo modo) const = 0;
};

template <class F>
void Fonte::percorrer(std::string_view texto, Modo modo, F&& desenhar) const {
  for (const auto& p : dispor(texto, modo)) desenhar(*p.glifo, p.x, p.y);
}

// The first candidate file that loads, at `tamanho` dots; the built-in fallback font when none loads (never fails).
// A candidate given by file name alone ("DejaVuSans-Bold.ttf") is tried as given, then in the system's font folders.
// Instances are shared per (candidate list, size): calling again is cheap.
std::shared_ptr<const Fonte> fonte(const std::vector<std::string>& candidatos, int tamanho);

// The built-in fallback font at `tamanho` dots (used when no candidate file loads).
std::shared_ptr<const Fonte> fonte_embutida(int tamanho);

}  // namespace grafico
