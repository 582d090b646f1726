// QR symbols: libqrencode chooses the smallest version for the payload and level; the modules are drawn here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "grafico/canvas.hpp"

namespace grafico {

enum class NivelQr { L, M, Q, H };

// "L", "M", "Q" or "H" exactly (upper-case); any other text gives M.
NivelQr nivel_qr(std::string_view letra);

// The symbol could not be made (payload too long for any version, or the encoder failed).
class ErroQr : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A QR symbol without quiet zone: modulos x modulos, true = dark.
struct SimboloQr {
  int versao = 0;
  int modulos = 0;
  std::vector<std::uint8_t> escuro;  // row-major, 0 or 1
  bool em(int x, int y) const { return escuro[static_cast<std::size_t>(y) * modulos + x] != 0; }
};

// Smallest version that holds `dados` (UTF-8 or binary, case kept) at `nivel`. Throws ErroQr.
SimboloQr codificar_qr(std::string_view dados, NivelQr nivel);

// The symbol as a 1-bit image: `zona` modules of quiet zone on every side, each module `modulo` x `modulo` dots.
// Size (modulos + 2 * zona) * modulo dots square.
Imagem1 imagem_qr(const SimboloQr& simbolo, int zona, int modulo);

}  // namespace grafico
