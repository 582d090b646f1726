// Process seam: opening a file with the desktop's default application, without waiting for it.
#pragma once

#include <filesystem>
#include <functional>

namespace plataforma {

// Opens `arquivo` with the default application of the user's desktop and returns at once; the viewer is never
// waited for. Does nothing when there is no graphical session (no display). Throws std::runtime_error with the
// reason when the opener cannot be started.
void abrir_arquivo(const std::filesystem::path& arquivo);

// Replaces the opener (tests, or a platform without a desktop); nullptr restores the system's.
void definir_abrir_arquivo(std::function<void(const std::filesystem::path&)> abridor);

}  // namespace plataforma
