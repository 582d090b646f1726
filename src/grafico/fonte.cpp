// TrueType fonts through FreeType: candidate lists, shared instances, cached glyphs and widths, ink boxes.
#include "grafico/fonte.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/codificacao.hpp"

#include "grafico/fonte_interno.hpp"
#include "plataforma/fontes.hpp"

namespace grafico {
namespace {

constexpr std::size_t MAX_LARGURAS_CACHE = 8192;  // widths kept per font and mode before the cache is cleared
// Font files larger than 64 MiB are not read.
constexpr std::uintmax_t MAX_ARQUIVO_FONTE = 64u << 20;

// FreeType's library object: faces are created and destroyed under this lock; each face is then used under its
// own font's lock (FreeType allows concurrent use of distinct faces).
std::mutex trava_biblioteca;
// FreeType is initialised once, on the first call. If that fails, every later call returns null
// and carregar_ft loads nothing.
FT_Library biblioteca() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

// File bytes shared by every size of one font file (FreeType reads a memory face in place).
using BytesFonte = std::shared_ptr<const std::vector<FT_Byte>>;
BytesFonte ler_arquivo(const std::string& caminho) {
  // Each path is read at most once per process, and both the lookup and the read run under
  // trava_biblioteca.
  static std::map<std::string, BytesFonte> lidos;
  std::lock_guard<std::mutex> g(trava_biblioteca);
  if (auto it = lidos.find(caminho); it != lidos.end()) return it->second;
  BytesFonte r;
  std::ifstream f(caminho, std::ios::binary);
  if (f) {
    f.seekg(0, std::ios::end);
    // tellg answers -1 on failure; clamping that to 0 makes the file fail the size test below.
    const auto tam = static_cast<std::uintmax_t>(std::max<std::streamoff>(f.tellg(), 0));
    f.seekg(0);
    if (tam > 0 && tam <= MAX_ARQUIVO_FONTE) {
      auto v = std::make_shared<std::vector<FT_Byte>>(tam);
      if (f.read(reinterpret_cast<char*>(v->data()), static_cast<std::streamsize>(tam))) r = v;
    }
  }
  lidos[caminho] = r;  // a missing file is remembered too
  return r;
}

// Example: 100 units, which is 1.5625 dots, gives (100 + 32) >> 6 = 2.
int pixel(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }  // 26.6 to whole dots, rounded

// Keeps the bitmap's inked rows and columns only, moving its offsets accordingly, so boxes measure ink.
void aparar_glifo(Glifo& g) {
  // Starts from an inverted box (i0 = largura, i1 = -1) that any inked dot narrows, so i1 still
  // below 0 afterwards means there is no ink.
  int i0 = g.largura, i1 = -1, j0 = g.altura, j1 = -1;
  for (int j = 0; j < g.altura; ++j)
    for (int i = 0; i < g.largura; ++i)
      if (g.cobertura[static_cast<std::size_t>(j) * g.largura + i]) {
        i0 = std::min(i0, i);
        i1 = std::max(i1, i);
        j0 = std::min(j0, j);
        j1 = std::max(j1, j);
      }
  // A blank glyph, such as a space, becomes 0 x 0 but keeps its advance, so it still moves the
  // pen.
  if (i1 < 0) {
    g.largura = g.altura = 0;
    g.cobertura.clear();
    return;
  }
  const int nw = i1 - i0 + 1, nh = j1 - j0 + 1;
  std::vector<std::uint8_t> c(static_cast<std::size_t>(nw) * nh);
  for (int j = 0; j < nh; ++j)
    std::copy_n(&g.cobertura[static_cast<std::size_t>(j + j0) * g.largura + i0], nw, &c[static_cast<std::size_t>(j) * nw]);
  // topo counts upward from the baseline, so dropping j0 top rows lowers it by j0. Example: ink in
  // columns 2..7 and rows 3..10 of a 10 x 12 bitmap leaves 6 x 8, with esquerda raised by 2 and
  // topo lowered by 3.
  g.esquerda += i0;
  g.topo -= j0;
  g.largura = nw;
  g.altura = nh;
  g.cobertura = std::move(c);
}

class FonteFT final : public FonteBase {
 public:
  // FreeType's descender is negative, so it is negated to give a positive depth below the
  // baseline; both metrics are rounded from 26.6.
  FonteFT(std::string arquivo, BytesFonte bytes, FT_Face face, int tamanho)
      : FonteBase(tamanho, pixel(face->size->metrics.ascender), -pixel(face->size->metrics.descender)),
        arquivo_(std::move(arquivo)),
        bytes_(std::move(bytes)),
        face_(face) {}
  // Faces are destroyed under the library lock, the same lock they are created under.
  ~FonteFT() override {
    std::lock_guard<std::mutex> g(trava_biblioteca);
    FT_Done_Face(face_);
  }
  const std::string& arquivo() const override { return arquivo_; }

 protected:
  std::uint32_t indice(char32_t cp) const override { return FT_Get_Char_Index(face_, cp); }
  int kerning(std::uint32_t anterior, std::uint32_t atual) const override {
    // There is no kerning when the face has none or when either index is 0, as for the first
    // character of a text. The answer stays in 26.6 units, which dispor adds straight to its pen.
    if (!FT_HAS_KERNING(face_) || !anterior || !atual) return 0;
    FT_Vector d{};
    if (FT_Get_Kerning(face_, anterior, atual, FT_KERNING_DEFAULT, &d) != 0) return 0;
    return static_cast<int>(d.x);
  }
  Glifo rasterizar(std::uint32_t idx, Modo modo) const override {
    Glifo g;
    // Mono rendering loads with mono hinting; anti-aliased rendering loads with normal hinting.
    const FT_Int32 carga = FT_LOAD_DEFAULT | (modo == Modo::Mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face_, idx, carga) != 0) return g;
    FT_GlyphSlot s = face_->glyph;
    // The advance, in 26.6 units, is taken before rendering, so a glyph that fails to render still
    // moves the pen.
    g.avanco = static_cast<int>(s->advance.x);
    if (FT_Render_Glyph(s, modo == Modo::Mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& b = s->bitmap;
    g.esquerda = s->bitmap_left;
    g.topo = s->bitmap_top;
    g.largura = static_cast<int>(b.width);
    g.altura = static_cast<int>(b.rows);
    g.cobertura.assign(static_cast<std::size_t>(g.largura) * g.altura, 0);
    for (int j = 0; j < g.altura; ++j) {
      const unsigned char* linha = b.buffer + static_cast<std::ptrdiff_t>(j) * b.pitch;
      for (int i = 0; i < g.largura; ++i) {
        std::uint8_t v = 0;
        // Mono bitmaps pack 8 dots per byte, leftmost in the top bit, and become 0 or 255. Grey
        // bitmaps with fewer than 256 levels are scaled to 0..255, and any other pixel mode stays
        // 0.
        if (b.pixel_mode == FT_PIXEL_MODE_MONO)
          v = (linha[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
        else if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
          v = static_cast<std::uint8_t>(b.num_grays == 256 ? linha[i] : linha[i] * 255 / std::max(1, b.num_grays - 1));
        g.cobertura[static_cast<std::size_t>(j) * g.largura + i] = v;
      }
    }
    aparar_glifo(g);
    return g;
  }

 private:
  std::string arquivo_;
  // Keeps the file bytes alive for the face's lifetime; other sizes of the same file share them.
  BytesFonte bytes_;
  FT_Face face_;
};

// Loads face 0 of the file at `tamanho` pixels. Answers null when the bytes or the library are
// missing, when the face cannot be opened or is not scalable, or when the size is refused.
std::shared_ptr<const Fonte> carregar_ft(const std::string& caminho, int tamanho) {
  BytesFonte bytes = ler_arquivo(caminho);
  if (!bytes || !biblioteca()) return nullptr;
  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> g(trava_biblioteca);
    if (FT_New_Memory_Face(biblioteca(), bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face) != 0)
      return nullptr;
    if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(tamanho)) != 0) {
      FT_Done_Face(face);
      return nullptr;
    }
  }
  return std::make_shared<FonteFT>(caminho, std::move(bytes), face, tamanho);
}

}  // namespace

// ---- FonteBase: layout and caches shared by the FreeType and built-in fonts ---------------------------------------

const Glifo& FonteBase::glifo_sem_trava(char32_t cp, Modo modo, std::uint32_t& idx) const {
  // Keeps one cache per mode, keyed by code point, so each character is looked up and rasterised
  // once per mode; its glyph index is handed back for kerning.
  auto& cache = glifos_[modo == Modo::Mono ? 0 : 1];
  auto it = cache.find(cp);
  if (it == cache.end()) {
    const std::uint32_t i = indice(cp);
    it = cache.emplace(cp, Interno{i, rasterizar(i, modo)}).first;
  }
  idx = it->second.idx;
  return it->second.glifo;
}

std::vector<Fonte::Posicionado> FonteBase::dispor_sem_trava(std::string_view texto, Modo modo) const {
  std::vector<Posicionado> r;
  r.reserve(texto.size());
  long pen = 0;
  std::uint32_t anterior = 0;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = codificacao::proximo_utf8(texto, i).value_or(U'\uFFFD');  // malformed: one U+FFFD a byte
    std::uint32_t idx = 0;
    const Glifo& g = glifo_sem_trava(cp, modo, idx);
    // The pen runs in 26.6 units and is rounded to a dot only where a glyph is placed, so rounding
    // does not build up over fractional advances.
    pen += kerning(anterior, idx);
    const int x = static_cast<int>((pen + 32) >> 6);
    // x adds the glyph's left bearing, and y is how far its top row lies below the ascender line.
    // Example: ascender 20 and topo 15 place the glyph 5 dots down.
    r.push_back({&g, x + g.esquerda, ascendente() - g.topo});
    pen += g.avanco;
    anterior = idx;
  }
  return r;
}

std::vector<Fonte::Posicionado> FonteBase::dispor(std::string_view texto, Modo modo) const {
  std::lock_guard<std::mutex> g(trava_);
  return dispor_sem_trava(texto, modo);
}

Caixa FonteBase::caixa(std::string_view texto, Modo modo) const {
  std::lock_guard<std::mutex> g(trava_);
  return caixa_sem_trava(texto, modo);
}

Caixa FonteBase::caixa_sem_trava(std::string_view texto, Modo modo) const {
  Caixa c;
  bool primeiro = true;
  for (const auto& p : dispor_sem_trava(texto, modo)) {
    // Blank glyphs are skipped, so spaces at either end do not widen the box, and a text with no
    // ink answers a default Caixa. The right and bottom edges lie one past the last inked dot.
    if (p.glifo->largura == 0 || p.glifo->altura == 0) continue;
    const Caixa gc{p.x, p.y, p.x + p.glifo->largura, p.y + p.glifo->altura};
    if (primeiro) {
      c = gc;
      primeiro = false;
    } else {
      c = {std::min(c.esquerda, gc.esquerda), std::min(c.topo, gc.topo), std::max(c.direita, gc.direita),
           std::max(c.base, gc.base)};
    }
  }
  return c;
}

int FonteBase::largura(std::string_view texto, Modo modo) const {
  std::lock_guard<std::mutex> g(trava_);
  auto& cache = larguras_[modo == Modo::Mono ? 0 : 1];
  // Widths are cached per mode, keyed by the text. Once the cache holds MAX_LARGURAS_CACHE entries
  // it is emptied entirely and then refilled.
  if (auto it = cache.find(std::string(texto)); it != cache.end()) return it->second;
  const int w = caixa_sem_trava(texto, modo).largura();
  if (cache.size() >= MAX_LARGURAS_CACHE) cache.clear();
  cache.emplace(std::string(texto), w);
  return w;
}

// ---- Registry ---------------------------------------------------------------------------------------------------

std::shared_ptr<const Fonte> fonte(const std::vector<std::string>& candidatos, int tamanho) {
  tamanho = std::max(tamanho, 1);
  static std::mutex trava;
  // Instances are keyed by the whole candidate list and the size, so identical requests share one
  // font. The lock is held while loading, and any result, the fallback included, stays cached.
  static std::map<std::pair<std::vector<std::string>, int>, std::shared_ptr<const Fonte>> instancias;
  std::lock_guard<std::mutex> g(trava);
  auto chave = std::make_pair(candidatos, tamanho);
  if (auto it = instancias.find(chave); it != instancias.end()) return it->second;
  std::shared_ptr<const Fonte> f;
  for (const auto& c : candidatos) {
    // Each candidate is tried as given first, and a bare file name is then tried in each platform
    // font folder. The first font that loads wins, and later candidates are not tried.
    if ((f = carregar_ft(c, tamanho))) break;
    // A file name alone is looked for in the system's font folders too.
    if (std::filesystem::path(c).has_parent_path()) continue;
    for (const auto& pasta : plataforma::pastas_fontes())
      if ((f = carregar_ft((pasta / c).string(), tamanho))) break;
    if (f) break;
  }
  // When no candidate loads, the built-in font at that size is used.
  if (!f) f = fonte_embutida(tamanho);
  instancias.emplace(std::move(chave), f);
  return f;
}

}  // namespace grafico
