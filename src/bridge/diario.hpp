// Journal of box labels behind the history screen: what a label job writes before each label goes to the spooler and
// as the spooler reports it, the search by serial, lot and state, the CSV export, a supervisor's reprint of one label
// with its own serial, and the label jobs the program did not finish, shown at the next start.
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

// Before a label goes to the spooler: its row, "pendente". Throws cache::ErroCache (the label must not go then).
void _antes(const Entrega& entrega, const Json& registro);
// The job starts in the journal: product, labels asked for, the record without serial. Throws cache::ErroCache.
void _abrir(const Entrega& entrega, const Json& registro, int pedidas);
// The job ended: "concluido", or "interrompido" when the program stopped it. Never throws.
void _fechar(const Entrega& entrega, bool interrompido);

// The spooler numbered the job of `registros` before their bytes leave: the rows keep the number ("pendente"), so
// that the next start can ask the spooler about them. Throws cache::ErroCache (the job is then cancelled).
void _criado(const Entrega& entrega, const std::vector<Json>& registros, int job);
// The spooler accepted `registros` (label records with their serials) as job `job` (0 when unknown): their rows
// become "enviada" and the job's progress advances. Never throws: a journal that cannot be written is logged as an
// error and shown with the job's result.
void _entregues(const Entrega& entrega, const std::vector<Json>& registros, int job);
// Labels reached their end (impressa, falhou, cancelada, interrompida): their rows and the job's count. Never throws.
void _terminadas(const Entrega& entrega, const std::vector<Json>& registros, const std::string& situacao,
                 const std::string& motivo);

// The journal row of one label record.
cache::EtiquetaImpressa _linha_diario(const Json& rec, const Entrega& entrega, int job,
                                      const std::string& situacao = cache::situacao::PENDENTE);

// At start: rows and jobs the last run left unfinished are marked interrupted. Never throws.
void _marcar_interrompidos();

// Headings of the journal CSV, in file order.
std::vector<std::string> _csv_cabecalho();
// The values of one CSV row from a journal row of cache::buscar_impressas.
std::vector<std::string> _csv_valores(const Json& linha);

}  // namespace diario

// buscar_impressas, exportar_impressas_csv, reimprimir_serial (which asks the supervisor password when one is set),
// and the interrupted jobs: trabalhos_interrompidos, reimprimir_faltantes and descartar_interrompido (supervisor).
void registrar_diario(Api& api);
