// The production queue's flush: the shared resend rule applied to apont_pendentes, one flush at a time.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace filas {

using Json = nlohmann::ordered_json;

// Posts one production record (the stored payload with its ref) and answers the ERP's object; throws the ERP
// client's failure classes.
using Apontador = std::function<Json(const Json& payload)>;

// One flush of the production queue: at most MAX_POR_PASSADA records in pendente or incerto, oldest first, each
// claimed before its post. Accepted records become send receipts; failures follow the shared rule (a refusal is
// final, a failure of the path keeps the record waiting and ends the pass). `cliente` builds the sender and is
// called only when something waits. Answers {enviados, falhas, recusados, travados, fila, trava_total}; with
// nothing to send exactly {enviados:0, fila:0}; when another flush of this queue is running, {enviados:0, fila,
// em_andamento:true} and that flush takes the work.
Json flush_apontamentos(const std::function<Apontador()>& cliente);

// Posts the one record `ref` (just recorded by the operator) through the same single flight, never older records:
// when a flush is running, it takes this record in its next pass and this call answers {em_andamento:true}. A
// record that no longer waits is left alone. Answers as flush_apontamentos.
Json enviar_apontamento(const std::string& ref, const std::function<Apontador()>& cliente);

}  // namespace filas
