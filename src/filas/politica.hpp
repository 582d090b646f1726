// The resend policy both ERP queues share (stock entries and production records): which records a pass takes, what
// each outcome of a post does to the record, when a record is set aside as stuck, and whether the pass goes on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace filas {

// Attempt number from which failures of one record alone (the ERP refusing its body with an HTTP 4xx) make it
// stuck. Failures of the path to the ERP never do.
inline constexpr int LIMITE_TRAVA_HTTP = 8;
// Kept for the callers that name it: a business refusal is final at once (recusado), so no count applies.
inline constexpr int LIMITE_TRAVA_NEG = 1;
// Records posted by one pass at most, oldest first.
inline constexpr int MAX_POR_PASSADA = 100;

// How a post failed, as the ERP client reports it.
enum class Falha {
  negocio,     // the ERP answered and refused the record on business grounds: final
  item,        // the ERP refused this record's body with an HTTP 4xx (400, 409, 413, 415, 422)
  caminho,     // the ERP or the path to it failed: no connection, time-out, 5xx, redirect, a login or proxy refusal,
               // an answer that is not JSON, a call cancelled by the stop; the next record would meet the same
  inesperada,  // anything else (a local failure while posting)
};

// The record after a failed post, and whether the pass goes on with the next record.
struct Decisao {
  std::string status;        // status_mov: recusado, travado, pendente or incerto
  bool interromper = false;  // the path to the ERP failed: the rest of the selection waits for the next pass
};

// The rule itself. `tentativa` is the number of this attempt (stored attempts + 1); `talvez_aplicado` tells whether
// the ERP may have received the post (the record is then incerto rather than pendente: resent all the same).
Decisao decidir(Falha falha, std::int64_t tentativa, bool talvez_aplicado);

// The kind of a failure thrown while posting, and whether the ERP may have received that post.
Falha classificar(const std::exception& e);
bool talvez_aplicado(const std::exception& e);

// One record of a pass: its key and the attempts stored so far.
struct Item {
  std::string ref;
  std::int64_t tentativas = 0;
};

// What a pass does with its queue. Every function gets the record's position in the selection.
struct Operacoes {
  // Claims the record for this post (status enviando); false when another sender holds it or it no longer waits.
  std::function<bool(std::size_t)> reservar;
  std::function<std::string(std::size_t)> enviar;  // posts it; answers the ERP document ("" when none); throws
  // Writes the outcome on the claimed record: status enviado with the document, or the decision's status with the
  // reason for the screen.
  std::function<void(std::size_t, const std::string& status, const std::string& doc, const std::string& motivo)>
      concluir;
};

struct Contagem {
  int enviados = 0, falhas = 0, recusados = 0, travados = 0;
  bool respondeu = false;    // the ERP answered at least one post (accepted or refused)
  bool sem_conexao = false;  // the pass stopped because the path to the ERP failed
  bool encerrado = false;    // the pass stopped because the program is ending
  int mudados() const { return enviados + falhas + recusados + travados; }
};

// Posts the selection in order under the rule above, claiming each record first and marking it through `ops`,
// logging each outcome. Stops between records once the program is ending (ApiClient::encerrado()). Send failures
// never leave the pass; a failure of the marking itself does.
Contagem passada(const std::vector<Item>& itens, const Operacoes& ops);

// Called after every pass that changed a record (the bridge tells the page); an empty function removes it.
void ao_mudar_filas(std::function<void()> ouvinte);
void avisar_mudanca_filas();

}  // namespace filas
