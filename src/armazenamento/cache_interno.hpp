// Store internals shared by the cache_*.cpp files: one connection and one transaction per operation, bound statements.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "base/formatos.hpp"

namespace cache::interno {

inline constexpr int ESPERA_OCUPADO_MS = 5000;  // busy timeout: a writer waits this long for a locked database
inline constexpr const char* ARQUIVO_DB = "cache.db";

// cache.db in the data folder.
inline std::filesystem::path caminho_db() { return config::base_dir() / ARQUIVO_DB; }

// Local time as stored by the store: YYYY-MM-DDTHH:MM:SS, no zone.
inline std::string agora_local() { return formatos::agora_local("%Y-%m-%dT%H:%M:%S"); }

// Throws ErroCache with SQLite's own text for the connection; `oque` says what was being done. The common causes
// an operator can act on (a damaged file, a full disk, another program holding the lock) are named first.
[[noreturn]] inline void falhar(sqlite3* db, std::string_view oque) {
  const int codigo = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
  const char* texto = db ? sqlite3_errmsg(db) : "sem conexao";
  const char* causa = "Falha no banco local cache.db";
  switch (codigo & 0xFF) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: causa = "O banco local cache.db esta danificado"; break;
    case SQLITE_FULL: causa = "Disco cheio ao gravar o banco local cache.db"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: causa = "O banco local cache.db esta ocupado por outra operacao"; break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: causa = "Sem acesso de escrita ao banco local cache.db"; break;
    default: break;
  }
  throw ErroCache(fmt::format("{} ({}): {}", causa, oque, texto), codigo);
}

// One prepared statement. Parameters are always bound (never spliced into the SQL); rows are read by column name.
class Comando {
 public:
  Comando(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
      falhar(db, "preparar comando");
    }
  }
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;
  Comando(Comando&& o) noexcept
      : db_(o.db_), st_(std::exchange(o.st_, nullptr)), colunas_(std::move(o.colunas_)) {}
  ~Comando() { sqlite3_finalize(st_); }

  // Binds every argument in order to ?1, ?2, ...; returns *this for chaining.
  template <typename... A>
  Comando& params(A&&... args) {
    int i = 0;
    (bind(++i, std::forward<A>(args)), ...);
    (void)i;  // unused when there are no parameters
    return *this;
  }

  Comando& bind(int i, std::string_view v) {
    return checar(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Comando& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Comando& bind(int i, const char* v) { return v ? bind(i, std::string_view(v)) : bind(i, nullptr); }
  // Any integer type (int, long, std::size_t, bool...) binds as a 64-bit integer; any floating type as a double.
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Comando& bind(int i, T v) {
    return checar(sqlite3_bind_int64(st_, i, static_cast<sqlite3_int64>(v)));
  }
  template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Comando& bind(int i, T v) {
    return checar(sqlite3_bind_double(st_, i, static_cast<double>(v)));
  }
  Comando& bind(int i, std::nullptr_t) { return checar(sqlite3_bind_null(st_, i)); }
  template <typename T>
  Comando& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind(i, nullptr);
  }

  // Advances one row: true while a row is available, false when done. Throws ErroCache on failure.
  bool passo() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    falhar(db_, "executar comando");
  }

  // Runs to completion; returns the number of rows changed.
  int executar() {
    while (passo()) {
    }
    return sqlite3_changes(db_);
  }

  // Resets for another run with new parameters (an insert repeated over a list).
  Comando& reiniciar() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    return *this;
  }

  // Current row, by column name. A name not in the result is a programmer error (std::logic_error).
  bool nulo(std::string_view coluna) { return sqlite3_column_type(st_, indice(coluna)) == SQLITE_NULL; }
  std::string texto(std::string_view coluna) {
    const int i = indice(coluna);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))) : std::string();
  }
  double real(std::string_view coluna) { return sqlite3_column_double(st_, indice(coluna)); }
  std::int64_t inteiro(std::string_view coluna) { return sqlite3_column_int64(st_, indice(coluna)); }

  // Current row as an object with the result's columns in order (TEXT string, INTEGER, REAL, NULL null).
  nlohmann::ordered_json linha() {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    const int n = sqlite3_column_count(st_);
    for (int i = 0; i < n; ++i) {
      const char* nome = sqlite3_column_name(st_, i);
      switch (sqlite3_column_type(st_, i)) {
        case SQLITE_INTEGER: obj[nome] = sqlite3_column_int64(st_, i); break;
        case SQLITE_FLOAT: obj[nome] = sqlite3_column_double(st_, i); break;
        case SQLITE_NULL: obj[nome] = nullptr; break;
        default: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
          obj[nome] = std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
        }
      }
    }
    return obj;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  std::map<std::string, int, std::less<>> colunas_;

  Comando& checar(int rc) {
    if (rc != SQLITE_OK) falhar(db_, "associar parametro");
    return *this;
  }
  int indice(std::string_view coluna) {
    if (colunas_.empty()) {
      for (int i = 0, n = sqlite3_column_count(st_); i < n; ++i) colunas_.emplace(sqlite3_column_name(st_, i), i);
    }
    const auto it = colunas_.find(coluna);
    if (it == colunas_.end()) throw std::logic_error("coluna inexistente no resultado: " + std::string(coluna));
    return it->second;
  }
};

// How a transaction starts: `escrita` takes the write lock at once (BEGIN IMMEDIATE) so that a read followed by a
// write never finds itself unable to upgrade; `leitura` is a plain deferred transaction; `sem_transacao` runs each
// statement on its own (only for settings that SQLite refuses inside a transaction, such as the journal mode).
// `escrita_leve` is `escrita` whose commit does not wait for the disk (synchronous=NORMAL on that connection): the
// write survives a killed process, and only a power cut can take it back, so it serves marks whose loss merely
// repeats idempotent work.
enum class Modo { escrita, escrita_leve, leitura, sem_transacao };

// One connection to cache.db with one open transaction. confirmar() commits; leaving the scope without it rolls
// back, so a failed operation leaves the database as it was. Not shared between threads.
class Conexao {
 public:
  explicit Conexao(Modo modo = Modo::escrita) : Conexao(caminho_db(), modo) {}
  Conexao(const std::filesystem::path& arquivo, Modo modo) {
    // SQLite takes file names as UTF-8 on every system (path::c_str() is UTF-16 on Windows).
    const std::u8string nome = arquivo.u8string();
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(nome.c_str()), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      const std::string texto = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw ErroCache(fmt::format("Falha ao abrir o banco local {}: {}", arquivo.string(), texto), rc);
    }
    sqlite3_busy_timeout(db_, ESPERA_OCUPADO_MS);
    sqlite3_extended_result_codes(db_, 1);
    // Every operation opens and closes its own connection: a checkpoint at each close would copy the write-ahead
    // log into the database and wait for the disk twice per operation. The log is checkpointed by SQLite's
    // automatic checkpoint as it grows instead; what a commit made durable stays durable either way.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
      if (modo == Modo::sem_transacao) {
        confirmada_ = true;
      } else {
        if (modo == Modo::escrita_leve) executar("PRAGMA synchronous=NORMAL");
        executar(modo == Modo::leitura ? "BEGIN" : "BEGIN IMMEDIATE");
      }
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  ~Conexao() {
    if (!confirmada_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  Comando preparar(std::string_view sql) { return Comando(db_, sql); }

  // Prepares, binds and runs a statement that returns no rows; returns the rows changed.
  template <typename... A>
  int executar(std::string_view sql, A&&... args) {
    Comando c(db_, sql);
    c.params(std::forward<A>(args)...);
    return c.executar();
  }

  // Commits. Throws ErroCache on failure (the destructor then rolls back).
  void confirmar() {
    if (confirmada_) return;
    executar("COMMIT");
    confirmada_ = true;
  }

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool confirmada_ = false;
};

// Runs `f(Conexao&)` in one transaction on its own connection: committed when f returns, rolled back when it throws.
template <typename F>
auto transacao(F&& f, Modo modo = Modo::escrita) {
  Conexao c(modo);
  if constexpr (std::is_void_v<decltype(f(c))>) {
    f(c);
    c.confirmar();
  } else {
    auto r = f(c);
    c.confirmar();
    return r;
  }
}

// Variety tables inside the caller's transaction (a sync writes them with the rest of the catalogue).
void apagar_variedades(Conexao& c);
void gravar_variedades(Conexao& c, const nlohmann::ordered_json& itens, const std::string& coduni);
void gravar_grupos_manuais(Conexao& c, const std::vector<std::string>& grupos);

// Creates the journal of printed labels and its indexes when missing, inside the caller's transaction (init()).
void criar_diario(Conexao& c);

}  // namespace cache::interno
