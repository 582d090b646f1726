// A4 report pages: a report result drawn as 200 dpi RGB page images, and those pages written as one PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "grafico/canvas.hpp"
#include "grafico/imagem_comprimida.hpp"

namespace relatorio_pagina {

using Json = nlohmann::ordered_json;

// Page geometry in pixels at DPI.
inline constexpr int DPI = 200;
inline constexpr int A4_LARGURA = 1654;  // 210 mm
inline constexpr int A4_ALTURA = 2339;   // 297 mm
inline constexpr int MARGEM = 118;       // 15 mm on every side
inline constexpr int LARGURA_UTIL = A4_LARGURA - 2 * MARGEM;
inline constexpr int ALTURA_LINHA = 54;  // heading band, table rows and total row
inline constexpr int _FOLGA = 28;        // room added to every measured text when sizing columns
inline constexpr int LIMITE_INFERIOR = A4_ALTURA - MARGEM - 60;  // no table row ends below it

// PDF page size in points (1/72 inch) for a page image at DPI.
inline constexpr double PDF_LARGURA_PT = A4_LARGURA * 72.0 / DPI;  // 595.44
inline constexpr double PDF_ALTURA_PT = A4_ALTURA * 72.0 / DPI;    // 842.04

inline constexpr grafico::Cor CINZA_CAB{217, 217, 217};
inline constexpr grafico::Cor CINZA_ZEBRA{242, 242, 242};
inline constexpr grafico::Cor CINZA_TOTAL{128, 128, 128};
inline constexpr grafico::Cor BORDA{166, 166, 166};
inline constexpr grafico::Cor PRETO{0, 0, 0};

using Pagina = grafico::ImagemRGB;

// One column as laid out: heading text, final width, heading width measured in the heading font.
struct LarguraColuna {
  std::string rotulo;
  int largura = 0;
  int largura_rotulo = 0;
};

// Column widths of a report result within `util` pixels: text columns take the spare room; when the minimums do not
// fit, numeric columns shrink toward their heading width in proportion to what they have above it.
std::vector<int> _larguras(const Json& res, int util = LARGURA_UTIL);
// The same computation as the pages, with each heading and its measured width, so callers can check the fit.
std::vector<LarguraColuna> larguras_para(const Json& res);

// What one page holds: a range of table rows, and on the last table page the total row; notes (a range of
// `notas`) follow the total row, and notes that do not fit continue on pages of their own (no table).
struct PlanoPagina {
  bool tabela = true;
  std::size_t primeira_linha = 0;
  std::size_t linhas = 0;
  bool total = false;
  std::size_t primeira_nota = 0;
  std::size_t notas = 0;
};

// Splits `qtd_linhas` rows and `qtd_notas` notes into pages. Every table page holds at least one row while rows
// remain, however many notes there are.
std::vector<PlanoPagina> paginar(std::size_t qtd_linhas, std::size_t qtd_notas, bool com_faixa);

// Footer text of page k of n.
std::string texto_rodape(const std::string& emitido, const std::string& rodape, int pagina, int total);

// The report drawn as A4 pages (at least one). `faixa` is the period line; empty draws none.
std::vector<Pagina> render(const std::string& titulo, const std::string& faixa, const Json& res,
                           const std::string& rodape, const std::string& emitido);

// One PDF with one A4 page (595.44 x 842.04 pt) per image, each shown at DPI, pixel for pixel. The first form takes
// the pages as compressed once by grafico::comprimir, so that a printer's PNG jobs can carry the same bytes. Throws
// std::invalid_argument for no page and std::runtime_error (grafico::ErroImagem) when the PDF cannot be made.
std::vector<std::uint8_t> pdf_de_comprimidas(const std::vector<grafico::ImagemComprimida>& paginas);
std::vector<std::uint8_t> pdf_bytes(const std::vector<Pagina>& paginas);
// Writes pdf_bytes to `caminho`, replacing the file; a failed write removes the partial file and throws
// std::runtime_error with the reason. Returns the path.
std::filesystem::path salvar_pdf(const std::vector<Pagina>& paginas, const std::filesystem::path& caminho);

// Local time as DD/MM/YYYY HH:MM.
std::string agora_br();

}  // namespace relatorio_pagina
