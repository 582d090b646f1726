// Catalogue queries of the screens and the shared catalogue rules, over a real SQLite store in a fresh data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "base/erros.hpp"
#include "bridge/api.hpp"
#include "bridge/catalogo.hpp"
#include "bridge/operacoes.hpp"

namespace {

using namespace std::chrono;

// Each test starts from an empty temporary folder set as APPDATA, with the catalogue seeded and
// the fixed unit set to "01", so no result depends on an earlier test's data.
class Catalogo : public ::testing::Test {
 protected:
  std::filesystem::path pasta;

  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char modelo[] = "/tmp/catalogo-test-XXXXXX";
    pasta = ::mkdtemp(modelo);
    ::setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
    Json estufas = Json::array();
    // Ten greenhouses "00" to "09" in unit 01; an unfiltered list_estufas for unit 01 returns
    // exactly these ten.
    for (const char* e : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09"}) {
      estufas.push_back({{"cod", e}, {"desc", std::string("Nome ERP ") + e}, {"coduni", "01"}});
    }
    // Code "03" also exists in unit 02 with another description, and "11" exists only there; with
    // unidade_fixa "02" the list is "03", "11".
    estufas.push_back({{"cod", "03"}, {"desc", "Outra unidade"}, {"coduni", "02"}});
    estufas.push_back({{"cod", "11"}, {"desc", "So da 02"}, {"coduni", "02"}});
    cache::replace_estufas(estufas);
    // Product 301 has MG in its description and is kept out of buscar_produtos; ROS9 matches the
    // term "ros" by its code only, since its description is CRAVO.
    cache::replace_produtos(Json::array({
        {{"cod", "299"}, {"desc", "ROSA FREEDOM 60CM C10"}, {"qtd_conv", 10}},
        {{"cod", "300"}, {"desc", "Rosa Vendela 50cm"}, {"qtd_conv", 10}},
        {{"cod", "301"}, {"desc", "ROSA MG 40CM"}, {"qtd_conv", 10}},
        {{"cod", "400"}, {"desc", "GIRASSOL"}, {"qtd_conv", 5}},
        {{"cod", "ROS9"}, {"desc", "CRAVO"}, {"qtd_conv", 5}},
    }));
    cache::replace_armazens(Json::array({{{"cod", "01"}, {"desc", "Camara fria"}}, {{"cod", "02"}, {"desc", "Expedicao"}}}));
    // V1 ties product 299 to greenhouses 03 and 05, both in unit 01. V2 ties 300 to "11", which
    // unit 01 lacks, so V2 filters nothing there.
    cache::replace_variedades(
        Json::array({{{"codigo", "V1"}, {"descricao", "FREEDOM"}, {"produtos", {"299"}}, {"estufas", {"03", "05"}}},
                     {{"codigo", "V2"}, {"descricao", "VENDELA"}, {"produtos", {"300"}}, {"estufas", {"11"}}}}),
        "01");
    // salvar merges into the stored configuration, so only unidade_fixa changes.
    salvar({{"unidade_fixa", "01"}});
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }

  // Loads the current configuration, overwrites just the given keys and saves it whole, so keys
  // not in extra keep their values.
  static void salvar(const Config& extra) {
    Config cfg = config::load();
    for (const auto& [k, v] : extra.items()) cfg[k] = v;
    config::save(cfg);
  }
  // Codes in result order; at() throws if an item lacks "cod".
  static std::vector<std::string> cods(const Json& itens) {
    std::vector<std::string> r;
    for (const auto& i : itens) r.push_back(i.at("cod").get<std::string>());
    return r;
  }
};

// The code is trimmed. Codes made only of zeros ("0", "000", and "00" as seen in list_estufas) get
// the CLASSIFICAÇÃO suffix, and a blank code gives an empty label.
TEST(RegrasCatalogo, RotuloDaEstufa) {
  EXPECT_EQ(catalogo::_estufa_label("07"), "ESTUFA 07");
  EXPECT_EQ(catalogo::_estufa_label(" 000 "), "ESTUFA 000 - CLASSIFICA\u00c7\u00c3O");
  EXPECT_EQ(catalogo::_estufa_label("0"), "ESTUFA 0 - CLASSIFICA\u00c7\u00c3O");
  EXPECT_EQ(catalogo::_estufa_label("10"), "ESTUFA 10");
  EXPECT_EQ(catalogo::_estufa_label("  "), "");
}

// Accepted: dd/mm/yyyy with one- or two-digit day and month, yyyymmdd and yyyy-mm-dd, all trimmed.
// Rejected: impossible dates such as 31/02 and 29/02/2026 (2028 is a leap year and passes),
// two-digit years, other separators, three-digit days and free text.
TEST(RegrasCatalogo, DataDeFabricacao) {
  const year_month_day d{year(2026), month(6), day(23)};
  for (const char* ok : {"23/06/2026", " 23/6/2026 ", "20260623", "2026-06-23"}) {
    EXPECT_EQ(catalogo::_parse_dt(ok), d) << ok;
  }
  EXPECT_EQ(catalogo::_parse_dt("3/6/2026"), (year_month_day{year(2026), month(6), day(3)}));
  EXPECT_EQ(catalogo::_parse_dt("29/02/2028"), (year_month_day{year(2028), month(2), day(29)}));
  for (const char* ruim : {"2026/06/23", "31/02/2026", "29/02/2026", "", "23/06/26", "2026623", "23-06-2026",
                           "123/06/2026", "00000000", "hoje"}) {
    // ADD_FAILURE rather than FAIL, so one accepted string does not stop the rest of the loop from
    // being checked.
    try {
      catalogo::_parse_dt(ruim);
      ADD_FAILURE() << "aceitou " << ruim;
    } catch (const ErroValidacao& e) {
      EXPECT_STREQ(e.what(), "Data de fabricacao invalida (use dd/mm/aaaa).");
      EXPECT_EQ(e.campo(), "dtfab");
    }
  }
}

// With no "tipo_produtos" recorded, any configured type passes. Once it is recorded, tipo_pa is
// trimmed and compared case-insensitively, defaults to PA, and a mismatch throws on field "cod"
// with both types upper-cased in the message.
TEST_F(Catalogo, TipoDoCatalogoGravadoPrecisaBaterComOConfigurado) {
  EXPECT_NO_THROW(catalogo::_validar_catalogo_pa(Config{{"tipo_pa", "ME"}}));  // never recorded: passes
  cache::set_meta("tipo_produtos", "pa");
  EXPECT_NO_THROW(catalogo::_validar_catalogo_pa(Config{{"tipo_pa", " pa "}}));
  EXPECT_NO_THROW(catalogo::_validar_catalogo_pa(Config::object()));  // "PA" when absent
  try {
    catalogo::_validar_catalogo_pa(Config{{"tipo_pa", "me"}});
    FAIL();
  } catch (const ErroValidacao& e) {
    EXPECT_STREQ(e.what(),
                 "O catalogo local foi baixado com Tipo 'PA', mas a configuracao pede 'ME'. Sincronize antes de emitir.");
    EXPECT_EQ(e.campo(), "cod");
  }
}

// The variedade or produto filter narrows the unit's greenhouses to those linked to the variety.
// "filtrado" says whether narrowing happened; when no linked greenhouse belongs to the unit, the
// whole list comes back unfiltered.
TEST_F(Catalogo, EstufasDaUnidadeFiltradasPelaVariedade) {
  Api api;
  operacoes::registrar_todas(api);
  const Resultado todas = api.chamar("list_estufas", {});
  ASSERT_EQ(todas["itens"].size(), 10u);
  EXPECT_FALSE(todas["filtrado"].get<bool>());
  // desc is replaced by the built label; the ERP name "Nome ERP 00" is not returned.
  EXPECT_EQ(todas["itens"][0], (Json{{"cod", "00"}, {"desc", "ESTUFA 00 - CLASSIFICA\u00c7\u00c3O"},
                                     {"label", "ESTUFA 00 - CLASSIFICA\u00c7\u00c3O"}}));

  const Resultado v1 = api.chamar("list_estufas", {{"variedade", "V1"}});
  EXPECT_EQ(cods(v1["itens"]), (std::vector<std::string>{"03", "05"}));
  EXPECT_TRUE(v1["filtrado"].get<bool>());
  // Product 299 is resolved to its variety V1 and gives the same two greenhouses.
  EXPECT_EQ(cods(api.chamar("list_estufas", {{"produto", "299"}})["itens"]), (std::vector<std::string>{"03", "05"}));

  // Links only to another unit's greenhouses, or a product without a variety: the full list.
  const Resultado v2 = api.chamar("list_estufas", {{"variedade", "V2"}});
  EXPECT_EQ(v2["itens"].size(), 10u);
  EXPECT_FALSE(v2["filtrado"].get<bool>());
  EXPECT_EQ(api.chamar("list_estufas", {{"produto", "400"}})["itens"].size(), 10u);

  // Only the configuration changes, so list_estufas reads unidade_fixa on each call.
  salvar({{"unidade_fixa", "02"}});
  EXPECT_EQ(cods(api.chamar("list_estufas", {})["itens"]), (std::vector<std::string>{"03", "11"}));
}

TEST_F(Catalogo, BuscaDeProdutos) {
  Api api;
  operacoes::registrar_todas(api);
  // MG products stay out of the searchable catalogue; the match is on code or description, upper-cased.
  EXPECT_EQ(cods(api.chamar("buscar_produtos", {{"termo", "rosa"}})["itens"]), (std::vector<std::string>{"299", "300"}));
  EXPECT_EQ(cods(api.chamar("buscar_produtos", {{"termo", "ros"}})["itens"]),
            (std::vector<std::string>{"299", "300", "ROS9"}));
  // With no term all four non-MG products come back; limite 2 keeps the first two in code order,
  // and limite 0 means no limit.
  EXPECT_EQ(api.chamar("buscar_produtos", {})["itens"].size(), 4u);
  EXPECT_EQ(cods(api.chamar("buscar_produtos", {{"termo", ""}, {"limite", 2}})["itens"]),
            (std::vector<std::string>{"299", "300"}));
  EXPECT_EQ(api.chamar("buscar_produtos", {{"limite", 0}})["itens"].size(), 4u);
  const Json p = api.chamar("buscar_produtos", {{"termo", "girassol"}})["itens"].at(0);
  EXPECT_EQ(p.size(), 10u) << p.dump();  // every product column
}

TEST_F(Catalogo, ProdutosParaOcultar) {
  // The hidden codes are trimmed and returned sorted in "ocultos": " 299 " and "400" become "299",
  // "400".
  salvar({{"produtos_ocultos", {"400", " 299 "}}});
  Api api;
  operacoes::registrar_todas(api);
  // The term " mg " is trimmed and matched case-insensitively; this listing, unlike
  // buscar_produtos, includes MG products and flags each with "oculto".
  const Resultado r = api.chamar("list_produtos_ocultar", {{"termo", " mg "}});
  ASSERT_EQ(r["itens"].size(), 1u);
  EXPECT_EQ(r["itens"][0], (Json{{"cod", "301"}, {"desc", "ROSA MG 40CM"}, {"oculto", false}}));
  EXPECT_EQ(r["ocultos"], (Json{"299", "400"}));
  const Resultado todos = api.chamar("list_produtos_ocultar", {});
  EXPECT_EQ(todos["itens"].size(), 5u);  // hidden and MG products included
  // Hidden 299 also drops out of the search, leaving 300 as the only "rosa" match.
  EXPECT_EQ(api.chamar("buscar_produtos", {{"termo", "rosa"}})["itens"].size(), 1u);
}

TEST_F(Catalogo, ArmazensVisiveis) {
  Api api;
  operacoes::registrar_todas(api);
  // An empty armazens_visiveis means every warehouse is visible and restrito is false.
  EXPECT_EQ(api.chamar("list_armazens", {})["itens"].size(), 2u);
  EXPECT_FALSE(api.chamar("list_armazens_all", {})["restrito"].get<bool>());
  // Codes are trimmed: " 02 " restricts the short list to "02", while list_armazens_all still
  // returns every warehouse, with a "visivel" flag on each.
  salvar({{"armazens_visiveis", {" 02 "}}});
  EXPECT_EQ(cods(api.chamar("list_armazens", {})["itens"]), (std::vector<std::string>{"02"}));
  const Resultado all = api.chamar("list_armazens_all", {});
  EXPECT_TRUE(all["restrito"].get<bool>());
  EXPECT_EQ(all["itens"][0], (Json{{"cod", "01"}, {"desc", "Camara fria"}, {"visivel", false}}));
  EXPECT_TRUE(all["itens"][1]["visivel"].get<bool>());
}

}  // namespace
