// Journal of printed box labels: table, writes with the one-year pruning, searches by serial or lot.
#include "armazenamento/cache_diario.hpp"

#include <string_view>

#include "armazenamento/cache_interno.hpp"
#include "base/texto.hpp"

namespace cache {

namespace {

using interno::Conexao;
using interno::Modo;
using interno::transacao;

constexpr std::string_view DIARIO_TABELA =
    R"(CREATE TABLE IF NOT EXISTS etiquetas_impressas (id INTEGER PRIMARY KEY AUTOINCREMENT, impresso_em TEXT NOT NULL,
         serial TEXT NOT NULL, lote17 TEXT, lote_legivel TEXT, cod TEXT, descricao TEXT, dtfab TEXT, unid TEXT,
         estufa TEXT, operador_cod TEXT, operador_nome TEXT, impressora TEXT, job INTEGER, estacao TEXT,
         reimpressao INTEGER NOT NULL DEFAULT 0, dados TEXT))";
constexpr std::string_view DIARIO_INDICES[] = {
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_serial ON etiquetas_impressas (serial)",
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_lote ON etiquetas_impressas (lote17)",
    "CREATE INDEX IF NOT EXISTS etiquetas_impressas_quando ON etiquetas_impressas (impresso_em)",
};

constexpr const char* COLUNAS =
    "id, impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, estufa, operador_cod, "
    "operador_nome, impressora, job, estacao, reimpressao";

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
  l["reimpressao"] = q.inteiro("reimpressao") != 0;
  return l;
}

}  // namespace

namespace interno {

void criar_diario(Conexao& c) {
  c.executar(DIARIO_TABELA);
  for (const auto sql : DIARIO_INDICES) c.executar(sql);
}

}  // namespace interno

void registrar_impressas(const std::vector<EtiquetaImpressa>& etiquetas, const std::string& agora) {
  const std::string quando = agora.empty() ? interno::agora_local() : agora;
  transacao([&](Conexao& c) {
    auto ins = c.preparar(
        "INSERT INTO etiquetas_impressas (impresso_em, serial, lote17, lote_legivel, cod, descricao, dtfab, unid, "
        "estufa, operador_cod, operador_nome, impressora, job, estacao, reimpressao, dados) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
    for (const auto& e : etiquetas) {
      ins.reiniciar()
          .params(quando, e.serial, e.lote17, e.lote_legivel, e.cod, e.descricao, e.dtfab, e.unid, e.estufa,
                  e.operador_cod, e.operador_nome, e.impressora, e.job, e.estacao, e.reimpressao, e.dados)
          .executar();
    }
    // The stored times are local text of one fixed layout, so comparing them as text orders them by time.
    c.executar("DELETE FROM etiquetas_impressas WHERE impresso_em < strftime('%Y-%m-%dT%H:%M:%S', ?1, ?2)", quando,
               fmt::format("-{} days", DIARIO_DIAS));
  });
}

nlohmann::ordered_json buscar_impressas(const std::string& termo, int dias, int limite) {
  const std::string t = texto::maiusculas(texto::aparar(termo));
  const std::string digitos = texto::so_letras_digitos(t);
  return transacao(
      [&](Conexao& c) {
        auto q = t.empty()
                     ? c.preparar(fmt::format(
                           "SELECT {} FROM etiquetas_impressas WHERE impresso_em >= strftime('%Y-%m-%dT%H:%M:%S', "
                           "'now', 'localtime', ?1) ORDER BY impresso_em DESC, id DESC LIMIT ?2",
                           COLUNAS))
                     : c.preparar(fmt::format(
                           "SELECT {} FROM etiquetas_impressas WHERE serial = ?1 OR serial LIKE ?2 ESCAPE '\\' "
                           "OR lote17 = ?3 OR lote_legivel = ?1 ORDER BY impresso_em DESC, id DESC LIMIT ?4",
                           COLUNAS));
        if (t.empty()) {
          q.params(fmt::format("-{} days", std::max(1, dias)), limite);
        } else {
          q.params(t, escapar_like(t) + "%", digitos, limite);
        }
        nlohmann::ordered_json itens = nlohmann::ordered_json::array();
        while (q.passo()) itens.push_back(linha_publica(q));
        return itens;
      },
      Modo::leitura);
}

std::optional<nlohmann::ordered_json> get_impressa(const std::string& serial) {
  const std::string s = texto::maiusculas(texto::aparar(serial));
  return transacao(
      [&](Conexao& c) -> std::optional<nlohmann::ordered_json> {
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
