// Fonts on Windows: the system's font folder (%WINDIR%\Fonts), then the user's own installed fonts.
#include "plataforma/fontes.hpp"

#include <windows.h>

#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {

std::vector<std::filesystem::path> pastas_fontes() {
  std::vector<std::filesystem::path> candidatas;
  wchar_t win_dir[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(win_dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    candidatas.push_back(std::filesystem::path(win_dir) / L"Fonts");
  } else if (auto w = win::ambiente(L"WINDIR"); !w.empty()) {
    candidatas.push_back(std::filesystem::path(w) / L"Fonts");
  }
  // Fonts installed for one user only (Windows 10 1809 and later).
  if (auto local = win::ambiente(L"LOCALAPPDATA"); !local.empty()) {
    candidatas.push_back(std::filesystem::path(local) / L"Microsoft" / L"Windows" / L"Fonts");
  }
  std::vector<std::filesystem::path> pastas;
  for (const auto& p : candidatas) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) pastas.push_back(p);
  }
  return pastas;
}

}  // namespace plataforma
