// The store's check at start and its record of a clean stop: a damaged or missing cache.db is moved aside and a new
// one made, loudly, never in silence.
#pragma once

#include <filesystem>
#include <string>

namespace cache {

// What the start found, for the operator and the log.
struct Partida {
  std::string aviso;                  // "" when the store was whole; else the operator's message
  std::filesystem::path guardado_em;  // folder holding the moved-aside files, when any were moved
};

// Checks cache.db before anything opens it: SQLite's own integrity check, and against the record of the last clean
// stop (its size and the rows of the queues and the journal). A store that fails the check, or that is missing or
// emptied after a clean stop, is moved aside (with its -wal and -shm) into a dated folder of the data folder, and a
// fresh store is made by init() afterwards. The message also goes to the log (ERROR), and stays available through
// aviso_de_partida(). Never throws: a store that cannot even be moved aside is reported and left to init().
Partida verificar_na_partida();

// The message of the last verificar_na_partida() of this process ("" when none).
std::string aviso_de_partida();

// At a clean stop: folds the write-ahead log into cache.db and records the file's size and its queue and journal
// rows in `cache.parada` beside it, for the next start to compare. Never throws (logged).
void registrar_parada_limpa();

}  // namespace cache
