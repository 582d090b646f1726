// Report aggregation rules: period validation, number format, subgroups, greenhouse labels and both reports.
#include "relatorios/relatorios.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include "../comum/pasta_dados.hpp"

using relatorios::Json;
namespace fs = std::filesystem;

namespace {

// Every test runs against a fresh data folder, never a real one.
const std::filesystem::path pasta_de_dados = teste::pasta_dados();

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
// A fixed "today", so the future-date checks do not depend on the clock.
const std::chrono::year_month_day HOJE{year{2026}, month{12}, day{16}};

const std::set<std::string> NENHUM_OCULTO{};

// Product catalogue of the fixtures: code -> group ("" = not in the local catalogue).
std::string grupo_de(const std::string& produto) {
  // P2's group is padded with spaces, and the fixtures use this to check that the group is trimmed
  // before comparison. Codes not in the map, such as SUMIDO, get "", which means outside any
  // group.
  static const std::map<std::string, std::string> grupos{
      {"P1", "0017"}, {"P2", " 0017 "}, {"MG1", "0017"}, {"OC1", "0017"}, {"G18", "0018"}};
  const auto it = grupos.find(produto);
  return it == grupos.end() ? "" : it->second;
}

// Returns the description unchanged, so the subgroup is derived from the fixture's description
// text.
std::string variedade_por_descricao(const std::string&, const std::string& desc) { return desc; }

// By default a row belongs to preparer 0101 on 2026-08-01.
Json linha(const std::string& produto, const std::string& desc, const std::string& estufa, Json tam, Json hastes,
           const std::string& operador = "0101", const std::string& data = "20260801") {
  return Json{{"produto", produto}, {"descricao", desc}, {"estufa", estufa}, {"tam_haste", tam},
              {"hastes", hastes},   {"operador", operador}, {"data", data}};
}

std::vector<std::string> rotulos(const Json& res) {
  std::vector<std::string> r;
  for (const auto& c : res["colunas"]) r.push_back(c["rotulo"]);
  return r;
}

}  // namespace

TEST(Periodo, ValidaNaOrdemDasChecagens) {
  struct Caso {
    const char* de;
    const char* ate;
    const char* de_ok;
    const char* ate_ok;
    const char* erro;
    const char* campo;
  };
  // 2026-01-01..2026-04-02 counts 31+28+31+2 = 92 days, both ends included; 04-03 makes 93 and is
  // reported on "de". Impossible dates such as Feb 30 or 2025-02-29, and any form other than
  // YYYY-MM-DD with two-digit parts, count as missing. The last case is both too long and in the
  // future, yet it reports the future end, so that check runs before the length check.
  const Caso casos[] = {
      {"2026-01-01", "2026-04-02", "20260101", "20260402", "", ""},  // exactly 92 days
      {" 2026-08-01 ", "2026-08-31", "20260801", "20260831", "", ""},
      {"2026-12-16", "2026-12-16", "20261216", "20261216", "", ""},  // the end may be today
      {"2024-02-29", "2024-03-01", "20240229", "20240301", "", ""},
      {"2026-01-01", "2026-04-03", "", "", "Periodo maximo de 92 dias.", "de"},
      {"2026-02-30", "2026-03-01", "", "", "Informe a data inicial.", "de"},
      {"2025-02-29", "2025-03-01", "", "", "Informe a data inicial.", "de"},
      {"", "", "", "", "Informe a data inicial.", "de"},
      {"2026/01/01", "2026-01-02", "", "", "Informe a data inicial.", "de"},
      {"01-01-2026", "2026-01-02", "", "", "Informe a data inicial.", "de"},
      {"2026-1-01", "2026-01-02", "", "", "Informe a data inicial.", "de"},
      {"2026-01-01", "2026-13-01", "", "", "Informe a data final.", "ate"},
      {"2026-01-01", "amanha", "", "", "Informe a data final.", "ate"},
      {"2026-03-02", "2026-03-01", "", "", "A data final vem antes da inicial.", "ate"},
      {"2026-12-01", "2026-12-17", "", "", "A data final nao pode passar de hoje.", "ate"},
      {"2025-01-01", "2027-01-01", "", "", "A data final nao pode passar de hoje.", "ate"},
  };
  // Valid input comes back trimmed and as YYYYMMDD. On error, both dates are empty and campo names
  // the field to fix.
  for (const auto& c : casos) {
    const auto p = relatorios::validar_periodo(c.de, c.ate, HOJE);
    EXPECT_EQ(p.de, c.de_ok) << c.de << " .. " << c.ate;
    EXPECT_EQ(p.ate, c.ate_ok) << c.de << " .. " << c.ate;
    EXPECT_EQ(p.erro, c.erro) << c.de << " .. " << c.ate;
    EXPECT_EQ(p.campo, c.campo) << c.de << " .. " << c.ate;
  }
}

TEST(Periodo, HojePadraoEhADataLocal) {
  // Without the third argument, today is the local date, and 2999 is always in the future.
  const auto p = relatorios::validar_periodo("2026-01-01", "2999-01-01");
  EXPECT_EQ(p.erro, "A data final nao pode passar de hoje.");
}

TEST(Formatar, NumeroBrasileiro) {
  // Integers group thousands with '.'. Other numbers keep one decimal after ',', and a value that
  // rounds to a whole number drops it. 999.96 becomes 1.000,0, so rounding happens before
  // grouping. Text is trimmed and parsed as a number; anything unparsable, including "1,5", comes
  // back as given, and null gives "-".
  const std::pair<Json, std::string> casos[] = {
      {nullptr, "-"},
      {1234567, "1.234.567"},
      {12, "12"},
      {-4500, "-4.500"},
      {0, "0"},
      {1234.56, "1.234,6"},
      {-1234.56, "-1.234,6"},
      {0.25, "0,2"},  // exact tie goes to even
      {1.25, "1,2"},
      {0.35, "0,3"},  // 0.35 is stored a little below the tie
      {999.96, "1.000,0"},
      {2.0000000001, "2"},
      {-1e-10, "0"},
      {1e15, "1.000.000.000.000.000"},
      {"12", "12"},
      {" 1234.5 ", "1.234,5"},
      {"abc", "abc"},
      {"", ""},
      {"nan", "nan"},
      {"0x10", "0x10"},
      {"+7", "7"},
      {"1,5", "1,5"},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(relatorios::formatar(valor), esperado) << valor.dump();
}

TEST(Formatar, ContagemDeHastes) {
  // Rounds half to even (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Trimmed numeric text is
  // accepted. Null, arrays, non-numbers and out-of-range values (1e300, inf) give 0.
  const std::pair<Json, std::int64_t> casos[] = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2}, {"10", 10}, {" 7 ", 7}, {"abc", 0}, {"", 0}, {nullptr, 0},
      {Json::array(), 0}, {"1e300", 0}, {"inf", 0}, {40.4, 40},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(relatorios::hastes_de(valor), esperado) << valor.dump();
}

TEST(Subgrupo, NomesDeVariedade) {
  // Upper-cases the name (including é), collapses whitespace, and drops a leading word ROSA unless
  // nothing else remains. Any name containing SPRAY, even SPRAYX, becomes SPRAY. A blank name
  // gives "?". ROSAS is a different word and stays.
  const std::pair<const char*, const char*> casos[] = {
      {"ROSA  SPRAY BOMBASTIC", "SPRAY"}, {"spray", "SPRAY"},    {"SPRAYX", "SPRAY"},
      {"ROSA FREEDOM", "FREEDOM"},        {"", "?"},             {"   ", "?"},
      {"ROSA ", "ROSA"},                  {"rosa\t jet   set ", "JET SET"}, {"rosé", "ROSÉ"},
      {"ROSAS VERMELHAS", "ROSAS VERMELHAS"},
  };
  for (const auto& [nome, esperado] : casos) EXPECT_EQ(relatorios::subgrupo(nome), esperado) << nome;
}

TEST(RotuloEstufa, CodigosNumericosEOutros) {
  // A trimmed, all-digit code becomes its integer value without leading zeros. Anything else,
  // including a sign or a letter, becomes "?".
  const std::pair<const char*, const char*> casos[] = {
      {"00", "ESTUFA 0"}, {"07", "ESTUFA 7"}, {"26", "ESTUFA 26"}, {" 3 ", "ESTUFA 3"},
      {"A", "ESTUFA ?"},  {"", "ESTUFA ?"},   {"1A", "ESTUFA ?"},  {"-1", "ESTUFA ?"},
      {"00000000000000000000000012", "ESTUFA 12"},
  };
  for (const auto& [cod, esperado] : casos) EXPECT_EQ(relatorios::rotulo_estufa(cod), esperado) << cod;
}

TEST(SoGrupo, ContaOQueFicaDeFora) {
  const Json linhas = Json::array({linha("P1", "A", "01", 40, 10), linha("G18", "B", "01", 40, 30),
                                   linha("SUMIDO", "C", "01", 40, 20.5), linha("P2", "D", "01", 40, 5)});
  // f.linhas refers to the input rows (they are dereferenced below), so linhas must stay alive
  // while f is used.
  const auto f = relatorios::so_grupo(linhas, grupo_de);
  ASSERT_EQ(f.linhas.size(), 2u);
  EXPECT_EQ((*f.linhas[0])["produto"], "P1");
  EXPECT_EQ((*f.linhas[1])["produto"], "P2");  // the group is compared trimmed
  EXPECT_EQ(f.fora.linhas, 2);
  // 30 from G18 plus 20 from SUMIDO, because 20.5 rounds half-even to 20.
  EXPECT_EQ(f.fora.hastes, 50);
}

TEST(Producao, SemLinhas) {
  // Null, empty array and object all give the fixed six columns, an all-zero total and no notes.
  for (const Json& vazio : {Json::array(), Json(nullptr), Json::object()}) {
    const Json r = relatorios::producao(vazio, variedade_por_descricao, grupo_de, NENHUM_OCULTO);
    EXPECT_EQ(rotulos(r), (std::vector<std::string>{"Recurso", "SubGrupo", "40CM", "50CM", "60CM", "Grand Total"}));
    EXPECT_TRUE(r["linhas"].empty());
    EXPECT_EQ(r["total"], (Json{{"t40", 0}, {"t50", 0}, {"t60", 0}, {"total", 0}}));
    EXPECT_TRUE(r["notas"].empty());
  }
}

TEST(Producao, FiltraGrupoMgEOcultos) {
  // Traced: P1 40cm gives 100. G18 and SUMIDO are outside the group (2 rows, 50 stems, one note).
  // MG1 (an MG description) and OC1 (hidden) drop out with no note. "3.5" at 50cm gives 4, 2.5 at
  // 60cm gives 2, and "muitas" gives 0. All share one greenhouse and subgroup, so they merge into
  // a single row totalling 106.
  const Json linhas = Json::array({
      linha("P1", "ROSA FREEDOM", "10", 40, 100),
      linha("G18", "CRISANTEMO", "10", 40, 30),
      linha("SUMIDO", "ROSA X", "10", 40, 20),
      linha("MG1", "ROSA FREEDOM MG 40CM", "10", 40, 7),
      linha("OC1", "ROSA FREEDOM", "10", 40, 9),
      linha("P1", "ROSA FREEDOM", "10", "50", "3.5"),
      linha("P1", "ROSA FREEDOM", "10", 60.0, 2.5),
      linha("P1", "ROSA FREEDOM", "10", 60, "muitas"),
  });
  const Json r = relatorios::producao(linhas, variedade_por_descricao, grupo_de, std::set<std::string>{"OC1"});
  ASSERT_EQ(r["linhas"].size(), 1u);
  EXPECT_EQ(r["linhas"][0],
            (Json{{"estufa", "ESTUFA 10"}, {"subgrupo", "FREEDOM"}, {"t40", 100}, {"t50", 4}, {"t60", 2}, {"total", 106}}));
  EXPECT_EQ(r["total"], (Json{{"t40", 100}, {"t50", 4}, {"t60", 2}, {"total", 106}}));
  EXPECT_EQ(r["notas"], Json::array({"Fora do grupo 0017 (Rosas): 2 linha(s), 50 hastes nao entram."}));
}

TEST(Producao, SemConsultaDeGrupoNadaFicaDeFora) {
  const Json linhas = Json::array({linha("G18", "ROSA A", "1", 40, 30), linha("SUMIDO", "ROSA A", "1", 40, 20)});
  // Without a group lookup, no row is treated as outside the group, and so no note is added.
  const Json r = relatorios::producao(linhas, variedade_por_descricao, nullptr, NENHUM_OCULTO);
  EXPECT_EQ(r["total"]["total"], 50);
  EXPECT_TRUE(r["notas"].empty());
}

TEST(Producao, ColunaOutrosSoComHastes) {
  // Size 45 is none of 40/50/60, so it lands in an extra Outros column that is placed before the
  // grand total, and a note explains it.
  const Json com = Json::array({linha("P1", "ROSA A", "1", 40, 5), linha("P1", "ROSA A", "1", 45, 10)});
  const Json r = relatorios::producao(com, variedade_por_descricao, grupo_de, NENHUM_OCULTO);
  EXPECT_EQ(rotulos(r),
            (std::vector<std::string>{"Recurso", "SubGrupo", "40CM", "50CM", "60CM", "Outros", "Grand Total"}));
  EXPECT_EQ(r["linhas"][0]["outros"], 10);
  EXPECT_EQ(r["linhas"][0]["total"], 15);
  EXPECT_EQ(r["total"]["outros"], 10);
  EXPECT_EQ(r["total"]["total"], 15);
  EXPECT_EQ(r["notas"], Json::array({"Coluna Outros: hastes apontadas com tamanho fora de 40/50/60."}));

  // Outros appears only when its stems add up to more than zero; an unparsable size like "abc"
  // also counts as outside 40/50/60.
  const Json zero = Json::array({linha("P1", "ROSA A", "1", 40, 5), linha("P1", "ROSA A", "1", 45, 0),
                                 linha("P1", "ROSA A", "1", "abc", 0)});
  const Json s = relatorios::producao(zero, variedade_por_descricao, grupo_de, NENHUM_OCULTO);
  EXPECT_EQ(rotulos(s).size(), 6u);
  EXPECT_FALSE(s["linhas"][0].contains("outros"));
  EXPECT_TRUE(s["notas"].empty());
}

TEST(Producao, OrdemDasLinhas) {
  // Numeric greenhouse codes sort by value, non-numeric ones ("?") come last, and subgroups sort
  // within each greenhouse.
  const Json linhas = Json::array({
      linha("P1", "ROSA B", "A", 40, 1),  linha("P1", "ROSA B", "10", 40, 1), linha("P1", "ROSA B", "2", 40, 1),
      linha("P1", "ROSA A", "Z", 40, 1),  linha("P1", "ROSA B", "00", 40, 1), linha("P1", "ROSA A", "02", 40, 1),
      linha("P1", "ROSA B", "0", 40, 1),  linha("P1", "ROSA B", "00", 40, 1),
  });
  const Json r = relatorios::producao(linhas, variedade_por_descricao, grupo_de, NENHUM_OCULTO);
  std::vector<std::string> ordem;
  for (const auto& l : r["linhas"]) ordem.push_back(l["estufa"].get<std::string>() + "/" + l["subgrupo"].get<std::string>());
  // 0 and 00 are distinct cells with the same label, kept in order of first appearance; non-numeric codes sort
  // together by subgroup.
  EXPECT_EQ(ordem, (std::vector<std::string>{"ESTUFA 0/B", "ESTUFA 0/B", "ESTUFA 2/A", "ESTUFA 2/B", "ESTUFA 10/B",
                                             "ESTUFA ?/A", "ESTUFA ?/B"}));
  EXPECT_EQ(r["linhas"][0]["t40"], 2);  // "00" appeared first, twice
}

TEST(Producao, ConsultaDeVariedadeRecebeCodigoEDescricao) {
  std::vector<std::string> pedidos;
  const auto variedade = [&](const std::string& p, const std::string& d) {
    pedidos.push_back(p + "|" + d);
    return std::string("ROSA SPRAY MIX");
  };
  // The code and description are trimmed before both lookups. The row is kept only because the
  // group lookup received "P1", not " P1 ".
  const Json linhas = Json::array({linha(" P1 ", "  DESC 40CM ", "1", 40, 3)});
  const Json r = relatorios::producao(linhas, variedade, grupo_de, NENHUM_OCULTO);
  EXPECT_EQ(pedidos, std::vector<std::string>{"P1|DESC 40CM"});
  EXPECT_EQ(r["linhas"][0]["subgrupo"], "SPRAY");
}

TEST(Producao, LinhasMalFormadasNaoDerrubam) {
  // Non-object entries do not stop the report: each counts as an outside-group row with 0 stems,
  // giving the 4 in the note.
  const Json linhas = Json::array({42, "texto", nullptr, Json::object(), linha("P1", "ROSA A", "1", 40, 5)});
  const Json r = relatorios::producao(linhas, variedade_por_descricao, grupo_de, NENHUM_OCULTO);
  EXPECT_EQ(r["total"]["total"], 5);
  EXPECT_EQ(r["notas"], Json::array({"Fora do grupo 0017 (Rosas): 4 linha(s), 0 hastes nao entram."}));
}

namespace {
// Names with spaces, like " ANA ", show up trimmed in the label "0101 ANA".
std::string nome_preparador(const std::string& cod) {
  static const std::map<std::string, std::string> nomes{{"0101", " ANA "}, {"0202", "BETO"}, {"0303", "CAIO"}};
  const auto it = nomes.find(cod);
  return it == nomes.end() ? "" : it->second;
}
}  // namespace

TEST(Preparador, SemLinhas) {
  // With no data, the average and deviation are null, and formatar shows them as "-".
  const Json r = relatorios::preparador(Json::array(), nome_preparador, grupo_de, NENHUM_OCULTO);
  EXPECT_EQ(rotulos(r), (std::vector<std::string>{"Preparador", "Dias", "Hastes", "Media / dia", "Desvio-padrao"}));
  EXPECT_TRUE(r["linhas"].empty());
  EXPECT_EQ(r["total"], (Json{{"preparador", "Total"}, {"dias", 0}, {"hastes", 0}, {"media_prep", nullptr},
                              {"desvio_prep", nullptr}}));
  EXPECT_EQ(relatorios::formatar(r["total"]["media_prep"]), "-");
  EXPECT_TRUE(r["notas"].empty());
  EXPECT_EQ(r["excluidas"], (Json{{"linhas", 0}, {"hastes", 0}}));
}

TEST(Preparador, DiasMediaEDesvio) {
  // Traced for 0101: daily totals 100, 200 (150+50) and 300 give 3 days and 600 stems, a mean of
  // 200 and a sample deviation of 100. For 0202, only day 05 counts, and one day gives a null
  // deviation. " 0000 " and "" are excluded (80+20 = 100). Across preparers, the mean of 600 and
  // 60 is 330, and the sample deviation is 270·√2 ≈ 381.84.
  const Json linhas = Json::array({
      linha("P1", "ROSA A", "1", 40, 100, "0101", "20260801"),
      linha("P1", "ROSA A", "1", 40, 150, "0101", "20260802"),
      linha("P1", "ROSA A", "1", 40, 50, "0101", "20260802"),
      linha("P1", "ROSA A", "1", 40, 300, "0101", "20260803"),
      linha("P1", "ROSA A", "1", 40, 0, "0202", "20260801"),   // a zero day is not a working day...
      linha("P1", "ROSA A", "1", 40, 60, "0202", "20260805"),  // ...a later positive one is
      linha("P1", "ROSA A", "1", 40, 80, " 0000 ", "20260806"),
      linha("P1", "ROSA A", "1", 40, 20, "", "20260807"),
      linha("G18", "CRIS", "1", 40, 11, "0101", "20260801"),
  });
  const Json r = relatorios::preparador(linhas, nome_preparador, grupo_de, NENHUM_OCULTO);
  ASSERT_EQ(r["linhas"].size(), 2u);
  EXPECT_EQ(r["linhas"][0], (Json{{"preparador", "0101 ANA"}, {"dias", 3}, {"hastes", 600}, {"media_dia", 200.0},
                                  {"desvio", 100.0}}));
  EXPECT_EQ(r["linhas"][1], (Json{{"preparador", "0202 BETO"}, {"dias", 1}, {"hastes", 60}, {"media_dia", 60.0},
                                  {"desvio", nullptr}}));
  EXPECT_EQ(r["total"]["dias"], 4);  // 01, 02, 03, 05: the 06 and 07 belong to excluded rows
  EXPECT_EQ(r["total"]["hastes"], 660);
  EXPECT_DOUBLE_EQ(r["total"]["media_prep"].get<double>(), 330.0);
  EXPECT_NEAR(r["total"]["desvio_prep"].get<double>(), 381.8376618, 1e-6);
  EXPECT_EQ(r["notas"], Json::array({"Fora do grupo 0017 (Rosas): 1 linha(s), 11 hastes nao entram.",
                                     "Sem preparador informado (ou preparador padrao da esteira): 2 linha(s), 100 "
                                     "hastes fora das contas."}));
  EXPECT_EQ(r["excluidas"], (Json{{"linhas", 2}, {"hastes", 100}}));
}

TEST(Preparador, EmpateOrdenaPeloRotuloEUnicoSemDesvio) {
  // Rows sort by stems, highest first (9999 with 700 leads), and ties at 500 fall back to the
  // label.
  const Json linhas = Json::array({linha("P1", "ROSA A", "1", 40, 500, "0303"), linha("P1", "ROSA A", "1", 40, 500, "0202"),
                                   linha("P1", "ROSA A", "1", 40, 700, "9999")});
  const Json r = relatorios::preparador(linhas, nome_preparador, grupo_de, NENHUM_OCULTO);
  ASSERT_EQ(r["linhas"].size(), 3u);
  EXPECT_EQ(r["linhas"][0]["preparador"], "9999");  // no name in the catalogue: the code alone
  EXPECT_EQ(r["linhas"][1]["preparador"], "0202 BETO");
  EXPECT_EQ(r["linhas"][2]["preparador"], "0303 CAIO");

  // With a single preparer, the spread across preparers has no deviation, but the mean is still
  // filled in.
  const Json um = relatorios::preparador(Json::array({linha("P1", "ROSA A", "1", 40, 5, "0101")}), nome_preparador,
                                         grupo_de, NENHUM_OCULTO);
  EXPECT_TRUE(um["total"]["desvio_prep"].is_null());
  EXPECT_EQ(um["total"]["media_prep"], 5.0);
}

TEST(Ocultos, LidosDaConfiguracaoACadaRelatorio) {
  const fs::path pasta = fs::path(std::getenv("APPDATA")) / "TolvaneEtiqueta";
  fs::create_directories(pasta);
  const Json linhas = Json::array({linha("P1", "ROSA A", "1", 40, 5), linha("P2", "ROSA A", "1", 40, 7)});
  // The temporary stream closes at the end of the statement, so the file is complete before
  // producao reads it. Without the fourth argument, the hidden list is read again on each call,
  // and " P2 " matches after trimming.
  std::ofstream(pasta / "config.json") << R"({"produtos_ocultos": [" P2 "]})";
  EXPECT_EQ(relatorios::producao(linhas, variedade_por_descricao, grupo_de)["total"]["total"], 5);
  // This rewrites the same file with an empty list, and the next report again includes P2: 5 + 7 =
  // 12.
  std::ofstream(pasta / "config.json") << R"({"produtos_ocultos": []})";
  EXPECT_EQ(relatorios::producao(linhas, variedade_por_descricao, grupo_de)["total"]["total"], 12);
}
