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

constexpr const char* COLUNAS =
    "ref, produto, \"desc\", qtd, um, armazem, tm, criado_em, status, tentativas, doc, erro, filial, lote, unid, "
    "estufa, operador, dtfab, validade";

using texto::aparar;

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

// The marks of a flush pass do not wait for the disk: losing one (power cut only) makes the next pass post the same
// ref again, which the ERP answers with the same document.
bool marcar(const std::string& status, const std::string& ref, const std::string& erro) {
  return transacao(
             [&](Conexao& con) {
               return con.executar(
                   "UPDATE mov_pendentes SET status = ?1, erro = ?2, tentativas = COALESCE(tentativas, 0) + 1 "
                   "WHERE ref = ?3",
                   status, texto::fatia(erro, 0, MAX_ERRO_MOV), aparar(ref));
             },
             Modo::escrita_leve) > 0;
}

}  // namespace

nlohmann::ordered_json MovPendente::to_json() const {
  return {{"ref", ref},           {"produto", produto},   {"desc", desc},         {"qtd", qtd},
          {"um", um},             {"armazem", armazem},   {"tm", tm},             {"criado_em", criado_em},
          {"status", status},     {"tentativas", tentativas}, {"doc", doc},       {"erro", erro},
          {"filial", filial},     {"lote", lote},         {"unid", unid},         {"estufa", estufa},
          {"operador", operador}, {"dtfab", dtfab},       {"validade", validade}};
}

nlohmann::ordered_json ContagemMov::to_json() const {
  return {{"pendente", pendente}, {"erro", erro}, {"travado", travado}, {"enviado", enviado}, {"fila", fila()}};
}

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
  auto linhas = selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE ref = ?1", COLUNAS), aparar(ref));
  if (linhas.empty()) return std::nullopt;
  return std::move(linhas.front());
}

std::vector<MovPendente> list_pendentes(const std::string& status, int limit) {
  // rowid follows insertion, so entries queued within the same second keep their queue order.
  return selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE ?1 = '' OR status = ?1 "
                                "ORDER BY criado_em DESC, rowid DESC LIMIT ?2",
                                COLUNAS),
                    aparar(status), limit);
}

std::vector<MovPendente> list_para_enviar(int limit) {
  return selecionar(fmt::format("SELECT {} FROM mov_pendentes WHERE status IN (?1, ?2) "
                                "ORDER BY criado_em ASC, rowid ASC LIMIT ?3",
                                COLUNAS),
                    status_mov::PENDENTE, status_mov::ERRO, limit);
}

bool marcar_enviado(const std::string& ref, const std::string& doc) {
  return transacao(
             [&](Conexao& con) {
               return con.executar(
                   "UPDATE mov_pendentes SET status = ?1, doc = ?2, erro = '', "
                   "tentativas = COALESCE(tentativas, 0) + 1 WHERE ref = ?3",
                   status_mov::ENVIADO, aparar(doc), aparar(ref));
             },
             Modo::escrita_leve) > 0;
}

bool marcar_erro(const std::string& ref, const std::string& erro) { return marcar(status_mov::ERRO, ref, erro); }

bool marcar_travado(const std::string& ref, const std::string& erro) {
  return marcar(status_mov::TRAVADO, ref, erro);
}

int marcar_passada(const std::vector<MarcaMov>& marcas) {
  if (marcas.empty()) return 0;
  return transacao(
      [&](Conexao& con) {
        auto c = con.preparar(
            "UPDATE mov_pendentes SET status = ?1, doc = CASE WHEN ?1 = ?2 THEN ?3 ELSE doc END, erro = ?4, "
            "tentativas = COALESCE(tentativas, 0) + 1 WHERE ref = ?5 AND status IN (?6, ?7)");
        int n = 0;
        for (const auto& m : marcas) {
          const bool enviado = m.status == status_mov::ENVIADO;
          c.reiniciar().params(m.status, status_mov::ENVIADO, aparar(m.doc),
                               enviado ? std::string() : texto::fatia(m.erro, 0, MAX_ERRO_MOV), aparar(m.ref),
                               status_mov::PENDENTE, status_mov::ERRO);
          n += c.executar();
        }
        return n;
      },
      Modo::escrita_leve);
}

bool marcar_estornado(const std::string& ref) {
  return transacao([&](Conexao& con) {
           return con.executar("UPDATE mov_pendentes SET status = ?1, erro = '' WHERE ref = ?2",
                               status_mov::ESTORNADO, aparar(ref));
         }) > 0;
}

int reprocessar_travados() {
  return transacao([&](Conexao& con) {
    return con.executar("UPDATE mov_pendentes SET status = ?1, erro = '', tentativas = 0 WHERE status = ?2",
                        status_mov::PENDENTE, status_mov::TRAVADO);
  });
}

int descartar_travados() {
  return transacao(
      [&](Conexao& con) { return con.executar("DELETE FROM mov_pendentes WHERE status = ?1", status_mov::TRAVADO); });
}

ContagemMov counts_pendentes() {
  return transacao(
      [&](Conexao& con) {
        ContagemMov n;
        auto c = con.preparar("SELECT status, COUNT(*) AS n FROM mov_pendentes GROUP BY status");
        while (c.passo()) {
          const std::string st = c.texto("status");
          const std::int64_t q = c.inteiro("n");
          if (st == status_mov::PENDENTE) n.pendente = q;
          else if (st == status_mov::ERRO) n.erro = q;
          else if (st == status_mov::TRAVADO) n.travado = q;
          else if (st == status_mov::ENVIADO) n.enviado = q;
        }
        return n;
      },
      Modo::leitura);
}

}  // namespace cache
