// Journal of printed labels in a real store file, and the table of label jobs the page follows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_diario.hpp"
#include "bridge/trabalhos_impressao.hpp"

namespace {

// Each test gets a new temporary folder. APPDATA points at it before cache::init runs, and
// TearDown removes the whole folder.
class Diario : public ::testing::Test {
 protected:
  std::filesystem::path pasta;
  void SetUp() override {
    char modelo[] = "/tmp/diario-test-XXXXXX";
    pasta = ::mkdtemp(modelo);
    ::setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
  }
  void TearDown() override { std::filesystem::remove_all(pasta); }

  // The readable lot splits after the fourth character, so "29900000261216001" becomes "2990 |
  // 0000261216001". Lots of four characters or fewer are kept as they are.
  static cache::EtiquetaImpressa etiqueta(const std::string& serial, const std::string& lote17, bool reimp = false) {
    cache::EtiquetaImpressa e;
    e.serial = serial;
    e.lote17 = lote17;
    e.lote_legivel = lote17.size() > 4 ? lote17.substr(0, 4) + " | " + lote17.substr(4) : lote17;
    e.cod = "299";
    e.impressora = "Zebra";
    e.job = 41;
    e.estacao = "G1";
    e.reimpressao = reimp;
    e.dados = R"({"serial":")" + serial + R"("})";
    return e;
  }
  // Collects the serials in the order the rows came back, so the expectations also check the
  // ordering.
  static std::vector<std::string> seriais(const nlohmann::ordered_json& itens) {
    std::vector<std::string> r;
    for (const auto& i : itens) r.push_back(i["serial"]);
    return r;
  }
};

// Two labels of lote_a are registered at 08:00 and one of lote_b at 09:00. The searches then go by
// serial, by prefix, by the 17-digit lot or by the readable lot.
TEST_F(Diario, BuscaPorSerialPrefixoOuLote) {
  const std::string lote_a = "29900000261216001", lote_b = "29900000261215001";
  cache::registrar_impressas({etiqueta("G1AAA01", lote_a), etiqueta("G1AAA02", lote_a)}, "2026-12-16T08:00:00");
  cache::registrar_impressas({etiqueta("G1B_X01", lote_b)}, "2026-12-16T09:00:00");
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {" g1aaa02 ", {"G1AAA02"}},             // trimmed, upper-cased, exact
      {"G1AAA", {"G1AAA02", "G1AAA01"}},      // prefix, newest first
      {lote_a, {"G1AAA02", "G1AAA01"}},       // 17-digit lot
      {"2990 | 0000261215001", {"G1B_X01"}},  // readable lot
      {"G1B_", {"G1B_X01"}},                  // "_" is a character here, not a wildcard
      {"G1_", {}},
      {"%", {}},
  };
  // Each result list must match exactly, order included. "G1_" and "%" find nothing, which shows
  // that neither character works as a wildcard.
  for (const auto& [termo, esperado] : casos) EXPECT_EQ(seriais(cache::buscar_impressas(termo)), esperado) << termo;
  // A row carries job, printer, station, print time and reprint flag, but not the stored dados
  // payload.
  const auto linha = cache::buscar_impressas("G1AAA01").at(0);
  EXPECT_EQ(linha["job"], 41);
  EXPECT_EQ(linha["impressora"], "Zebra");
  EXPECT_EQ(linha["estacao"], "G1");
  EXPECT_EQ(linha["impresso_em"], "2026-12-16T08:00:00");
  EXPECT_EQ(linha["reimpressao"], false);
  EXPECT_FALSE(linha.contains("dados"));
}

// An empty journal has no stations. After four labels, where G1 appears twice and one label has an
// empty station, the list holds each code once and leaves out the empty one.
TEST_F(Diario, CodigosDeEstacaoDasEtiquetas) {
  EXPECT_TRUE(cache::estacoes_no_diario().empty());
  auto outra = etiqueta("K7AAA01", "1");
  outra.estacao = "K7";
  auto sem = etiqueta("XXAAA01", "1");
  sem.estacao = "";
  cache::registrar_impressas({etiqueta("G1AAA01", "1"), outra, etiqueta("G1AAA02", "1"), sem}, "2026-12-16T08:00:00");
  EXPECT_EQ(cache::estacoes_no_diario(), (std::vector<std::string>{"G1", "K7"}));
}

// A row goes once it is more than a year older than both the clock and the labels printed after it; a clock set
// far ahead or back for a run of labels removes nothing within the year.
TEST_F(Diario, GuardaUmAnoPelasDatasDasProprias) {
  // Makes n labels named by prefix and index; for example, lote("NOVA", 2) gives NOVA0 and NOVA1.
  const auto lote = [](const std::string& prefixo, int n) {
    std::vector<cache::EtiquetaImpressa> v;
    for (int i = 0; i < n; ++i) v.push_back(etiqueta(prefixo + std::to_string(i), "1"));
    return v;
  };
  cache::registrar_impressas({etiqueta("VELHA", "1")}, "2025-12-15T10:00:00");
  cache::registrar_impressas({etiqueta("NO_LIMITE", "1")}, "2025-12-16T10:00:00");
  // VELHA is a year and a day older than these labels, yet DIARIO_CONFIRMACAO - 1 later labels are
  // not enough to remove it. Two more bring the count to DIARIO_CONFIRMACAO + 1, and then it goes.
  cache::registrar_impressas(lote("POUCAS", cache::DIARIO_CONFIRMACAO - 1), "2026-12-16T10:00:00");
  EXPECT_EQ(cache::buscar_impressas("VELHA").size(), 1u) << "poucas etiquetas depois dela ainda nao confirmam o ano";
  cache::registrar_impressas(lote("NOVA", 2), "2026-12-16T10:00:00");
  EXPECT_TRUE(cache::buscar_impressas("VELHA").empty());
  // NO_LIMITE is exactly one year older than the new labels, so it stays; only rows more than a
  // year old are removed.
  EXPECT_EQ(cache::buscar_impressas("NO_LIMITE").size(), 1u);

  // One run is dated more than a year ahead and another before every existing row. Neither removes
  // a row from within the year, and both runs are kept themselves.
  cache::registrar_impressas(lote("ADIANTADO", cache::DIARIO_CONFIRMACAO - 1), "2028-01-20T10:00:00");
  cache::registrar_impressas(lote("ATRASADO", 10), "2024-11-01T10:00:00");
  for (const char* s : {"NO_LIMITE", "POUCAS0", "NOVA1", "ADIANTADO0", "ATRASADO9"})
    EXPECT_EQ(cache::buscar_impressas(s).size(), 1u) << s;
}

// The reprint is registered first with the later time, and the first print second with the earlier
// time. get_impressa trims and upper-cases its term and must return the 10:00 row with its dados.
// "G1" finds nothing, so no prefix match applies here.
TEST_F(Diario, PrimeiraImpressaoDoSerialComOsDados) {
  cache::registrar_impressas({etiqueta("G1R", "1", true)}, "2026-12-16T11:00:00");
  cache::registrar_impressas({etiqueta("G1R", "1")}, "2026-12-16T10:00:00");
  const auto linha = cache::get_impressa(" g1r ");
  ASSERT_TRUE(linha);
  EXPECT_EQ((*linha)["reimpressao"], false);
  EXPECT_EQ((*linha)["dados"]["serial"], "G1R");
  EXPECT_FALSE(cache::get_impressa("G1").has_value());
}

TEST(Trabalhos, FasesEMensagens) {
  auto& r = trabalhos::registro();
  // resumo_seriais writes the first and last serial and the count, as in "G1A - G1C (3)".
  const std::string k = r.novo(3, "Zebra", trabalhos::resumo_seriais({"G1A", "G1B", "G1C"}));
  auto j = trabalhos::para_json(*r.consultar(k));
  EXPECT_EQ(j["fase"], "na_fila");
  EXPECT_EQ(j["msg"], "Preparando 3 etiqueta(s)...");
  EXPECT_EQ(j["seriais"], "G1A - G1C (3)");
  // avancar reports 2 labels sent with job number 17, and terminar records one as impressa. The
  // phase stays imprimindo and fim stays false.
  r.iniciar(k);
  r.avancar(k, 2, 17);
  r.terminar(k, {"G1A"}, "impressa", "");
  j = trabalhos::para_json(*r.consultar(k));
  EXPECT_EQ(j["fase"], "imprimindo");
  EXPECT_EQ(j["fim"], false);
  EXPECT_EQ(j["msg"], "Imprimindo em 'Zebra': 2 enviada(s), 1 impressa(s) de 3...");
  // The third label goes as job 18. enviado switches the message to waiting for the printer,
  // naming the job range 17 to 18.
  r.avancar(k, 1, 18);
  r.enviado(k);
  EXPECT_EQ(trabalhos::para_json(*r.consultar(k))["msg"],
            "Enviadas 3 etiqueta(s) a 'Zebra', trabalhos 17 a 18; aguardando a impressora (1 impressa(s))...");
  r.terminar(k, {"G1B", "G1C"}, "impressa", "");
  // Once all three are impressa, concluir gives phase impresso and fim true. A stop request on a
  // finished job returns false.
  r.concluir(k);
  j = trabalhos::para_json(*r.consultar(k));
  EXPECT_EQ(j["fase"], "impresso");
  EXPECT_EQ(j["fim"], true);
  EXPECT_EQ(j["msg"], "Impressas 3 etiqueta(s) em 'Zebra', trabalhos 17 a 18.");
  EXPECT_FALSE(r.pedir_parada(k)) << "um trabalho terminado nao para";

  // Some came out, the rest did not reach the printer: the reason and the serials that did not come out.
  const std::string falha = r.novo(3, "Zebra", "");
  // With some impressa and some falhou, the message counts the labels that came out, gives the
  // reason and summarises the serials that did not.
  r.terminar(falha, {"G1A"}, "impressa", "");
  r.terminar(falha, {"G1B", "G1C"}, "falhou", "a impressora nao recebeu as etiquetas: desligada ou sem conexao");
  r.concluir(falha);
  EXPECT_EQ(trabalhos::para_json(*r.consultar(falha))["msg"],
            "Sairam 1 de 3 etiqueta(s) em 'Zebra'; a impressora nao recebeu as etiquetas: desligada ou sem conexao. "
            "Nao sairam: G1B - G1C (2).");

  // pedir_parada succeeds on an unfinished job and parada_pedida then reports it. concluir with
  // true gives phase parado.
  const std::string parada = r.novo(4, "Zebra", "");
  EXPECT_TRUE(r.pedir_parada(parada));
  EXPECT_TRUE(r.parada_pedida(parada));
  r.terminar(parada, {"G1A", "G1B"}, "impressa", "");
  r.terminar(parada, {"G1C", "G1D"}, "cancelada", "");
  r.concluir(parada, true);
  j = trabalhos::para_json(*r.consultar(parada));
  EXPECT_EQ(j["fase"], "parado");
  EXPECT_EQ(j["msg"], "Impressao parada: 2 etiqueta(s) sairam. Nao sairam: G1C - G1D (2).");

  // After one send, recusar names how many went and the job number before the reason. With nothing
  // sent, the message starts with "Nada foi impresso.".
  const std::string parcial = r.novo(3, "Zebra", "");
  r.avancar(parcial, 1, 20);
  r.recusar(parcial, "Impressora 'Zebra' parada (pausada): libere a fila de impressao no sistema e tente de novo.");
  EXPECT_EQ(trabalhos::para_json(*r.consultar(parcial))["msg"],
            "Enviadas so 1 de 3 etiqueta(s), trabalho 20; as demais nao. Impressora 'Zebra' parada (pausada): libere "
            "a fila de impressao no sistema e tente de novo.");
  const std::string nada = r.novo(1, "Zebra", "G1A");
  r.recusar(nada, "X.");
  EXPECT_EQ(trabalhos::para_json(*r.consultar(nada))["msg"], "Nada foi impresso. X.");

  // The page may propose its job's key (32 hexadecimal digits), once.
  const std::string proposta(32, 'a');
  // A proposed key of 32 hex digits is taken the first time. A repeat of it, or a key like "../x",
  // gets a different key instead.
  EXPECT_EQ(r.novo(1, "Zebra", "", proposta), proposta);
  EXPECT_NE(r.novo(1, "Zebra", "", proposta), proposta);
  EXPECT_NE(r.novo(1, "Zebra", "", "../x"), "../x");
}

// A job's rows go through their states; at the next start what was left on its way is interrupted and the job
// explains itself: labels asked, reached, the serials missing and those never drawn.
TEST_F(Diario, SituacaoDasLinhasETrabalhoInterrompido) {
  // The job asks for 6 labels but only 5 rows are registered below, so one label never got a
  // serial.
  cache::TrabalhoEtiquetas t;
  t.trabalho = "t1";
  t.impressora = "Zebra";
  t.cod = "299";
  t.descricao = "ROSA";
  t.pedidas = 6;
  t.dados = R"({"cod":"299"})";
  cache::abrir_trabalho(t);
  std::vector<cache::EtiquetaImpressa> linhas;
  for (const char* s : {"G1A", "G1B", "G1C", "G1D", "G1E"}) {
    auto e = etiqueta(s, "1");
    e.situacao = cache::situacao::PENDENTE;
    e.trabalho = "t1";
    e.job = 0;
    linhas.push_back(e);
  }
  // All rows start PENDENTE under job t1 with job number 0, and they are registered without a
  // time.
  cache::registrar_impressas(linhas);
  // G1A is printed as job 7, and G1B and G1C are sent as job 8. The mark for G1D names job
  // "outro", so t1's G1D row stays pending.
  cache::marcar_impressas("t1", {"G1A"}, cache::situacao::IMPRESSA, "", 7);
  cache::marcar_impressas("t1", {"G1B", "G1C"}, cache::situacao::ENVIADA, "", 8);
  cache::marcar_impressas("outro", {"G1D"}, cache::situacao::IMPRESSA);  // another job's row of the same serial
  EXPECT_TRUE(cache::trabalhos_interrompidos().empty()) << "em andamento nao e interrompido";

  // One job is marked. chegaram counts the 3 impressa and enviada rows, faltam lists the pending
  // G1D and G1E, and sem_serial is 6 asked minus 5 rows.
  EXPECT_EQ(cache::marcar_interrompidos(), 1);
  const auto itens = cache::trabalhos_interrompidos();
  ASSERT_EQ(itens.size(), 1u);
  EXPECT_EQ(itens[0]["pedidas"], 6);
  EXPECT_EQ(itens[0]["chegaram"], 3);
  EXPECT_EQ(itens[0]["faltam"], (nlohmann::ordered_json{"G1D", "G1E"}));
  EXPECT_EQ(itens[0]["sem_serial"], 1);
  EXPECT_EQ(itens[0]["dados"]["cod"], "299");
  const auto linha = cache::buscar_impressas("G1A").at(0);
  EXPECT_EQ(linha["situacao"], "impressa");
  EXPECT_EQ(linha["job"], 7);
  // Filtering by the interrompida situation returns G1E and then G1D. Each interrupted row gets a
  // reason.
  EXPECT_EQ(seriais(cache::buscar_impressas("", 7, 500, "interrompida")), (std::vector<std::string>{"G1E", "G1D"}));
  EXPECT_EQ(cache::buscar_impressas("G1D").at(0)["motivo"], "o programa terminou antes de enviar");

  // A job is resolved only once; it then leaves the list, and a new marcar_interrompidos marks
  // nothing.
  EXPECT_TRUE(cache::resolver_interrompido("t1", "descartado"));
  EXPECT_FALSE(cache::resolver_interrompido("t1", "reimpresso")) << "so uma vez";
  EXPECT_TRUE(cache::trabalhos_interrompidos().empty());
  EXPECT_EQ(cache::marcar_interrompidos(), 0);
}

// One unfinished job comes first, then TRABALHOS_GUARDADOS + 5 finished ones. The oldest finished
// job is dropped, the unfinished one is kept, and an unknown key gives no value.
TEST(Trabalhos, GuardaOsUltimosTerminadosENuncaUmEmAndamento) {
  auto& r = trabalhos::registro();
  const std::string em_andamento = r.novo(1, "Zebra", "");
  std::string primeiro_terminado;
  for (std::size_t i = 0; i < trabalhos::TRABALHOS_GUARDADOS + 5; ++i) {
    const std::string k = r.novo(1, "Zebra", "");
    if (i == 0) primeiro_terminado = k;
    r.concluir(k);
  }
  EXPECT_TRUE(r.consultar(em_andamento).has_value());
  EXPECT_FALSE(r.consultar(primeiro_terminado).has_value());
  EXPECT_FALSE(r.consultar("nao-existe").has_value());
}

}  // namespace
