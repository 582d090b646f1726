// Fonts on Linux: the DejaVu family's folder, where the distribution installs the fonts the drawings fall back on.
#include "plataforma/fontes.hpp"

namespace plataforma {

std::vector<std::filesystem::path> pastas_fontes() {
  std::vector<std::filesystem::path> pastas;
  for (const char* p : {"/usr/share/fonts/truetype/dejavu"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) pastas.emplace_back(p);
  }
  return pastas;
}

}  // namespace plataforma
