// Reading a label's QR back from its bitmap, with zbar (Windows, where ZXing is not built).
#include <zbar.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "etiqueta/label.hpp"

namespace label {
namespace {

struct FechaLeitor {
  void operator()(zbar::zbar_image_scanner_t* l) const { zbar::zbar_image_scanner_destroy(l); }
};
struct FechaImagem {
  void operator()(zbar::zbar_image_t* i) const { zbar::zbar_image_destroy(i); }
};

}  // namespace

std::optional<std::string> ler_qr(const Imagem1& img, bool /*so_o_simbolo: zbar has no such mode*/) {
  const int w = img.largura(), h = img.altura();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::vector<std::uint8_t> cinza = _luminancia(img);
  // A scanner per call: zbar's scanner keeps state between images and is not shared across threads.
  std::unique_ptr<zbar::zbar_image_scanner_t, FechaLeitor> leitor(zbar::zbar_image_scanner_create());
  zbar::zbar_image_scanner_set_config(leitor.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(leitor.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, FechaImagem> imagem(zbar::zbar_image_create());
  zbar::zbar_image_set_format(imagem.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(imagem.get(), static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar::zbar_image_set_data(imagem.get(), cinza.data(), cinza.size(), nullptr);
  if (zbar::zbar_scan_image(leitor.get(), imagem.get()) <= 0) return std::nullopt;
  const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(imagem.get());
  // More than one QR on a label is not what was drawn.
  if (!s || zbar::zbar_symbol_next(s)) return std::nullopt;
  return std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
}

}  // namespace label
