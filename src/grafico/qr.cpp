// QR symbols: libqrencode picks the version and segmentation; the modules become whole-dot squares here.
#include "grafico/qr.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace grafico {

NivelQr nivel_qr(std::string_view letra) {
  if (letra == "L") return NivelQr::L;
  if (letra == "Q") return NivelQr::Q;
  if (letra == "H") return NivelQr::H;
  return NivelQr::M;
}

SimboloQr codificar_qr(std::string_view dados, NivelQr nivel) {
  static constexpr QRecLevel NIVEIS[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  const QRecLevel lv = NIVEIS[static_cast<int>(nivel)];
  const std::string texto(dados);
  // Version 0 asks for the smallest version. Text without NUL bytes lets the encoder mix numeric, alphanumeric
  // and byte segments (case kept); binary data goes as one byte segment.
  QRcode* q = texto.find('\0') == std::string::npos
                  ? QRcode_encodeString(texto.c_str(), 0, lv, QR_MODE_8, 1)
                  : QRcode_encodeData(static_cast<int>(texto.size()), reinterpret_cast<const unsigned char*>(texto.data()), 0, lv);
  if (!q) {
    const int e = errno;
    throw ErroQr(e == ERANGE ? "Conteudo grande demais para um codigo QR (" + std::to_string(texto.size()) + " bytes)"
                             : std::string("Falha ao gerar o codigo QR: ") + std::strerror(e));
  }
  std::unique_ptr<QRcode, decltype(&QRcode_free)> guarda(q, &QRcode_free);
  SimboloQr s;
  s.versao = q->version;
  s.modulos = q->width;
  s.escuro.resize(static_cast<std::size_t>(q->width) * q->width);
  for (std::size_t i = 0; i < s.escuro.size(); ++i) s.escuro[i] = q->data[i] & 1;  // bit 0: dark module
  return s;
}

Imagem1 imagem_qr(const SimboloQr& simbolo, int zona, int modulo) {
  modulo = std::max(modulo, 1);
  zona = std::max(zona, 0);
  const int lado = (simbolo.modulos + 2 * zona) * modulo;
  Imagem1 img(lado, lado);
  for (int y = 0; y < simbolo.modulos; ++y)
    for (int x = 0; x < simbolo.modulos; ++x)
      if (simbolo.em(x, y)) {
        const int px = (x + zona) * modulo, py = (y + zona) * modulo;
        img.preencher(px, py, px + modulo - 1, py + modulo - 1);
      }
  return img;
}

}  // namespace grafico
