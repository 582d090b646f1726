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

// Statuses of a queued stock entry.
namespace status_mov {
inline constexpr const char* PENDENTE = "pendente";
inline constexpr const char* ERRO = "erro";
inline constexpr const char* TRAVADO = "travado";
inline constexpr const char* ENVIADO = "enviado";
inline constexpr const char* ESTORNADO = "estornado";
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

// Rows in pendente or erro, oldest first (queue order breaks ties), at most `limit`.
std::vector<MovPendente> list_para_enviar(int limit = LIMITE_ENVIO_MOV);

// Marking, whatever the row's current status. Each returns false when no row has that ref. The marks of a flush
// (enviado, erro, travado) are committed without waiting for the disk: a mark lost in a power cut only makes the
// next flush post the same ref again, which the ERP answers with the same document. Queueing (add_pendente) and
// the reversal mark always wait for the disk.
bool marcar_enviado(const std::string& ref, const std::string& doc);  // doc stored, erro emptied, attempts + 1
bool marcar_erro(const std::string& ref, const std::string& erro);    // erro cut to MAX_ERRO_MOV, attempts + 1
bool marcar_travado(const std::string& ref, const std::string& erro);  // same, status travado
bool marcar_estornado(const std::string& ref);                         // erro emptied, attempts unchanged

// The outcome of one post of a flush pass, written with the others by marcar_passada.
struct MarcaMov {
  std::string ref;
  std::string status;  // enviado, erro or travado
  std::string doc;     // enviado only
  std::string erro;    // erro and travado
};
// Writes the marks of one flush pass in one transaction that does not wait for the disk, each as the single marks
// above would (attempts + 1, erro cut to MAX_ERRO_MOV) but only on rows still waiting (pendente or erro): a row
// reversed or discarded while the pass ran keeps what the operator did. Returns the rows changed.
int marcar_passada(const std::vector<MarcaMov>& marcas);

// Every travado row back to pendente with erro emptied and 0 attempts; returns how many.
int reprocessar_travados();
// Deletes every travado row (and nothing else); returns how many.
int descartar_travados();

struct ContagemMov {
  std::int64_t pendente = 0, erro = 0, travado = 0, enviado = 0;
  std::int64_t fila() const { return pendente + erro; }
  // {pendente, erro, travado, enviado, fila}
  nlohmann::ordered_json to_json() const;
};
// Rows per status; reversed rows are counted nowhere.
ContagemMov counts_pendentes();

}  // namespace cache
