// Local store for manual production: the variety catalogue of the unit, the production queue and the send receipts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cache {

// Widest history window in days: receipts younger than this always stay.
inline constexpr int JANELA_MAX_DIAS = 90;
// Stored failure texts are cut to this many characters.
inline constexpr std::size_t MAX_ERRO_APONT = 500;

// ---- Variety catalogue -------------------------------------------------------------------------------------------

// Replaces the three variety tables with `itens` (objects with codigo, descricao, grupo, produtos[], estufas[])
// received for unit `coduni`, in one transaction; then stores variedades_qtd (items received) and variedades_uni.
// A product listed under two varieties ends in the later one. Throws on a store failure (old catalogue kept).
void replace_variedades(const nlohmann::ordered_json& itens, const std::string& coduni);

// Empties the three variety tables; variedades_qtd = "0", variedades_uni = "".
void limpar_variedades();

// Varieties as {codvar, descricao, grupo} ordered by descricao; only those whose group is in `grupos` when that
// list is not empty.
nlohmann::ordered_json list_variedades_cache(const std::vector<std::string>& grupos = {});

// Product codes of a variety, ordered by code; empty for an empty code.
std::vector<std::string> produtos_de_variedade(const std::string& codvar);

// Every product link in one read: variety code -> its product codes ordered by code.
std::map<std::string, std::vector<std::string>> produtos_por_variedade();

// Greenhouse codes of a variety, ordered by code; empty for an empty code and for a variety without links.
std::vector<std::string> estufas_de_variedade(const std::string& codvar);

// Variety code of a product; "" when the product is in no variety or the code is empty.
std::string variedade_de_produto(const std::string& prod);

// True when greenhouse `cod` (trimmed) is in the catalogue of unit `coduni` (trimmed); false for an empty code.
bool estufa_da_unidade(const std::string& cod, const std::string& coduni);

// Stores the manual-production group codes (trimmed, empty ones dropped) joined by commas.
void set_grupos_manuais(const std::vector<std::string>& grupos);
// The stored group codes; empty when none are stored.
std::vector<std::string> get_grupos_manuais();

// ---- Production queue and receipts -------------------------------------------------------------------------------

// Queues a production payload under its trimmed `ref` (nothing happens without one), as pendente with 0 tries,
// replacing a row with the same ref. `erro` is cut to MAX_ERRO_APONT characters.
void add_apont_pendente(const nlohmann::ordered_json& payload, const std::string& erro = "");

// Records to post: pendente or incerto (status_mov in cache_estoque.hpp), oldest first, at most `limit`. Each is
// the stored payload with `ref` set from the row (an unreadable payload gives {ref} alone).
nlohmann::ordered_json list_aponts_para_enviar(int limit = 100);

// The same selection with each record's tries, for the flush's resend rule.
struct ApontEnvio {
  std::string ref;
  std::int64_t tentativas = 0;
  nlohmann::ordered_json payload;  // as list_aponts_para_enviar gives it
};
std::vector<ApontEnvio> aponts_para_enviar(int limit = 100);

// One waiting record (pendente or incerto) by its ref, or nothing.
std::optional<ApontEnvio> apont_para_enviar(const std::string& ref);

// The queue for the screen, newest first, at most `limit`: {ref, produto, desc, macos, hastes, status, erro,
// criado_em}.
nlohmann::ordered_json list_aponts_pendentes(int limit = 200);

// Claims a waiting record (pendente or incerto) for one post: it becomes enviando in one transaction. False when it
// is not waiting (another sender holds it, it was sent, refused or discarded): then it must not be posted.
bool reservar_apont(const std::string& ref);

// Writes the outcome of a claimed post, only on a record still in enviando. enviado moves it to the receipts in one
// transaction (dated by the payload's dtfab, today when that is not 8 digits; an existing receipt stays) and deletes
// the queue row; pendente, incerto, recusado or travado keep it with the reason cut to MAX_ERRO_APONT characters and
// one more try. False when nothing changed.
bool concluir_apont(const std::string& ref, const std::string& status, const std::string& erro = "");

// Start-up, before any sender runs: records left claimed by a process that ended mid-post, and records in the older
// erro status, become incerto. Returns how many.
int retomar_aponts_interrompidos();

// Every travado or recusado record back to pendente with erro emptied and 0 tries; returns how many.
int reprocessar_aponts_travados();
// Deletes every travado or recusado record (and nothing else); returns how many.
int descartar_aponts_travados();

struct ContagemAponts {
  long long fila = 0;      // still to reach the ERP: pendente, incerto, enviando (and the older erro)
  long long erro = 0;      // older erro rows only
  long long recusado = 0;  // refused by the ERP, until a supervisor reprocesses them
  long long travado = 0;   // stuck, outside the queue until resent
};
ContagemAponts counts_aponts_pendentes();

// Deletes receipts dated before today minus max(dias, JANELA_MAX_DIAS) days; `dias` may be a number or text
// (anything unreadable counts as 0). Returns how many were deleted.
int podar_apont_enviados(const nlohmann::ordered_json& dias);

// Every receipt key.
std::set<std::string> refs_apont_enviados();

// Deletes the receipt of a record deleted in the ERP.
void remover_apont_enviado(const std::string& ref);

}  // namespace cache
