// Process seam: programs started detached, files opened with the desktop's default application, thread names.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

// Starts `programa` with `args` (each one argument, never through a shell), detached: its own session, its standard
// streams on the null device, no handle or descriptor of this process inherited, never waited for by the caller.
// Throws std::runtime_error with the system's reason when it cannot be started.
void iniciar_destacado(const std::filesystem::path& programa, const std::vector<std::string>& args);

// Opens `arquivo` with the default application of the user's desktop and returns at once; the viewer is never
// waited for. Does nothing when there is no graphical session (no display). Throws std::runtime_error with the
// reason when the opener cannot be started.
void abrir_arquivo(const std::filesystem::path& arquivo);

// Replaces the opener (tests, or a platform without a desktop); nullptr restores the system's.
void definir_abrir_arquivo(std::function<void(const std::filesystem::path&)> abridor);

// Opens `endereco` (an http:// address) in the desktop's default browser and returns at once. Throws
// std::runtime_error with the reason (never the address: it may carry the interface's token) when the browser
// cannot be started.
void abrir_endereco(const std::string& endereco);

// True when the running program is the copy installed for all of the machine's users (on Windows, the folder the
// all-users installation registered), whose update needs an administrator's consent. False elsewhere.
bool instalado_para_todos();

// Starts `programa` with `args` through the system's elevation prompt (Windows "runas"), not waited for. Throws
// std::runtime_error with the system's reason, a refused consent included. Elsewhere the same as iniciar_destacado.
void iniciar_elevado(const std::filesystem::path& programa, const std::vector<std::string>& args);

// Starts `programa` (no arguments) through the desktop's shell, so that it runs as the user of the interactive
// session and not elevated even when the caller is elevated or another account (an all-users installer). Throws
// std::runtime_error with the reason. Elsewhere the same as iniciar_destacado.
void iniciar_na_sessao(const std::filesystem::path& programa);

// Names the calling thread for debuggers, crash logs and the system's process lists. Names longer than the system
// keeps (15 bytes on Linux) are cut, never refused; a failure is ignored.
void nomear_thread(std::string_view nome);

}  // namespace plataforma
