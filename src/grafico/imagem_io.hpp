// Picture files: PNG (libpng) to memory and to a file, JPEG (libjpeg) to memory, PNG reading with alpha.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "grafico/canvas.hpp"

namespace grafico {

// A picture could not be encoded, written or read; the text names the file or the library's reason.
class ErroImagem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

// PNG: a 1-bit image as a 1-bit grey PNG (black = 0), an RGB image as 8-bit RGB.
Bytes png_bytes(const Imagem1& img);
Bytes png_bytes(const ImagemRGB& img);
// An RGBA picture as 8-bit RGBA PNG (pictures with transparency, such as a logo).
Bytes png_bytes(const ImagemRGBA& img);
// Writes the PNG bytes to `caminho`, replacing the file. Throws ErroImagem.
void salvar_png(const Imagem1& img, const std::filesystem::path& caminho);
void salvar_png(const ImagemRGB& img, const std::filesystem::path& caminho);

// Baseline JPEG, quality 1-100.
Bytes jpeg_bytes(const ImagemRGB& img, int qualidade = 90);

// Any PNG (grey, palette, RGB, with or without alpha, 16-bit) as RGBA 8-bit. Throws ErroImagem.
ImagemRGBA ler_png_rgba(const std::filesystem::path& caminho);
ImagemRGBA ler_png_rgba(const Bytes& png);

}  // namespace grafico
