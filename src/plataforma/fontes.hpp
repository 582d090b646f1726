// Font seam: the folders where the system keeps its font files.
#pragma once

#include <filesystem>
#include <vector>

namespace plataforma {

// Folders searched, in this order, for a font given by file name alone ("DejaVuSans-Bold.ttf"); only folders that
// exist on this machine are listed.
std::vector<std::filesystem::path> pastas_fontes();

}  // namespace plataforma
