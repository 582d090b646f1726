// System seam: the machine's name, the process environment, local time and the request to stop.
#pragma once

#include <ctime>
#include <string>

namespace plataforma {

// The machine's network name as the system reports it (UTF-8); "" when it cannot be read.
std::string nome_maquina();

// Sets an environment variable of this process (and of the programs it starts), replacing any earlier value.
void definir_ambiente(const std::string& nome, const std::string& valor);

// Blocks the calling thread until the process is asked to stop (SIGINT/SIGTERM here; the console's close and
// Ctrl+C events on Windows). Used by the window-less mode, which has nothing else to wait on.
void esperar_pedido_de_parada();

// Broken-down local time of `t` in the system's time zone (thread-safe).
std::tm hora_local(std::time_t t);

}  // namespace plataforma
