// Reading a label's QR back from its bitmap, with ZXing (Linux).
#include <cstdint>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "etiqueta/label.hpp"

namespace label {

std::optional<std::string> ler_qr(const Imagem1& img) {
  const int w = img.largura(), h = img.altura();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::vector<std::uint8_t> cinza = _luminancia(img);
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
