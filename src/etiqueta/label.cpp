// Label bitmaps: the box label and the stock identification label, their shared drawing helpers and ZPL encoding.
#include "etiqueta/label.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <zlib.h>

#include "base/diagnostics.hpp"
#include "base/numeros.hpp"
#include "base/valores.hpp"
#include "grafico/imagem_io.hpp"
#include "grafico/qr.hpp"
#include "etiqueta/lote.hpp"
#include "base/texto.hpp"

namespace label {
namespace {

using grafico::Fonte;

constexpr int MARGEM = 5;
constexpr int ZONA_QR = 2;             // quiet zone in modules, narrower than the standard 4 to give the symbol room
constexpr int LIMIAR_ALFA_LOGO = 80;   // logo pixels with more alpha than this print black
constexpr int LOGO_LARGURA = 116;
constexpr int SELO_LARGURA = 52;
constexpr int MAX_TAMANHO_FONTE = 512; // sizes above this are not cached by `_font`
constexpr int MENOR_TAMANHO_LOGO = 8;

// Font files by name, first choice first; each is looked for in the system's font folders.
const std::vector<std::string> FONTES_NEGRITO = {"arialbd.ttf", "DejaVuSans-Bold.ttf"};
const std::vector<std::string> FONTES_MONO = [] {
  std::vector<std::string> v = {"consolab.ttf", "DejaVuSansMono-Bold.ttf", "consola.ttf"};
  v.insert(v.end(), FONTES_NEGRITO.begin(), FONTES_NEGRITO.end());
  return v;
}();

// Integer division rounding down, as the layout's "div" does for negative values too.
int div_baixo(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Top y of a text of `tamanho` centred in a cell, by the font size rather than the ink height.
int centro_vertical(int topo, int altura, int tamanho, int k) { return topo + div_baixo(altura - tamanho, 2) - k; }

// A drawn field as text: strings as they are, integral numbers without decimals, null as "".
std::string como_texto(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return numeros::escrever_real(d, 0);
    return numeros::escrever_real(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

std::string campo(const Json& rec, const char* nome) {
  if (!rec.is_object() || !rec.contains(nome))
    throw std::invalid_argument(fmt::format("Registro da etiqueta sem o campo '{}'", nome));
  return como_texto(rec[nome]);
}

std::string campo_ou(const Json& rec, const char* nome, const char* padrao) {
  if (!rec.is_object() || !rec.contains(nome)) return padrao;
  return como_texto(rec[nome]);
}

// Text with its pen at x and ascender line at y.
void escrever(Imagem1& img, int x, int y, std::string_view t, int tamanho, bool mono, bool preto = true) {
  img.texto(x, y, t, *_font(tamanho, mono), preto);
}

int largura(std::string_view t, int tamanho, bool mono) { return _font(tamanho, mono)->largura(t); }

// Fitted text centred horizontally in [x, x + w) and vertically in [y, y + h) with offset k.
void centrado(Imagem1& img, int x, int w, int y, int h, std::string_view t, int tamanho, bool mono, int k,
              bool preto = true) {
  escrever(img, x + div_baixo(w - largura(t, tamanho, mono), 2), centro_vertical(y, h, tamanho, k), t, tamanho, mono,
           preto);
}

// Logo masks already shrunk for a box, per file state and box size; loading a PNG per label would be wasted work.
struct ChaveLogo {
  std::string caminho;
  std::filesystem::file_time_type mtime;
  int w, h;
  bool operator<(const ChaveLogo& o) const {
    return std::tie(caminho, mtime, w, h) < std::tie(o.caminho, o.mtime, o.w, o.h);
  }
};

std::shared_ptr<const Imagem1> mascara_logo(const std::filesystem::path& p, std::filesystem::file_time_type mtime,
                                            int w, int h) {
  static std::mutex trava;
  static std::map<ChaveLogo, std::shared_ptr<const Imagem1>> cache;
  const ChaveLogo chave{p.string(), mtime, w, h};
  {
    std::lock_guard<std::mutex> g(trava);
    if (auto it = cache.find(chave); it != cache.end()) return it->second;
  }
  const auto rgba = grafico::reduzir(grafico::ler_png_rgba(p), w, h);
  auto m = std::make_shared<const Imagem1>(rgba.mascara_alfa(LIMIAR_ALFA_LOGO));
  std::lock_guard<std::mutex> g(trava);
  cache[chave] = m;
  return m;
}

int dots(double mm) {
  // Nearest whole dot, halves to even (the default rounding mode).
  return static_cast<int>(std::nearbyint(mm * DOTS_PER_MM));
}

}  // namespace

Tamanho tamanho_etiqueta(const Config& cfg) {
  return {dots(config::numero(cfg, "label_w_mm", 100.0)), dots(config::numero(cfg, "label_h_mm", 40.0))};
}

std::shared_ptr<const Fonte> _font(int tamanho, bool mono) {
  static std::mutex trava;
  static std::array<std::array<std::shared_ptr<const Fonte>, MAX_TAMANHO_FONTE + 1>, 2> cache;
  tamanho = std::max(tamanho, 1);
  if (tamanho > MAX_TAMANHO_FONTE) return grafico::fonte(mono ? FONTES_MONO : FONTES_NEGRITO, tamanho);
  std::lock_guard<std::mutex> g(trava);
  auto& f = cache[mono ? 1 : 0][static_cast<std::size_t>(tamanho)];
  if (!f) f = grafico::fonte(mono ? FONTES_MONO : FONTES_NEGRITO, tamanho);
  return f;
}

int _fit_font(std::string_view texto, int max_w, int maior, int menor, bool mono) {
  for (int s = maior; s > menor; --s)
    if (largura(texto, s, mono) <= max_w) return s;
  return menor;
}

std::vector<std::string> _wrap(std::string_view texto, const Fonte& fonte, int max_w) {
  std::vector<std::string> linhas;
  std::string atual;
  for (auto& p : texto::palavras(texto)) {
    if (atual.empty()) {
      atual = std::move(p);
      continue;
    }
    std::string junto = atual + " " + p;
    if (fonte.largura(junto) <= max_w) {
      atual = std::move(junto);
    } else {
      linhas.push_back(std::move(atual));
      atual = std::move(p);
    }
  }
  linhas.push_back(std::move(atual));  // at least one line, empty for an empty text
  return linhas;
}

Descricao _fit_desc(std::string_view texto, int max_w, int max_h, int maior, int menor, int max_linhas) {
  for (int s = maior; s > menor; --s) {
    auto linhas = _wrap(texto, *_font(s), max_w);
    const int n = static_cast<int>(linhas.size());
    if (n <= max_linhas && n * (s + 3) <= max_h) return {s, std::move(linhas)};
  }
  auto linhas = _wrap(texto, *_font(menor), max_w);
  if (static_cast<int>(linhas.size()) > max_linhas) linhas.resize(static_cast<std::size_t>(std::max(max_linhas, 0)));
  return {menor, std::move(linhas)};
}

Imagem1 _make_qr(std::string_view payload, int lado, std::string_view ecc) {
  const auto simbolo = grafico::codificar_qr(payload, grafico::nivel_qr(ecc));
  const int modulo = std::max(1, lado / (simbolo.modulos + 2 * ZONA_QR));
  return grafico::imagem_qr(simbolo, ZONA_QR, modulo);
}

void _celula(Imagem1& img, int x, int y, int w, int h, std::string_view legenda) {
  img.preencher(x, y, x + w, y + h);
  const int s = _fit_font(legenda, w - 12, std::max(13, h - 9), 11);
  escrever(img, x + 6, centro_vertical(y, h, s, 1), legenda, s, false, false);
}

void _celula_ident(Imagem1& img, int x, int y, int w, int h, std::string_view legenda) {
  img.preencher(x, y, x + w, y + h);
  const int s = _fit_font(legenda, w - 10, std::max(12, h - 8), 10);
  escrever(img, x + 5, centro_vertical(y, h, s, 1), legenda, s, false, false);
}

int _selo_ncl(Imagem1& img, int xr, int yt, int rh) {
  const int bh = std::min(rh, 24);
  const int ys = yt + div_baixo(rh - bh, 2);
  img.contorno(xr - SELO_LARGURA, ys, xr, ys + bh, 1);
  const int s = _fit_font("NCL", SELO_LARGURA - 8, bh - 6, 13);
  centrado(img, xr - SELO_LARGURA, SELO_LARGURA, ys, bh, "NCL", s, false, 1);
  return SELO_LARGURA;
}

bool _controla_lote(const Json& rec) {
  if (!rec.is_object()) return false;
  if (const auto it = rec.find("rastreado"); it != rec.end()) return valores::verdadeiro(*it);
  return lote::produto_rastreado(rec);
}

std::vector<std::filesystem::path> candidatos_logo() {
  static const std::filesystem::path instalacao = config::pasta_instalacao();  // fixed for the process
  std::vector<std::filesystem::path> v{instalacao / LOGO_ARQUIVO};
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec && cwd / LOGO_ARQUIVO != v.front()) v.push_back(cwd / LOGO_ARQUIVO);
  return v;
}

void _paste_logo_preto(Imagem1& img, int x0, int y0, int x1, int y1,
                       const std::vector<std::filesystem::path>& candidatos) {
  const int w = x1 - x0, h = y1 - y0;
  for (const auto& p : candidatos) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) continue;  // no such file
    try {
      const auto m = mascara_logo(p, mtime, std::max(1, w), std::max(1, h));
      img.pintar(*m, x0 + div_baixo(w - m->largura(), 2), y0 + div_baixo(h - m->altura(), 2));
      return;
    } catch (const std::exception& e) {
      LOG->warn("Falha ao carregar {}: {}", p.filename().string(), e.what());
    }
  }
  // No logo: the farm's name in its place, at the largest size that stays inside the logo box.
  const int s = _fit_font(LOGO_PALAVRA, w, std::max(14, h - 8), MENOR_TAMANHO_LOGO);
  escrever(img, x0 + div_baixo(w - largura(LOGO_PALAVRA, s, false), 2), y0 + div_baixo(h - s, 2) - 1, LOGO_PALAVRA, s,
           false);
}

// ---- Box label ---------------------------------------------------------------------------------------------------

namespace {

// Where the box label's QR symbol goes: a square from the left margin, as tall as the label inside its margins (the
// symbol is centred in it vertically); the separator line follows the symbol after AFASTAMENTO_SEPARADOR dots.
struct QuadradoQr {
  int x, y, lado;
};
constexpr int AFASTAMENTO_SEPARADOR = 8;

QuadradoQr quadrado_qr(int altura) { return {MARGEM + 4, MARGEM + 3, (altura - MARGEM - 3) - (MARGEM + 3)}; }

}  // namespace

Imagem1 render_label_image(const Json& rec, const Config& cfg) {
  const auto [W, H] = tamanho_etiqueta(cfg);
  const std::string payload = campo(rec, "qr_payload"), cod = campo(rec, "cod"), desc = campo(rec, "desc");
  const std::string qtd = campo(rec, "qtd_2um") + " " + campo_ou(rec, "um2", "UN");
  const std::string operador = texto::aparar(campo_ou(rec, "operador_cod", ""));
  const std::array<std::string, 4> valores = {campo(rec, "unid"), campo(rec, "estufa"), campo(rec, "ano"),
                                              campo(rec, "lote17")};
  const std::string legivel = campo(rec, "lote_legivel");
  const int M = MARGEM;

  Imagem1 img(W, H);
  img.contorno(0, 0, W - 1, H - 1, 3);

  // QR code, as tall as the label allows, and the separator after it.
  const QuadradoQr q = quadrado_qr(H);
  const Imagem1 qr = _make_qr(payload, q.lado, config::texto(cfg, "qr_ecc"));
  img.colar(qr, q.x, q.y + div_baixo(q.lado - qr.altura(), 2));
  const int sx = q.x + qr.largura() + AFASTAMENTO_SEPARADOR;
  img.linha(sx, M + 2, sx, H - M - 2, true, 2);

  const int x0 = sx + 8, x1 = W - M - 4, iw = x1 - x0;
  int y = M + 3;

  // Code row, with the NCL seal for a product without lot control.
  _celula(img, x0, y, 172, 40, "COD. ITEM");
  int r = 0;
  if (!_controla_lote(rec)) r = _selo_ncl(img, x1, y, 40) + 8;
  int s = _fit_font(cod, iw - 192 - r, 44, 18, true);
  escrever(img, x0 + 188, centro_vertical(y, 40, s, 2), cod, s, true);
  y += 45;

  // Description, up to three lines.
  _celula(img, x0, y, 110, 28, "DESC.");
  y += 30;
  const auto d = _fit_desc(desc, iw - 4, 70, 24, 14, 3);
  for (const auto& linha : d.linhas) {
    escrever(img, x0 + 2, y, linha, d.tamanho, false);
    y += d.tamanho + 3;
  }
  y += 4;

  // Quantity per box and the preparer box.
  _celula(img, x0, y, 110, 38, "QTD.");
  escrever(img, x0 + 120, centro_vertical(y, 38, 30, 2), qtd, 30, true);
  if (!operador.empty()) {
    const int bx = x1 - 156;
    img.contorno(bx, y, x1, y + 38, 1);
    img.preencher(bx, y, bx + 58, y + 38);
    s = _fit_font("OP.", 48, std::max(11, 38 - 14), 10);
    centrado(img, bx, 58, y, 38, "OP.", s, false, 1, false);
    s = _fit_font(operador, 156 - 58 - 8, std::min(26, 38 - 8), 12, true);
    centrado(img, bx + 58, 156 - 58, y, 38, operador, s, true, 2);
  }
  y += 45;

  // Table UNID | ESTUFA | ANO | LOTE.
  const std::array<std::pair<const char*, int>, 4> colunas = {
      {{"UNID", 78}, {"ESTUFA", 92}, {"ANO", 70}, {"LOTE", iw - 240}}};
  int cx = x0;
  for (std::size_t i = 0; i < colunas.size(); ++i) {
    const auto [nome, w] = colunas[i];
    img.preencher(cx, y, cx + w, y + 26);
    centrado(img, cx, w, y, 26, nome, 17, false, 1, false);
    img.contorno(cx, y + 26, cx + w, y + 60, 1);
    s = _fit_font(valores[i], w - 6, 24, 11, true);
    centrado(img, cx, w, y + 26, 34, valores[i], s, true, 1);
    cx += w;
  }
  y += 67;

  // Readable lot in its frame, the logo beside it.
  const int lx = x1 - LOGO_LARGURA - 8;
  const int bh = std::max(30, H - M - 4 - y);
  img.contorno(x0, y, lx, y + bh, 2);
  s = _fit_font(legivel, lx - x0 - 12, bh - 6, 16);
  centrado(img, x0, lx - x0, y, bh, legivel, s, false, 1);
  _paste_logo_preto(img, lx + 8, y - 2, x1, y + bh + 2);
  return img;
}

// ---- Stock identification label ------------------------------------------------------------------------------------

Imagem1 render_ident_image(const Json& dados, const Config& cfg) {
  const auto [W, H] = tamanho_etiqueta(cfg);
  auto aparado = [&](const char* nome) { return texto::aparar(campo_ou(dados, nome, "")); };
  const std::string payload = aparado("qr_payload"), cod = campo_ou(dados, "cod", ""), desc = campo_ou(dados, "desc", "");
  const std::string qtd = texto::aparar(aparado("qtd") + " " + aparado("um"));
  const std::string dtfab = aparado("dtfab");
  const std::string data = texto::comprimento(dtfab) == 8
                               ? texto::fatia(dtfab, 6, 2) + "/" + texto::fatia(dtfab, 4, 2) + "/" + texto::fatia(dtfab, 0, 4)
                               : "";
  const std::string legivel = aparado("lote_legivel");
  const int M = MARGEM;

  Imagem1 img(W, H);
  img.contorno(0, 0, W - 1, H - 1, 3);
  const int x0 = M + 8, x1 = W - M - 8, iw = x1 - x0;
  int y = M + 4;

  // Title bar.
  img.preencher(M + 2, y, W - M - 2, y + 30);
  const char* titulo = "LANCAMENTO DE ESTOQUE";
  int s = _fit_font(titulo, W - 2 * M - 20, 20, 13);
  escrever(img, div_baixo(W - largura(titulo, s, false), 2), centro_vertical(y, 30, s, 1), titulo, s, false, false);
  y += 36;

  // QR with the product code at the right of the code and description rows; the label prints without it when the
  // symbol cannot be made.
  int qr_fundo = y, xt = x1;
  if (!payload.empty()) {
    try {
      const Imagem1 qr = _make_qr(payload, 118, config::texto(cfg, "qr_ecc"));
      img.colar(qr, x1 - 118 + div_baixo(118 - qr.largura(), 2), y);
      qr_fundo = y + qr.altura();
      xt = x1 - 118 - 10;
    } catch (const std::exception& e) {
      LOG->warn("QR da etiqueta de lancamento indisponivel: {}", e.what());
    }
  }

  _celula_ident(img, x0, y, 96, 42, "COD.");
  int r = 0;
  if (!_controla_lote(dados)) r = _selo_ncl(img, xt, y, 42) + 8;
  s = _fit_font(cod, xt - x0 - 108 - r, 48, 22, true);
  escrever(img, x0 + 108, centro_vertical(y, 42, s, 2), cod, s, true);
  y += 48;

  const auto d = _fit_desc(desc, xt - x0, 58, 24, 14, 2);
  for (const auto& linha : d.linhas) {
    escrever(img, x0, y, linha, d.tamanho, false);
    y += d.tamanho + 3;
  }
  y = std::max(y + 5, qr_fundo + 6);  // the cells never overlap the QR code

  // QTD | DOC. | DATA.
  const int cw = iw / 3;
  const std::array<std::pair<const char*, std::string>, 3> celulas = {
      {{"QTD", qtd}, {"DOC.", aparado("doc")}, {"DATA", data}}};
  int cx = x0;
  for (std::size_t i = 0; i < celulas.size(); ++i) {
    const int w = i < 2 ? cw : iw - 2 * cw;
    _celula_ident(img, cx, y, w, 24, celulas[i].first);
    img.contorno(cx, y + 24, cx + w, y + 58, 1);
    if (const auto& v = celulas[i].second; !v.empty()) {
      s = _fit_font(v, w - 8, 26, 12, true);
      centrado(img, cx, w, y + 24, 34, v, s, true, 1);
    }
    cx += w;
  }
  y += 64;

  // Lot row: the frame is always drawn, filled only for a lot-controlled product.
  const int bh = std::max(30, H - M - 4 - y);
  _celula_ident(img, x0, y, 150, bh, "LOTE");
  img.contorno(x0 + 150, y, x1, y + bh, 2);
  if (!legivel.empty()) {
    s = _fit_font(legivel, x1 - x0 - 150 - 12, bh - 8, 15, true);
    centrado(img, x0 + 150, x1 - x0 - 150, y, bh, legivel, s, true, 1);
  }
  return img;
}

// ---- ZPL -------------------------------------------------------------------------------------------------------------

namespace {

// Eight dots (bytes 0 or 1, leftmost first) as one byte, most significant bit = leftmost dot: the multiplication
// moves byte i's low bit to bit 7 - i of the top byte without carries.
std::uint8_t empacotar8(const std::uint8_t* dots) {
  std::uint64_t x;
  std::memcpy(&x, dots, 8);
  x &= 0x0101010101010101ull;
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return static_cast<std::uint8_t>((x * 0x8040201008040201ull) >> 56);
}

// "00".."FF" for every byte value.
const std::array<char, 512> HEX_BYTES = [] {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::array<char, 512> t{};
  for (int v = 0; v < 256; ++v) {
    t[static_cast<std::size_t>(v) * 2] = HEX[v >> 4];
    t[static_cast<std::size_t>(v) * 2 + 1] = HEX[v & 15];
  }
  return t;
}();

constexpr std::string_view BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The graphic field's bytes: rows top to bottom, (W + 7) / 8 bytes a row, most significant bit = leftmost dot.
std::vector<std::uint8_t> bytes_do_campo(const Imagem1& img, std::size_t& por_linha) {
  const int w = std::max(img.largura(), 0), h = std::max(img.altura(), 0);
  por_linha = (static_cast<std::size_t>(w) + 7) / 8;
  std::vector<std::uint8_t> out(por_linha * static_cast<std::size_t>(h));
  const std::uint8_t* d = img.dots().data();
  const std::size_t inteiros = static_cast<std::size_t>(w) / 8;
  std::uint8_t* p = out.data();
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* linha = d + static_cast<std::size_t>(y) * w;
    for (std::size_t k = 0; k < inteiros; ++k) *p++ = empacotar8(linha + k * 8);
    if (inteiros < por_linha) {
      std::uint8_t resto[8] = {};
      std::copy(linha + inteiros * 8, linha + w, resto);
      *p++ = empacotar8(resto);
    }
  }
  return out;
}

// CRC-16 with polynomial 0x1021, initial value 0, no reflection, as the compressed graphic field carries it.
std::uint16_t crc16(std::string_view s) {
  std::uint16_t crc = 0;
  for (const char c : s) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

void base64(const std::uint8_t* d, std::size_t n, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += BASE64[v >> 18];
    out += BASE64[(v >> 12) & 63];
    out += BASE64[(v >> 6) & 63];
    out += BASE64[v & 63];
  }
  if (i < n) {
    const std::uint32_t v = (d[i] << 16) | (i + 1 < n ? d[i + 1] << 8 : 0);
    out += BASE64[v >> 18];
    out += BASE64[(v >> 12) & 63];
    out += i + 1 < n ? BASE64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace

std::string image_to_gfa(const Imagem1& img) {
  std::size_t b = 0;
  const std::vector<std::uint8_t> bytes = bytes_do_campo(img, b);
  std::string out = fmt::format("^GFA,{},{},{},", bytes.size(), bytes.size(), b);
  const std::size_t ini = out.size();
  out.resize(ini + 2 * bytes.size());
  char* p = out.data() + ini;
  for (const std::uint8_t v : bytes) {
    std::memcpy(p, &HEX_BYTES[v * 2u], 2);
    p += 2;
  }
  return out;
}

std::string zpl_grafico(const Config& cfg) {
  const bool z64 = texto::maiusculas(texto::aparar(config::texto(cfg, "zpl_grafico"))) == "Z64";
  return z64 ? ZPL_GRAFICO_Z64 : ZPL_GRAFICO_HEX;
}

std::string image_to_gfa_z64(const Imagem1& img) {
  std::size_t b = 0;
  const std::vector<std::uint8_t> bruto = bytes_do_campo(img, b);
  uLongf n = compressBound(static_cast<uLong>(bruto.size()));
  std::vector<std::uint8_t> z(n);
  if (compress2(z.data(), &n, bruto.data(), static_cast<uLong>(bruto.size()), Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("Falha ao comprimir o campo grafico da etiqueta");
  std::string dados;
  dados.reserve(4 * ((n + 2) / 3));
  base64(z.data(), n, dados);
  return fmt::format("^GFA,{},{},{},:Z64:{}:{:04X}", bruto.size(), bruto.size(), b, dados, crc16(dados));
}

std::string build_zpl_many(const std::vector<Imagem1>& imagens, const Config& cfg) {
  // Each label is its own format with a quantity of one: copies would repeat a serial.
  const bool z64 = zpl_grafico(cfg) == ZPL_GRAFICO_Z64;
  std::string zpl;
  for (const auto& img : imagens) {
    if (!zpl.empty()) zpl += '\n';
    zpl += fmt::format("^XA\n^CI28\n^PW{}\n^LL{}\n^LH0,0\n^FO0,0", img.largura(), img.altura());
    zpl += z64 ? image_to_gfa_z64(img) : image_to_gfa(img);
    zpl += "^FS\n^PQ1,0,0,Y\n^XZ";
  }
  return zpl;
}

Etiquetas make_labels(const std::vector<Json>& registros, const Config& cfg) {
  Etiquetas e;
  e.imagens.reserve(registros.size());
  for (const auto& r : registros) e.imagens.push_back(render_label_image(r, cfg));
  e.zpl = build_zpl_many(e.imagens, cfg);
  return e;
}

Etiquetas make_ident_labels(const std::vector<Json>& registros, const Config& cfg) {
  Etiquetas e;
  e.imagens.reserve(registros.size());
  for (const auto& r : registros) e.imagens.push_back(render_ident_image(r, cfg));
  e.zpl = build_zpl_many(e.imagens, cfg);
  return e;
}

// ---- Reading the QR back (the reader itself is per system: leitura_qr_*.cpp) -----------------------------------------

std::optional<Imagem1> _simbolo_da_caixa(const Imagem1& img) {
  // In the square's top row the symbol's quiet zone is paper, so the first dot of ink there is the separator.
  const QuadradoQr q = quadrado_qr(img.altura());
  if (q.lado <= 0 || q.x + q.lado > img.largura()) return std::nullopt;
  const std::uint8_t* topo = img.dots().data() + static_cast<std::size_t>(q.y) * img.largura();
  const int fim = std::min(q.x + q.lado + AFASTAMENTO_SEPARADOR + 1, img.largura());
  const auto separador = std::find(topo + q.x, topo + fim, std::uint8_t{1});
  const int lado = static_cast<int>(separador - topo) - q.x - AFASTAMENTO_SEPARADOR;
  if (lado <= 0 || lado > q.lado) return std::nullopt;
  Imagem1 simbolo(lado, lado);
  simbolo.colar(img, -q.x, -(q.y + div_baixo(q.lado - lado, 2)));
  return simbolo;
}

std::optional<std::string> ler_qr_caixa(const Imagem1& img) {
  if (const auto simbolo = _simbolo_da_caixa(img))
    if (auto lido = ler_qr(*simbolo, true)) return lido;
  // The symbol is as tall as the label and starts at its left edge; the separator line comes after the square.
  const int lado = std::min(img.largura(), img.altura() + 2);
  if (lado < img.largura()) {
    Imagem1 quadrado(lado, img.altura());
    quadrado.colar(img, 0, 0);
    if (auto lido = ler_qr(quadrado)) return lido;
  }
  return ler_qr(img);
}

std::vector<std::uint8_t> _luminancia(const Imagem1& img) {
  // Eight dots at a time (this runs for every printed label): a dot is 0 or 1, so (dot ^ 1) * 255 never carries
  // into the next byte.
  constexpr std::uint64_t UNS = 0x0101010101010101ULL;
  const std::vector<std::uint8_t>& dots = img.dots();
  std::vector<std::uint8_t> cinza(dots.size());
  std::size_t i = 0;
  for (; i + 8 <= dots.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, dots.data() + i, 8);
    v = (v ^ UNS) * 255;
    std::memcpy(cinza.data() + i, &v, 8);
  }
  for (; i < dots.size(); ++i) cinza[i] = dots[i] ? 0 : 255;
  return cinza;
}

}  // namespace label
