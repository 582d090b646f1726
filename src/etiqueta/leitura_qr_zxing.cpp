// Reading a label's QR back from its bitmap, with ZXing (Linux).
#include <algorithm>
#include <cstdint>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "etiqueta/label.hpp"

namespace label {

std::optional<std::string> ler_qr(const Imagem1& img) {
  const int w = img.largura(), h = img.altura();
  if (w <= 0 || h <= 0) return std::nullopt;
  // Ink as luminance 0 and paper as 255; the dots are already black or white, so no threshold is searched for.
  std::vector<std::uint8_t> cinza(img.dots().size());
  std::transform(img.dots().begin(), img.dots().end(), cinza.begin(),
                 [](std::uint8_t preto) { return preto ? std::uint8_t{0} : std::uint8_t{255}; });
  ZXing::DecodeHints dicas;
  dicas.setFormats(ZXing::BarcodeFormat::QRCode);
  dicas.setBinarizer(ZXing::Binarizer::BoolCast);
  dicas.setTryRotate(false);
  dicas.setTryDownscale(false);
  const auto r = ZXing::ReadBarcode(ZXing::ImageView(cinza.data(), w, h, ZXing::ImageFormat::Lum), dicas);
  if (!r.isValid()) return std::nullopt;
  return r.text();
}

}  // namespace label
