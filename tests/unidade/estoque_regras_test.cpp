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
  const struct {
    Json qtd;
    const char* texto;
  } casos[] = {
      {12, "12"},        {12.5, "12,500"}, {2.9999, "3,000"},   {nullptr, "0"},          {0, "0"},
      {0.0000000001, "0"}, {3.0000000005, "3"}, {1.2345, "1,234"}, {-2.5, "-2,500"},     {-1e-12, "0"},
      {"12", ""},        {Json::array(), ""}, {std::nan(""), ""}, {1e20, "100000000000000000000"},
  };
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

  EXPECT_EQ(estoque::dados_etiqueta(rastreado, reg, " 000123 "), Json::parse(R"({
    "cod": "299", "desc": "ROSA NA FILA", "qtd": "12,500", "um": "MC", "doc": "000123", "dtfab": "20260731",
    "rastreado": true, "lote_legivel": "2026 | 263 | 276 | 0000299", "qr_payload": "299"})"));

  // Not traced by lot: the lot box stays empty even though the entry holds a lot.
  Json sem_lote = rastreado;
  sem_lote["rastro"] = "N";
  const Json d = estoque::dados_etiqueta(sem_lote, reg, "");
  EXPECT_EQ(d["rastreado"], false);
  EXPECT_EQ(d["lote_legivel"], "");
  EXPECT_EQ(d["doc"], "");

  // No entry and no product: everything empty, quantity 0, never a failure.
  EXPECT_EQ(estoque::dados_etiqueta(Json::object(), std::nullopt, ""), Json::parse(R"({
    "cod": "", "desc": "", "qtd": "0", "um": "", "doc": "", "dtfab": "", "rastreado": false, "lote_legivel": "",
    "qr_payload": ""})"));
  EXPECT_EQ(estoque::dados_etiqueta(rastreado, std::nullopt, "")["qr_payload"], "299");
}

class LinhasDaFila : public ::testing::Test {
 protected:
  std::filesystem::path pasta;
  void SetUp() override {
    char modelo[] = "/tmp/estoque-regras-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
  }
  void TearDown() override { std::filesystem::remove_all(pasta); }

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
  const auto l = cache::get_pendente(" a1 ").value();
  EXPECT_EQ(l.qtd, 2);
  EXPECT_EQ(l.produto, "299");
  EXPECT_EQ(l.armazem, "01");
  EXPECT_EQ(l.status, "pendente");
  EXPECT_EQ(l.tentativas, 0);
  EXPECT_EQ(l.doc, "");
}

TEST_F(LinhasDaFila, MarcacoesContamTentativasMenosOEstorno) {
  cache::add_pendente(registro("a1", 2));
  EXPECT_FALSE(cache::marcar_erro("nao-existe", "x"));
  cache::marcar_erro("a1", "sem rede");
  cache::marcar_enviado("a1", "000042");
  auto l = cache::get_pendente("a1").value();
  EXPECT_EQ(l.status, "enviado");
  EXPECT_EQ(l.tentativas, 2);
  EXPECT_EQ(l.erro, "");
  EXPECT_EQ(l.doc, "000042");
  cache::marcar_estornado("a1");
  l = cache::get_pendente("a1").value();
  EXPECT_EQ(l.status, "estornado");
  EXPECT_EQ(l.tentativas, 2);
  EXPECT_EQ(cache::counts_pendentes().to_json(),
            Json::parse(R"({"pendente":0,"erro":0,"travado":0,"enviado":0,"fila":0})"));
  EXPECT_TRUE(cache::list_para_enviar().empty());
}
