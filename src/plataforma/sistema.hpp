// System seam: the machine's name, the process environment, and local time.
#pragma once

#include <ctime>
#include <string>

namespace plataforma {

// The machine's network name as the system reports it (UTF-8); "" when it cannot be read.
std::string nome_maquina();

// An environment variable of this process as UTF-8 text; "" when unset. (std::getenv gives Windows' narrow code page,
// which cannot hold every name a user's folder may have.)
std::string ler_ambiente(const std::string& nome);

// Sets an environment variable of this process (and of the programs it starts), replacing any earlier value.
void definir_ambiente(const std::string& nome, const std::string& valor);

// For the switches that write to a console (--sem-janela, --healthcheck-win7) of a program built without one (Windows):
// standard output and error stay where a redirect sent them, else go to the console of the program that started
// this one, else to a console of its own. Nothing to do where every program has its terminal (Linux).
void usar_console();

// Tunes the memory allocator for a program that makes and drops the same large buffers for every label (its bitmap,
// the luminance read back, the job's text): they stay in the process for the next label instead of going back to the
// system and being faulted in again. Nothing to do where the allocator already keeps them (Windows' heap).
void ajustar_memoria();

// Broken-down local time of `t` in the system's time zone (thread-safe).
std::tm hora_local(std::time_t t);

}  // namespace plataforma
