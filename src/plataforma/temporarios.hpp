// File seam, the other side of whole-file replacement: telling the temporaries a write cut short leaves behind.
#pragma once

#include <filesystem>

namespace plataforma {

// True when `arquivo` (a name in the same folder) is a temporary file that gravar_atomico (arquivos.hpp) makes for
// `destino`, as left behind by a write the process did not finish (killed, power cut). Only that exact naming counts.
bool temporario_de_gravacao(const std::filesystem::path& destino, const std::filesystem::path& arquivo);

}  // namespace plataforma
