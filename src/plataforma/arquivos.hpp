// File seam: durable whole-file replacement, copies that keep their times, temporary folders, and the folders the
// program and the user live in. Paths are std::filesystem::path; text handed in and out is UTF-8.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace plataforma {

// Replaces `destino` whole with `conteudo`: a private temporary file (owner read/write only) in the same folder,
// flushed to disk, renamed over the old file, then the folder flushed too. A reader sees the old file or the new
// one, never a part of either; two concurrent writers each leave a whole file. On any failure the old file stays as
// it was, no temporary file is left, and std::system_error names the file and the system's reason.
void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo);

// A path from UTF-8 text (a path made from std::string reads it in Windows' narrow code page).
inline std::filesystem::path caminho_utf8(std::string_view texto) {
  return std::filesystem::path(std::u8string(texto.begin(), texto.end()));
}

// std::fopen for a path with any characters in it (on Windows the path is wide text); null with errno on failure.
std::FILE* abrir_c(const std::filesystem::path& arquivo, const char* modo);

// Copies `origem` to `destino`, which must not exist, and gives the copy the original's access and modification
// times. Throws std::filesystem::filesystem_error when the copy fails; times that cannot be set are left as they are.
void copiar_com_tempos(const std::filesystem::path& origem, const std::filesystem::path& destino);

// A new empty folder, private to the user, inside the system's temporary folder; its name starts with `prefixo`.
// Throws std::system_error when it cannot be created.
std::filesystem::path criar_pasta_temporaria(std::string_view prefixo);

// Folder of the running program's executable; empty when the system cannot tell.
std::filesystem::path pasta_programa();

// The user's home folder (never empty: the temporary folder's root when the system knows no home).
std::filesystem::path pasta_pessoal();

// The folder where the system keeps each user's application settings (~/.config on Linux).
std::filesystem::path pasta_configuracoes_usuario();

}  // namespace plataforma
