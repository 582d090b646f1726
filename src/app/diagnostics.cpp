// Diagnostics log: to be written (a plain stderr logger until then).
#include "diagnostics.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace diagnostics {
std::shared_ptr<spdlog::logger> get_logger() {
  static auto logger = spdlog::stderr_logger_mt(NOME_LOGGER);
  return logger;
}
void erro_com_detalhes(const std::string& msg, const std::exception& e) { get_logger()->error("{}\n{}", msg, e.what()); }
void erro_com_detalhes(const std::string& msg) { get_logger()->error("{}", msg); }
std::vector<std::string> _tail_log(std::size_t) { return {}; }
}  // namespace diagnostics
