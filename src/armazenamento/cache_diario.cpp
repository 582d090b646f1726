// Journal of box labels: tables, writes with the one-year pruning, state updates, label jobs and the interrupted ones,
// searches by serial or lot.
#include "armazenamento/cache_diario.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "armazenamento/cache_interno.hpp"
#include "base/texto.hpp"

namespace cache {

namespace {

using interno::Conexao;
using interno::Modo;
using interno::transacao;

// Keeps a journal of printed box labels and of the label jobs they belong to, stored as local time
// text. criar_diario builds both tables, adds columns missing from older journals and creates
// indexes. registrar_impressas adds rows and prunes those older than DIARIO_DIAS.
// marcar_impressas, marcar_pendentes_do_job and marcar_interrompidos move label states such as
// 'pendente', 'enviada', 'impressa' and 'interrompida'. Jobs go from 'andamento' to a closing
// state, or to 'interrompido' until resolver_interrompido settles them; interrupted jobs are
// summarised with how many of their labels reached the printer. Searches find rows by serial or
// lot.
constexpr std::string_view DIARIO_TABELA =
    R"(CREATE TABLE IF NOT EXISTS etiquetas_impressas (id INTEGER PRIMARY KEY AUTOINCREMENT, impresso_em TEXT NOT NULL,
         serial TEXT NOT NULL, lote17 TEXT, lote_legivel TEXT, cod TEXT, descricao TEXT, dtfab TEXT, unid TEXT,
         estufa TEXT, operador_cod TEXT, operador_nome TEXT, impressora TEXT, job INTEGER, estacao TEXT,
         reimpressao INTEGER NOT NULL DEFAULT 0, dados TEXT))";
// Columns added to journals written before the rows told the truth: older rows were written once the spooler took
// the label, so they read "enviada".
constexpr std::pair<std::string_view, std::string_view> DIARIO_COLUNAS_NOVAS[] = {
    {"situacao", "TEXT NOT NULL DEFAULT 'enviada'"},
    {"motivo", "TEXT NOT NULL DEFAULT ''"},
    {"trabalho", "TEXT NOT NULL DEFAULT ''"},
    {"atualizado_em", "TEXT"},
};
// One row per job key; labels link to it through etiquetas_impressas.trabalho.
constexpr std::string_view TRABALHOS_TABELA =
    R"(CREATE TABLE IF NOT EXISTS trabalhos_etiqueta (trabalho TEXT PRIMARY KEY, criado_em TEXT NOT NULL,
         impressora TEXT, cod TEXT, descricao TEXT, lote17 TEXT, pedidas INTEGER NOT NULL DEFAULT 0,
         reimpressao INTEGER NOT NULL DEFAULT 0, dados TEXT, situacao TEXT NOT NULL DEFAULT 'andamento',
         atualizado_em TEXT))";
// Created only after the new columns exist, since the first index needs the trabalho column.
constexpr std::string_view DIARIO_INDICES[] = {
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_trabalho ON etiquetas_impressas (trabalho)",
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_serial ON etiquetas_impressas (serial)",
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_lote ON etiquetas_impressas (lote17)",
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_quando ON etiquetas_impressas (impresso_em)",
};

// dados is left out of lists; get_impressa adds it for a single row.
constexpr const char* COLUNAS =
    "id, impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, estufa, operador_cod, "
    "operador_nome, impressora, job, estacao, reimpressao, situacao, motivo, trabalho";

// States in which a label reached the printer.
constexpr const char* CHEGARAM = "('enviada', 'impressa')";

// `texto` with LIKE's wildcards and the escape character escaped by "\".
std::string escapar_like(std::string_view texto) {
  std::string r;
  for (char c : texto) {
    if (c == '%' || c == '_' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

nlohmann::ordered_json linha_publica(interno::Comando& q) {
  nlohmann::ordered_json l = q.linha();
  // reimpressao is returned as a JSON boolean instead of 0 or 1.
  l["reimpressao"] = q.inteiro("reimpressao") != 0;
  return l;
}

}  // namespace

namespace interno {

void criar_diario(Conexao& c) {
  c.executar(DIARIO_TABELA);
  std::vector<std::string> existentes;
  {
    auto q = c.preparar("SELECT name FROM pragma_table_info('etiquetas_impressas')");
    while (q.passo()) existentes.push_back(q.texto("name"));
  }
  for (const auto& [nome, definicao] : DIARIO_COLUNAS_NOVAS) {
    if (std::find(existentes.begin(), existentes.end(), nome) != existentes.end()) continue;
    // Names and types come from the fixed table above, never from input.
    c.executar(fmt::format("ALTER TABLE etiquetas_impressas ADD COLUMN {} {}", nome, definicao));
  }
  c.executar(TRABALHOS_TABELA);
  for (const auto sql : DIARIO_INDICES) c.executar(sql);
}

}  // namespace interno

// An empty agora uses the clock. The same time fills impresso_em and atualizado_em, since ?1 is
// reused. After the inserts, rows older than DIARIO_DIAS days before the earlier of that time and
// the date of the row DIARIO_CONFIRMACAO places before the newest are deleted. With fewer rows,
// the OFFSET query yields null and COALESCE falls back to the oldest date. The new rows are
// counted too.
void registrar_impressas(const std::vector<EtiquetaImpressa>& etiquetas, const std::string& agora) {
  const std::string quando = agora.empty() ? interno::agora_local() : agora;
  transacao([&](Conexao& c) {
    auto ins = c.preparar(
        "INSERT INTO etiquetas_impressas (impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, "
        "estufa, operador_cod, operador_nome, impressora, job, estacao, reimpressao, dados, situacao, motivo, "
        "trabalho, atualizado_em) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?1)");
    for (const auto& e : etiquetas) {
      ins.reiniciar()
          .params(quando, e.serial, e.lote17, e.lote_legivel, e.cod, e.descricao, e.dtfab, e.unid, e.estufa,
                  e.operador_cod, e.operador_nome, e.impressora, e.job, e.estacao, e.reimpressao, e.dados, e.situacao,
                  e.motivo, e.trabalho)
          .executar();
    }
    // The stored times are local text of one fixed layout, so comparing them as text orders them by time. A year
    // is counted back from the clock or from the rows' own dates, whichever is earlier: from the date of the label
    // written DIARIO_CONFIRMACAO labels before the newest (the oldest row while there are fewer). A clock set far
    // ahead for a run of labels therefore removes nothing those labels do not vouch for, and one set back removes
    // less, never more.
    c.executar(
        "DELETE FROM etiquetas_impressas WHERE impresso_em < strftime('%Y-%m-%dT%H:%M:%S', min(?1, "
        "COALESCE((SELECT impresso_em FROM etiquetas_impressas ORDER BY id DESC LIMIT 1 OFFSET ?3), "
        "(SELECT min(impresso_em) FROM etiquetas_impressas))), ?2)",
        quando, fmt::format("-{} days", DIARIO_DIAS), DIARIO_CONFIRMACAO);
  });
}

nlohmann::ordered_json buscar_impressas(const std::string& termo, int dias, int limite, const std::string& situacao) {
  // The term is trimmed and upper-cased. A blank term lists recent rows by the clock instead of
  // searching.
  const std::string t = texto::maiusculas(texto::aparar(termo));
  // Compared against lote17, while the plain term is compared against serial and lote_legivel.
  const std::string digitos = texto::so_letras_digitos(t);
  return transacao(
      [&](Conexao& c) {
        // ?9 is the state filter, "" for every state.
        auto q = t.empty()
                     ? c.preparar(fmt::format(
                           "SELECT {} FROM etiquetas_impressas WHERE impresso_em >= strftime('%Y-%m-%dT%H:%M:%S', "
                           "'now', 'localtime', ?1) AND (?9 = '' OR situacao = ?9) "
                           "ORDER BY impresso_em DESC, id DESC LIMIT ?2",
                           COLUNAS))
                     : c.preparar(fmt::format(
                           "SELECT {} FROM etiquetas_impressas WHERE (serial = ?1 OR serial LIKE ?2 ESCAPE '\\' "
                           "OR lote17 = ?3 OR lote_legivel = ?1) AND (?9 = '' OR situacao = ?9) "
                           "ORDER BY impresso_em DESC, id DESC LIMIT ?4",
                           COLUNAS));
        if (t.empty()) {
          // Values of dias below 1 become 1, so 0 lists the last day.
          q.params(fmt::format("-{} days", std::max(1, dias)), limite);
        } else {
          // The serial matches exactly or as a literal prefix.
          q.params(t, escapar_like(t) + "%", digitos, limite);
        }
        // Bound on its own, since params fills from ?1 and positions 5 to 8 stay unused.
        q.bind(9, situacao);
        nlohmann::ordered_json itens = nlohmann::ordered_json::array();
        while (q.passo()) itens.push_back(linha_publica(q));
        return itens;
      },
      Modo::leitura);
}

// Each label is found by its job key and serial pair. A job of 0 or less keeps the stored job
// number.
void marcar_impressas(const std::string& trabalho, const std::vector<std::string>& seriais, const std::string& situacao,
                      const std::string& motivo, int job) {
  // An empty list returns before any transaction opens.
  if (seriais.empty()) return;
  const std::string quando = interno::agora_local();
  transacao([&](Conexao& c) {
    auto up = c.preparar(
        "UPDATE etiquetas_impressas SET situacao = ?1, motivo = ?2, job = CASE WHEN ?3 > 0 THEN ?3 ELSE job END, "
        "atualizado_em = ?4 WHERE trabalho = ?5 AND serial = ?6");
    for (const auto& s : seriais) up.reiniciar().params(situacao, motivo, job, quando, trabalho, s).executar();
  });
}

// Pending labels that already have a spooler job, one pair for each printer and job.
std::vector<std::pair<std::string, int>> pendentes_no_spooler() {
  return transacao(
      [&](Conexao& c) {
        auto q = c.preparar(
            "SELECT DISTINCT impressora, job FROM etiquetas_impressas WHERE situacao = 'pendente' AND job > 0");
        std::vector<std::pair<std::string, int>> r;
        while (q.passo()) r.emplace_back(q.texto("impressora"), static_cast<int>(q.inteiro("job")));
        return r;
      },
      Modo::leitura);
}

void marcar_pendentes_do_job(const std::string& impressora, int job, const std::string& situacao) {
  const std::string quando = interno::agora_local();
  transacao([&](Conexao& c) {
    c.executar(
        "UPDATE etiquetas_impressas SET situacao = ?1, atualizado_em = ?2 "
        "WHERE situacao = 'pendente' AND impressora = ?3 AND job = ?4",
        situacao, quando, impressora, job);
  });
}

// Insert-or-replace: reopening the same key resets criado_em and sets the state back to
// 'andamento'.
void abrir_trabalho(const TrabalhoEtiquetas& t) {
  const std::string quando = interno::agora_local();
  transacao([&](Conexao& c) {
    c.executar(
        "INSERT OR REPLACE INTO trabalhos_etiqueta (trabalho, criado_em, impressora, cod, descricao, lote17, pedidas, "
        "reimpressao, dados, situacao, atualizado_em) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'andamento', ?2)",
        t.trabalho, quando, t.impressora, t.cod, t.descricao, t.lote17, t.pedidas, t.reimpressao, t.dados);
  });
}

void fechar_trabalho(const std::string& trabalho, const std::string& situacao) {
  const std::string quando = interno::agora_local();
  transacao([&](Conexao& c) {
    c.executar("UPDATE trabalhos_etiqueta SET situacao = ?1, atualizado_em = ?2 WHERE trabalho = ?3", situacao, quando,
               trabalho);
  });
}

// Pending labels become 'interrompida' and open jobs 'interrompido'. The returned number is the
// one executar gives for the job update, not for labels.
int marcar_interrompidos() {
  const std::string quando = interno::agora_local();
  return transacao([&](Conexao& c) {
    c.executar(
        "UPDATE etiquetas_impressas SET situacao = 'interrompida', motivo = 'o programa terminou antes de enviar', "
        "atualizado_em = ?1 WHERE situacao = 'pendente'",
        quando);
    return c.executar(
        "UPDATE trabalhos_etiqueta SET situacao = 'interrompido', atualizado_em = ?1 WHERE situacao = 'andamento'",
        quando);
  });
}

namespace {

nlohmann::ordered_json resumo_interrompido(Conexao& c, interno::Comando& q) {
  nlohmann::ordered_json t = q.linha();
  t["reimpressao"] = q.inteiro("reimpressao") != 0;
  // Parsed without exceptions, so invalid or empty text yields a discarded value instead of
  // throwing.
  t["dados"] = nlohmann::ordered_json::parse(q.texto("dados"), nullptr, false);
  const std::string chave = q.texto("trabalho");
  auto linhas = c.preparar(fmt::format(
      "SELECT serial, situacao IN {} AS chegou FROM etiquetas_impressas WHERE trabalho = ?1 ORDER BY id", CHEGARAM));
  linhas.params(chave);
  int chegaram = 0, com_serial = 0;
  nlohmann::ordered_json faltam = nlohmann::ordered_json::array();
  while (linhas.passo()) {
    ++com_serial;
    if (linhas.inteiro("chegou") != 0) {
      ++chegaram;
    } else {
      faltam.push_back(linhas.texto("serial"));
    }
  }
  t["chegaram"] = chegaram;
  t["faltam"] = faltam;
  // Example: 10 requested, 7 journal rows, 5 of them 'enviada' or 'impressa' gives chegaram 5, two
  // serials in faltam and sem_serial 3. The floor of 0 covers more rows than requested.
  t["sem_serial"] = std::max<std::int64_t>(0, q.inteiro("pedidas") - com_serial);
  return t;
}

constexpr const char* COLUNAS_TRABALHO =
    "trabalho, criado_em, impressora, cod, descricao, lote17, pedidas, reimpressao, dados";

}  // namespace

nlohmann::ordered_json trabalhos_interrompidos() {
  return transacao(
      [&](Conexao& c) {
        // Newest first, with rowid breaking ties between equal creation times.
        auto q =
            c.preparar(fmt::format("SELECT {} FROM trabalhos_etiqueta WHERE situacao = 'interrompido' "
                                   "ORDER BY criado_em DESC, rowid DESC",
                                   COLUNAS_TRABALHO));
        nlohmann::ordered_json itens = nlohmann::ordered_json::array();
        while (q.passo()) itens.push_back(resumo_interrompido(c, q));
        return itens;
      },
      Modo::leitura);
}

std::optional<nlohmann::ordered_json> trabalho_interrompido(const std::string& trabalho) {
  return transacao(
      [&](Conexao& c) -> std::optional<nlohmann::ordered_json> {
        auto q = c.preparar(fmt::format(
            "SELECT {} FROM trabalhos_etiqueta WHERE trabalho = ?1 AND situacao = 'interrompido'", COLUNAS_TRABALHO));
        q.params(trabalho);
        // Jobs in any state other than 'interrompido' give nullopt.
        if (!q.passo()) return std::nullopt;
        return resumo_interrompido(c, q);
      },
      Modo::leitura);
}

// Only an interrupted job changes; the result is true when a row was updated.
bool resolver_interrompido(const std::string& trabalho, const std::string& situacao) {
  const std::string quando = interno::agora_local();
  return transacao([&](Conexao& c) {
    return c.executar(
               "UPDATE trabalhos_etiqueta SET situacao = ?1, atualizado_em = ?2 "
               "WHERE trabalho = ?3 AND situacao = 'interrompido'",
               situacao, quando, trabalho) > 0;
  });
}

std::optional<nlohmann::ordered_json> get_impressa(const std::string& serial) {
  const std::string s = texto::maiusculas(texto::aparar(serial));
  return transacao(
      [&](Conexao& c) -> std::optional<nlohmann::ordered_json> {
        // ORDER BY reimpressao puts the first print (0) ahead of reprints, then the earliest id
        // among those.
        auto q = c.preparar(fmt::format(
            "SELECT {}, dados FROM etiquetas_impressas WHERE serial = ?1 ORDER BY reimpressao, id LIMIT 1", COLUNAS));
        q.params(s);
        if (!q.passo()) return std::nullopt;
        nlohmann::ordered_json l = linha_publica(q);
        l["dados"] = nlohmann::ordered_json::parse(q.texto("dados"), nullptr, false);
        return l;
      },
      Modo::leitura);
}

std::vector<std::string> estacoes_no_diario() {
  return transacao(
      [&](Conexao& c) {
        // At most 20 distinct non-empty stations, in alphabetical order.
        auto q = c.preparar(
            "SELECT DISTINCT estacao FROM etiquetas_impressas WHERE estacao IS NOT NULL AND estacao <> '' "
            "ORDER BY estacao LIMIT 20");
        std::vector<std::string> codigos;
        while (q.passo()) codigos.push_back(q.texto("estacao"));
        return codigos;
      },
      Modo::leitura);
}

}  // namespace cache
