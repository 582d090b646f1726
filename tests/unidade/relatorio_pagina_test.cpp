// A4 report pages: pagination, column widths, what lands where on a page, footers, and the PDF they make.
#include "relatorios/relatorio_pagina.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "grafico/imagem_io.hpp"

namespace rp = relatorio_pagina;
using rp::Json;
namespace fs = std::filesystem;

namespace {

// Makes a fresh, unique folder once, when the program starts (mkdtemp fills in the XXXXXX), and
// points APPDATA at it. Any lookup through APPDATA during these tests then lands in this throwaway
// folder, and the PDF tests below write their files here.
const fs::path PASTA = [] {
  char modelo[] = "/tmp/relatorio-pagina-XXXXXX";
  const fs::path p = mkdtemp(modelo);
  setenv("APPDATA", p.c_str(), 1);
  return p;
}();

// The report looks its font files up by name in the working folder before the system's font folders: the tests run
// in the repository's copy of the fonts, so the pixels compared below never depend on what a machine has installed.
const fs::path FONTES = [] {
  // Changing the working folder affects every relative path in the process. It runs at program
  // start, after PASTA because it is declared later in the same file, and before any test.
  const fs::path p = fs::path(ETIQUETA_FONTES) / "tests" / "dados" / "fontes";
  fs::current_path(p);
  return p;
}();

// Builds one column descriptor: k is the key read from each row, rotulo is the heading, and num
// marks the column as numeric for the width-sharing rules tested under Larguras.
Json coluna(const std::string& k, const std::string& rotulo, bool num) {
  return Json{{"k", k}, {"rotulo", rotulo}, {"num", num}};
}

// A production-shaped result with n rows and the given notes.
Json producao(std::size_t n, Json notas = Json::array()) {
  // The numbers grow with i, so every row differs. The total row's figures are fixed and do not
  // depend on the rows.
  Json linhas = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    linhas.push_back(Json{{"estufa", "ESTUFA " + std::to_string(i)}, {"subgrupo", "FREEDOM"}, {"t40", 1200 + i},
                          {"t50", 0}, {"t60", 7}, {"total", 1207 + i}});
  return Json{{"colunas", Json::array({coluna("estufa", "Recurso", false), coluna("subgrupo", "SubGrupo", false),
                                       coluna("t40", "40CM", true), coluna("t50", "50CM", true),
                                       coluna("t60", "60CM", true), coluna("total", "Grand Total", true)})},
              {"linhas", linhas},
              {"total", Json{{"t40", 99999}, {"t50", 0}, {"t60", 7}, {"total", 100006}}},
              {"notas", notas}};
}

// Labels come out as "0100 ANA", "0101 ANA" and so on. Every row and the total leave the deviation
// null.
Json preparadores(std::size_t n) {
  Json linhas = Json::array();
  for (std::size_t i = 0; i < n; ++i)
    linhas.push_back(Json{{"preparador", "0" + std::to_string(100 + i) + " ANA"}, {"dias", 3}, {"hastes", 600},
                          {"media_dia", 200.0}, {"desvio", nullptr}});
  return Json{{"colunas", Json::array({coluna("preparador", "Preparador", false), coluna("dias", "Dias", true),
                                       coluna("hastes", "Hastes", true), coluna("media_dia", "Media / dia", true),
                                       coluna("desvio", "Desvio-padrao", true)})},
              {"linhas", linhas},
              {"total", Json{{"preparador", "Total"}, {"dias", 3}, {"hastes", 600}, {"media_prep", 600.0},
                             {"desvio_prep", nullptr}}},
              {"notas", Json::array()}};
}

// Produces "Nota 0" through "Nota n-1", one short line each.
Json notas(std::size_t n) {
  Json v = Json::array();
  for (std::size_t i = 0; i < n; ++i) v.push_back("Nota " + std::to_string(i));
  return v;
}

// Returns the colour as "r,g,b" text, so a failed EXPECT_EQ prints readable colours instead of an
// opaque struct.
std::string cor(const rp::Pagina& pg, int x, int y) {
  const auto c = pg.cor(x, y);
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
std::string cor(grafico::Cor c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }
// Computed once at start-up, so comparisons against white reuse the same text.
const std::string BRANCO = cor(grafico::BRANCO);

// Output of a command run through the shell; the arguments are paths this test made itself.
std::pair<int, std::string> rodar(const std::string& comando) {
  std::string saida;
  // Adding 2>&1 folds the tool's error messages into the captured output, so a failed ASSERT shows
  // why the tool failed.
  std::FILE* p = popen((comando + " 2>&1").c_str(), "r");
  // If popen fails, -1 is returned, and no check that expects 0 can pass by accident.
  if (!p) return {-1, ""};
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) saida += buf.data();
  // pclose returns the command's wait status, which is 0 only when the command exits with 0; the
  // callers compare it against 0.
  return {pclose(p), saida};
}

}  // namespace

// Each case lists rows, notes, whether a period line (faixa) is drawn, and the expected rows on
// each page.
TEST(Paginacao, LinhasPorPaginaConformeNotasEFaixa) {
  struct Caso {
    std::size_t linhas, notas;
    bool faixa;
    std::vector<std::size_t> por_pagina;
  };
  // With a period line a page holds 33 rows, and each note takes the room of one row on the last
  // page: {33,1} gives {32,1} but {31,2} fits on one page. Without the line there is room for one
  // more note: {33,1} fits, {33,2} gives {32,1}. 70 rows give 33+33+4.
  const Caso casos[] = {
      {0, 0, true, {0}},       {33, 0, true, {33}},      {34, 0, true, {33, 1}},  {32, 1, true, {32}},
      {33, 1, true, {32, 1}},  {31, 2, true, {31}},      {32, 2, true, {31, 1}},  {33, 0, false, {33}},
      {34, 0, false, {33, 1}}, {33, 1, false, {33}},     {34, 1, false, {33, 1}}, {32, 2, false, {32}},
      {33, 2, false, {32, 1}}, {70, 0, true, {33, 33, 4}},
  };
  for (const auto& c : casos) {
    const auto plano = rp::paginar(c.linhas, c.notas, c.faixa);
    std::vector<std::size_t> obtido;
    for (const auto& p : plano) obtido.push_back(p.linhas);
    EXPECT_EQ(obtido, c.por_pagina) << c.linhas << " linhas, " << c.notas << " notas, faixa " << c.faixa;
    // Only the last page carries the total row.
    for (std::size_t i = 0; i < plano.size(); ++i) EXPECT_EQ(plano[i].total, i + 1 == plano.size());
    // In every case here, all notes fit on the last page.
    EXPECT_EQ(plano.back().notas, c.notas);
  }
}

// These cases have more notes than a page holds, including 1000 rows with 1000 notes, so the plan
// must spill notes onto further pages and still end.
TEST(Paginacao, MuitasNotasNaoTravamEContinuamEmOutraPagina) {
  for (const auto& [linhas, qtd_notas, faixa] :
       {std::tuple{40u, 60u, true}, {0u, 200u, false}, {5u, 52u, true}, {1000u, 1000u, false}}) {
    const auto plano = rp::paginar(linhas, qtd_notas, faixa);
    std::size_t proxima_linha = 0, proxima_nota = 0;
    bool total_visto = false;
    for (const auto& p : plano) {
      // Table pages must cover the rows in order with no gap; after the page with the total row,
      // only note pages may follow.
      if (p.tabela) {
        EXPECT_FALSE(total_visto);
        EXPECT_EQ(p.primeira_linha, proxima_linha);
        if (!p.total) EXPECT_GE(p.linhas, 1u) << "a table page without rows would never end";
        proxima_linha += p.linhas;
        total_visto = p.total;
      } else {
        EXPECT_TRUE(total_visto) << "notes continue only after the total row";
      }
      if (p.notas > 0) {
        EXPECT_EQ(p.primeira_nota, proxima_nota);
        proxima_nota += p.notas;
      }
    }
    // Every row and every note is placed exactly once across the plan.
    EXPECT_EQ(proxima_linha, linhas);
    EXPECT_EQ(proxima_nota, qtd_notas);
  }
}

// With five production rows there are two text columns and four numeric ones.
TEST(Larguras, SobraVaiParaColunasDeTexto) {
  const auto cols = rp::larguras_para(producao(5));
  ASSERT_EQ(cols.size(), 6u);
  int soma = 0;
  for (const auto& c : cols) {
    // The floor for a column is its heading width plus _FOLGA.
    EXPECT_GE(c.largura, c.largura_rotulo + rp::_FOLGA) << c.rotulo;
    soma += c.largura;
  }
  // The widths add up to exactly the usable page width, with no pixel lost to rounding.
  EXPECT_EQ(soma, rp::LARGURA_UTIL);
  // Numeric columns keep their minimum; "Grand Total" is wider than its numbers.
  EXPECT_EQ(cols[5].largura, cols[5].largura_rotulo + rp::_FOLGA);
  EXPECT_GT(cols[0].largura, 300);
  // Both text columns end up the same amount above their heading widths, to within one pixel of
  // rounding. This shows the leftover space is shared equally between them.
  EXPECT_LE(std::abs(cols[0].largura - cols[1].largura - (cols[0].largura_rotulo - cols[1].largura_rotulo)), 1);
}

// With only numeric columns, the leftover goes to them, and the first column is never the narrower
// one.
TEST(Larguras, SemColunaDeTextoANumericaRecebe) {
  const Json res{{"colunas", Json::array({coluna("a", "A", true), coluna("b", "B", true)})},
                 {"linhas", Json::array()},
                 {"total", Json::object()}};
  const auto w = rp::_larguras(res);
  EXPECT_EQ(w[0] + w[1], rp::LARGURA_UTIL);
  EXPECT_GE(w[0], w[1]);
}

// One text column and eight numeric columns whose 15-digit values are far wider than their
// one-letter headings. The numbers cannot all fit, so the numeric columns are squeezed.
TEST(Larguras, FaltaDeEspacoEncolheNumericasAteOPiso) {
  Json cols = Json::array({coluna("nome", "Nome", false)});
  Json linha{{"nome", "X"}};
  for (char c = 'a'; c <= 'h'; ++c) {
    cols.push_back(coluna(std::string(1, c), std::string(1, c), true));
    linha[std::string(1, c)] = 123456789012345.0;
  }
  const Json res{{"colunas", cols}, {"linhas", Json::array({linha})}, {"total", Json::object()}};
  const auto larg = rp::larguras_para(res);
  int soma = 0;
  for (const auto& c : larg) {
    EXPECT_GE(c.largura, c.largura_rotulo + rp::_FOLGA) << c.rotulo;
    soma += c.largura;
  }
  EXPECT_EQ(larg[0].largura, larg[0].largura_rotulo + rp::_FOLGA);  // text stays at its floor
  // The squeeze never goes below the page width: the total can only overshoot, by at most one
  // pixel per numeric column.
  EXPECT_GE(soma, rp::LARGURA_UTIL);
  EXPECT_LE(soma, rp::LARGURA_UTIL + 8);  // each share is rounded down

  // When not even the headings fit, every column keeps its floor and the table runs wider than the page.
  Json muitas = Json::array();
  // Thirty long headings whose floors alone already exceed the usable width.
  for (int i = 0; i < 30; ++i) muitas.push_back(coluna("c" + std::to_string(i), "Coluna numero " + std::to_string(i), true));
  const auto pisos = rp::larguras_para(Json{{"colunas", muitas}, {"linhas", Json::array()}, {"total", Json::object()}});
  soma = 0;
  for (const auto& c : pisos) {
    EXPECT_EQ(c.largura, c.largura_rotulo + rp::_FOLGA) << c.rotulo;
    soma += c.largura;
  }
  EXPECT_GT(soma, rp::LARGURA_UTIL);
}

// 34 rows with a period line make two pages, 33 rows and then 1, as planned by paginar.
TEST(Pagina, FaixaListrasTotalERodapes) {
  const auto paginas = rp::render("Produção - 01/08/2026 até 31/08/2026", "Qtd. Produzida", producao(34),
                                  "Unidade 01 - Matriz", "16/12/2026 08:00");
  ASSERT_EQ(paginas.size(), 2u);
  const int x = 1530;  // right of every number's inset
  for (const auto& pg : paginas) {
    EXPECT_EQ(pg.largura(), rp::A4_LARGURA);
    EXPECT_EQ(pg.altura(), rp::A4_ALTURA);
    // With a period line, the heading band starts at y = 228; the row above it stays white.
    EXPECT_EQ(cor(pg, x, 227), BRANCO);
    EXPECT_EQ(cor(pg, x, 228), cor(rp::BORDA));  // heading band top with a period line
    EXPECT_EQ(cor(pg, x, 240), cor(rp::CINZA_CAB));
    EXPECT_EQ(cor(pg, x, 300), BRANCO);  // first row plain
    // Every page has a border line at y = 2177, just above the footer.
    EXPECT_EQ(cor(pg, 1000, 2177), cor(rp::BORDA));
  }
  EXPECT_EQ(cor(paginas[0], x, 350), cor(rp::CINZA_ZEBRA));  // second row striped
  // Rows start at 282 and are 54 px tall, so this point is 10 px into the slot that would follow
  // the 33rd row.
  EXPECT_EQ(cor(paginas[0], x, 282 + 33 * 54 + 10), BRANCO);  // no total row on page 1
  // On page 2 the single row fills 282..335, so the total row begins at 282 + 54 = 336.
  EXPECT_EQ(cor(paginas[1], x, 335), BRANCO);  // page 2: one row, then the total row from y = 336
  EXPECT_EQ(cor(paginas[1], x, 336), cor(rp::CINZA_TOTAL));
  EXPECT_EQ(cor(paginas[1], x, 390), cor(rp::CINZA_TOTAL));  // both corners included
  EXPECT_EQ(cor(paginas[1], x, 391), BRANCO);

  // The footer is exactly the footer text in the small font, page k of 2.
  // The report's own list of regular fonts: the instance it drew with, loaded from the repository's copy.
  const auto pequena = grafico::fonte({"arial.ttf", "DejaVuSans.ttf"}, 24);
  // If a system font were picked instead, the pixel comparison below would be meaningless, so the
  // test stops here.
  ASSERT_TRUE(fs::equivalent(pequena->arquivo(), FONTES / "DejaVuSans.ttf")) << pequena->arquivo();
  for (int k = 1; k <= 2; ++k) {
    rp::Pagina ref(rp::A4_LARGURA, rp::A4_ALTURA);
    // The footer is drawn alone on a blank page at (118, 2187), which is the reference the real
    // page must match.
    ref.texto(118, 2187, rp::texto_rodape("16/12/2026 08:00", "Unidade 01 - Matriz", k, 2), *pequena, rp::PRETO);
    int diferentes = 0;
    // Compares every pixel from row 2180 to the bottom across the full width, so stray ink
    // anywhere near the footer also counts.
    for (int y = 2180; y < rp::A4_ALTURA; ++y)
      for (int xx = 0; xx < rp::A4_LARGURA; ++xx) diferentes += paginas[k - 1].cor(xx, y) != ref.cor(xx, y);
    EXPECT_EQ(diferentes, 0) << "footer of page " << k;
  }
  EXPECT_EQ(rp::texto_rodape("16/12/2026 08:00", "Unidade 01", 2, 3),
            "Emitido em 16/12/2026 08:00  -  Unidade 01  -  Página 2 de 3");
}

// An empty subtitle means there is no period line, and 70 rows make three pages.
TEST(Pagina, SemFaixaEListrasRecomecamACadaPagina) {
  const auto paginas = rp::render("Hastes por Preparador - x", "", preparadores(70), "Unidade 01", "e");
  ASSERT_EQ(paginas.size(), 3u);
  for (const auto& pg : paginas) {
    EXPECT_EQ(cor(pg, 1530, 187), BRANCO);
    EXPECT_EQ(cor(pg, 1530, 188), cor(rp::BORDA));  // heading band top without a period line
    // The band now spans 188..241, so the first row (242..295) is white and the second row
    // (296..349) is striped. This holds on every page, so the striping restarts at each page.
    EXPECT_EQ(cor(pg, 1530, 260), BRANCO);
    EXPECT_EQ(cor(pg, 1530, 310), cor(rp::CINZA_ZEBRA));
  }
}

// With no rows there is still one page: the heading band, the total row right after it, and then
// the notes.
TEST(Pagina, ResultadoVazioTemUmaPaginaComTotalENotas) {
  const auto paginas = rp::render("T", "Qtd. Produzida", producao(0, notas(2)), "r", "e");
  ASSERT_EQ(paginas.size(), 1u);
  EXPECT_EQ(cor(paginas[0], 1530, 281), cor(rp::CINZA_CAB));  // the total row follows the heading band
  EXPECT_EQ(cor(paginas[0], 1530, 282), cor(rp::CINZA_TOTAL));
  // Some ink where the two notes go (from y = 282 + 54 + 30, 34 apart), none below them.
  auto tinta = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 118; x < 800; ++x) n += paginas[0].cor(x, y) != grafico::BRANCO;
    return n;
  };
  EXPECT_GT(tinta(366, 400), 0);
  EXPECT_GT(tinta(400, 434), 0);
  // Nothing is drawn between the second note and the bottom border at 2177.
  EXPECT_EQ(tinta(434, 2170), 0);
}

TEST(Pagina, MaisDe51NotasTerminam) {
  const auto paginas = rp::render("T", "Qtd. Produzida", producao(40, notas(60)), "r", "e");
  // The rendered page count follows the plan exactly, so the overflowing notes are really drawn
  // and not dropped.
  EXPECT_EQ(paginas.size(), rp::paginar(40, 60, true).size());
  EXPECT_GE(paginas.size(), 3u);
}

TEST(Pdf, PaginasA4QueVoltamIguais) {
  const auto paginas = rp::render("Produção - 01/08/2026 até 31/08/2026", "Qtd. Produzida", producao(34, notas(1)),
                                  "Unidade 01 - Matriz", "16/12/2026 08:00");
  const fs::path arquivo = PASTA / "rel.pdf";
  // The file is first filled with longer text. The size check then proves the old content was
  // fully replaced and no tail was left behind.
  std::ofstream(arquivo) << "um arquivo antigo, mais longo do que nada";
  EXPECT_EQ(rp::salvar_pdf(paginas, arquivo), arquivo);
  const auto bytes = rp::pdf_bytes(paginas);
  // The file on disk matches pdf_bytes byte for byte in size, so saving adds nothing to the built
  // document.
  EXPECT_EQ(fs::file_size(arquivo), bytes.size());

  // 595.44 x 842.04 pt is the page's pixel size at 200 dpi: 1654 × 72 / 200 = 595.44 and 2339 × 72
  // / 200 = 842.04.
  const auto [rc_info, info] = rodar("pdfinfo -f 1 -l 2 " + arquivo.string());
  ASSERT_EQ(rc_info, 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  for (const char* pagina : {"1", "2"})
    EXPECT_TRUE(std::regex_search(info, std::regex(std::string("Page +") + pagina + " size: +595.44 x 842.04 pts")))
        << info;

  // qpdf --check validates the file's structure and exits 0 only when no errors are found.
  const auto [rc_qpdf, qpdf] = rodar("qpdf --check " + arquivo.string());
  EXPECT_EQ(rc_qpdf, 0) << qpdf;

  // The image inside the PDF is the page, pixel for pixel.
  const fs::path img = PASTA / "imagem";
  // pdfimages writes page 2's embedded image as imagem-000.png, which is read back next.
  const auto [rc_img, img_saida] = rodar("pdfimages -f 2 -l 2 -png " + arquivo.string() + " " + img.string());
  ASSERT_EQ(rc_img, 0) << img_saida;
  const auto embutida = grafico::ler_png_rgba(fs::path(img.string() + "-000.png"));
  ASSERT_EQ(embutida.largura, rp::A4_LARGURA);
  ASSERT_EQ(embutida.altura, rp::A4_ALTURA);
  long long trocados = 0;
  for (int y = 0; y < embutida.altura; ++y)
    for (int x = 0; x < embutida.largura; ++x) {
      const auto c = paginas[1].cor(x, y);
      // Rows are RGBA, 4 bytes per pixel; alpha is ignored in the comparison.
      const auto* p = &embutida.dados[(static_cast<std::size_t>(y) * embutida.largura + x) * 4];
      trocados += p[0] != c.r || p[1] != c.g || p[2] != c.b;
    }
  EXPECT_EQ(trocados, 0);

  // Rendered back at 200 dpi every pixel matches the page within one pixel of its place (the viewer rounds the
  // 842.04 pt height to rows its own way) and a few levels (its grey-to-RGB conversion).
  const fs::path png = PASTA / "pagina";
  // With -singlefile, pdftoppm names the output pagina.png, with no page suffix.
  const auto [rc_ppm, ppm] = rodar("pdftoppm -r 200 -f 2 -l 2 -singlefile -png " + arquivo.string() + " " + png.string());
  ASSERT_EQ(rc_ppm, 0) << ppm;
  const auto volta = grafico::ler_png_rgba(fs::path(png.string() + ".png"));
  ASSERT_EQ(volta.largura, rp::A4_LARGURA);
  ASSERT_EQ(volta.altura, rp::A4_ALTURA);
  long long distantes = 0, tinta = 0;
  for (int y = 0; y < volta.altura; ++y)
    for (int x = 0; x < volta.largura; ++x) {
      const auto* p = &volta.dados[(static_cast<std::size_t>(y) * volta.largura + x) * 4];
      bool perto = false;
      // Accepts a match anywhere in the 3x3 neighbourhood, within 24 levels per channel.
      for (int dy = -1; dy <= 1 && !perto; ++dy)
        for (int dx = -1; dx <= 1 && !perto; ++dx) {
          const auto c = paginas[1].cor(x + dx, y + dy);
          perto = std::abs(p[0] - c.r) <= 24 && std::abs(p[1] - c.g) <= 24 && std::abs(p[2] - c.b) <= 24;
        }
      distantes += !perto;
      tinta += paginas[1].cor(x, y) != grafico::BRANCO;
    }
  // Fewer than 5% of the drawn (non-white) pixels may be out of place.
  EXPECT_LT(distantes, tinta / 20) << "pixels that moved on the way through the PDF, of " << tinta << " drawn";
}

TEST(Pdf, FalhaDeGravacaoViraErro) {
  const auto paginas = rp::render("T", "", producao(1), "r", "e");
  // An empty page list is rejected before anything is built.
  EXPECT_THROW(rp::pdf_bytes({}), std::invalid_argument);
  // Three ways to fail: /dev/full refuses writes for lack of space, the parent folder is missing,
  // and the destination is a folder.
  for (const fs::path& destino : {fs::path("/dev/full"), PASTA / "nao-existe" / "rel.pdf", PASTA}) {
    try {
      rp::salvar_pdf(paginas, destino);
      ADD_FAILURE() << "gravou em " << destino;
    } catch (const std::runtime_error& e) {
      // The error message must name the destination, so the user sees which path failed.
      EXPECT_NE(std::string(e.what()).find(destino.string()), std::string::npos) << e.what();
    }
  }
  // The failed save must not have removed or replaced the device node.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// The expected form is dd/mm/yyyy hh:mm, 16 characters with separators at 2, 5, 10 and 13.
TEST(AgoraBr, FormatoDiaMesAnoHora) {
  const std::string t = rp::agora_br();
  ASSERT_EQ(t.size(), 16u) << t;
  EXPECT_EQ(t[2], '/');
  EXPECT_EQ(t[5], '/');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
}
