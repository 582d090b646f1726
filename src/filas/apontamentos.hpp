// The production queue's flush: the shared resend rule applied to apont_pendentes, one flush at a time.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

namespace filas {

using Json = nlohmann::ordered_json;

// Posts one production record (the stored payload with its ref) and answers the ERP's object; throws the ERP
// client's failure classes.
using Apontador = std::function<Json(const Json& payload)>;

// One flush of the production queue: at most MAX_POR_PASSADA records in pendente or erro, oldest first. Accepted
// records become send receipts; refusals follow the shared rule (erro, or travado at the limits; a refusal never
// stops the pass, an unreachable ERP does). `cliente` builds the sender and is called only when something waits.
// Answers {enviados, falhas, travados, fila, trava_total}; with nothing to send exactly {enviados:0, fila:0}; when
// another flush of this queue is running, {enviados:0, fila, em_andamento:true} and that flush takes the work.
Json flush_apontamentos(const std::function<Apontador()>& cliente);

}  // namespace filas
