// Local SQLite store cache.db: schema and migrations, catalogue, queues, receipts and meta.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Holds one idle connection to cache.db for the rest of the process (again after the data folder changed). Every
// operation opens and closes its own connection; with none held between them, each would be the first to open the
// file (rebuilding the write-ahead log's index) and the last to close it (unmapping and truncating the index), and a
// call that reads several things would pay that several times. A failure is logged: the operations work without it.
void manter_aberto();

// Metadata: text values under text keys.
void set_meta(const std::string& chave, const std::string& valor);
std::string get_meta(const std::string& chave, const std::string& padrao = "");

// The label serial mark: the highest (second, sequence) the station may have issued, or nothing on a fresh station.
// Kept in two places: a table of the store apart from `meta` (a catalogue reset leaves it) and the file
// ARQUIVO_MARCA_SERIAL in the data folder (a store moved aside or lost leaves it); the higher of the two counts.
// Storing never lowers either; a write is durable in both (the file first) before it returns.
inline constexpr const char* ARQUIVO_MARCA_SERIAL = "serial-marca.txt";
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

// A catalogue received by a sync. Items are checked and converted as they arrive (a bad value throws
// std::invalid_argument naming the table, the item and the field), and kept in compact rows; nothing touches the
// store until gravar(), which replaces in one transaction every table that was received and leaves the others whole.
class CatalogoRecebido {
 public:
  enum class Tabela { produtos, unidades, estufas, armazens, preparadores };

  CatalogoRecebido();
  ~CatalogoRecebido();
  CatalogoRecebido(const CatalogoRecebido&) = delete;
  CatalogoRecebido& operator=(const CatalogoRecebido&) = delete;

  // Starts (or starts again) receiving table `t`: a table never started is not touched by gravar().
  void iniciar(Tabela t);
  // One ERP item of table `t`, already started. Throws std::invalid_argument on a value of the wrong kind.
  void adicionar(Tabela t, const Json& item);
  // Forgets what was received for `t` (an optional table that failed midway keeps its stored rows).
  void descartar(Tabela t);
  std::size_t recebidos(Tabela t) const;
  // The varieties of unit `coduni` and the manual-production groups, written with the rest.
  void variedades(Json itens, std::vector<std::string> grupos, const std::string& coduni);
  // Empties the variety tables before writing (the unit changed), whether or not new varieties came.
  void limpar_variedades();
  // A meta key written in the same transaction.
  void meta(const std::string& chave, const std::string& valor);
  // Writes everything received in one transaction: all of it or, on failure, none of it.
  void gravar();

 private:
  struct Dados;
  std::unique_ptr<Dados> d_;
};

// Rows stored now in a catalogue table.
std::size_t linhas_no_catalogo(CatalogoRecebido::Tabela t);
const char* nome_tabela(CatalogoRecebido::Tabela t);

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
// The rows of list_produtos_full (or, with `todos`, those of list_produtos_todos) one at a time, never the whole
// table in memory; `visitar` returns false to stop early.
void percorrer_produtos(const std::function<bool(const Json&)>& visitar, bool todos = false);

// Hidden product codes: `produtos_ocultos` of config.json read at each call, trimmed, empties dropped.
std::set<std::string> produtos_ocultos();

// True when MG is a separate word of the trimmed, upper-cased description.
bool descricao_mg(const std::string& desc);

// {produtos, unidades, estufas, armazens, preparadores, ultima_sync}: counts of the last replaces, "nunca" when
// never synchronised.
Json counts();

}  // namespace cache
