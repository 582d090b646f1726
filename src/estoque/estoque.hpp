// Manual stock entries: queueing before any network attempt, the idempotent flush to the ERP with its stuck
// (dead-letter) state, and the data of the stock identification label.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "armazenamento/cache_estoque.hpp"
#include "base/config.hpp"

class ApiClient;

namespace estoque {

using Json = nlohmann::ordered_json;

// Attempt number from which a business rejection makes an entry stuck.
inline constexpr int LIMITE_TRAVA_NEG = 3;
// Attempt number from which an HTTP failure makes an entry stuck.
inline constexpr int LIMITE_TRAVA_HTTP = 8;
// Entries posted by one flush pass at most.
inline constexpr int MAX_POR_FLUSH = 100;

// Receives one text per posted entry: "Estoque enviado: <produto> (doc <doc|->)".
using Progresso = std::function<void(const std::string&)>;
// Posts one stock entry body and answers the ERP's object; throws the ApiClient error classes.
using Lancador = std::function<Json(const Json& payload)>;
// Builds the sender of one flush pass from the configuration given to it.
using FabricaLancador = std::function<Lancador(const Config& cfg)>;

// Validates and stores a new entry of `qtd` bunches of product `produto` into the configured warehouse
// (`mov_armazem`, movement type `mov_tm`, branch `filial`). `extra` may carry lote, unid, estufa, operador, dtfab,
// validade. Returns the stored record. Throws ErroValidacao (no field) with the operator's message; nothing is
// stored then. Store failures pass through as cache::ErroCache.
cache::MovPendente enfileirar(const Config& cfg, const std::string& produto, double qtd,
                              const Json& extra = Json::object());

// One pass over the queue: at most MAX_POR_FLUSH entries in pendente or erro, oldest first, each posted once.
// Answers {enviados, falhas, travados, fila, trava_total}; with nothing to send, exactly {enviados:0, falhas:0,
// fila:0} and no ERP client is built. Send failures never leave the pass. `fabrica` replaces the ERP client (tests).
Json flush(const Config& cfg, const Progresso& progress = {}, const FabricaLancador& fabrica = {});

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
