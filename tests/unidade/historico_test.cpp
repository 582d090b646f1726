// History rules and the stem CSV: receipt filter, stem sum, the 13 columns, and the file's exact bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "armazenamento/cache.hpp"
#include "bridge/api.hpp"
#include "bridge/historico_bridge.hpp"
#include "bridge/operacoes.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary folder set as APPDATA before cache::init, so the cache and any
// exported report are written inside it.
class Historico : public ::testing::Test {
 protected:
  fs::path pasta;
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
    // not a string literal.
    char modelo[] = "/tmp/apont-hist-XXXXXX";
    pasta = mkdtemp(modelo);
    // This must come before cache::init, and the export test expects the report folder to be under
    // this path.
    setenv("APPDATA", pasta.c_str(), 1);
    cache::init();
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    // The error_code overload keeps a folder that is still held open from throwing out of
    // TearDown.
    fs::remove_all(pasta, ec);
  }
};

// The file is read in binary so the BOM and the CRLF line ends are compared byte for byte.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The padded hora and produto show that the CSV trims them, and a fractional macos shows the
// decimal comma.
const Json LINHA = Json::parse(R"({"ref":"r1","data":"20260731","hora":" 07:15:00 ","produto":" RS00140C06 ",
  "descricao":"ROSA FREEDOM 40CM C06","tam_haste":40.0,"estufa":"01","operador":"000001",
  "operador_nome":"MARIA APARECIDA","macos":12.5,"hastes":250})");
// grupo is padded to show trimming. qtd_conv 6 and qtd_maco 20 give the stems-per-box column: 6 ×
// 20 = 120.
const Json PRODUTO = Json::parse(R"({"cod":"RS00140C06","grupo":" 0017 ","qtd_conv":6.0,"qtd_maco":20.0})");

}  // namespace

TEST(HistoricoRegras, FiltroPorRecibo) {
  Json itens = Json::array();
  // Odd items belong to operator "01", which is in the name map, and even items to "99", which is
  // not. Item 3's ref has a trailing space, and item 0's date is already in dd/mm/yyyy.
  for (int i = 0; i < 12; ++i)
    itens.push_back({{"ref", "r" + std::to_string(i) + (i == 3 ? " " : "")}, {"operador", i % 2 ? "01" : "99"},
                     {"data", i == 0 ? "31/07/2026" : "20260731"}, {"hastes", 10 * i}});
  const std::set<std::string> recibos{"r0", "r3", "r5", "r8", "r11", "outra"};
  // r0, r3 (after trimming), r5, r8 and r11 match, and "outra" matches no item, so five remain in
  // input order. An unmapped operator gets an empty operador_nome, and every kept item gets
  // data_br.
  const Json meus = _filtrar_historico(itens, recibos, {{"01", "ANA"}});
  ASSERT_EQ(meus.size(), 5u);
  EXPECT_EQ(meus[0].dump(), R"({"ref":"r0","operador":"99","data":"31/07/2026","hastes":0,"operador_nome":"",)"
                            R"("data_br":"31/07/2026"})");
  EXPECT_EQ(meus[1]["ref"], "r3 ");  // matched trimmed, passed through unchanged
  EXPECT_EQ(meus[2]["operador_nome"], "ANA");
  EXPECT_EQ(meus[2]["data_br"], "31/07/2026");
  // The kept stems add up as 0 + 30 + 50 + 80 + 110 = 270.
  EXPECT_EQ(_soma_hastes(meus), 270);
}

TEST(HistoricoRegras, SomaDeHastes) {
  // Missing or non-numeric hastes count as zero, and numeric text such as "7" is parsed.
  EXPECT_EQ(_soma_hastes(Json::parse(R"([{"hastes":100},{"hastes":50},{}])")), 150);
  EXPECT_EQ(_soma_hastes(Json::parse(R"([{"hastes":"abc"},{"hastes":null},{"hastes":"7"}])")), 7);
  EXPECT_EQ(_soma_hastes(Json::parse(R"([{"hastes":0.25},{"hastes":2.25}])")), 2);  // 2.5 goes to even
  EXPECT_EQ(_soma_hastes(Json::parse(R"([{"hastes":1.5},{"hastes":2}])")), 4);     // 3.5 goes to even
}

TEST(HistoricoRegras, ColunasDoCsv) {
  // The columns are date, trimmed group code, empty group name, trimmed product, description,
  // macos per box, stem length, 6 × 20 = 120 stems per box, trimmed hour, estufa, operator code
  // and name, macos with a comma, and stems. Each row ends in CRLF.
  EXPECT_EQ(_csv_linha(_linha_csv(LINHA, PRODUTO)),
            "31/07/2026;0017;;RS00140C06;ROSA FREEDOM 40CM C06;6;40;120;07:15:00;01;000001 MARIA APARECIDA;12,5;250\r\n");

  Json sem_nome = LINHA;
  sem_nome.erase("operador_nome");
  sem_nome["macos"] = 10;
  sem_nome["tam_haste"] = 0;
  Json sem_maco = PRODUTO;
  sem_maco["qtd_maco"] = 0;
  // A zero stem length and a zero qtd_maco leave their columns empty rather than "0". Without
  // operador_nome the operator column is the code alone, and integral macos print as "10".
  EXPECT_EQ(_csv_linha(_linha_csv(sem_nome, sem_maco)),
            "31/07/2026;0017;;RS00140C06;ROSA FREEDOM 40CM C06;6;;;07:15:00;01;000001;10;250\r\n");
  // A product that left the catalogue: group, box factor and stems per box empty.
  EXPECT_EQ(_csv_linha(_linha_csv(LINHA, Json())),
            "31/07/2026;;;RS00140C06;ROSA FREEDOM 40CM C06;;40;;07:15:00;01;000001 MARIA APARECIDA;12,5;250\r\n");
  Json texto_estranho = LINHA;
  texto_estranho["descricao"] = "ROSA \"TOP\"; 40CM\nC06";
  // _linha_csv keeps the text raw; quoting happens in _csv_linha. It wraps a field holding ; " or
  // a newline in quotes and doubles the quotes inside.
  EXPECT_EQ(_linha_csv(texto_estranho, PRODUTO)[4], "ROSA \"TOP\"; 40CM\nC06");
  EXPECT_NE(_csv_linha(_linha_csv(texto_estranho, PRODUTO)).find(";\"ROSA \"\"TOP\"\"; 40CM\nC06\";"),
            std::string::npos);

  Json ruim = LINHA;
  ruim["hastes"] = "muitas";
  // A non-numeric stem count throws instead of producing a row.
  EXPECT_THROW(_linha_csv(ruim, PRODUTO), std::invalid_argument);
}

TEST(HistoricoRegras, DecimalBrasileiro) {
  // The macos column rounds to four decimals and drops trailing zeros, so 2.99999 becomes "3".
  const std::pair<Json, std::string> casos[] = {{10, "10"}, {12.5, "12,5"}, {0.3333, "0,3333"}, {2.99999, "3"}};
  for (const auto& [valor, esperado] : casos) {
    Json linha = LINHA;
    linha["macos"] = valor;
    EXPECT_EQ(_linha_csv(linha, PRODUTO)[11], esperado) << valor.dump();
  }
}

TEST_F(Historico, ExportaBytesExatosELidosPeloPython) {
  // The catalogue holds only the first row's product, so the "SAIU" row gets empty group, factor
  // and stems-per-box columns.
  cache::replace_produtos(Json::array({PRODUTO}));
  Json segunda = LINHA;
  segunda["produto"] = "SAIU";
  segunda["descricao"] = "LIRIO; \"BRANCO\"";
  // An empty data_br does not blank the date: the row still shows the date formatted from data.
  segunda["data_br"] = "";
  // The row prints 99 for 99.9 stems, while the reported total is 350, i.e. 250 + 99.9 = 349.9
  // rounded.
  segunda["hastes"] = 99.9;
  Api api;
  operacoes::registrar_todas(api);

  // An empty or missing itens gives ok false with this message and an empty campo.
  EXPECT_EQ(api.chamar("exportar_hastes_csv", {{"itens", Json::array()}}).dump(),
            R"({"ok":false,"erro":"Nao ha apontamento no periodo para exportar.","campo":""})");
  EXPECT_EQ(api.chamar("exportar_hastes_csv", {})["erro"], "Nao ha apontamento no periodo para exportar.");

  const Json r = api.chamar("exportar_hastes_csv", {{"itens", {LINHA, segunda}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_EQ(r["linhas"], 2);
  EXPECT_EQ(r["hastes"], 350);
  const fs::path caminho = r["caminho"].get<std::string>();
  // The file goes in a relatorios folder under APPDATA. Its name is the prefix plus a timestamp,
  // checked only by its fixed length.
  EXPECT_EQ(caminho.parent_path(), pasta / "TolvaneEtiqueta" / "relatorios");
  EXPECT_EQ(caminho.filename().string().rfind("Apontamentos_Hastes_", 0), 0u);
  EXPECT_EQ(caminho.filename().string().size(), std::string("Apontamentos_Hastes_20261216_071500.csv").size());

  // The expected file is a UTF-8 BOM, a 13-column header and then two data rows, all with CRLF
  // line ends.
  const std::string esperado =
      "\xEF\xBB\xBF"
      "Data do Apontamento;Cod Grupo;Nome do Grupo;Cod. Produto;Descricao do Produto;Macos por Caixa;Tam. Haste;"
      "Qtd Total de Hastes na Caixa;Hora;Estufa;Operador;Macos Apontados;Hastes Apontadas\r\n"
      "31/07/2026;0017;;RS00140C06;ROSA FREEDOM 40CM C06;6;40;120;07:15:00;01;000001 MARIA APARECIDA;12,5;250\r\n"
      "31/07/2026;;;SAIU;\"LIRIO; \"\"BRANCO\"\"\";;40;;07:15:00;01;000001 MARIA APARECIDA;12,5;99\r\n";
  EXPECT_EQ(ler(caminho), esperado);

  // A spreadsheet-style reader gets the same 13 fields back.
#ifdef _WIN32
  GTEST_SKIP() << "the reader is the Linux build's python3; the Linux build runs it";
#endif
  // utf-8-sig strips the BOM, and newline='' lets the csv module handle newlines inside quoted
  // fields itself.
  const std::string script =
      "import csv,sys,json\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline=''),delimiter=';'))\n"
      "print(json.dumps(rows))\n";
  const fs::path py = pasta / "ler.py";
  std::ofstream(py) << script;
  FILE* p = popen(("python3 " + py.string() + " " + caminho.string()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  // The loop reads until fread returns 0. pclose gives the script's exit status, so a failing
  // script fails the test.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  const Json linhas = Json::parse(saida);
  // Three rows come back, header plus two, each with 13 fields. The quoted description comes back
  // with its semicolon and quotes intact.
  ASSERT_EQ(linhas.size(), 3u);
  for (const auto& l : linhas) EXPECT_EQ(l.size(), 13u);
  EXPECT_EQ(linhas[0][0], "Data do Apontamento");
  EXPECT_EQ(linhas[2][4], "LIRIO; \"BRANCO\"");
  EXPECT_EQ(linhas[2][12], "99");
}

// Cells that a spreadsheet would run as formulas, written by the export's line builder and read back by a
// spreadsheet-style reader: each comes back as text with the leading apostrophe, numbers stay numbers.
TEST_F(Historico, CelulasComCaraDeFormulaVoltamComoTexto) {
  // Cells starting with =, @, +, a tab or a CR gain a leading apostrophe. A leading '-' gains one
  // unless the cell reads as a number with a decimal comma, as "-5" and "-12,5" do. An = further
  // in is left alone, and an empty cell stays empty.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"=HYPERLINK(\"http://x.invalid\";\"ver\")", "'=HYPERLINK(\"http://x.invalid\";\"ver\")"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "'\r=1+1"},
      {"-", "'-"},
      {"-5", "-5"},
      {"-12,5", "-12,5"},
      {"12,5", "12,5"},
      {"ROSA = 40CM", "ROSA = 40CM"},
      {"", ""},
  };
  std::string conteudo = "\xEF\xBB\xBF";
  // Each case becomes a two-field row, and the first field must come back unchanged as "01".
  for (const auto& [celula, esperado] : casos) conteudo += _csv_linha(std::vector<std::string>{"01", celula});
  const fs::path arquivo = pasta / "formulas.csv";
  // Binary mode keeps the CRLF line ends written by _csv_linha unchanged on Windows.
  std::ofstream(arquivo, std::ios::binary) << conteudo;
#ifdef _WIN32
  GTEST_SKIP() << "the reader is the Linux build's python3; the Linux build runs it";
#endif
  const fs::path py = pasta / "ler_formulas.py";
  std::ofstream(py) << "import csv,sys,json\n"
                       "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline=''),delimiter=';'))\n"
                       "print(json.dumps(rows))\n";
  FILE* p = popen(("python3 " + py.string() + " " + arquivo.string()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) saida.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  const Json linhas = Json::parse(saida);
  ASSERT_EQ(linhas.size(), casos.size());
  for (std::size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(linhas[i][1], casos[i].second) << "celula " << Json(casos[i].first).dump();
    EXPECT_EQ(linhas[i][0], "01");
  }
}

TEST_F(Historico, FalhaAoGravar) {
  // relatorios exists as a file: the folder cannot be made.
  fs::create_directories(pasta / "TolvaneEtiqueta");
  // A plain file named relatorios makes the folder impossible to create. The failure comes back as
  // ok false with this prefix rather than as an exception.
  std::ofstream(pasta / "TolvaneEtiqueta" / "relatorios") << "x";
  Api api;
  operacoes::registrar_todas(api);
  const Json r = api.chamar("exportar_hastes_csv", {{"itens", {LINHA}}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["erro"].get<std::string>().rfind("Falha ao gravar o arquivo: ", 0), 0u) << r.dump();

  fs::remove(pasta / "TolvaneEtiqueta" / "relatorios");
  Json ruim = LINHA;
  ruim["tam_haste"] = "quarenta";
  // A non-numeric tam_haste makes the row builder throw, and that is reported under the same
  // write-failure prefix.
  EXPECT_EQ(api.chamar("exportar_hastes_csv", {{"itens", {ruim}}})["erro"].get<std::string>().rfind(
                "Falha ao gravar o arquivo: ", 0),
            0u);
}
