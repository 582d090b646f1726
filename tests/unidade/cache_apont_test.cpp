// Store for manual production against a real cache.db: variety catalogue, manual groups, queue and receipts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"

#include "../comum/consulta_sql.hpp"

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Each test gets a data folder of its own. APPDATA points there before `cache::init`, so the store
// and its `cache.db` are created inside that folder and no test sees another's rows.
class CacheApont : public ::testing::Test {
 protected:
  fs::path pasta;
  void SetUp() override {
    // `mkdtemp` replaces the trailing XXXXXX in place and creates the folder, so the template must
    // be a writable array, not a string literal.
    char modelo[] = "/tmp/apont-cache-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    // This has to come after `setenv`, because the store settles its location from APPDATA.
    cache::init();
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }

  // Runs one query straight on the file the store uses, bypassing its API. Judging by the
  // expectations below, columns and rows come back joined with '|', e.g. "1|pendente|0|" for one
  // row whose last field is empty.
  std::string sql(const std::string& consulta) {
    return teste::consulta_sql(pasta / "TolvaneEtiqueta" / "cache.db", consulta);
  }
};

// Local date `dias` days ago, YYYYMMDD.
std::string dias_atras(int dias) {
  // A local calendar date for `dias` days back. The day is shifted and `mktime` normalises it: on
  // March 3 with dias=5, tm_mday becomes -2, which mktime turns into February 26.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday -= dias;
  // Noon keeps a daylight-saving change from moving the result onto a neighbouring day.
  tm.tm_hour = 12;
  // A value of -1 lets `mktime` work out whether daylight saving applies on the shifted date.
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

// `dtfab` defaults to a fixed YYYYMMDD date. The description holds a non-ASCII letter, so storage
// of payload text can be checked.
Json payload(const std::string& ref, const std::string& dtfab = "20260731") {
  return {{"ref", ref},     {"produto", "P1"}, {"desc", "ROSA \u00c9DEN 40CM C06"},
          {"dtfab", dtfab}, {"macos", 10.0},   {"hastes", 200}};
}

}  // namespace

// Codes, descriptions, groups and units are trimmed, and an item with an empty code is skipped.
// Duplicate or padded greenhouses are folded into one, and empty product codes are dropped. The
// list comes out by description (CRAVO before ROSA).
TEST_F(CacheApont, SubstituiCatalogoDeVariedades) {
  cache::replace_variedades(Json::parse(R"([
      {"codigo":" A ","descricao":" ROSA ","grupo":" 0017 ","produtos":["P1"," P2 ",""],"estufas":["03","03"," 05"]},
      {"codigo":"","descricao":"SEM CODIGO","produtos":["P9"]},
      {"codigo":"B","descricao":"CRAVO","grupo":"0020","produtos":["P2","P3"]}])"),
                            " U1 ");
  EXPECT_EQ(cache::list_variedades_cache().dump(),
            R"([{"codvar":"B","descricao":"CRAVO","grupo":"0020"},{"codvar":"A","descricao":"ROSA","grupo":"0017"}])");
  EXPECT_EQ(cache::produtos_de_variedade(" A "), std::vector<std::string>{"P1"});
  EXPECT_EQ(cache::variedade_de_produto("P2"), "B");  // listed under A and then B: B wins
  EXPECT_EQ(cache::estufas_de_variedade("A"), (std::vector<std::string>{"03", "05"}));
  EXPECT_TRUE(cache::estufas_de_variedade("B").empty());
  EXPECT_TRUE(cache::produtos_de_variedade("").empty());
  EXPECT_EQ(cache::variedade_de_produto("P9"), "");
  // This counts the three items received, including the one without a code that was not stored.
  EXPECT_EQ(cache::get_meta("variedades_qtd"), "3");
  EXPECT_EQ(cache::get_meta("variedades_uni"), "U1");
  // The group filter keeps only varieties whose group is in the given list.
  EXPECT_EQ(cache::list_variedades_cache({"0017"}).size(), 1u);

  // A second replace leaves nothing of the first.
  cache::replace_variedades(Json::parse(R"([{"codigo":"C","produtos":["P1"]}])"), "U1");
  EXPECT_EQ(cache::variedade_de_produto("P2"), "");
  EXPECT_TRUE(cache::estufas_de_variedade("A").empty());

  cache::limpar_variedades();
  EXPECT_TRUE(cache::list_variedades_cache().empty());
  EXPECT_EQ(cache::get_meta("variedades_qtd"), "0");
  // A default of "x" still yields "": clearing leaves the key present but empty rather than
  // removing it.
  EXPECT_EQ(cache::get_meta("variedades_uni", "x"), "");
}

TEST_F(CacheApont, GruposManuais) {
  EXPECT_TRUE(cache::get_grupos_manuais().empty());
  // Entries are trimmed and empty ones dropped, then stored as one comma-separated meta value.
  cache::set_grupos_manuais({" 0017", "", "0020"});
  EXPECT_EQ(cache::get_meta("grupos_manuais"), "0017,0020");
  EXPECT_EQ(cache::get_grupos_manuais(), (std::vector<std::string>{"0017", "0020"}));
}

// A claimed post that the ERP accepted, or one that failed and waits again (each claims the record first, as every
// sender does).
void enviado(const std::string& ref) {
  // The claim must come first: `concluir_apont` on an unclaimed record changes nothing and returns
  // false.
  cache::reservar_apont(ref);
  cache::concluir_apont(ref, cache::status_mov::ENVIADO);
}
void falhou(const std::string& ref, const std::string& erro) {
  cache::reservar_apont(ref);
  // INCERTO keeps the record queued, stores the error and raises `tentativas` by one per call.
  cache::concluir_apont(ref, cache::status_mov::INCERTO, erro);
}

// Outcomes land only on a claimed record, a refusal is never selected again until reprocessed, and a record left
// claimed by a process that ended mid-post comes back as incerto.
TEST_F(CacheApont, CadaMudancaNomeiaOStatusQueSubstitui) {
  namespace st = cache::status_mov;
  for (const char* ref : {"a", "b", "c"}) cache::add_apont_pendente(payload(ref));
  EXPECT_FALSE(cache::concluir_apont("a", st::ENVIADO)) << "an outcome needs a claimed record";
  EXPECT_TRUE(cache::reservar_apont("a"));
  EXPECT_FALSE(cache::reservar_apont("a"));
  EXPECT_TRUE(cache::concluir_apont("a", st::RECUSADO, "Estufa inativa"));
  EXPECT_FALSE(cache::reservar_apont("a")) << "a refusal is final until reprocessed";
  EXPECT_TRUE(cache::reservar_apont("b"));                            // left claimed
  // After this step, a is refused, b is claimed and c holds a status the current code never
  // writes. None of them is offered for sending.
  sql("UPDATE apont_pendentes SET status = 'erro' WHERE ref = 'c'");  // written by an older version
  EXPECT_EQ(cache::list_aponts_para_enviar().size(), 0u);
  const auto n = cache::counts_aponts_pendentes();
  // The queue count of 2 is b (claimed) and c (legacy status). The refused a is counted apart.
  EXPECT_EQ(n.fila, 2);
  EXPECT_EQ(n.recusado, 1);
  EXPECT_FALSE(cache::apont_para_enviar("a").has_value());

  // Both b, claimed by a process that is gone, and c, in the legacy status, become incerto. The
  // refused a keeps its status.
  EXPECT_EQ(cache::retomar_aponts_interrompidos(), 2);
  EXPECT_EQ(sql("SELECT group_concat(status) FROM (SELECT status FROM apont_pendentes ORDER BY ref)"),
            "recusado,incerto,incerto");
  // Only the refusal a is released, so all three records are sendable afterwards.
  EXPECT_EQ(cache::reprocessar_aponts_travados(), 1);
  EXPECT_EQ(cache::list_aponts_para_enviar().size(), 3u);
  EXPECT_TRUE(cache::reservar_apont("b"));
  EXPECT_TRUE(cache::concluir_apont("b", st::ENVIADO));
  EXPECT_FALSE(cache::concluir_apont("b", st::INCERTO, "tarde")) << "a late outcome never brings a sent record back";
  EXPECT_EQ(cache::refs_apont_enviados(), std::set<std::string>{"b"});
}

TEST_F(CacheApont, FilaSemRefEDuplicada) {
  // Without a usable ref (absent, or only spaces) nothing is queued.
  cache::add_apont_pendente({{"produto", "P1"}});
  cache::add_apont_pendente({{"ref", "  "}});
  EXPECT_EQ(cache::counts_aponts_pendentes().fila, 0);

  cache::add_apont_pendente(payload("r1"));
  falhou("r1", std::string(600, 'x'));
  cache::add_apont_pendente(payload("r1"));  // queued again: starts over
  // Queuing r1 again wiped the failed attempt: status pendente, no attempts and an empty error.
  EXPECT_EQ(sql("SELECT count(*), status, tentativas, erro FROM apont_pendentes"), "1|pendente|0|");
  // Payload kept compact with non-ASCII as written.
  EXPECT_NE(sql("SELECT payload FROM apont_pendentes").find("\"desc\":\"ROSA \u00c9DEN"), std::string::npos);

  // 498 x's plus two accented letters make 500 characters (502 bytes). The next failure then
  // overwrites the error and brings the attempt count to 2.
  falhou("r1", std::string(498, 'x') + "\u00e7\u00e3o");
  falhou("r1", "falhou");
  EXPECT_EQ(sql("SELECT status, tentativas, erro FROM apont_pendentes"), "incerto|2|falhou");
  // These 501 characters are cut to 500. SQLite's `length` counts characters, so the result shows
  // the accented letters kept whole and only "!" dropped.
  falhou("r1", std::string(498, 'x') + "\u00e7\u00e3o!");
  EXPECT_EQ(sql("SELECT length(erro) FROM apont_pendentes"), "500");  // characters, never a split one
}

TEST_F(CacheApont, OrdemEContagens) {
  cache::add_apont_pendente(payload("a"));
  cache::add_apont_pendente(payload("b"));
  cache::add_apont_pendente({{"ref", "c"}});
  // The failed b stays in the queue count (`fila` 3). The `erro` bucket stays at 0.
  falhou("b", "HTTP 500");
  const auto n = cache::counts_aponts_pendentes();
  EXPECT_EQ(n.fila, 3);
  EXPECT_EQ(n.erro, 0);

  // With a limit of 2, a and b come back in queue order. The incerto b is still eligible, and
  // payload fields such as `macos` come back as stored.
  const Json enviar = cache::list_aponts_para_enviar(2);
  ASSERT_EQ(enviar.size(), 2u);
  EXPECT_EQ(enviar[0]["ref"], "a");
  EXPECT_EQ(enviar[0]["macos"], 10.0);
  EXPECT_EQ(enviar[1]["ref"], "b");

  const Json tela = cache::list_aponts_pendentes();
  ASSERT_EQ(tela.size(), 3u);
  // Here c, queued last, is listed first. Its absent fields are filled as empty text or 0, and the
  // status follows them.
  EXPECT_EQ(tela[0].dump().rfind(R"({"ref":"c","produto":"","desc":"","macos":0,"hastes":0,"status":"pendente")", 0),
            0u)
      << tela[0].dump();
  EXPECT_EQ(tela[1]["status"], "incerto");
  EXPECT_EQ(tela[1]["erro"], "HTTP 500");
}

TEST_F(CacheApont, PayloadIlegivelViraSoRef) {
  cache::add_apont_pendente(payload("z"));
  // The stored payload becomes unparsable JSON.
  sql("UPDATE apont_pendentes SET payload = '{quebrado'");
  // Only the ref survives reading an unparsable payload.
  EXPECT_EQ(cache::list_aponts_para_enviar().dump(), R"([{"ref":"z"}])");
  enviado("z");  // no readable date: today
  EXPECT_EQ(sql("SELECT data FROM apont_enviados"), dias_atras(0));
}

TEST_F(CacheApont, EnviadoViraReciboUmaVez) {
  cache::add_apont_pendente(payload("r1", "20260731"));
  // A dashed date is not taken as the receipt date, so r2's receipt falls back to today.
  cache::add_apont_pendente(payload("r2", "2026-07-31"));
  enviado("r1");
  enviado("r2");
  EXPECT_EQ(sql("SELECT ref, data FROM apont_enviados ORDER BY ref"), "r1|20260731|r2|" + dias_atras(0));
  // A receipt replaces the pending row: once sent, the record leaves the queue.
  EXPECT_EQ(sql("SELECT count(*) FROM apont_pendentes"), "0");

  // A second post of the same record (overlapping flushes) keeps the first receipt.
  const std::string antes = sql("SELECT criado_em FROM apont_enviados WHERE ref='r1'");
  // r1 is queued again with another date. Its second success must not touch the existing receipt's
  // date or creation time.
  cache::add_apont_pendente(payload("r1", "20250101"));
  enviado("r1");
  EXPECT_EQ(sql("SELECT data, criado_em FROM apont_enviados WHERE ref='r1'"), "20260731|" + antes);
  EXPECT_EQ(cache::refs_apont_enviados(), (std::set<std::string>{"r1", "r2"}));

  cache::remover_apont_enviado("r1");
  EXPECT_EQ(cache::refs_apont_enviados(), (std::set<std::string>{"r2"}));
}

TEST_F(CacheApont, PodaNuncaAbaixoDe90Dias) {
  // Ages straddle both cut-offs used below: 89/90/91 around the 90-day floor and 119/120/121
  // around the 120 days asked for.
  const int idades[] = {0, 89, 90, 91, 119, 120, 121, 400};
  for (int d : idades) {
    const std::string ref = "d" + std::to_string(d);
    cache::add_apont_pendente(payload(ref, dias_atras(d)));
    enviado(ref);
  }
  const auto restantes = [&] {
    // Refs are sorted by the number after "d", so the expected strings read in age order.
    return sql(
        "SELECT group_concat(ref, ' ') FROM (SELECT ref FROM apont_enviados "
        "ORDER BY CAST(substr(ref, 2) AS INTEGER))");
  };
  // With 120 days, only d121 and d400 go; the receipt exactly 120 days old stays.
  EXPECT_EQ(cache::podar_apont_enviados(120), 2);
  EXPECT_EQ(restantes(), "d0 d89 d90 d91 d119 d120");
  // Seven days is raised to the 90-day floor, which removes d91, d119 and d120.
  EXPECT_EQ(cache::podar_apont_enviados(7), 3);  // raised to 90; the cut-off day itself stays
  EXPECT_EQ(restantes(), "d0 d89 d90");
  // A non-numeric or null argument removes nothing.
  EXPECT_EQ(cache::podar_apont_enviados("sete"), 0);
  EXPECT_EQ(cache::podar_apont_enviados(Json()), 0);
  EXPECT_EQ(restantes(), "d0 d89 d90");
}
