// Local store for the stock queue (table mov_pendentes): queueing, selection for sending, marking, counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cache {

// Stored failure texts are cut to this many characters (not bytes).
inline constexpr std::size_t MAX_ERRO_MOV = 500;
inline constexpr int LIMITE_LISTA_MOV = 200;
inline constexpr int LIMITE_ENVIO_MOV = 100;

// Statuses of a queued record, shared by the stock queue and the production queue. Only pendente and incerto rows
// are ever posted; a row is claimed (enviando) in one transaction before its post, so two senders never post it
// at the same time, and every later change names the status it replaces.
namespace status_mov {
inline constexpr const char* PENDENTE = "pendente";  // waiting: never tried, or the ERP was not reached
inline constexpr const char* ENVIANDO = "enviando";  // claimed by one post in progress
inline constexpr const char* INCERTO = "incerto";    // waiting: the ERP may have applied it (resent by its ref)
inline constexpr const char* RECUSADO = "recusado";  // the ERP refused it: final until a supervisor reprocesses
inline constexpr const char* TRAVADO = "travado";    // stuck after repeated failures of this record alone
inline constexpr const char* ENVIADO = "enviado";
inline constexpr const char* ESTORNADO = "estornado";
inline constexpr const char* ERRO = "erro";  // older stores only: read as incerto at start
}  // namespace status_mov

// One row of mov_pendentes.
struct MovPendente {
  std::string ref;  // 32 lower-case hex digits; primary key and idempotency key
  std::string produto, desc;
  double qtd = 0;  // bunches
  std::string um, armazem, tm, filial, lote, unid, estufa, operador, dtfab, validade;
  std::string criado_em;  // local YYYY-MM-DDTHH:MM:SS
  std::string status = status_mov::PENDENTE;
  std::int64_t tentativas = 0;
  std::string doc, erro;

  // Every field, in table order.
  nlohmann::ordered_json to_json() const;
};

// Inserts `reg` (text fields trimmed) as pendente with 0 attempts and empty doc and erro. A row with the same ref
// stays as it is; returns false then.
bool add_pendente(const MovPendente& reg);

// The row with that ref (trimmed), or nothing.
std::optional<MovPendente> get_pendente(const std::string& ref);

// Rows with `status` (every status when empty), newest criado_em first (queue order breaks ties), at most `limit`.
std::vector<MovPendente> list_pendentes(const std::string& status = "", int limit = LIMITE_LISTA_MOV);

// Rows waiting to be posted (pendente or incerto), oldest first (queue order breaks ties), at most `limit`.
std::vector<MovPendente> list_para_enviar(int limit = LIMITE_ENVIO_MOV);

// Claims a waiting row (pendente or incerto) for one post: it becomes enviando in one transaction. False when the
// row is not waiting (another sender holds it, it was sent, refused, reversed or discarded): then it must not be
// posted.
bool reservar_envio(const std::string& ref);

// The outcome of one claimed post.
struct MarcaMov {
  std::string ref;
  std::string status;  // enviado, pendente, incerto, recusado or travado
  std::string doc;     // enviado only
  std::string erro;    // the reason shown for the others (cut to MAX_ERRO_MOV)
};
// Writes the outcome of a claimed post, attempts + 1, only on a row still in enviando: a row reversed or discarded
// meanwhile keeps what the operator did. Committed without waiting for the disk: a mark lost in a power cut leaves
// the row claimed, and the next start makes it incerto, resent by its ref. False when nothing changed.
bool concluir_envio(const MarcaMov& marca);

// Start-up, before any sender runs: rows left claimed by a process that ended mid-post, and rows in the older erro
// status, become incerto (the ERP may have them; the ref makes a resend safe). Returns how many.
int retomar_envios_interrompidos();

// A reversal accepted by the ERP: any status except enviando (a post in flight) and estornado becomes estornado,
// erro emptied, attempts unchanged. Waits for the disk. False when nothing changed.
bool marcar_estornado(const std::string& ref);

// Every travado or recusado row back to pendente with erro emptied and 0 attempts; returns how many.
int reprocessar_travados();
// Deletes every travado or recusado row (and nothing else); returns how many.
int descartar_travados();

struct ContagemMov {
  std::int64_t pendente = 0, incerto = 0, enviando = 0, erro = 0, recusado = 0, travado = 0, enviado = 0;
  // Rows still to reach the ERP: waiting, uncertain or being posted.
  std::int64_t fila() const { return pendente + incerto + enviando + erro; }
  // {pendente, incerto, enviando, erro, recusado, travado, enviado, fila}
  nlohmann::ordered_json to_json() const;
};
// Rows per status; reversed rows are counted nowhere.
ContagemMov counts_pendentes();

}  // namespace cache
