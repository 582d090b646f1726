// Journal of box labels in the local store: one row per label written before it goes to the spooler and updated as
// the spooler reports it, with the label job it belongs to; kept for a year.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cache {

// Rows older than this many days are removed when new ones are written.
inline constexpr int DIARIO_DIAS = 365;
// Labels printed after a row that must agree that a year has passed before that row goes (see registrar_impressas).
inline constexpr int DIARIO_CONFIRMACAO = 100;
// Most rows a search answers.
inline constexpr int DIARIO_LIMITE = 500;

// Where a label is. Rows are written "pendente" before their block goes to the spooler; a row still "pendente" at
// the next start becomes "interrompida".
namespace situacao {
inline constexpr const char* PENDENTE = "pendente";          // on its way; never seen after a restart
inline constexpr const char* ENVIADA = "enviada";            // the spooler took it
inline constexpr const char* IMPRESSA = "impressa";          // the spooler reports the job completed
inline constexpr const char* FALHOU = "falhou";              // aborted, cancelled by the system, printer out of reach
inline constexpr const char* CANCELADA = "cancelada";        // stopped by the operator
inline constexpr const char* INTERROMPIDA = "interrompida";  // the program ended before the spooler took it
}  // namespace situacao

// One label as the journal keeps it.
struct EtiquetaImpressa {
  std::string serial;
  std::string lote17;
  std::string lote_legivel;
  std::string cod;
  std::string descricao;
  std::string dtfab;  // YYYYMMDD
  std::string unid;
  std::string estufa;
  std::string operador_cod;
  std::string operador_nome;
  std::string impressora;
  int job = 0;          // the spooler's job number, 0 when it gave none
  std::string estacao;  // the station code carried by the serial
  bool reimpressao = false;
  std::string dados;  // the label record as JSON text, enough to print the same label again
  std::string situacao = situacao::ENVIADA;
  std::string motivo;    // why it failed, in the operator's words
  std::string trabalho;  // key of the label job that printed it ("" for rows written before jobs were kept)
};

// A label job as the journal keeps it, so that one the program did not finish can be explained at the next start.
struct TrabalhoEtiquetas {
  std::string trabalho;  // the job's key
  std::string impressora;
  std::string cod;
  std::string descricao;
  std::string lote17;
  int pedidas = 0;  // labels asked for
  bool reimpressao = false;
  std::string dados;  // the label record without serial, as JSON text
};

// Writes the rows in one transaction, stamped `agora` (local YYYY-MM-DDTHH:MM:SS; now when empty), and removes the
// rows older than DIARIO_DIAS days before `agora`. Throws ErroCache; nothing is written then.
void registrar_impressas(const std::vector<EtiquetaImpressa>& etiquetas, const std::string& agora = "");

// Sets `situacao` and `motivo` (and the spooler's job number when `job` > 0) of the rows of job `trabalho` with
// these serials. Throws ErroCache.
void marcar_impressas(const std::string& trabalho, const std::vector<std::string>& seriais, const std::string& situacao,
                      const std::string& motivo = "", int job = 0);

// Spooler jobs (printer, job number) of rows still "pendente": the spooler had taken a number for them when the
// program ended. Throws ErroCache.
std::vector<std::pair<std::string, int>> pendentes_no_spooler();
// Rows still "pendente" of that spooler job take `situacao`. Throws ErroCache.
void marcar_pendentes_do_job(const std::string& impressora, int job, const std::string& situacao);

// A label job starts ("andamento"). Throws ErroCache.
void abrir_trabalho(const TrabalhoEtiquetas& t);
// The job ended: "concluido", or "interrompido" when the program stopped it before its end. Throws ErroCache.
void fechar_trabalho(const std::string& trabalho, const std::string& situacao);
// At start: rows still "pendente" become "interrompida" and jobs still "andamento" become "interrompido". Returns
// the number of jobs so marked. Throws ErroCache.
int marcar_interrompidos();
// Jobs "interrompido", newest first, each: trabalho, criado_em, impressora, cod, descricao, lote17, pedidas,
// reimpressao, dados (the record, parsed), chegaram (labels the spooler took), faltam (serials that did not come
// out, in label order) and sem_serial (labels asked for that never got a serial).
nlohmann::ordered_json trabalhos_interrompidos();
// One of them, or nothing when it is not (or no longer) interrupted.
std::optional<nlohmann::ordered_json> trabalho_interrompido(const std::string& trabalho);
// The operator dealt with the interrupted job: "descartado" or "reimpresso". False when it was not interrupted.
bool resolver_interrompido(const std::string& trabalho, const std::string& situacao);

// Rows whose serial equals or begins with `termo`, or whose lot (17 digits or the readable form) equals it; with an
// empty `termo`, the rows of the last `dias` days. With `situacao` not empty, only rows in that state. Newest first,
// at most `limite`. Each row: id, impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, estufa,
// operador_cod, operador_nome, impressora, job, estacao, reimpressao (bool), situacao, motivo, trabalho. The term is
// trimmed and upper-cased.
nlohmann::ordered_json buscar_impressas(const std::string& termo, int dias = 7, int limite = DIARIO_LIMITE,
                                        const std::string& situacao = "");

// The first print of `serial` (a reprint when no first print is kept) with its label record `dados` parsed, or
// nothing.
std::optional<nlohmann::ordered_json> get_impressa(const std::string& serial);

// The station codes the journal's labels carry (at most 20, in order): what this station printed with before.
std::vector<std::string> estacoes_no_diario();

}  // namespace cache
