// Reading a label's QR back from its bitmap, with ZXing (Linux).
#include <cstdint>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "etiqueta/label.hpp"

namespace label {

std::optional<std::string> ler_qr(const Imagem1& img, bool so_o_simbolo) {
  const int w = img.largura(), h = img.altura();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::vector<std::uint8_t> cinza = _luminancia(img);
  ZXing::DecodeHints dicas;
  dicas.setFormats(ZXing::BarcodeFormat::QRCode);
  dicas.setBinarizer(ZXing::Binarizer::BoolCast);
  dicas.setTryRotate(false);
  dicas.setTryDownscale(false);
  // A symbol alone is read from the corners of its ink: no finder pattern search over the image.
  dicas.setIsPure(so_o_simbolo);
  const auto r = ZXing::ReadBarcode(ZXing::ImageView(cinza.data(), w, h, ZXing::ImageFormat::Lum), dicas);
  if (!r.isValid()) return std::nullopt;
  return r.text();
}

}  // namespace label
