// Apple Raster (image/urf) and PWG Raster (image/pwg-raster) documents from A4 page images, for driverless printers.
#pragma once

#include <cstdint>
#include <vector>

#include "grafico/canvas.hpp"

namespace raster {

using Bytes = std::vector<std::uint8_t>;

// Appends one line compressed in whole 3-byte pixels: control 0..127 = a run of n+1 equal pixels, 129..255 = 257-n
// literal pixels. `pixels` holds `largura` RGB pixels.
void _rle_linha(const std::uint8_t* pixels, int largura, Bytes& saida);

// One document holding every page (24-bit sRGB, one line-repeat byte 0 before each line).
Bytes urf(const std::vector<grafico::ImagemRGB>& paginas, int dpi);
Bytes pwg(const std::vector<grafico::ImagemRGB>& paginas, int dpi);

}  // namespace raster
