// Production record rules: description rules, totals, variety cards, sizes, resolver and greenhouse offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/erros.hpp"

using apontamento::Json;
namespace fs = std::filesystem;

namespace {

// A fresh data folder with an initialised store, so no test touches a real station.
class ComBanco : public ::testing::Test {
 protected:
  fs::path pasta;
  void SetUp() override {
    char modelo[] = "/tmp/apont-unid-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

Json produto(const std::string& cod, const std::string& desc, double tam, double conv = 0, double maco = 0) {
  return {{"cod", cod}, {"desc", desc}, {"qtd_conv", conv}, {"qtd_maco", maco}, {"tam_haste", tam}};
}

}  // namespace

TEST(Descricao, NomeDaVariedade) {
  const std::pair<const char*, const char*> casos[] = {
      {"ADVANCE 40CM C06", "ADVANCE"},
      {"ROSA JET SET 60CM C06", "ROSA JET SET"},
      {"IPANEMA ES 50CM C06", "IPANEMA ES"},
      {"GYPSOFILA C08", "GYPSOFILA"},
      {"LIRIO VARIADO TOLVANE", "LIRIO VARIADO TOLVANE"},
      {"A 40CM 50CM B", "A B"},
      {"ros\u00e9 40cm c06", "ROSE"},
      {"  Ma\u00e7\u00e3   Verde  C12 ", "MACA VERDE"},
      {"40CM C06", ""},
      {"ROSA 40CMX C06X", "ROSA 40CMX C06X"},  // tokens glued to letters are part of the name
      {"", ""},
  };
  for (const auto& [desc, esperado] : casos) {
    EXPECT_EQ(apontamento::variedade_de(desc), esperado) << "descricao: " << desc;
  }
}

TEST(Descricao, MacosPorCaixaDoToken) {
  const std::pair<const char*, long long> casos[] = {
      {"ROSA RED NAOMI 40CM C05", 5}, {"SEM TOKEN", 0}, {"ROSA C06 C12", 6},  {"C10 ROSA", 10},
      {"ROSA C", 0},                   {"ROSA CX6", 0},  {"rosa 40cm c08", 8}, {"ROSA 50CM C99999999999999999", 0},
  };
  for (const auto& [desc, esperado] : casos) {
    EXPECT_EQ(apontamento::macos_caixa_de(desc), esperado) << "descricao: " << desc;
  }
}

TEST(Descricao, PalavraMG) {
  const std::pair<const char*, bool> casos[] = {
      {"ROSA REBU MG 40CM C06", true}, {"MG ROSA", true},   {"ROSA MG", true},   {"  rosa mg  ", true},
      {"ROSA MGX 40CM", false},        {"ROSA-MG", false},  {"ROSA IMG", false}, {"ROSA", false},
  };
  for (const auto& [desc, esperado] : casos) {
    EXPECT_EQ(apontamento::eh_mg(desc), esperado) << "descricao: " << desc;
  }
}

// Whole bunches and whole stems per bunch, and the stem total always their product: typed with a decimal comma, a
// point, thousands and halves.
TEST(Totais, UmaRegraParaTodosOsNumeros) {
  struct Caso {
    Json macos, hpm, conv;
    double macos_r;
    long long hastes, hastes_maco;
    std::optional<double> caixas;
  };
  const Caso casos[] = {
      {"10", "20", 6, 10, 200, 20, 1.6667},
      {"3", "25", 0, 3, 75, 25, std::nullopt},
      {"10", "2,5", 6, 10, 20, 2, 1.6667},  // a typed half goes to the even count, and the total follows it
      {"10", "20,5", 6, 10, 200, 20, 1.6667},
      {"1", "21,5", 0, 1, 22, 22, std::nullopt},
      {"7", "9,4", 0, 7, 63, 9, std::nullopt},
      {"7", "9,6", 0, 7, 70, 10, std::nullopt},
      {"10,0", "20,0", 6, 10, 200, 20, 1.6667},  // a decimal zero is still a whole number
      {"1.000", "10", 0, 1000, 10000, 10, std::nullopt},
      {12, 20.5, 4, 12, 240, 20, 3},  // numbers pass through unread
  };
  for (const auto& c : casos) {
    const auto t = apontamento::totais(c.macos, c.hpm, c.conv, "D");
    SCOPED_TRACE(c.macos.dump() + " x " + c.hpm.dump());
    EXPECT_DOUBLE_EQ(t.macos, c.macos_r);
    EXPECT_EQ(t.hastes, c.hastes);
    EXPECT_EQ(t.hastes_maco, c.hastes_maco);
    EXPECT_EQ(t.hastes, static_cast<long long>(t.macos) * t.hastes_maco);
    ASSERT_EQ(t.caixas.has_value(), c.caixas.has_value());
    if (c.caixas) {
      EXPECT_DOUBLE_EQ(*t.caixas, *c.caixas);
    }
  }
}

TEST(Totais, ErrosApontamCampo) {
  struct Caso {
    Json macos, hpm;
    std::string mensagem, campo;
  };
  const Caso casos[] = {
      {"0", "20", "Informe quantos macos foram produzidos.", "macos"},
      {nullptr, "20", "Informe quantos macos foram produzidos.", "macos"},
      {"10", "0", "Informe quantas hastes tinham no maco.", "hastes_maco"},
      {10, nullptr, "Informe quantas hastes tinham no maco.", "hastes_maco"},
      {"10", "0,4", "Informe quantas hastes tinham no maco.", "hastes_maco"},
      {"", "20", "Macos: Quantidade vazia.", "macos"},
      {"10", "  ", "Hastes por maco: Quantidade vazia.", "hastes_maco"},
      {"10.5", "20",
       "Macos: Quantidade '10.5' ambigua: use VIRGULA para decimal (ex.: 10,5) e ponto apenas como "
       "milhar (ex.: 2.500).",
       "macos"},
      {"-3", "20", "Macos: Quantidade invalida: '-3'.", "macos"},
      {"2,5", "20", "Macos: use numeros inteiros (ex.: 10).", "macos"},
      {3.1416, "20", "Macos: use numeros inteiros (ex.: 10).", "macos"},
      {"0,5", "20", "Macos: use numeros inteiros (ex.: 10).", "macos"},
      {"10", "20,25", "Hastes por maco: no maximo uma casa decimal (ex.: 10,5).", "hastes_maco"},
      // Both fields are read first: an unreadable stems-per-bunch wins over a missing bunch count.
      {"0", "abc", "Hastes por maco: Quantidade invalida: 'abc'.", "hastes_maco"},
  };
  for (const auto& c : casos) {
    try {
      apontamento::totais(c.macos, c.hpm, 6, "D");
      ADD_FAILURE() << "aceitou " << c.macos.dump() << " / " << c.hpm.dump();
    } catch (const ErroValidacao& e) {
      EXPECT_EQ(e.what(), c.mensagem);
      EXPECT_EQ(e.campo(), c.campo);
    }
  }
}

TEST_F(ComBanco, ResolverEscolheMenorEmbalagem) {
  cache::replace_variedades(Json::array({{{"codigo", "V1"}, {"descricao", "ROSA"}, {"grupo", "0017"},
                                          {"produtos", {"P12", "P06B", "P06A", "PSEM", "P50"}}, {"estufas", {}}},
                                         {{"codigo", "V2"}, {"descricao", "LIRIO"}, {"grupo", "0017"},
                                          {"produtos", {"Q1", "Q2"}}}}),
                            "U1");
  const Json produtos = Json::array({
      produto("P06A", "ROSA 40CM C06", 40, 6, 20), produto("P06B", "ROSA 40CM C06", 40, 6, 25),
      produto("P12", "ROSA 40CM C12", 40, 12, 20), produto("P50", "ROSA 50CM", 50, 0, 0),
      produto("PSEM", "ROSA", 0, 10, 0),           produto("Q1", "LIRIO C10", 0, 10, 0),
      produto("Q2", "LIRIO C04", 0, 4, 0),
  });
  EXPECT_EQ(apontamento::resolver(produtos, "V1", 40)->at("cod"), "P06A");  // C06 beats C12, then smaller code
  EXPECT_EQ(apontamento::resolver(produtos, "V1", "40")->at("cod"), "P06A");
  EXPECT_EQ(apontamento::resolver(produtos, "V1", "")->at("cod"), "PSEM");  // empty size is "sem tamanho"
  EXPECT_EQ(apontamento::resolver(produtos, "V2", 0)->at("cod"), "Q2");
  EXPECT_FALSE(apontamento::resolver(produtos, "V1", 60).has_value());
  EXPECT_FALSE(apontamento::resolver(produtos, "V1", "grande").has_value());  // not "sem tamanho"
  EXPECT_FALSE(apontamento::resolver(produtos, "NADA", 40).has_value());

  // A product with a token beats one without; the choice does not depend on the list order.
  const Json dois = Json::array({produto("P50", "ROSA 50CM", 50), produto("P12", "ROSA 50CM C12", 50)});
  EXPECT_EQ(apontamento::resolver(dois, "V1", 50)->at("cod"), "P12");

  const Json tams = apontamento::tamanhos(produtos, "V1");
  EXPECT_EQ(tams, Json::parse(R"([
      {"cod":0,"desc":"sem tamanho","mpc":10.0,"hastes_maco":0},
      {"cod":40,"desc":"40 cm","mpc":6.0,"hastes_maco":20},
      {"cod":50,"desc":"50 cm","mpc":0,"hastes_maco":0}])"));
}

TEST_F(ComBanco, CartoesDeVariedade) {
  cache::replace_variedades(Json::parse(R"([
      {"codigo":"V1","descricao":"ROSA","grupo":"0017","produtos":["P2","P1","PMG"]},
      {"codigo":"V2","descricao":"CRAVO","grupo":"0020","produtos":["PMG2"]},
      {"codigo":"V3","descricao":"ALSTROEMERIA","grupo":"0017","produtos":[]}])"),
                            "U1");
  // PMG/PMG2 stand for products left out of the listing (MG or hidden): linked but not in the list.
  const Json produtos = Json::array({produto("P1", "ROSA 40CM C06", 40), produto("P2", "ROSA 50CM C06", 50)});

  const Json todos = apontamento::variedades(produtos, {});
  ASSERT_EQ(todos.size(), 2u);  // V3 has no product at all
  EXPECT_EQ(todos[0]["cod"], "V2");  // ordered by description
  EXPECT_EQ(todos[0]["tamanhos"], 0);
  EXPECT_EQ(todos[1]["produtos"], Json::array({"P1", "P2", "PMG"}));
  EXPECT_EQ(todos[1]["tamanhos"], 2);

  const Json rosas = apontamento::variedades(produtos, {"0017"});
  ASSERT_EQ(rosas.size(), 1u);
  EXPECT_EQ(rosas[0]["cod"], "V1");
}

TEST_F(ComBanco, EstufasNuncaSemSaida) {
  cache::replace_variedades(Json::parse(R"([
      {"codigo":"V1","produtos":["P1"],"estufas":["03","05"]},
      {"codigo":"V2","produtos":["P2"],"estufas":["99"]},
      {"codigo":"V3","produtos":["P3"]}])"),
                            "U1");
  Json todas = Json::array();
  for (const char* c : {"01", "03", "05", "07"}) todas.push_back({{"cod", c}, {"label", std::string("ESTUFA ") + c}});
  const auto cods = [](const Json& l) {
    std::string s;
    for (const auto& e : l) s += e["cod"].get<std::string>() + " ";
    return s;
  };
  EXPECT_EQ(cods(apontamento::estufas_da_variedade("V1", todas)), "03 05 ");
  EXPECT_EQ(cods(apontamento::estufas_da_variedade("V2", todas)), "01 03 05 07 ");  // links to absent greenhouses
  EXPECT_EQ(cods(apontamento::estufas_da_variedade("V3", todas)), "01 03 05 07 ");  // no links
  EXPECT_EQ(cods(apontamento::estufas_do_produto(" P1 ", todas)), "03 05 ");
  EXPECT_EQ(cods(apontamento::estufas_do_produto("SEMVAR", todas)), "01 03 05 07 ");
}
