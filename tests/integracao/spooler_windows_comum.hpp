// What the Windows spooler check (tests/windows/spooler_windows_teste.cpp, under Wine) and its Linux driver
// (tests/integracao/spooler_windows.cpp, which starts the private cupsd) agree on: queue names and the raw job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spooler_windows {

inline constexpr const char* FILA_BRUTA = "Etiquetas";         // raw queue: the label bytes as they are
inline constexpr const char* FILA_DRIVER = "Zebra_Expedicao";  // queue with a 100 x 40 mm driver: page jobs
inline constexpr const char* FILA_PARADA = "Parada";           // disabled before Wine starts
inline constexpr const char* DRIVER = "ZDesigner ZD230-203dpi ZPL";

// A ZPL label with what a text path would damage: Latin-1 accents (bytes >= 0x80), a NUL and CR LF.
inline std::string zpl() {
  static const char bytes[] = "^XA^CI27^FO20,20^A0N,30,30^FDA\xC7\xC3O n\xBA 7\xFF^FS\r\n^FO20,60^FD\0fim^FS^XZ";
  return std::string(bytes, sizeof(bytes) - 1);
}

// Page 1 of the page job, 800 x 320 grey (the 100 x 40 mm paper's own proportions): left half black above and white
// below, right half mid grey, so that a page drawn upside down or mirrored is told apart.
inline constexpr int CINZA_L = 800, CINZA_A = 320;
inline std::vector<std::uint8_t> pixels_cinza() {
  std::vector<std::uint8_t> p(CINZA_L * CINZA_A);
  for (int y = 0; y < CINZA_A; ++y) {
    for (int x = 0; x < CINZA_L; ++x) p[y * CINZA_L + x] = x >= CINZA_L / 2 ? 128 : (y < CINZA_A / 2 ? 0 : 255);
  }
  return p;
}

// Page 2, 5 x 3 RGB: its 15-byte rows need padding in a bitmap, red and blue tell RGB from BGR, and the first and
// last rows differ. On the 100 x 40 mm paper it is height-limited and centred.
inline constexpr int COR_L = 5, COR_A = 3;
inline constexpr std::uint8_t COR[COR_A][COR_L][3] = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}},
    {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
};
inline std::vector<std::uint8_t> pixels_cor() {
  const auto* p = &COR[0][0][0];
  return std::vector<std::uint8_t>(p, p + sizeof(COR));
}

}  // namespace spooler_windows
