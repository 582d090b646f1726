// A page picture compressed once (PNG row filters and zlib) and shared by every output that carries it: the PNG
// file of a driverless printer and the image stream of a PDF page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grafico/canvas.hpp"
#include "grafico/imagem_io.hpp"

namespace grafico {

// 8-bit grey (canais 1) or RGB (canais 3) rows, top to bottom, each behind its PNG filter byte, in one zlib stream:
// exactly a PNG's image data, and a PDF FlateDecode stream with /Predictor 15.
struct ImagemComprimida {
  int largura = 0;
  int altura = 0;
  int canais = 3;
  Bytes dados;
};

// Compresses a picture of `canais` 1 or 3, rows without padding. An RGB picture whose every pixel is grey
// (r == g == b) is kept as grey: nothing is lost and a third of the data is compressed. Throws ErroImagem for an
// empty picture, another channel count, or fewer than largura * altura * canais bytes.
ImagemComprimida comprimir(const std::uint8_t* pixels, std::size_t tamanho, int largura, int altura, int canais);
ImagemComprimida comprimir(const ImagemRGB& img);
// Every page, in order, compressed on up to four threads (pages are independent). Throws the first page's ErroImagem.
std::vector<ImagemComprimida> comprimir(const std::vector<ImagemRGB>& paginas);

// The PNG file (8-bit grey or RGB) of a compressed picture; its data is copied as it is, not compressed again.
// Throws ErroImagem for a picture without size or data.
Bytes png_bytes(const ImagemComprimida& img);

}  // namespace grafico
