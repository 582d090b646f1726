// Native fault log: logs/startup-fatal.log, a header per start, and a crash handler that appends stacks to it.
#pragma once

#include <filesystem>
#include <string>

namespace plataforma {

// Opens the fault log for appending in the data folder's logs ($APPDATA/TolvaneEtiqueta/logs; on Windows, without
// APPDATA, $TEMP/..., on Linux ~/.config/TolvaneEtiqueta/logs, as the data folder itself), writes
// "\n=== startup YYYY-MM-DDTHH:MM:SS ===" and installs the crash handler. Any failure is ignored.
void abrir_log_falhas();

// Path of the open fault log, empty when it could not be opened.
std::filesystem::path caminho_log_falhas();

// Appends text to the fault log and flushes it; does nothing when it is not open. Never throws.
void escrever_log_falhas(const std::string& texto);

}  // namespace plataforma
