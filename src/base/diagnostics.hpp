// Diagnostics log: one process-wide logger "tolvane.etiqueta", a size-rotated file in logs/ and standard error.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace diagnostics {

inline constexpr const char* NOME_LOGGER = "tolvane.etiqueta";
inline constexpr std::size_t LIMITE_ARQUIVO = 1'000'000;  // a record that would reach this size rotates first
inline constexpr std::size_t ARQUIVOS_ANTIGOS = 5;

// The shared logger, created on first use (data folder, logs/ and the file included). Never null.
std::shared_ptr<spdlog::logger> get_logger();

// ERROR record "msg" followed, on the next lines, by the failure's type and text.
void erro_com_detalhes(const std::string& msg, const std::exception& e);
// Same for a failure of unknown type (catch (...)).
void erro_com_detalhes(const std::string& msg);

// Last n lines of logs/etiqueta.log (current file only), each ending with "\n"; empty on any error.
std::vector<std::string> _tail_log(std::size_t n = 80);

// Building blocks of the shared logger, for tests that need a logger of their own in a given folder:
// the rotating etiqueta.log output in `pasta_logs` (created when missing; throws when it cannot be opened),
// and a logger with the program's name, layout and threshold over the given outputs.
spdlog::sink_ptr _nova_saida_arquivo(const std::filesystem::path& pasta_logs);
std::shared_ptr<spdlog::logger> _novo_logger(std::vector<spdlog::sink_ptr> saidas);

}  // namespace diagnostics

// Short form used everywhere: LOG->info("..."), LOG->warn(...), LOG->error(...).
#define LOG (::diagnostics::get_logger())
