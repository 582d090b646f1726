// A4 report pages: column widths, pagination with the room kept for the total row and notes, drawing, footers.
#include "relatorios/relatorio_pagina.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "base/formatos.hpp"
#include "grafico/pdf.hpp"
#include "plataforma/arquivos.hpp"
#include "relatorios/relatorios.hpp"

namespace relatorio_pagina {

namespace {

// Lays out report results (a JSON object with colunas, linhas, total and notas) as A4 page images
// and writes those pages out as one PDF. Column widths are computed once from the headings and the
// numeric cell texts. paginar then splits the rows and notes into page plans, and render draws
// each plan from top to bottom with the shared fonts. Footers are added only after every page
// exists, because each footer carries the page count. The vertical constants are pixel offsets at
// DPI. They must stay consistent between paginar, which predicts where things land, and the
// drawing functions, which put them there.
constexpr int Y_TITULO = MARGEM;
constexpr int ALTURA_TITULO = 70;
constexpr int ALTURA_FAIXA = 40;
constexpr int RECUO_TEXTO = 11;     // text top below the top of its row
constexpr int RECUO_NUMERO = 14;    // right inset of numbers
constexpr int ESPACO_NOTAS = 30;    // between the total row and the first note
constexpr int ALTURA_NOTA = 34;
// The footer rule and text sit below LIMITE_INFERIOR (2339 - 118 - 60 = 2161 px), so no table row
// or note reaches the footer.
constexpr int Y_LINHA_RODAPE = 2177;
constexpr int Y_TEXTO_RODAPE = 2187;
// Right edge of the table, 118 + 1418 = 1536 px; every band, rule and outline spans from MARGEM to
// here.
constexpr int DIREITA = MARGEM + LARGURA_UTIL;

constexpr int TAM_TITULO = 44;
constexpr int TAM_TABELA = 30;
constexpr int TAM_PEQUENO = 24;

// Font files by name, first choice first; each is looked for in the system's font folders.
const std::vector<std::string> ARQ_REGULAR{"arial.ttf", "DejaVuSans.ttf"};
const std::vector<std::string> ARQ_NEGRITO{"arialbd.ttf", "DejaVuSans-Bold.ttf"};
// Bold italic falls back to the plain bold files when its own file is missing. This relies on
// ARQ_NEGRITO being declared above it, since namespace-scope objects in one file are initialised
// in declaration order.
const std::vector<std::string> ARQ_NEGRITO_ITALICO = [] {
  std::vector<std::string> v{"arialbi.ttf"};
  v.insert(v.end(), ARQ_NEGRITO.begin(), ARQ_NEGRITO.end());
  return v;
}();

struct Fontes {
  std::shared_ptr<const grafico::Fonte> titulo = grafico::fonte(ARQ_NEGRITO_ITALICO, TAM_TITULO);
  std::shared_ptr<const grafico::Fonte> cabecalho = grafico::fonte(ARQ_NEGRITO, TAM_TABELA);
  std::shared_ptr<const grafico::Fonte> corpo = grafico::fonte(ARQ_REGULAR, TAM_TABELA);
  std::shared_ptr<const grafico::Fonte> total = grafico::fonte(ARQ_NEGRITO, TAM_TABELA);
  std::shared_ptr<const grafico::Fonte> pequeno = grafico::fonte(ARQ_REGULAR, TAM_PEQUENO);
};

// The function-local static loads all five fonts on the first call and hands out the same handles
// afterwards.
const Fontes& fontes() {
  static const Fontes f;
  return f;
}

// Every width is measured in grafico::Modo::Cinza, so column sizing, centring and right alignment
// all use one measure.
int largura(const grafico::Fonte& f, const std::string& texto) { return f.largura(texto, grafico::Modo::Cinza); }

// Floor division, so a text wider than its room is centred symmetrically past both edges.
int metade(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Lookup that never throws: a non-object or a missing key yields one shared null, so callers can
// test is_string or is_array on any result.
const Json& em(const Json& obj, const std::string& chave) {
  static const Json nulo;
  if (!obj.is_object()) return nulo;
  const auto it = obj.find(chave);
  return it == obj.end() ? nulo : *it;
}

// k is the JSON key of the cell in each row, rotulo is the heading text, and num marks
// right-aligned columns formatted through relatorios::formatar.
struct Coluna {
  std::string k;
  std::string rotulo;
  bool num = false;
};

// A missing or non-array colunas gives no columns. A non-string key is kept as its JSON dump (5
// becomes "5"), a non-string heading becomes empty, and num is true only for a boolean true.
std::vector<Coluna> colunas_de(const Json& res) {
  std::vector<Coluna> cols;
  const Json& lista = em(res, "colunas");
  if (!lista.is_array()) return cols;
  for (const Json& c : lista) {
    const Json& k = em(c, "k");
    const Json& r = em(c, "rotulo");
    cols.push_back(Coluna{k.is_string() ? k.get<std::string>() : k.dump(), r.is_string() ? r.get<std::string>() : "",
                          em(c, "num").is_boolean() && em(c, "num").get<bool>()});
  }
  return cols;
}

// Numeric cells go through relatorios::formatar, so null shows as "-". Text cells show null as
// empty, strings as they are, and anything else as its JSON dump.
std::string texto_celula(const Json& valor, bool num) {
  if (num) return relatorios::formatar(valor);
  if (valor.is_null()) return "";
  return valor.is_string() ? valor.get<std::string>() : valor.dump();
}

// Texts of the total row: the first column names the row, media_dia/desvio show the spread between preparers.
std::vector<std::string> textos_total(const std::vector<Coluna>& cols, const Json& total) {
  std::vector<std::string> textos;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i == 0) {
      const Json& p = em(total, "preparador");
      // An empty or non-string preparador falls back to Grand Total. The production report's total
      // has no such key, so it always gets that label.
      textos.push_back(p.is_string() && !p.get<std::string>().empty() ? p.get<std::string>() : "Grand Total");
    } else if (cols[i].num) {
      // A numeric key that is missing from total formats as "-", as any null does.
      const std::string k = cols[i].k == "media_dia" ? "media_prep" : cols[i].k == "desvio" ? "desvio_prep" : cols[i].k;
      textos.push_back(relatorios::formatar(em(total, k)));
    } else {
      textos.push_back("");
    }
  }
  return textos;
}

// Text columns are sized by their heading alone, so long cell texts may overflow and are centred
// past the column edges. Numeric columns must also fit every body value and the total text, each
// plus _FOLGA.
std::vector<int> larguras_de(const std::vector<Coluna>& cols, const Json& res, int util) {
  const Fontes& f = fontes();
  const Json& linhas = em(res, "linhas");
  const std::vector<std::string> totais = textos_total(cols, em(res, "total"));
  std::vector<int> piso, minimo;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const int p = largura(*f.cabecalho, cols[i].rotulo) + _FOLGA;
    int m = p;
    if (cols[i].num) {
      if (linhas.is_array())
        for (const Json& l : linhas) m = std::max(m, largura(*f.corpo, texto_celula(em(l, cols[i].k), true)) + _FOLGA);
      m = std::max(m, largura(*f.total, totais[i]) + _FOLGA);
    }
    piso.push_back(p);
    minimo.push_back(m);
  }
  std::vector<int> w = minimo;
  // sobra is the room left after every minimum. For example, util 1418 with minimums summing to
  // 1300 leaves 118.
  const int sobra = util - std::accumulate(minimo.begin(), minimo.end(), 0);
  if (sobra >= 0) {
    std::vector<std::size_t> recebem;
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (!cols[i].num) recebem.push_back(i);
    if (recebem.empty())
      for (std::size_t i = 0; i < cols.size(); ++i) recebem.push_back(i);
    if (recebem.empty()) return w;
    const int n = static_cast<int>(recebem.size());
    // The room is split evenly and the remainder goes to the first receiver: 118 over 3 text
    // columns gives 39 each, plus 1 more to the first.
    for (std::size_t i : recebem) w[i] += sobra / n;
    w[recebem.front()] += sobra % n;
    return w;
  }
  // The minimums overflow here. Only numeric columns can sit above their heading floor, so
  // soma_excesso is their combined margin. If it is zero, nothing can shrink and the overflowing
  // widths are returned.
  long long soma_excesso = 0;
  for (std::size_t i = 0; i < cols.size(); ++i) soma_excesso += minimo[i] - piso[i];
  if (soma_excesso == 0) return w;
  // falta is capped at soma_excesso, so no column goes below its heading floor, and the total can
  // still exceed util when the margins are too small.
  const long long falta = std::min<long long>(-sobra, soma_excesso);
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].num) w[i] = minimo[i] - static_cast<int>(falta * (minimo[i] - piso[i]) / soma_excesso);
  return w;
}

// The y where the heading band starts: 118 + 70 = 188 px, or 228 with a period line. paginar and
// the drawing code must both derive it from here.
int topo_tabela(bool com_faixa) { return Y_TITULO + ALTURA_TITULO + (com_faixa ? ALTURA_FAIXA : 0); }

// Title and period line; returns the y where the table (or the continued notes) begins.
int desenhar_topo(Pagina& pg, const std::string& titulo, const std::string& faixa) {
  const Fontes& f = fontes();
  // The title is centred on the full page width, not on the usable area between the margins.
  pg.texto(metade(A4_LARGURA - largura(*f.titulo, titulo)), Y_TITULO, titulo, *f.titulo, PRETO);
  if (!faixa.empty()) pg.texto(MARGEM, Y_TITULO + ALTURA_TITULO, faixa, *f.pequeno, PRETO);
  return topo_tabela(!faixa.empty());
}

void desenhar_cabecalho(Pagina& pg, int y, const std::vector<Coluna>& cols, const std::vector<int>& w) {
  const Fontes& f = fontes();
  // The fill goes down before the outline and text so the grey does not cover them. Each column
  // draws only its left rule, and the outline supplies the right edge.
  pg.preencher(MARGEM, y, DIREITA, y + ALTURA_LINHA, CINZA_CAB);
  pg.contorno(MARGEM, y, DIREITA, y + ALTURA_LINHA, BORDA);
  int x = MARGEM;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    pg.texto(x + metade(w[i] - largura(*f.cabecalho, cols[i].rotulo)), y + RECUO_TEXTO, cols[i].rotulo, *f.cabecalho,
             PRETO);
    pg.linha(x, y, x, y + ALTURA_LINHA, BORDA);
    x += w[i];
  }
}

// One cell text: numbers right-aligned with an inset, text centred (and allowed past the column edges).
void desenhar_celula(Pagina& pg, int x, int y, int w, const std::string& texto, bool num, const grafico::Fonte& fonte,
                     grafico::Cor cor) {
  const int tw = largura(fonte, texto);
  // Numbers end RECUO_NUMERO px inside the right edge: with x 118, w 200 and a text 60 wide, the
  // text starts at 118 + 200 - 14 - 60 = 244. Centring uses metade, so a text 5 px too wide starts
  // 3 px left of the column and ends 2 px past it.
  const int px = num ? x + w - RECUO_NUMERO - tw : x + metade(w - tw);
  pg.texto(px, y + RECUO_TEXTO, texto, fonte, cor);
}

void desenhar_linha(Pagina& pg, int y, bool zebra, const Json& linha, const std::vector<Coluna>& cols,
                    const std::vector<int>& w) {
  // Shading goes first so text and rules stay on top. render passes odd in-page indices, so the
  // second, fourth and later even-numbered rows of each page are shaded.
  if (zebra) pg.preencher(MARGEM, y, DIREITA, y + ALTURA_LINHA, CINZA_ZEBRA);
  int x = MARGEM;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    desenhar_celula(pg, x, y, w[i], texto_celula(em(linha, cols[i].k), cols[i].num), cols[i].num, *fontes().corpo,
                    PRETO);
    pg.linha(x, y, x, y + ALTURA_LINHA, BORDA);
    x += w[i];
  }
  // Each row closes with its own bottom rule. The outer outline is drawn by render after the last
  // row.
  pg.linha(MARGEM, y + ALTURA_LINHA, DIREITA, y + ALTURA_LINHA, BORDA);
}

void desenhar_total(Pagina& pg, int y, const std::vector<Coluna>& cols, const std::vector<int>& w, const Json& total) {
  // The total row has a dark fill, white bold text and no column rules, and it sits below the
  // table outline.
  pg.preencher(MARGEM, y, DIREITA, y + ALTURA_LINHA, CINZA_TOTAL);
  const std::vector<std::string> textos = textos_total(cols, total);
  int x = MARGEM;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    desenhar_celula(pg, x, y, w[i], textos[i], cols[i].num, *fontes().total, grafico::BRANCO);
    x += w[i];
  }
}

// Draws notes primeira through primeira + qtd - 1, one per ALTURA_NOTA step. The range must lie
// inside notas, which the plans from paginar keep. Non-string notes are shown as JSON.
void desenhar_notas(Pagina& pg, int y, const Json& notas, std::size_t primeira, std::size_t qtd) {
  for (std::size_t i = 0; i < qtd; ++i) {
    const Json& n = notas[primeira + i];
    pg.texto(MARGEM, y + static_cast<int>(i) * ALTURA_NOTA, n.is_string() ? n.get<std::string>() : n.dump(),
             *fontes().pequeno, PRETO);
  }
}

// Drawn at fixed positions below LIMITE_INFERIOR, identical on every page except for the text.
void desenhar_rodape(Pagina& pg, const std::string& texto) {
  pg.linha(MARGEM, Y_LINHA_RODAPE, DIREITA, Y_LINHA_RODAPE, BORDA);
  pg.texto(MARGEM, Y_TEXTO_RODAPE, texto, *fontes().pequeno, PRETO);
}

}  // namespace

// The same sizing with any usable width; render and larguras_para always pass LARGURA_UTIL.
std::vector<int> _larguras(const Json& res, int util) { return larguras_de(colunas_de(res), res, util); }

std::vector<LarguraColuna> larguras_para(const Json& res) {
  const std::vector<Coluna> cols = colunas_de(res);
  const std::vector<int> w = larguras_de(cols, res, LARGURA_UTIL);
  std::vector<LarguraColuna> saida;
  for (std::size_t i = 0; i < cols.size(); ++i)
    saida.push_back(LarguraColuna{cols[i].rotulo, w[i], largura(*fontes().cabecalho, cols[i].rotulo)});
  return saida;
}

std::vector<PlanoPagina> paginar(std::size_t qtd_linhas, std::size_t qtd_notas, bool com_faixa) {
  // The y of the first data row, below the heading band: 188 + 54 = 242 px without a period line.
  const int y_linhas = topo_tabela(com_faixa) + ALTURA_LINHA;
  // The last page needs room for the total row and the notes; as a page only turns out to be the last when its rows
  // run out, every page keeps that room. It is capped so that one row always fits: with very many notes the rows
  // still advance, and the notes that do not fit continue on pages of their own.
  const long long reserva_pedida = ALTURA_LINHA + ESPACO_NOTAS + static_cast<long long>(ALTURA_NOTA) * qtd_notas;
  const int reserva = static_cast<int>(std::min<long long>(reserva_pedida, LIMITE_INFERIOR - y_linhas - ALTURA_LINHA));
  // With 2 notes and no period line, the reserve is 54 + 30 + 68 = 152, so (2161 - 152 - 242) / 54
  // gives 32 rows per page. With no notes it gives 33. The cap on the reserve keeps this quotient
  // at least 1.
  const std::size_t por_pagina = static_cast<std::size_t>((LIMITE_INFERIOR - reserva - y_linhas) / ALTURA_LINHA);

  std::vector<PlanoPagina> plano;
  std::size_t linha = 0;
  // A do-while loop, so zero rows still yield one table page with its heading band and total row.
  do {
    PlanoPagina p;
    p.primeira_linha = linha;
    p.linhas = std::min(por_pagina, qtd_linhas - linha);
    linha += p.linhas;
    if (linha == qtd_linhas) {
      p.total = true;
      const int y_notas = y_linhas + static_cast<int>(p.linhas) * ALTURA_LINHA + ALTURA_LINHA + ESPACO_NOTAS;
      // Notes start one total row plus ESPACO_NOTAS below the last row. With 32 rows the first
      // note is at 242 + 1728 + 54 + 30 = 2054, and (2161 - 2054) / 34 leaves room for 3.
      const int cabem = std::max(0, (LIMITE_INFERIOR - y_notas) / ALTURA_NOTA);
      p.notas = std::min<std::size_t>(qtd_notas, static_cast<std::size_t>(cabem));
    }
    plano.push_back(p);
  } while (linha < qtd_linhas);

  std::size_t nota = plano.back().notas;
  // Overflow notes restart at the table top, so each note-only page holds (2161 - 188) / 34 = 58
  // notes without a period line.
  const std::size_t notas_por_pagina = static_cast<std::size_t>((LIMITE_INFERIOR - topo_tabela(com_faixa)) / ALTURA_NOTA);
  while (nota < qtd_notas) {
    PlanoPagina p;
    p.tabela = false;
    // primeira_linha points past the last row, so a note-only plan names no row.
    p.primeira_linha = qtd_linhas;
    p.primeira_nota = nota;
    p.notas = std::min(notas_por_pagina, qtd_notas - nota);
    nota += p.notas;
    plano.push_back(p);
  }
  return plano;
}

std::string texto_rodape(const std::string& emitido, const std::string& rodape, int pagina, int total) {
  return fmt::format("Emitido em {}  -  {}  -  Página {} de {}", emitido, rodape, pagina, total);
}

std::vector<Pagina> render(const std::string& titulo, const std::string& faixa, const Json& res,
                           const std::string& rodape, const std::string& emitido) {
  const std::vector<Coluna> cols = colunas_de(res);
  const std::vector<int> w = larguras_de(cols, res, LARGURA_UTIL);
  const Json& linhas_json = em(res, "linhas");
  // Non-array linhas or notas count as empty, so the sizes given to paginar match the indexing
  // below.
  const Json linhas = linhas_json.is_array() ? linhas_json : Json::array();
  const Json& notas_json = em(res, "notas");
  const Json notas = notas_json.is_array() ? notas_json : Json::array();
  // The period-line flag must match the test in desenhar_topo, or the planned and drawn y
  // positions would disagree.
  const std::vector<PlanoPagina> plano = paginar(linhas.size(), notas.size(), !faixa.empty());

  std::vector<Pagina> paginas;
  paginas.reserve(plano.size());
  for (const PlanoPagina& p : plano) {
    Pagina& pg = paginas.emplace_back(A4_LARGURA, A4_ALTURA, grafico::BRANCO);
    int y = desenhar_topo(pg, titulo, faixa);
    if (!p.tabela) {
      desenhar_notas(pg, y, notas, p.primeira_nota, p.notas);
      continue;
    }
    const int topo = y;
    desenhar_cabecalho(pg, y, cols, w);
    y += ALTURA_LINHA;
    for (std::size_t i = 0; i < p.linhas; ++i, y += ALTURA_LINHA)
      desenhar_linha(pg, y, i % 2 == 1, linhas[p.primeira_linha + i], cols, w);
    // The outline runs from the heading band to the bottom of the last row, leaving the total row
    // outside it.
    pg.contorno(MARGEM, topo, DIREITA, y, BORDA);
    if (p.total) {
      desenhar_total(pg, y, cols, w, em(res, "total"));
      desenhar_notas(pg, y + ALTURA_LINHA + ESPACO_NOTAS, notas, p.primeira_nota, p.notas);
    }
  }
  const int n = static_cast<int>(paginas.size());
  // Footers come last because each one states the final page count, as in Página 2 de 3.
  for (int k = 0; k < n; ++k) desenhar_rodape(paginas[k], texto_rodape(emitido, rodape, k + 1, n));
  return paginas;
}

// Each image becomes one full page at DPI, so 1654 x 2339 px map to 595.44 x 842.04 pt.
std::vector<std::uint8_t> pdf_de_comprimidas(const std::vector<grafico::ImagemComprimida>& paginas) {
  if (paginas.empty()) throw std::invalid_argument("nenhuma pagina para o PDF");
  std::vector<grafico::FolhaPdf> folhas;
  folhas.reserve(paginas.size());
  for (const grafico::ImagemComprimida& pg : paginas) folhas.push_back(grafico::folha_inteira(pg, DPI));
  return grafico::pdf_de_folhas(folhas);
}

std::vector<std::uint8_t> pdf_bytes(const std::vector<Pagina>& paginas) {
  // Checked before compressing, so an empty list does no work; pdf_de_comprimidas repeats the
  // check for its own callers.
  if (paginas.empty()) throw std::invalid_argument("nenhuma pagina para o PDF");
  return pdf_de_comprimidas(grafico::comprimir(paginas));
}

std::filesystem::path salvar_pdf(const std::vector<Pagina>& paginas, const std::filesystem::path& caminho) {
  // The PDF is built in memory first, so a failure to produce it leaves any existing file at
  // caminho untouched.
  const std::vector<std::uint8_t> bytes = pdf_bytes(paginas);
  const auto falhou = [&](int erro) {
    const std::string motivo = std::error_code(erro, std::generic_category()).message();
    // A half-written PDF looks like a report but is not one: never leave it behind.
    std::error_code ec;
    if (std::filesystem::is_regular_file(caminho, ec)) std::filesystem::remove(caminho, ec);
    throw std::runtime_error(fmt::format("{}: {}", caminho.string(), motivo));
  };
  std::FILE* f = plataforma::abrir_c(caminho, "wb");
  // A failed open throws without removing anything.
  if (!f) throw std::runtime_error(fmt::format("{}: {}", caminho.string(),
                                               std::error_code(errno, std::generic_category()).message()));
  const bool escreveu = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  // errno is read right after fwrite and fflush, before fclose can change it. The file is closed
  // whether or not the write succeeded.
  const int erro_escrita = errno;
  const bool fechou = std::fclose(f) == 0;
  // A write error is reported in preference to a close error, and both remove the partial file
  // through falhou.
  if (!escreveu) falhou(erro_escrita);
  if (!fechou) falhou(errno);
  return caminho;
}

std::string agora_br() { return formatos::agora_local("%d/%m/%Y %H:%M"); }

}  // namespace relatorio_pagina
