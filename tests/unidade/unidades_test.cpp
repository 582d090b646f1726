// Typed quantities under Brazilian number rules and the additive box/bunch/stem conversion.
#include "estoque/unidades.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/erros.hpp"

using unidades::Json;

namespace {

// The tail of the message for text whose dot cannot be a thousands separator. ambigua() prepends
// "Quantidade '" and the cleaned text, so the quote opened there closes at the start of this
// constant. For example, ambigua("10.5") gives "Quantidade '10.5' ambigua: use VIRGULA ...".
const std::string AMBIGUA =
    "' ambigua: use VIRGULA para decimal (ex.: 10,5) e ponto apenas como milhar (ex.: 2.500).";

std::string ambigua(const std::string& s) { return "Quantidade '" + s + AMBIGUA; }
// The message for text that is not a quantity at all. Unlike ambigua(), it quotes the text between
// its own pair of quotes.
std::string invalida(const std::string& s) { return "Quantidade invalida: '" + s + "'."; }

// The message of a refused text, or "" when it was read.
std::string erro_de(const std::string& texto) {
  // The bare reader is tied to no form field, so each ErroValidacao it throws must carry an empty
  // campo. converter_produto is what attaches "caixas" or "macos".
  try {
    unidades::parse_qtd_br(texto);
    return "";
  } catch (const ErroValidacao& e) {
    EXPECT_EQ(e.campo(), "");
    return e.what();
  }
}

}  // namespace

// Without a comma, dots must split three-digit groups: "0.500" reads as 500. Once a comma marks
// the decimal, earlier dots are simply dropped: "1.2.3,4" gives 123.4. Spaces inside vanish ("1
// 0,5" gives 10.5), and a lone "," reads as 0.
TEST(LeituraQuantidade, TextosAceitos) {
  const struct {
    const char* digitado;
    double valor;
  } casos[] = {
      {"2.500", 2500},     {"10,5", 10.5},        {"1.000,50", 1000.5}, {"0.500", 500},
      {"1.000.000", 1e6},  {"1.2.3,4", 123.4},    {"10,", 10},          {",5", 0.5},
      {",", 0},            {"1 0,5", 10.5},       {"  7  ", 7},         {"\t12,25\n", 12.25},
      {"007", 7},          {"0", 0},              {"12.345.678,9", 12345678.9},
      {"\xc2\xa0" "10,5\xe2\x80\x83", 10.5},  // Unicode blanks around are trimmed like any other (once refused)
  };
  for (const auto& c : casos) {
    // Every expected value is 0 or more, so if the read throws, the starting -1 also fails the
    // equality check below.
    double lido = -1;
    EXPECT_NO_THROW(lido = unidades::parse_qtd_br(c.digitado)) << "texto: '" << c.digitado << "'";
    EXPECT_DOUBLE_EQ(lido, c.valor) << "texto: '" << c.digitado << "'";
  }
}

TEST(LeituraQuantidade, TextosRecusadosComAMensagemDoTexto) {
  // 400 nines is about 1e400, far past the largest double (about 1.8e308).
  const std::string longo(400, '9');  // beyond the double range: refused, never read as infinity
  const struct {
    std::string digitado;
    std::string mensagem;
  } casos[] = {
      {"", "Quantidade vazia."},
      {"   \t ", "Quantidade vazia."},
      {"10.5", ambigua("10.5")},
      {"1234.567", ambigua("1234.567")},
      {".5", ambigua(".5")},
      {"1.", ambigua("1.")},
      {"1..000", ambigua("1..000")},
      {" 1 0.5 ", ambigua("10.5")},  // the message quotes the cleaned text
      {"1,2,3", invalida("1,2,3")},
      {"-5", invalida("-5")},
      {"+5", invalida("+5")},
      {"1e3", invalida("1e3")},
      {"1e309", invalida("1e309")},
      {"nan", invalida("nan")},
      {"NaN", invalida("NaN")},
      {"inf", invalida("inf")},
      {"Infinity", invalida("Infinity")},
      {"0x1A", invalida("0x1A")},
      {"-1,5", invalida("-1,5")},
      {"1,5e3", invalida("1,5e3")},
      {"1\t0", invalida("1\t0")},                      // only spaces are removed inside
      {"\xd9\xa3", invalida("\xd9\xa3")},              // Arabic-Indic digit three
      {"\xef\xbc\x91\xef\xbc\x90", invalida("\xef\xbc\x91\xef\xbc\x90")},  // full-width "10"
      {"1\xc2\xa0" "000", invalida("1\xc2\xa0" "000")},  // no-break space is not a separator
      {longo, invalida(longo)},
      {longo + ",5", invalida(longo + ",5")},
  };
  // erro_de returns "" for a text that was read, so an accepted text shows up here as a mismatch
  // against its expected message.
  for (const auto& c : casos) EXPECT_EQ(erro_de(c.digitado), c.mensagem) << "texto: '" << c.digitado << "'";
}

// Overflow and underflow are treated differently. 1 followed by 300 zeros is 1e300, still in
// range, and is read as it is. A 1 at the 501st decimal place underflows to 0.0 and is accepted
// rather than refused.
TEST(LeituraQuantidade, LongoDentroDoAlcanceELido) {
  const std::string grande = "1" + std::string(300, '0');
  EXPECT_DOUBLE_EQ(unidades::parse_qtd_br(grande), 1e300);
  EXPECT_DOUBLE_EQ(unidades::parse_qtd_br("0," + std::string(500, '0') + "1"), 0.0);
}

// Type "D" gives the factor itself (6 gives 6), and " m " after trimming gives its reciprocal (4
// gives 0.25). An empty, unknown or null type falls back to the "D" result. The factor must be a
// finite positive JSON number; a numeric string counts as missing.
TEST(MacosPorCaixa, TipoEFator) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(unidades::macos_por_caixa(6, "D"), 6.0);
  EXPECT_EQ(unidades::macos_por_caixa(4, " m "), 0.25);
  EXPECT_EQ(unidades::macos_por_caixa(6, ""), 6.0);
  EXPECT_EQ(unidades::macos_por_caixa(6, "X"), 6.0);
  EXPECT_EQ(unidades::macos_por_caixa(6, nullptr), 6.0);
  for (const Json& sem : {Json(0), Json(-2), Json(nullptr), Json("6"), Json(nan), Json(INFINITY)})
    EXPECT_FALSE(unidades::macos_por_caixa(sem, "D").has_value()) << sem.dump();
}

// The total in bunches is boxes × bunches-per-box + bunches + stems / stems-per-bunch. In the
// first case that is 2×6+3 = 15, with boxes 15/6 = 2.5 and stems 15×20 = 300. Under "M" a box is
// 1/6 bunch, so 3 boxes give 0.5. Box totals compared exactly as 0.3333 show rounding to four
// places, and stems round half to even. A zero factor leaves the matching total empty.
TEST(Conversao, SomaAditivaEDerivados) {
  const struct {
    Json caixas, macos, hastes, conv, tipo, qtmaco;
    double total;
    std::optional<double> caixas_total;
    std::optional<std::int64_t> hastes_total;
  } casos[] = {
      {"2", "3", "", 6, "D", 20, 15, 2.5, 300},
      {"", "", "50", 6, "D", 20, 2.5, 0.4167, 50},
      {"3", "", "", 6, "M", 20, 0.5, 3, 10},
      {"", "2", "", 6, "M", 20, 2, 12, 40},
      {"", "0,5", "", 0, "D", 25, 0.5, std::nullopt, 12},   // 12.5 stems: the half goes to the even 12
      {"", "1,5", "", 0, "D", 9, 1.5, std::nullopt, 14},    // 13.5 -> 14
      {"", "1", "", 3, "D", 0, 1, 0.3333, std::nullopt},
      {"1.000", "", "", 6, "D", 0, 6000, 1000, std::nullopt},
      {2, 3.0, nullptr, 6, "D", 20, 15, 2.5, 300},          // numbers are taken as they are
      {-4, "2", "", 6, "D", 0, 2, 0.3333, std::nullopt},    // a negative number counts as 0
      {true, "2", Json::array(), 0, "D", 0, 2, std::nullopt, std::nullopt},
      {"", "0,00005", "", 0, "D", 0, 0.0001, std::nullopt, std::nullopt},  // stored double is just above the tie
      {"", "0,00015", "", 0, "D", 0, 0.0001, std::nullopt, std::nullopt},  // stored double is just below it
      {"", "0,00001", "", 0, "D", 0, 0, std::nullopt, std::nullopt},       // converts, total rounds to 0
  };
  for (const auto& c : casos) {
    const auto r = unidades::converter(c.caixas, c.macos, c.hastes, c.conv, c.tipo, c.qtmaco);
    const std::string caso = c.caixas.dump() + " " + c.macos.dump() + " " + c.hastes.dump();
    ASSERT_TRUE(r.ok) << caso << ": " << r.erro;
    EXPECT_EQ(r.erro, "") << caso;
    EXPECT_DOUBLE_EQ(r.macos, c.total) << caso;
    EXPECT_EQ(r.caixas, c.caixas_total) << caso;
    EXPECT_EQ(r.hastes, c.hastes_total) << caso;
  }
}

// Every failure leaves macos at 0 and both totals empty. Boxes are read before bunches, so the
// "1,2,3" error wins over the ambiguous "10.5". The 1e308 boxes × 6 overflow to infinity, and that
// refusal quotes no text.
TEST(Conversao, FalhasSemTotaisParciais) {
  const std::string longo(400, '9');
  const struct {
    Json caixas, macos, hastes, conv, qtmaco;
    std::string erro;
  } casos[] = {
      {"", "", "", 6, 20, "Informe caixas, macos ou hastes."},
      {"0", "0,0", "0", 6, 20, "Informe caixas, macos ou hastes."},
      {nullptr, nullptr, nullptr, 6, 20, "Informe caixas, macos ou hastes."},
      {"2", "", "", 0, 20, "Produto sem 2a unidade/conversao: nao da para informar caixas."},
      {"2", "5", "", nullptr, 20, "Produto sem 2a unidade/conversao: nao da para informar caixas."},
      {"", "1", "5", 3, 0, "Produto sem hastes/maco (B1_QTMACO): nao da para informar hastes."},
      {"10.5", "", "", 6, 20, ambigua("10.5")},
      {"", "abc", "", 6, 20, invalida("abc")},
      {"1,2,3", "10.5", "", 6, 20, invalida("1,2,3")},  // boxes are read first
      {"", "", "", 6, "x", invalida("x")},  // stems per bunch go through the same reader, before the checks
      {"", longo, "", 6, 0, invalida(longo)},
      {"1" + std::string(308, '0'), "", "", 6, 0, "Quantidade invalida."},  // the total would be infinite
      {"", "1" + std::string(300, '0'), "", 0, 1e10, "Quantidade invalida."},  // stems beyond an exact integer
  };
  for (const auto& c : casos) {
    const auto r = unidades::converter(c.caixas, c.macos, c.hastes, c.conv, "D", c.qtmaco);
    // The cut keeps the case label short for the 300-digit inputs.
    const std::string caso = c.caixas.dump().substr(0, 20) + " " + c.macos.dump().substr(0, 20);
    EXPECT_FALSE(r.ok) << caso;
    EXPECT_EQ(r.erro, c.erro) << caso;
    EXPECT_EQ(r.macos, 0) << caso;
    EXPECT_FALSE(r.caixas.has_value()) << caso;
    EXPECT_FALSE(r.hastes.has_value()) << caso;
  }
}

// Keys come out in the order ok, erro, macos, caixas, hastes. macos prints as a float (15.0) and
// hastes as an integer, and an absent total becomes null. converter() with no arguments fails like
// the all-empty case.
TEST(Conversao, ResultadoEmJson) {
  EXPECT_EQ(unidades::converter("2", "3", "", 6, "D", 20).to_json().dump(),
            R"({"ok":true,"erro":"","macos":15.0,"caixas":2.5,"hastes":300})");
  EXPECT_EQ(unidades::converter("", "1", "", 0, "D", 0).to_json().dump(),
            R"({"ok":true,"erro":"","macos":1.0,"caixas":null,"hastes":null})");
  EXPECT_EQ(unidades::converter().to_json().dump(),
            R"({"ok":false,"erro":"Informe caixas, macos ou hastes.","macos":0.0,"caixas":null,"hastes":null})");
}

// Trailing zeros are not counted: "10,50" gives 1 and "3,0" gives 0. In text a dot is a thousands
// mark, so "2.500" gives 0. JSON numbers are counted from their value, but 1e-9 gives 7, not 9.
TEST(LeituraQuantidade, CasasDigitadas) {
  const std::pair<Json, int> casos[] = {
      {"10", 0}, {"2.500", 0}, {"10,5", 1}, {"10,50", 1}, {"1.000,25", 2}, {"0,0001", 4}, {"3,0", 0},
      {"", 0},   {nullptr, 0}, {10, 0},     {10.5, 1},    {3.1416, 4},     {0.0001, 4},   {1e-9, 7},
  };
  for (const auto& [valor, casas] : casos) EXPECT_EQ(unidades::casas_de(valor), casas) << valor.dump();
}

// A stock entry is typed in whole boxes or bunches to one decimal; more is refused on its own field, and a reading
// failure keeps its message.
TEST(Conversao, EstoqueSoComAsCasasQueSeDigitam) {
  // Each case uses 6 bunches per box and 20 stems per bunch. "1.000" boxes plus "0,5" bunches is
  // 1000×6+0.5 = 6000.5.
  const Json prod = {{"cod", "R1"}, {"qtd_conv", 6.0}, {"qtd_maco", 20.0}};
  const struct {
    Json caixas, macos;
    std::string erro, campo;
    double macos_total;
  } casos[] = {
      {"2", "", "", "", 12},
      {"", "10,5", "", "", 10.5},
      {"1.000", "0,5", "", "", 6000.5},
      {"", "10,50", "", "", 10.5},
      {"1,5", "", "Caixas: use numeros inteiros (ex.: 10).", "caixas", 0},
      {1.5, "", "Caixas: use numeros inteiros (ex.: 10).", "caixas", 0},
      {"", "0,0001", "Macos: no maximo uma casa decimal (ex.: 10,5).", "macos", 0},
      {"", 3.1416, "Macos: no maximo uma casa decimal (ex.: 10,5).", "macos", 0},
      {"", "10.5", ambigua("10.5"), "", 0},
  };
  for (const auto& c : casos) {
    const auto r = unidades::converter_produto(prod, c.caixas, c.macos);
    SCOPED_TRACE(c.caixas.dump() + " / " + c.macos.dump());
    EXPECT_EQ(r.erro, c.erro);
    EXPECT_EQ(r.campo, c.campo);
    EXPECT_EQ(r.ok, c.erro.empty());
    EXPECT_DOUBLE_EQ(r.macos, c.macos_total);
  }
}

TEST(Conversao, FatoresDoRegistroDoProduto) {
  // The stored catalogue has no conversion type: every product converts as "D".
  const Json prod = {{"cod", "R1"}, {"qtd_conv", 6.0}, {"qtd_maco", 20.0}};
  // With no tipoconv the product converts as "D": 3 boxes × 6 = 18 bunches.
  auto r = unidades::converter_produto(prod, "3", "");
  EXPECT_DOUBLE_EQ(r.macos, 18);
  Json tipo_m = prod;
  // As "M", the same 3 boxes are 3 × 1/6 = 0.5 bunch.
  tipo_m["tipoconv"] = "M";
  r = unidades::converter_produto(tipo_m, "3", "");
  EXPECT_DOUBLE_EQ(r.macos, 0.5);
  // An unknown product is an empty record: bunches pass with no box total, boxes fail on the factor.
  r = unidades::converter_produto(Json::object(), "", "4");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.caixas.has_value());
  r = unidades::converter_produto(Json::object(), "1", "");
  EXPECT_EQ(r.erro, "Produto sem 2a unidade/conversao: nao da para informar caixas.");
}
