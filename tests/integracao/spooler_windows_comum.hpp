// What the Windows spooler check (tests/windows/spooler_windows_teste.cpp, under Wine) and its Linux driver
// (tests/integracao/spooler_windows.cpp, which starts the private cupsd) agree on: queue names and the raw job.
#pragma once

#include <string>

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

}  // namespace spooler_windows
