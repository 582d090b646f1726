// Manual stock entries: queueing before any network attempt, the idempotent flush to the ERP with its stuck
// (dead-letter) state, and the data of the stock identification label.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "armazenamento/cache_estoque.hpp"
#include "base/config.hpp"
#include "filas/politica.hpp"

class ApiClient;

namespace estoque {

using Json = nlohmann::ordered_json;

// The shared resend rule's limits (filas/politica.hpp): the attempt number from which the ERP refusing an entry's
// body makes it stuck (a business refusal is final at once), and the entries one pass posts at most.
inline constexpr int LIMITE_TRAVA_NEG = filas::LIMITE_TRAVA_NEG;
inline constexpr int LIMITE_TRAVA_HTTP = filas::LIMITE_TRAVA_HTTP;
inline constexpr int MAX_POR_FLUSH = filas::MAX_POR_PASSADA;
// The most bunches one entry may carry: a full truck is a few thousand boxes, and a mistyped thousands group
// ("1.000.000.000" boxes) must not move stock.
inline constexpr double MAX_MACOS_LANCAMENTO = 100000;

// Receives one text per posted entry: "Estoque enviado: <produto> (doc <doc|->)".
using Progresso = std::function<void(const std::string&)>;
// Posts one stock entry body and answers the ERP's object; throws the ApiClient error classes.
using Lancador = std::function<Json(const Json& payload)>;
// Builds the sender of one flush pass from the configuration given to it.
using FabricaLancador = std::function<Lancador(const Config& cfg)>;

// Validates and stores a new entry of `qtd` bunches of product `produto` into the configured warehouse
// (`mov_armazem`, movement type `mov_tm`, branch `filial`). `extra` may carry lote, unid, estufa, operador, dtfab,
// validade. Returns the stored record. Throws ErroValidacao with the operator's message (no field, except `qtd`
// for a quantity above MAX_MACOS_LANCAMENTO); nothing is stored then. Store failures pass through as cache::ErroCache.
cache::MovPendente enfileirar(const Config& cfg, const std::string& produto, double qtd,
                              const Json& extra = Json::object());

// One flush of the queue: at most MAX_POR_FLUSH entries in pendente or incerto, oldest first, each claimed and
// posted once under the shared resend rule. Answers {enviados, falhas, recusados, travados, fila, trava_total,
// recusa_total}; with nothing to send, exactly {enviados:0, falhas:0, fila:0} and no ERP client is built. Send
// failures never leave the pass. One flush runs at a time in the process: a call that finds one running answers
// {enviados:0, falhas:0, fila, em_andamento:true} at once, and the running flush makes one more pass for what was
// queued meanwhile. `fabrica` replaces the ERP client (tests).
Json flush(const Config& cfg, const Progresso& progress = {}, const FabricaLancador& fabrica = {});

// Posts the one entry `ref` (just made by the operator) through the same single flight, never older entries: when
// a flush is running, it takes this entry in its next pass and this call answers {em_andamento:true}. An entry that
// no longer waits is left alone. Answers as flush.
Json enviar_lancamento(const Config& cfg, const std::string& ref, const FabricaLancador& fabrica = {});

// The stock entry body of a queued record (filial only when the record has one).
Json payload_envio(const cache::MovPendente& reg);
// Posts one record; answers the ERP document as text ("" when the answer has none).
std::string _enviar_um(ApiClient& api, const cache::MovPendente& reg);

// Identification label data {cod, desc, qtd, um, doc, dtfab, rastreado, lote_legivel, qr_payload} from the catalogue
// product (may be empty), the queued record (may be absent) and the ERP document. Reads and draws nothing.
Json dados_etiqueta(const Json& prod, const std::optional<cache::MovPendente>& reg, const std::string& doc);

// Quantity as label text: null is 0, a whole value (within 1e-9) its digits, else three decimals with a comma;
// anything that is not a finite number gives "".
std::string qtd_etiqueta(const Json& qtd);

// Local date of today as YYYYMMDD, and the local time to the second as YYYY-MM-DDTHH:MM:SS.
std::string hoje_aaaammdd();
std::string agora_iso();

}  // namespace estoque
