// Identification label data and quantity text of a stock entry, and the queue rows as the store keeps them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "estoque/estoque.hpp"

using estoque::Json;

TEST(EtiquetaLancamento, QuantidadeComoTexto) {
  // Whole numbers print without decimals, and fractions print with three decimals after a comma,
  // rounded (2.9999 gives 3,000, 1.2345 gives 1,234). Values within a tiny distance of a whole
  // number print as that number, so 3.0000000005 gives 3 and -1e-12 gives 0 with no sign. A null
  // gives 0, while a string, an array or NaN gives an empty text.
  const struct {
    Json qtd;
    const char* texto;
  } casos[] = {
      {12, "12"},
      {12.5, "12,500"},
      {2.9999, "3,000"},
      {nullptr, "0"},
      {0, "0"},
      {0.0000000001, "0"},
      {3.0000000005, "3"},
      {1.2345, "1,234"},
      {-2.5, "-2,500"},
      {-1e-12, "0"},
      {"12", ""},
      {Json::array(), ""},
      {std::nan(""), ""},
      {1e20, "100000000000000000000"},
  };
  // dump() of the input names the failing case in the message.
  for (const auto& c : casos) EXPECT_EQ(estoque::qtd_etiqueta(c.qtd), c.texto) << c.qtd.dump();
}

TEST(EtiquetaLancamento, DadosDaEntradaComOProdutoComoReserva) {
  const Json rastreado = {{"cod", "299"}, {"desc", "ROSA CATALOGO"}, {"um", "MC"}, {"rastro", " l "}};
  cache::MovPendente reg;
  reg.produto = " 299 ";
  reg.desc = "ROSA NA FILA";
  reg.qtd = 12.5;
  reg.um = "";
  reg.dtfab = "20260731";
  reg.lote = "20262632760000299";

  // The entry's desc wins over the catalog's, but um falls back to the catalog's MC because reg.um
  // is empty. cod and doc come out trimmed and qtd 12.5 reads 12,500. rastro " l " yields
  // rastreado true, so the 17-digit lot is shown split as 2026 | 263 | 276 | 0000299.
  EXPECT_EQ(estoque::dados_etiqueta(rastreado, reg, " 000123 "), Json::parse(R"({
    "cod": "299", "desc": "ROSA NA FILA", "qtd": "12,500", "um": "MC", "doc": "000123", "dtfab": "20260731",
    "rastreado": true, "lote_legivel": "2026 | 263 | 276 | 0000299", "qr_payload": "299"})"));

  // Not traced by lot: the lot box stays empty even though the entry holds a lot.
  Json sem_lote = rastreado;
  // With rastro N the lot box stays empty although reg.lote is set, and an empty doc argument
  // gives an empty doc.
  sem_lote["rastro"] = "N";
  const Json d = estoque::dados_etiqueta(sem_lote, reg, "");
  EXPECT_EQ(d["rastreado"], false);
  EXPECT_EQ(d["lote_legivel"], "");
  EXPECT_EQ(d["doc"], "");

  // No entry and no product: everything empty, quantity 0, never a failure.
  EXPECT_EQ(estoque::dados_etiqueta(Json::object(), std::nullopt, ""), Json::parse(R"({
    "cod": "", "desc": "", "qtd": "0", "um": "", "doc": "", "dtfab": "", "rastreado": false, "lote_legivel": "",
    "qr_payload": ""})"));
  // With no entry, qr_payload still comes from the catalog's cod.
  EXPECT_EQ(estoque::dados_etiqueta(rastreado, std::nullopt, "")["qr_payload"], "299");
}

class LinhasDaFila : public ::testing::Test {
 protected:
  std::filesystem::path pasta;
  // Each test gets a fresh temporary folder set as APPDATA before cache::init(), so the store
  // starts from an empty folder and no rows carry over between tests.
  void SetUp() override {
    char modelo[] = "/tmp/estoque-regras-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
  }
  void TearDown() override { std::filesystem::remove_all(pasta); }

  // Gives untrimmed product and warehouse and non-initial status, tentativas and doc, so
  // add_pendente can be seen trimming the first two and resetting the rest.
  static cache::MovPendente registro(const std::string& ref, double qtd) {
    cache::MovPendente r;
    r.ref = ref;
    r.produto = "  299 ";
    r.qtd = qtd;
    r.armazem = " 01";
    r.criado_em = "2026-07-31T14:05:09";
    r.status = "enviado";  // ignored: a new row is always pendente
    r.tentativas = 7;
    r.doc = "X";
    return r;
  }
};

TEST_F(LinhasDaFila, RefRepetidaNaoMudaALinha) {
  EXPECT_TRUE(cache::add_pendente(registro("a1", 2)));
  EXPECT_FALSE(cache::add_pendente(registro("a1", 9)));
  // The second add with the same ref returned false and kept qtd 2; " a1 " still finds the row, so
  // get_pendente trims its key.
  const auto l = cache::get_pendente(" a1 ").value();
  EXPECT_EQ(l.qtd, 2);
  EXPECT_EQ(l.produto, "299");
  EXPECT_EQ(l.armazem, "01");
  EXPECT_EQ(l.status, "pendente");
  EXPECT_EQ(l.tentativas, 0);
  EXPECT_EQ(l.doc, "");
}

// Every change of status names the status it replaces: a row is posted only once claimed from pendente or
// incerto, an outcome lands only on the claimed row, and a refusal or a stuck row never goes back by itself.
TEST_F(LinhasDaFila, CadaMudancaNomeiaOStatusQueSubstitui) {
  namespace st = cache::status_mov;
  const auto status = [](const char* ref) { return cache::get_pendente(ref).value().status; };
  // All three rows start pendente.
  for (const char* ref : {"a1", "a2", "a3"}) cache::add_pendente(registro(ref, 2));

  // The fields read as ref, status, doc and erro; the incerto outcome below stores its message as
  // erro.
  EXPECT_FALSE(cache::concluir_envio({"a1", st::ENVIADO, "1", ""})) << "an outcome needs a claimed row";
  EXPECT_TRUE(cache::reservar_envio(" a1 "));
  EXPECT_FALSE(cache::reservar_envio("a1")) << "a claimed row is not claimed twice";
  EXPECT_FALSE(cache::marcar_estornado("a1")) << "no reversal mark while a post is in flight";
  EXPECT_TRUE(cache::concluir_envio({"a1", st::INCERTO, "", "O ERP demorou demais para responder."}));
  EXPECT_EQ(status("a1"), st::INCERTO);
  EXPECT_TRUE(cache::reservar_envio("a1")) << "incerto is resent";
  EXPECT_TRUE(cache::concluir_envio({"a1", st::ENVIADO, "000042", ""}));
  auto l = cache::get_pendente("a1").value();
  // tentativas reads 2 after two claim-and-outcome rounds; the refused claim and refused outcome
  // did not add to it, and enviado clears erro.
  EXPECT_EQ(l.tentativas, 2);
  EXPECT_EQ(l.erro, "");
  EXPECT_EQ(l.doc, "000042");
  EXPECT_FALSE(cache::reservar_envio("a1")) << "sent is final";
  EXPECT_FALSE(cache::concluir_envio({"a1", st::INCERTO, "", "tarde"})) << "a late outcome never overwrites enviado";
  // Only an enviado row takes the reversal mark, only once, and the mark leaves tentativas
  // unchanged.
  EXPECT_TRUE(cache::marcar_estornado("a1"));
  EXPECT_EQ(cache::get_pendente("a1").value().tentativas, 2);
  EXPECT_FALSE(cache::marcar_estornado("a1"));

  cache::reservar_envio("a2");
  cache::concluir_envio({"a2", st::RECUSADO, "", "Armazem bloqueado"});
  EXPECT_FALSE(cache::reservar_envio("a2")) << "a refusal is final until reprocessed";
  cache::reservar_envio("a3");  // left claimed, as by a process that ended mid-post

  std::vector<std::string> selecao;
  for (const auto& r : cache::list_para_enviar()) selecao.push_back(r.ref);
  EXPECT_TRUE(selecao.empty());
  // a1, now marked estornado, no longer counts as enviado; a2 counts as recusado and the
  // still-claimed a3 counts as enviando.
  EXPECT_EQ(cache::counts_pendentes().to_json(),
            Json::parse(R"({"pendente":0,"incerto":0,"enviando":1,"erro":0,"recusado":1,"travado":0,"enviado":0,
                            "fila":1})"));

  // The claimed a3 returns as incerto and the refused a2 returns as pendente with tentativas reset
  // to 0, so both become eligible again, a2 listed first.
  EXPECT_EQ(cache::retomar_envios_interrompidos(), 1);
  EXPECT_EQ(status("a3"), st::INCERTO);
  EXPECT_EQ(cache::reprocessar_travados(), 1);
  EXPECT_EQ(status("a2"), st::PENDENTE);
  EXPECT_EQ(cache::get_pendente("a2").value().tentativas, 0);
  for (const auto& r : cache::list_para_enviar()) selecao.push_back(r.ref);
  EXPECT_EQ(selecao, (std::vector<std::string>{"a2", "a3"}));
}
