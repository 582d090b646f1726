// Stock queue operations of the local store on mov_pendentes, one transaction each.
#include "armazenamento/cache_estoque.hpp"

#include "armazenamento/cache_interno.hpp"
#include "base/texto.hpp"

namespace cache {

namespace {

using interno::Comando;
using interno::Conexao;
using interno::Modo;
using interno::transacao;

// Column list in MovPendente field order, shared by every SELECT and by the INSERT, whose
// placeholders follow it: ?9 is status, then tentativas, doc and erro are the literals 0, '', ''.
// "desc" is quoted because DESC is an SQL keyword.
constexpr const char* COLUNAS =
    "ref, produto, \"desc\", qtd, um, armazem, tm, criado_em, status, tentativas, doc, erro, filial, lote, unid, "
    "estufa, operador, dtfab, validade";

using texto::aparar;

// Reads by column name, so the query must select every column of COLUNAS; a missing one throws
// std::logic_error from Comando.
MovPendente ler(Comando& c) {
  MovPendente r;
  r.ref = c.texto("ref");
  r.produto = c.texto("produto");
  r.desc = c.texto("desc");
  r.qtd = c.real("qtd");
  r.um = c.texto("um");
  r.armazem = c.texto("armazem");
  r.tm = c.texto("tm");
  r.criado_em = c.texto("criado_em");
  r.status = c.texto("status");
  r.tentativas = c.inteiro("tentativas");
  r.doc = c.texto("doc");
  r.erro = c.texto("erro");
  r.filial = c.texto("filial");
  r.lote = c.texto("lote");
  r.unid = c.texto("unid");
  r.estufa = c.texto("estufa");
  r.operador = c.texto("operador");
  r.dtfab = c.texto("dtfab");
  r.validade = c.texto("validade");
  return r;
}

// Runs `sql` in a deferred read transaction, binding `args` to ?1, ?2, ... in order, and collects
// every row.
template <typename... A>
std::vector<MovPendente> selecionar(const std::string& sql, A&&... args) {
  return transacao(
      [&](Conexao& con) {
        std::vector<MovPendente> linhas;
        auto c = con.preparar(sql);
        c.params(std::forward<A>(args)...);
        while (c.passo()) linhas.push_back(ler(c));
        return linhas;
      },
      Modo::leitura);
}

}  // namespace

nlohmann::ordered_json MovPendente::to_json() const {
  return {{"ref", ref},
          {"produto", produto},
          {"desc", desc},
          {"qtd", qtd},
          {"um", um},
          {"armazem", armazem},
          {"tm", tm},
          {"criado_em", criado_em},
          {"status", status},
          {"tentativas", tentativas},
          {"doc", doc},
          {"erro", erro},
          {"filial", filial},
          {"lote", lote},
          {"unid", unid},
          {"estufa", estufa},
          {"operador", operador},
          {"dtfab", dtfab},
          {"validade", validade}};
}

nlohmann::ordered_json ContagemMov::to_json() const {
  return {{"pendente", pendente}, {"incerto", incerto}, {"enviando", enviando}, {"erro", erro},
          {"recusado", recusado}, {"travado", travado}, {"enviado", enviado},   {"fila", fila()}};
}

// OR IGNORE makes a duplicate ref change no row, so executar returns 0 and the result is false.
// The status is always PENDENTE whatever reg.status holds, and attempts, doc and erro always start
// empty.
bool add_pendente(const MovPendente& reg) {
  return transacao([&](Conexao& con) {
           return con.executar(
               fmt::format("INSERT OR IGNORE INTO mov_pendentes ({}) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, '', '', ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                           COLUNAS),
               aparar(reg.ref), aparar(reg.produto), aparar(reg.desc), reg.qtd, aparar(reg.um), aparar(reg.armazem),
               aparar(reg.tm), aparar(reg.criado_em), status_mov::PENDENTE, aparar(reg.filial), aparar(reg.lote),
               aparar(reg.unid), aparar(reg.estufa), aparar(reg.operador), aparar(reg.dtfab), aparar(reg.validade));
         }) > 0;
}

std::optional<MovPendente> get_pendente(const std::string& ref) {
  // The ref is primary key, so at most one row comes back.
  auto linhas = selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE ref = ?1", COLUNAS), aparar(ref));
  if (linhas.empty()) return std::nullopt;
  return std::move(linhas.front());
}

// `?1 = ''` lets an empty status match every row. For example, status "" and limit 200 give the
// 200 newest rows of any status.
std::vector<MovPendente> list_pendentes(const std::string& status, int limit) {
  // rowid follows insertion, so entries queued within the same second keep their queue order.
  return selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE ?1 = '' OR status = ?1 "
                                "ORDER BY criado_em DESC, rowid DESC LIMIT ?2",
                                COLUNAS),
                    aparar(status), limit);
}

// Oldest first, so the queue is drained in the order it was filled.
std::vector<MovPendente> list_para_enviar(int limit) {
  return selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE status IN (?1, ?2) "
                                "ORDER BY criado_em ASC, rowid ASC LIMIT ?3",
                                COLUNAS),
                    status_mov::PENDENTE, status_mov::INCERTO, limit);
}

// The status guard makes the claim atomic under the write lock: of two senders claiming the same
// ref, the second finds enviando, changes 0 rows and gets false.
bool reservar_envio(const std::string& ref) {
  return transacao(
             [&](Conexao& con) {
               return con.executar("UPDATE mov_pendentes SET status = ?1 WHERE ref = ?2 AND status IN (?3, ?4)",
                                   status_mov::ENVIANDO, aparar(ref), status_mov::PENDENTE, status_mov::INCERTO);
             },
             Modo::escrita_leve) > 0;
}

// doc is replaced only for enviado; any other outcome keeps the stored doc and stores erro cut to
// MAX_ERRO_MOV characters, while enviado clears erro. For example, recusado with a 600-character
// reason keeps doc and stores its first 500 characters.
bool concluir_envio(const MarcaMov& m) {
  const bool enviado = m.status == status_mov::ENVIADO;
  return transacao(
             [&](Conexao& con) {
               return con.executar(
                   "UPDATE mov_pendentes SET status = ?1, doc = CASE WHEN ?2 THEN ?3 ELSE doc END, erro = ?4, "
                   "tentativas = COALESCE(tentativas, 0) + 1 WHERE ref = ?5 AND status = ?6",
                   m.status, enviado ? 1 : 0, aparar(m.doc),
                   enviado ? std::string() : texto::fatia(m.erro, 0, MAX_ERRO_MOV), aparar(m.ref),
                   status_mov::ENVIANDO);
             },
             Modo::escrita_leve) > 0;
}

// Uses the default durable write mode, unlike the marks; the count includes both claimed and erro
// rows.
int retomar_envios_interrompidos() {
  return transacao([&](Conexao& con) {
    return con.executar("UPDATE mov_pendentes SET status = ?1 WHERE status IN (?2, ?3)", status_mov::INCERTO,
                        status_mov::ENVIANDO, status_mov::ERRO);
  });
}

// ?1 appears again in NOT IN, so a row already estornado changes nothing and a repeated reversal
// returns false; a row in enviando is also left alone until its post ends.
bool marcar_estornado(const std::string& ref) {
  return transacao([&](Conexao& con) {
           return con.executar(
               "UPDATE mov_pendentes SET status = ?1, erro = '' WHERE ref = ?2 AND status NOT IN (?1, ?3)",
               status_mov::ESTORNADO, aparar(ref), status_mov::ENVIANDO);
         }) > 0;
}

// Attempts restart at 0, so a reprocessed row gets its full run of tries before it can stick
// again.
int reprocessar_travados() {
  return transacao([&](Conexao& con) {
    return con.executar("UPDATE mov_pendentes SET status = ?1, erro = '', tentativas = 0 WHERE status IN (?2, ?3)",
                        status_mov::PENDENTE, status_mov::TRAVADO, status_mov::RECUSADO);
  });
}

// Only final rows are deleted; rows still waiting, in flight, sent or reversed stay.
int descartar_travados() {
  return transacao([&](Conexao& con) {
    return con.executar("DELETE FROM mov_pendentes WHERE status IN (?1, ?2)", status_mov::TRAVADO,
                        status_mov::RECUSADO);
  });
}

// Counts come from one grouped query in a read transaction; a status not matched below, such as
// estornado, is left out of every field.
ContagemMov counts_pendentes() {
  return transacao(
      [&](Conexao& con) {
        ContagemMov n;
        auto c = con.preparar("SELECT status, COUNT(*) AS n FROM mov_pendentes GROUP BY status");
        while (c.passo()) {
          const std::string st = c.texto("status");
          const std::int64_t q = c.inteiro("n");
          if (st == status_mov::PENDENTE)
            n.pendente = q;
          else if (st == status_mov::INCERTO)
            n.incerto = q;
          else if (st == status_mov::ENVIANDO)
            n.enviando = q;
          else if (st == status_mov::RECUSADO)
            n.recusado = q;
          else if (st == status_mov::ERRO)
            n.erro = q;
          else if (st == status_mov::TRAVADO)
            n.travado = q;
          else if (st == status_mov::ENVIADO)
            n.enviado = q;
        }
        // Statuses with no rows keep their 0 from ContagemMov's defaults.
        return n;
      },
      Modo::leitura);
}

}  // namespace cache
