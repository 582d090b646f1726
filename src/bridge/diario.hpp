// Journal of printed box labels behind the history screen: what a label job writes once the spooler accepted its
// labels, the search by serial or lot, the CSV export and a supervisor's reprint of one label with its own serial.
#pragma once

#include <string>
#include <vector>

#include "armazenamento/cache_diario.hpp"
#include "bridge/api.hpp"

namespace diario {

// What a label job carries into the print worker to report its result and write the journal.
struct Entrega {
  std::string trabalho;  // key in the job table the page polls
  std::string impressora;
  std::string estacao;  // station code of the serials
  bool reimpressao = false;
};

// The spooler accepted `registros` (label records with their serials) as job `job` (0 when unknown): writes their
// journal rows and advances the job's progress. Never throws: a journal that cannot be written is logged as an error
// and shown with the job's result.
void _entregues(const Entrega& entrega, const std::vector<Json>& registros, int job);

// The journal row of one label record.
cache::EtiquetaImpressa _linha_diario(const Json& rec, const Entrega& entrega, int job);

// Headings of the journal CSV, in file order.
std::vector<std::string> _csv_cabecalho();
// The values of one CSV row from a journal row of cache::buscar_impressas.
std::vector<std::string> _csv_valores(const Json& linha);

}  // namespace diario

// buscar_impressas, exportar_impressas_csv and reimprimir_serial (which asks the supervisor password when one is set).
void registrar_diario(Api& api);
