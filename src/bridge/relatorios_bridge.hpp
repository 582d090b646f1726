// Report flow of the bridge: report types, the loaded report's texts and the choice of the A4 printer target.
#pragma once

#include <optional>
#include <string>

#include "bridge/api.hpp"

// Title and period line of each report type; empty when the type is unknown.
struct TipoRelatorio {
  std::string titulo;
  std::string faixa;
};
std::optional<TipoRelatorio> _tipo_relatorio(const std::string& tipo);

// "dd/mm/aaaa até dd/mm/aaaa" from two YYYYMMDD dates (a date that is not eight digits is shown as it is).
std::string _periodo_texto(const std::string& de, const std::string& ate);
// "Unidade <code> - <name>" without blanks and hyphens at either end.
std::string _rodape_unidade(const std::string& unidade, const std::string& nome);

// Where A4 pages go: a spooler queue through its driver, or an IPP printer on the network.
struct AlvoA4 {
  std::string modo;  // "driver" or "ipp"
  std::string alvo;  // queue name or host
};
// The given values win over the saved `printer_a4` / `printer_a4_host`; a printer name wins over a host. Throws
// ErroValidacao on field printer_a4 when there is neither.
AlvoA4 _alvo_a4(const Config& cfg, const std::optional<std::string>& host = std::nullopt,
                const std::optional<std::string>& printer = std::nullopt);
