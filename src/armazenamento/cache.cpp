// Local store: table layout, migrations of older databases, metadata, catalogue version mark and reset.
#include "armazenamento/cache.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "armazenamento/cache_diario.hpp"
#include "armazenamento/cache_interno.hpp"
#include "base/diagnostics.hpp"
#include "plataforma/arquivos.hpp"

namespace cache {
namespace {

using interno::Conexao;
using interno::Modo;
using interno::transacao;

// Tables created when missing. produtos and mov_pendentes start with their oldest layout: the migrations below add
// the later columns, so a new database and an upgraded one end with the same columns in the same order.
constexpr std::array<std::string_view, 12> TABELAS = {
    R"(CREATE TABLE IF NOT EXISTS produtos (cod TEXT PRIMARY KEY, "desc" TEXT, um TEXT, segum TEXT,
         qtd_conv REAL, dias_val INTEGER))",
    "CREATE TABLE IF NOT EXISTS variedades (codvar TEXT PRIMARY KEY, descricao TEXT, grupo TEXT, coduni TEXT)",
    "CREATE TABLE IF NOT EXISTS variedade_produto (prod TEXT PRIMARY KEY, codvar TEXT)",
    "CREATE TABLE IF NOT EXISTS variedade_estufa (codvar TEXT, estufa TEXT, PRIMARY KEY (codvar, estufa))",
    R"(CREATE TABLE IF NOT EXISTS unidades (cod TEXT PRIMARY KEY, "desc" TEXT))",
    R"(CREATE TABLE IF NOT EXISTS estufas (cod TEXT, "desc" TEXT, coduni TEXT, PRIMARY KEY (coduni, cod)))",
    R"(CREATE TABLE IF NOT EXISTS armazens (cod TEXT PRIMARY KEY, "desc" TEXT))",
    R"(CREATE TABLE IF NOT EXISTS preparadores (cod TEXT PRIMARY KEY, "desc" TEXT, coduni TEXT, status TEXT))",
    R"(CREATE TABLE IF NOT EXISTS mov_pendentes (ref TEXT PRIMARY KEY, produto TEXT, "desc" TEXT, qtd REAL, um TEXT,
         armazem TEXT, tm TEXT, criado_em TEXT, status TEXT, tentativas INTEGER DEFAULT 0, doc TEXT, erro TEXT))",
    R"(CREATE TABLE IF NOT EXISTS apont_pendentes (ref TEXT PRIMARY KEY, payload TEXT, criado_em TEXT, status TEXT,
         tentativas INTEGER DEFAULT 0, erro TEXT))",
    "CREATE TABLE IF NOT EXISTS apont_enviados (ref TEXT PRIMARY KEY, data TEXT, criado_em TEXT)",
    "CREATE TABLE IF NOT EXISTS meta (chave TEXT PRIMARY KEY, valor TEXT)",
};

// A column added by a migration: its name and the SQL type and default that follow it.
struct Coluna {
  std::string_view nome;
  std::string_view definicao;
};

struct Migracao {
  std::string_view tabela;
  std::vector<Coluna> colunas;
  const char* falha;
};

const std::array<Migracao, 3>& MIGRACOES() {
  static const std::array<Migracao, 3> m = {{
      {"mov_pendentes", {{"filial", "TEXT DEFAULT ''"}}, "Falha ao migrar coluna filial em mov_pendentes"},
      {"produtos",
       {{"rastro", "TEXT DEFAULT ''"},
        {"qtd_maco", "REAL DEFAULT 0"},
        {"tam_haste", "REAL DEFAULT 0"},
        {"grupo", "TEXT DEFAULT ''"}},
       "Falha ao migrar metadados de produtos"},
      {"mov_pendentes",
       {{"lote", "TEXT DEFAULT ''"},
        {"unid", "TEXT DEFAULT ''"},
        {"estufa", "TEXT DEFAULT ''"},
        {"operador", "TEXT DEFAULT ''"},
        {"dtfab", "TEXT DEFAULT ''"},
        {"validade", "TEXT DEFAULT ''"}},
       "Falha ao migrar rastreio em mov_pendentes"},
  }};
  return m;
}

// Catalogue tables cleared by a reset; the queues and receipts are deliberately absent.
constexpr std::array<std::string_view, 8> TABELAS_CATALOGO = {
    "produtos", "unidades", "estufas", "armazens", "preparadores", "variedades", "variedade_produto",
    "variedade_estufa"};

// The table's column names as SQLite reports them.
std::vector<std::string> colunas_de(Conexao& c, std::string_view tabela) {
  auto q = c.preparar("SELECT name FROM pragma_table_info(?1)");
  q.params(tabela);
  std::vector<std::string> nomes;
  while (q.passo()) nomes.push_back(q.texto("name"));
  return nomes;
}

// Adds the migration's missing columns in order, inside a savepoint of the open transaction: a migration that
// fails leaves its table as it was and the others go on.
void migrar(Conexao& c, const Migracao& m) {
  c.executar("SAVEPOINT migracao");
  try {
    const auto existentes = colunas_de(c, m.tabela);
    for (const auto& col : m.colunas) {
      if (std::find(existentes.begin(), existentes.end(), col.nome) != existentes.end()) continue;
      // Names and types come from the fixed table above, never from input.
      c.executar(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", m.tabela, col.nome, col.definicao));
    }
    c.executar("RELEASE migracao");
  } catch (const std::exception& e) {
    c.executar("ROLLBACK TO migracao");
    c.executar("RELEASE migracao");
    diagnostics::erro_com_detalhes(m.falha, e);
  }
}

// Deletes every row of `tabela` inside the open transaction; a failure rolls back that table only.
std::optional<int> limpar_tabela(Conexao& c, std::string_view tabela) {
  c.executar("SAVEPOINT limpeza");
  try {
    const int n = c.executar(fmt::format("DELETE FROM {}", tabela));  // fixed table name
    c.executar("RELEASE limpeza");
    return n;
  } catch (const std::exception&) {
    c.executar("ROLLBACK TO limpeza");
    c.executar("RELEASE limpeza");
    return std::nullopt;
  }
}

}  // namespace

void init() {
  {
    // Write-ahead log: readers never block the writer, and a commit costs one flush instead of several, which
    // matters when interface calls, flushes and the sync write at the same time. The mode stays in the file.
    Conexao c(Modo::sem_transacao);
    c.executar("PRAGMA journal_mode=WAL");
  }
  // The whole schema in one transaction: one durable commit on a station's first start instead of one per step.
  transacao([](Conexao& c) {
    for (const auto sql : TABELAS) c.executar(sql);
    interno::criar_diario(c);
    for (const auto& m : MIGRACOES()) migrar(c, m);
  });
}

void manter_aberto() {
  static std::mutex trava;
  static std::unique_ptr<Conexao> mantida;
  static std::filesystem::path de;
  std::lock_guard<std::mutex> g(trava);
  const std::filesystem::path db = interno::caminho_db();
  if (mantida && de == db) return;
  mantida.reset();
  try {
    auto c = std::make_unique<Conexao>(db, Modo::sem_transacao);
    // A read maps the log's index; the connection then holds it, idle, with no transaction open.
    c->preparar("SELECT count(*) FROM sqlite_master").passo();
    mantida = std::move(c);
    de = db;
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("Banco local: conexao mantida aberta indisponivel", e);
  }
}

void set_meta(const std::string& chave, const std::string& valor) {
  transacao([&](Conexao& c) {
    c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES (?1, ?2)", chave, valor);
  });
}

std::string get_meta(const std::string& chave, const std::string& padrao) {
  return transacao(
      [&](Conexao& c) {
        auto q = c.preparar("SELECT valor FROM meta WHERE chave = ?1");
        q.params(chave);
        return q.passo() && !q.nulo("valor") ? q.texto("valor") : padrao;
      },
      Modo::leitura);
}

namespace {

// One row: the serial mark. A table of its own, so that a catalogue reset (which clears `meta`) never drops it.
constexpr std::string_view TABELA_MARCA_SERIAL =
    "CREATE TABLE IF NOT EXISTS serial_marca (id INTEGER PRIMARY KEY CHECK (id = 1), segundo INTEGER NOT NULL, "
    "sequencia INTEGER NOT NULL)";

using Marca = std::pair<std::int64_t, int>;

// The mark's copy outside the store: a store moved aside or lost as a whole still leaves it, so a new store never
// starts the serials again.
std::filesystem::path arquivo_marca() { return config::base_dir() / ARQUIVO_MARCA_SERIAL; }

std::optional<Marca> marca_do_arquivo() {
  std::FILE* f = plataforma::abrir_c(arquivo_marca(), "rb");
  if (!f) return std::nullopt;
  char buf[64] = {0};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  long long segundo = -1;
  int sequencia = -1;
  if (n == 0 || std::sscanf(buf, "%lld %d", &segundo, &sequencia) != 2 || segundo < 0 || sequencia < 0) {
    LOG->warn("Marca de seriais em {} ilegivel; vale a do banco local.", arquivo_marca().string());
    return std::nullopt;
  }
  return Marca{segundo, sequencia};
}

}  // namespace

std::optional<std::pair<std::int64_t, int>> marca_serial() {
  const std::optional<Marca> no_banco = transacao([](Conexao& c) -> std::optional<Marca> {
    c.executar(TABELA_MARCA_SERIAL);
    auto q = c.preparar("SELECT segundo, sequencia FROM serial_marca WHERE id = 1");
    if (!q.passo()) return std::nullopt;
    return Marca{q.inteiro("segundo"), static_cast<int>(q.inteiro("sequencia"))};
  });
  const std::optional<Marca> no_arquivo = marca_do_arquivo();
  if (!no_banco) return no_arquivo;
  if (!no_arquivo) return no_banco;
  return std::max(*no_banco, *no_arquivo);
}

void guardar_marca_serial(std::int64_t segundo, int sequencia) {
  // The file first: a failure there leaves both places as they were, and no serial above them is issued.
  if (const auto atual = marca_do_arquivo(); !atual || Marca{segundo, sequencia} > *atual)
    plataforma::gravar_atomico(arquivo_marca(), fmt::format("{} {}\n", segundo, sequencia));
  transacao([&](Conexao& c) {
    c.executar(TABELA_MARCA_SERIAL);
    // Only ever upwards: a lower mark from a late writer never replaces a higher one.
    c.executar(
        "INSERT INTO serial_marca (id, segundo, sequencia) VALUES (1, ?1, ?2) ON CONFLICT (id) DO UPDATE SET "
        "segundo = excluded.segundo, sequencia = excluded.sequencia "
        "WHERE (excluded.segundo, excluded.sequencia) > (serial_marca.segundo, serial_marca.sequencia)",
        segundo, sequencia);
  });
}

bool catalogo_desatualizado() { return get_meta("catalogo_versao", "") != std::to_string(CATALOGO_VERSAO); }

int resetar_catalogo() {
  const int total = transacao([](Conexao& c) {
    int removidas = 0;
    for (const auto tabela : TABELAS_CATALOGO) {
      if (const auto n = limpar_tabela(c, tabela)) {
        removidas += *n;
      } else {
        LOG->error("Reset de cache: falha ao limpar {}", tabela);
      }
    }
    if (!limpar_tabela(c, "meta")) LOG->error("Reset de cache: falha ao limpar meta");
    c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES ('catalogo_versao', ?1)",
               std::to_string(CATALOGO_VERSAO));
    return removidas;
  });
  LOG->info("Reset de cache: catalogo limpo ({} linhas). Filas de pendencias preservadas.", total);
  return total;
}

}  // namespace cache
