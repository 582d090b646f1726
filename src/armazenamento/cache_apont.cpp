// Local store for manual production: variety catalogue, production queue (apont_pendentes) and the send receipts
// (apont_enviados) that tell which records of the ERP history this machine posted.
#include "armazenamento/cache_apont.hpp"

#include <cmath>
#include <ctime>

#include "armazenamento/cache_estoque.hpp"
#include "armazenamento/cache_interno.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "plataforma/sistema.hpp"

namespace cache {

using interno::Conexao;
using interno::Modo;
using interno::transacao;
using OJson = nlohmann::ordered_json;

namespace {

// A JSON value as trimmed text (numbers in their JSON form, null as "").
std::string texto_aparado(const OJson& v) { return texto::aparar(valores::texto(v)); }

// Gives the trimmed text of one field, or "" when `obj` is not an object or lacks the key. A
// missing field, a null and a blank value therefore all look alike to callers, which test only for
// empty.
std::string campo_texto(const OJson& obj, const char* chave) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(chave);
  return it == obj.end() ? std::string() : texto_aparado(*it);
}

// Local date as YYYYMMDD, `dias_atras` days before today.
std::string data_local(int dias_atras = 0) {
  // mktime normalises an out-of-range day of the month: on the 5th with dias_atras 10, tm_mday
  // becomes -5 and mktime moves it back into the previous month before strftime formats it.
  std::time_t t = std::time(nullptr);
  std::tm tm = plataforma::hora_local(t);
  tm.tm_mday -= dias_atras;
  tm.tm_hour = 12;  // noon keeps a daylight-saving change from moving the date
  // -1 lets mktime work out whether daylight saving applies on the shifted date, instead of
  // keeping today's flag.
  tm.tm_isdst = -1;
  // The return value is not needed; mktime rewrites the fields of `tm` in place, and strftime
  // reads those.
  std::mktime(&tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// Checks only the shape, exactly eight ASCII digits; it does not check that the month or day are
// in range.
bool oito_digitos(const std::string& s) {
  return s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Writes on the caller's connection, so it joins whatever transaction is open there. INSERT OR
// REPLACE gives an existing key the new value.
void gravar_meta(Conexao& c, const std::string& chave, const std::string& valor) {
  c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES (?1, ?2)", chave, valor);
}

// Compact JSON, non-ASCII written as itself; invalid UTF-8 is replaced rather than refused.
std::string compacto(const OJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Integer value of a day count (number or text); 0 when it is not a number.
long long inteiro_dias(const OJson& dias) {
  // Unreadable input gives 0 through value_or. Magnitudes above a million days also give 0, which
  // keeps the cast and the later narrowing to int in range. trunc rounds toward zero: 12.9 gives
  // 12 and -3.5 gives -3.
  const double d = valores::real_de(dias).value_or(0);
  if (std::fabs(d) > 1e6) return 0;
  return static_cast<long long>(std::trunc(d));
}

// Non-array input gives an empty list. Each element is trimmed and blanks are dropped, so ["A ",
// "", null, 7] gives ["A", "7"].
std::vector<std::string> lista_textos(const OJson& v) {
  std::vector<std::string> r;
  if (!v.is_array()) return r;
  for (const auto& e : v) {
    std::string s = texto_aparado(e);
    if (!s.empty()) r.push_back(std::move(s));
  }
  return r;
}

// A payload field for the queue screen: text fields as text, numbers as numbers, `padrao` when absent or mistyped.
OJson do_payload(const OJson& p, const char* chave, const OJson& padrao) {
  // The stored value is used only when its JSON kind matches the default's. A string default
  // accepts only strings and a numeric default accepts any number, so "macos": "3" with default 0
  // gives 0.
  const auto it = p.find(chave);
  if (it == p.end()) return padrao;
  if (padrao.is_string() ? it->is_string() : it->is_number()) return *it;
  return padrao;
}

}  // namespace

// ---- Variety catalogue -------------------------------------------------------------------------------------------

namespace interno {

// Runs on the caller's connection and transaction. The meta keys are reset so that counts show
// zero varieties and no unit.
void apagar_variedades(Conexao& c) {
  c.executar("DELETE FROM variedades");
  c.executar("DELETE FROM variedade_produto");
  c.executar("DELETE FROM variedade_estufa");
  gravar_meta(c, "variedades_qtd", "0");
  gravar_meta(c, "variedades_uni", "");
}

// `recebidos` counts every item received, including items skipped for an empty code, so
// variedades_qtd can exceed the rows in `variedades`. The three tables are emptied first, and the
// enclosing transaction decides whether those deletions stand.
void gravar_variedades(Conexao& c, const OJson& itens, const std::string& coduni) {
  const std::string uni = texto::aparar(coduni);
  const std::size_t recebidos = itens.is_array() ? itens.size() : 0;
  c.executar("DELETE FROM variedades");
  c.executar("DELETE FROM variedade_produto");
  c.executar("DELETE FROM variedade_estufa");
  // Each statement is prepared once and reset before every row. OR IGNORE on the greenhouse links
  // skips a row that would break a constraint instead of aborting the whole write.
  auto var = c.preparar("INSERT OR REPLACE INTO variedades (codvar, descricao, grupo, coduni) VALUES (?1,?2,?3,?4)");
  auto prod = c.preparar("INSERT OR REPLACE INTO variedade_produto (prod, codvar) VALUES (?1, ?2)");
  auto est = c.preparar("INSERT OR IGNORE INTO variedade_estufa (codvar, estufa) VALUES (?1, ?2)");
  if (itens.is_array()) {
    for (const auto& it : itens) {
      const std::string codvar = campo_texto(it, "codigo");
      // An item without a code is skipped entirely, including its product and greenhouse lists.
      if (codvar.empty()) continue;
      // The unit stored on every variety is the trimmed `coduni` argument, never a value from the
      // item.
      var.reiniciar().params(codvar, campo_texto(it, "descricao"), campo_texto(it, "grupo"), uni).executar();
      // campo_texto returned "" for non-objects and the loop moved on, so value() is only reached
      // on objects.
      for (const auto& p : lista_textos(it.value("produtos", OJson()))) prod.reiniciar().params(p, codvar).executar();
      for (const auto& e : lista_textos(it.value("estufas", OJson()))) est.reiniciar().params(codvar, e).executar();
    }
  }
  gravar_meta(c, "variedades_qtd", std::to_string(recebidos));
  gravar_meta(c, "variedades_uni", uni);
}

// Joins the trimmed, non-empty codes with commas: {" A", "", "B "} is stored as "A,B".
// get_grupos_manuais splits on commas, so a code containing a comma would come back as two codes.
void gravar_grupos_manuais(Conexao& c, const std::vector<std::string>& grupos) {
  std::string junto;
  for (const auto& g : grupos) {
    const std::string s = texto::aparar(g);
    if (s.empty()) continue;
    if (!junto.empty()) junto += ',';
    junto += s;
  }
  gravar_meta(c, "grupos_manuais", junto);
}

}  // namespace interno

// The log line runs only after the transaction returns. It reports items received, not rows
// written.
void replace_variedades(const OJson& itens, const std::string& coduni) {
  transacao([&](Conexao& c) { interno::gravar_variedades(c, itens, coduni); });
  LOG->info("Cache variedades atualizado: {} itens (unidade {})", itens.is_array() ? itens.size() : 0,
            texto::aparar(coduni));
}

void limpar_variedades() {
  transacao([](Conexao& c) { interno::apagar_variedades(c); });
}

// Filtering happens in C++ after the query, not in SQL. The group is compared exactly as stored,
// already trimmed at write time, so a filter entry with spaces matches nothing. An empty `grupos`
// returns every variety.
OJson list_variedades_cache(const std::vector<std::string>& grupos) {
  const std::set<std::string> filtro(grupos.begin(), grupos.end());
  return transacao(
      [&](Conexao& c) {
        OJson r = OJson::array();
        auto q = c.preparar("SELECT codvar, descricao, grupo FROM variedades ORDER BY descricao, codvar");
        while (q.passo()) {
          if (!filtro.empty() && !filtro.count(q.texto("grupo"))) continue;
          r.push_back(
              {{"codvar", q.texto("codvar")}, {"descricao", q.texto("descricao")}, {"grupo", q.texto("grupo")}});
        }
        return r;
      },
      Modo::leitura);
}

// A blank code returns before any transaction is opened.
std::vector<std::string> produtos_de_variedade(const std::string& codvar) {
  const std::string cod = texto::aparar(codvar);
  if (cod.empty()) return {};
  return transacao(
      [&](Conexao& c) {
        std::vector<std::string> r;
        auto q = c.preparar("SELECT prod FROM variedade_produto WHERE codvar = ?1 ORDER BY prod");
        q.params(cod);
        while (q.passo()) r.push_back(q.texto("prod"));
        return r;
      },
      Modo::leitura);
}

// The query is ordered by codvar and then prod, so each vector comes out sorted. A variety with no
// product links is absent from the map.
std::map<std::string, std::vector<std::string>> produtos_por_variedade() {
  return transacao(
      [](Conexao& c) {
        std::map<std::string, std::vector<std::string>> r;
        auto q = c.preparar("SELECT codvar, prod FROM variedade_produto ORDER BY codvar, prod");
        while (q.passo()) r[q.texto("codvar")].push_back(q.texto("prod"));
        return r;
      },
      Modo::leitura);
}

std::vector<std::string> estufas_de_variedade(const std::string& codvar) {
  const std::string cod = texto::aparar(codvar);
  if (cod.empty()) return {};
  return transacao(
      [&](Conexao& c) {
        std::vector<std::string> r;
        auto q = c.preparar("SELECT estufa FROM variedade_estufa WHERE codvar = ?1 ORDER BY estufa");
        q.params(cod);
        while (q.passo()) r.push_back(q.texto("estufa"));
        return r;
      },
      Modo::leitura);
}

// Only the first matching row is read.
std::string variedade_de_produto(const std::string& prod) {
  const std::string cod = texto::aparar(prod);
  if (cod.empty()) return {};
  return transacao(
      [&](Conexao& c) {
        auto q = c.preparar("SELECT codvar FROM variedade_produto WHERE prod = ?1");
        q.params(cod);
        return q.passo() ? q.texto("codvar") : std::string();
      },
      Modo::leitura);
}

// The unit is trimmed as well, so an empty `coduni` matches only greenhouses stored with an empty
// unit.
bool estufa_da_unidade(const std::string& cod, const std::string& coduni) {
  const std::string c = texto::aparar(cod);
  if (c.empty()) return false;
  return transacao(
      [&](Conexao& con) {
        auto q = con.preparar("SELECT 1 AS sim FROM estufas WHERE cod = ?1 AND coduni = ?2");
        q.params(c, texto::aparar(coduni));
        return q.passo();
      },
      Modo::leitura);
}

void set_grupos_manuais(const std::vector<std::string>& grupos) {
  transacao([&](Conexao& c) { interno::gravar_grupos_manuais(c, grupos); });
}

// The loop runs while ini <= size, so the segment after the last comma, or the single segment of a
// string without commas, is visited once. find gives npos when no comma follows, and min clamps
// that to size. "A,,B" yields the segments "A", "" and "B", giving ["A","B"]. Setting ini to
// size+1 ends the loop.
std::vector<std::string> get_grupos_manuais() {
  const std::string junto = get_meta("grupos_manuais", "");
  std::vector<std::string> r;
  std::size_t ini = 0;
  while (ini <= junto.size()) {
    const auto fim = std::min(junto.find(',', ini), junto.size());
    std::string parte = texto::aparar(std::string_view(junto).substr(ini, fim - ini));
    if (!parte.empty()) r.push_back(std::move(parte));
    ini = fim + 1;
  }
  return r;
}

// ---- Production queue and receipts -------------------------------------------------------------------------------

void add_apont_pendente(const OJson& payload, const std::string& erro) {
  // The ref is taken from the payload itself. OR REPLACE on a ref that is already queued resets it
  // to pendente with 0 tries, discarding its earlier status and error.
  const std::string ref = campo_texto(payload, "ref");
  if (ref.empty()) return;
  transacao([&](Conexao& c) {
    c.executar(
        "INSERT OR REPLACE INTO apont_pendentes (ref, payload, criado_em, status, tentativas, erro) "
        "VALUES (?1, ?2, ?3, 'pendente', 0, ?4)",
        ref, compacto(payload), interno::agora_local(), texto::fatia(erro, 0, MAX_ERRO_APONT));
  });
}

namespace {

// parse with exceptions off yields a discarded value on bad text, which is not an object and so
// becomes {}. The row's ref then overwrites any ref inside the payload, so the payload always
// carries the queue key.
ApontEnvio ler_envio(interno::Comando& q) {
  ApontEnvio a;
  a.ref = q.texto("ref");
  a.tentativas = q.inteiro("tentativas");
  a.payload = OJson::parse(q.texto("payload"), nullptr, false);
  if (!a.payload.is_object()) a.payload = OJson::object();
  a.payload["ref"] = a.ref;
  return a;
}

}  // namespace

// criado_em orders the rows, and rowid breaks ties between rows queued within the same timestamp.
// Listing claims nothing; each record must still pass reservar_apont before it is posted.
std::vector<ApontEnvio> aponts_para_enviar(int limit) {
  return transacao(
      [&](Conexao& c) {
        std::vector<ApontEnvio> r;
        auto q = c.preparar(
            "SELECT ref, payload, tentativas FROM apont_pendentes WHERE status IN (?1, ?2) "
            "ORDER BY criado_em, rowid LIMIT ?3");
        q.params(status_mov::PENDENTE, status_mov::INCERTO, limit);
        while (q.passo()) r.push_back(ler_envio(q));
        return r;
      },
      Modo::leitura);
}

std::optional<ApontEnvio> apont_para_enviar(const std::string& ref) {
  return transacao(
      [&](Conexao& c) -> std::optional<ApontEnvio> {
        auto q =
            c.preparar("SELECT ref, payload, tentativas FROM apont_pendentes WHERE ref = ?1 AND status IN (?2, ?3)");
        q.params(texto::aparar(ref), status_mov::PENDENTE, status_mov::INCERTO);
        if (!q.passo()) return std::nullopt;
        return ler_envio(q);
      },
      Modo::leitura);
}

// Keeps only the payloads, dropping the ref field and the tries of ApontEnvio.
OJson list_aponts_para_enviar(int limit) {
  OJson r = OJson::array();
  for (auto& a : aponts_para_enviar(limit)) r.push_back(std::move(a.payload));
  return r;
}

// Unlike the sending lists, this one shows every status.
OJson list_aponts_pendentes(int limit) {
  return transacao(
      [&](Conexao& c) {
        OJson r = OJson::array();
        auto q = c.preparar(
            "SELECT ref, payload, status, erro, criado_em FROM apont_pendentes "
            "ORDER BY criado_em DESC, rowid DESC LIMIT ?1");
        q.params(limit);
        while (q.passo()) {
          OJson p = OJson::parse(q.texto("payload"), nullptr, false);
          if (!p.is_object()) p = OJson::object();
          r.push_back({{"ref", q.texto("ref")},
                       {"produto", do_payload(p, "produto", OJson(""))},
                       {"desc", do_payload(p, "desc", OJson(""))},
                       {"macos", do_payload(p, "macos", OJson(0))},
                       {"hastes", do_payload(p, "hastes", OJson(0))},
                       {"status", q.texto("status")},
                       {"erro", q.texto("erro")},
                       {"criado_em", q.texto("criado_em")}});
        }
        return r;
      },
      Modo::leitura);
}

// The status condition in the UPDATE makes the claim exclusive. When two senders race for one ref,
// only the first changes a row; the second sees 0 rows changed and gets false.
bool reservar_apont(const std::string& ref) {
  return transacao(
             [&](Conexao& c) {
               return c.executar("UPDATE apont_pendentes SET status = ?1 WHERE ref = ?2 AND status IN (?3, ?4)",
                                 status_mov::ENVIANDO, texto::aparar(ref), status_mov::PENDENTE, status_mov::INCERTO);
             },
             Modo::escrita_leve) > 0;
}

// Both branches act only on a row still in enviando. An outcome arriving after
// retomar_aponts_interrompidos, a reprocess or a discard has moved the row is ignored and returns
// false.
bool concluir_apont(const std::string& ref, const std::string& status, const std::string& erro) {
  const std::string chave = texto::aparar(ref);
  if (status != status_mov::ENVIADO) {
    return transacao(
               [&](Conexao& c) {
                 return c.executar(
                     "UPDATE apont_pendentes SET status = ?1, erro = ?2, tentativas = tentativas + 1 "
                     "WHERE ref = ?3 AND status = ?4",
                     status, texto::fatia(erro, 0, MAX_ERRO_APONT), chave, status_mov::ENVIANDO);
               },
               Modo::escrita_leve) > 0;
  }
  // Reading the payload, writing the receipt and deleting the queue row share one transaction, so
  // a failure leaves the record claimed and without a receipt.
  return transacao([&](Conexao& c) {
    // The production date comes from the queued record itself, so every sending path writes the same receipt.
    auto q = c.preparar("SELECT payload FROM apont_pendentes WHERE ref = ?1 AND status = ?2");
    q.params(chave, status_mov::ENVIANDO);
    if (!q.passo()) return false;
    std::string data = campo_texto(OJson::parse(q.texto("payload"), nullptr, false), "dtfab");
    if (!oito_digitos(data)) data = data_local();
    // OR IGNORE keeps an earlier receipt for this ref, along with its original date.
    c.executar("INSERT OR IGNORE INTO apont_enviados (ref, data, criado_em) VALUES (?1, ?2, ?3)", chave, data,
               interno::agora_local());
    c.executar("DELETE FROM apont_pendentes WHERE ref = ?1", chave);
    return true;
  });
}

// Meant for start-up. A record in enviando may or may not have reached the ERP, hence incerto
// rather than pendente.
int retomar_aponts_interrompidos() {
  return transacao([](Conexao& c) {
    return c.executar("UPDATE apont_pendentes SET status = ?1 WHERE status IN (?2, ?3)", status_mov::INCERTO,
                      status_mov::ENVIANDO, status_mov::ERRO);
  });
}

// Tries go back to 0, so the resend rule counts from the start again.
int reprocessar_aponts_travados() {
  return transacao([](Conexao& c) {
    return c.executar("UPDATE apont_pendentes SET status = ?1, erro = '', tentativas = 0 WHERE status IN (?2, ?3)",
                      status_mov::PENDENTE, status_mov::TRAVADO, status_mov::RECUSADO);
  });
}

int descartar_aponts_travados() {
  return transacao([](Conexao& c) {
    return c.executar("DELETE FROM apont_pendentes WHERE status IN (?1, ?2)", status_mov::TRAVADO,
                      status_mov::RECUSADO);
  });
}

// In SQLite a comparison yields 0 or 1, so SUM counts the matching rows. COALESCE turns the NULL
// that SUM gives on an empty table into 0. The status words here are literals and must match the
// status_mov values used elsewhere.
ContagemAponts counts_aponts_pendentes() {
  return transacao(
      [](Conexao& c) {
        ContagemAponts r;
        auto q = c.preparar(
            "SELECT COALESCE(SUM(status IN ('pendente', 'incerto', 'enviando', 'erro')), 0) AS fila, "
            "COALESCE(SUM(status = 'erro'), 0) AS erro, COALESCE(SUM(status = 'recusado'), 0) AS recusado, "
            "COALESCE(SUM(status = 'travado'), 0) AS travado FROM apont_pendentes");
        // An aggregate query without GROUP BY returns one row even on an empty table.
        if (q.passo()) {
          r.fila = q.inteiro("fila");
          r.erro = q.inteiro("erro");
          r.recusado = q.inteiro("recusado");
          r.travado = q.inteiro("travado");
        }
        return r;
      },
      Modo::leitura);
}

// max means a smaller `dias` never shortens the window: "30" gives 90 and 120 gives 120. YYYYMMDD
// strings sort in date order, so `data < corte` removes the older receipts. n is at most a million
// because of inteiro_dias, so the cast to int fits.
int podar_apont_enviados(const OJson& dias) {
  const long long n = std::max<long long>(inteiro_dias(dias), JANELA_MAX_DIAS);
  const std::string corte = data_local(static_cast<int>(n));
  return transacao([&](Conexao& c) { return c.executar("DELETE FROM apont_enviados WHERE data < ?1", corte); });
}

// Reads the whole receipts table into one set in a single read.
std::set<std::string> refs_apont_enviados() {
  return transacao(
      [](Conexao& c) {
        std::set<std::string> r;
        auto q = c.preparar("SELECT ref FROM apont_enviados");
        while (q.passo()) r.insert(q.texto("ref"));
        return r;
      },
      Modo::leitura);
}

// The ref is trimmed as on insert. An unknown ref deletes nothing.
void remover_apont_enviado(const std::string& ref) {
  transacao([&](Conexao& c) { c.executar("DELETE FROM apont_enviados WHERE ref = ?1", texto::aparar(ref)); });
}

}  // namespace cache
