// Local SQLite store cache.db: schema and migrations, catalogue, queues, receipts and meta.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace cache {

using Json = nlohmann::ordered_json;

// Version of the catalogue's format; a station whose stored mark differs resets its catalogue once.
inline constexpr int CATALOGO_VERSAO = 1;

// A failure of SQLite (locked after the busy timeout, full disk, damaged file). The text carries SQLite's own
// words; `codigo` is SQLite's extended result code. The operation that raised it left the database unchanged.
class ErroCache : public std::runtime_error {
 public:
  ErroCache(const std::string& msg, int codigo) : std::runtime_error(msg), codigo_(codigo) {}
  int codigo() const noexcept { return codigo_; }

 private:
  int codigo_;
};

// Creates missing tables and migrates older layouts (migration failures are logged, never raised).
void init();

// Metadata: text values under text keys.
void set_meta(const std::string& chave, const std::string& valor);
std::string get_meta(const std::string& chave, const std::string& padrao = "");

// The label serial mark: the highest (second, sequence) the station may have issued, or nothing on a fresh store.
// Kept apart from `meta`: a catalogue reset leaves it. Storing never lowers it; a write is a durable commit.
std::optional<std::pair<std::int64_t, int>> marca_serial();
void guardar_marca_serial(std::int64_t segundo, int sequencia);

// True when the stored catalogue version mark differs from CATALOGO_VERSAO (absent counts as different).
bool catalogo_desatualizado();
// Clears the catalogue tables and meta, writes the version mark; the queues and receipts are kept.
// Returns the number of catalogue rows deleted.
int resetar_catalogo();

// Catalogue replace: the table holds exactly `itens` (a JSON list of ERP items) afterwards. A value that cannot be
// converted throws std::invalid_argument (naming the field and the value) and the table keeps its earlier content.
void replace_produtos(const Json& itens);
void replace_unidades(const Json& itens);
void replace_estufas(const Json& itens);
void replace_armazens(const Json& itens);
void replace_preparadores(const Json& itens);

// Whole rows by trimmed code, or nothing.
std::optional<Json> get_produto(const std::string& cod);
std::optional<Json> get_unidade(const std::string& cod);
std::optional<Json> get_armazem(const std::string& cod);
std::optional<Json> get_preparador(const std::string& cod);

// Lists of row objects, ordered by `cod` (list_produtos_todos by `desc`).
Json list_unidades();                                   // cod, desc
Json list_estufas(const std::string& coduni);           // cod, desc of the greenhouses of that unit
Json list_armazens();                                   // cod, desc
Json list_preparadores(const std::string& coduni = "");  // cod, desc, coduni, status; unit's own plus unit-less
Json list_produtos_full();   // the ten product columns, without MG products and products hidden on this machine
Json list_produtos_todos();  // cod, desc, grupo of every product

// Hidden product codes: `produtos_ocultos` of config.json read at each call, trimmed, empties dropped.
std::set<std::string> produtos_ocultos();

// True when MG is a separate word of the trimmed, upper-cased description.
bool descricao_mg(const std::string& desc);

// {produtos, unidades, estufas, armazens, preparadores, ultima_sync}: counts of the last replaces, "nunca" when
// never synchronised.
Json counts();

}  // namespace cache
