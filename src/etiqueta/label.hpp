// Label bitmaps (box label and stock identification label) and their ZPL graphic-field encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/config.hpp"
#include "grafico/canvas.hpp"
#include "grafico/fonte.hpp"

namespace label {

using Json = nlohmann::ordered_json;
using grafico::Imagem1;

inline constexpr int DOTS_PER_MM = 8;
inline constexpr const char* LOGO_ARQUIVO = "logo_label.png";
inline constexpr const char* LOGO_PALAVRA = "Tolvane";

// Label size in dots from `label_w_mm` and `label_h_mm` (x 8, rounded to the nearest dot, halves to even).
struct Tamanho {
  int w = 0;
  int h = 0;
};
Tamanho tamanho_etiqueta(const Config& cfg);

// ---- Drawing helpers shared by both layouts --------------------------------------------------------------------
// Bold (mono = false) or monospaced bold font at `tamanho` dots, from the candidate lists; never fails.
std::shared_ptr<const grafico::Fonte> _font(int tamanho, bool mono = false);
// Largest size from `maior` down to `menor` + 1 whose text fits `max_w`; otherwise `menor` (not tested).
int _fit_font(std::string_view texto, int max_w, int maior, int menor, bool mono = false);
// Greedy word wrap; a word wider than `max_w` stays alone on its line; at least one line.
std::vector<std::string> _wrap(std::string_view texto, const grafico::Fonte& fonte, int max_w);
struct Descricao {
  int tamanho = 0;
  std::vector<std::string> linhas;
};
// Bold size and lines for a description within max_w x max_h and at most `max_linhas` lines; when no size from
// `maior` down to `menor` + 1 fits, size `menor` with only its first `max_linhas` lines.
Descricao _fit_desc(std::string_view texto, int max_w, int max_h, int maior, int menor, int max_linhas);
// QR symbol for a target side: smallest version, 2-module quiet zone, whole-dot modules max(1, T / (n + 4)).
// `ecc` is "L", "M", "Q" or "H" (anything else: M). Throws grafico::ErroQr.
Imagem1 _make_qr(std::string_view payload, int lado, std::string_view ecc);
// Box-label cell: black box (x, y)-(x + w, y + h) with a white bold caption.
void _celula(Imagem1& img, int x, int y, int w, int h, std::string_view legenda);
// Identification-label cell: same idea, other constants.
void _celula_ident(Imagem1& img, int x, int y, int w, int h, std::string_view legenda);
// NCL seal ending at right edge xr, centred in the row (yt, rh). Returns its width, 52.
int _selo_ncl(Imagem1& img, int xr, int yt, int rh);
// Lot control of a record: `rastreado` when present, else `rastro` "L"/"S"; a non-object counts as not controlled.
bool _controla_lote(const Json& rec);
// Logo candidates in search order: the installation folder, then the current working directory.
std::vector<std::filesystem::path> candidatos_logo();
// Paints the first logo candidate that loads, black through its alpha (> 80), centred in the box; when none loads,
// the word "Tolvane" in bold, at the largest size from max(14, h - 8) down that fits the box width.
void _paste_logo_preto(Imagem1& img, int x0, int y0, int x1, int y1,
                       const std::vector<std::filesystem::path>& candidatos = candidatos_logo());

// ---- Box label -------------------------------------------------------------------------------------------------
// W x H 1-bit image of a label record (qr_payload, cod, desc, qtd_2um, um2, operador_cod, unid, estufa, ano,
// lote17, lote_legivel, rastreado/rastro). A missing drawn field (other than um2, operador_cod, rastreado) throws
// std::invalid_argument; a QR failure throws grafico::ErroQr.
Imagem1 render_label_image(const Json& rec, const Config& cfg);

// ---- Stock identification label --------------------------------------------------------------------------------
// Fields qr_payload, cod, desc, qtd, um, doc, dtfab, lote_legivel, rastreado/rastro; missing ones print empty.
Imagem1 render_ident_image(const Json& dados, const Config& cfg);

// ---- ZPL -------------------------------------------------------------------------------------------------------
// How the graphic field travels, from the configuration key `zpl_grafico`: "hex", the uncompressed upper-case
// hexadecimal every ZPL printer takes (the default, and what any other value means), or "z64", the image
// compressed with deflate, in Base64, with a CRC (about a tenth of the bytes; for printers that take it).
inline constexpr const char* ZPL_GRAFICO_HEX = "hex";
inline constexpr const char* ZPL_GRAFICO_Z64 = "z64";
std::string zpl_grafico(const Config& cfg);

// "^GFA,t,t,b," + upper-case hexadecimal rows, most significant bit = leftmost dot.
std::string image_to_gfa(const Imagem1& img);
// "^GFA,t,t,b,:Z64:" + Base64 of the zlib stream of the same t bytes + ":" + four upper-case hexadecimal digits of
// the CRC-16 (polynomial 0x1021, initial value 0) of the Base64 text.
std::string image_to_gfa_z64(const Imagem1& img);
// One complete format per image (^XA ^CI28 ^PW ^LL ^LH0,0 ^FO0,0<gfa>^FS ^PQ1,0,0,Y ^XZ), joined by "\n"; the
// graphic field in the configured form.
std::string build_zpl_many(const std::vector<Imagem1>& imagens, const Config& cfg);

struct Etiquetas {
  std::string zpl;
  std::vector<Imagem1> imagens;
};
// Each record rendered on its own, in order, then encoded into one job.
Etiquetas make_labels(const std::vector<Json>& registros, const Config& cfg);
Etiquetas make_ident_labels(const std::vector<Json>& registros, const Config& cfg);

// ---- Reading the QR back ---------------------------------------------------------------------------------------
// The text of the QR symbol found in the image, read the way a scanner would (the image as it is, no rotation);
// nothing when no symbol can be read. `so_o_simbolo`: the image holds the symbol and its quiet zone and nothing else,
// square and upright as drawn, so the reader may take its corners from the ink instead of searching for them.
std::optional<std::string> ler_qr(const Imagem1& img, bool so_o_simbolo = false);
// A box label's QR read back from its bitmap: first the symbol alone, cut where render_label_image draws it with its
// quiet zone; then the left square of the label, then the whole bitmap, when the cut yields nothing.
std::optional<std::string> ler_qr_caixa(const Imagem1& img);
// The symbol and its quiet zone cut from a box label, where render_label_image placed them (the square from the left
// margin, as tall as the label inside its margins, up to the separator line); nothing when the bitmap is not laid
// out that way.
std::optional<Imagem1> _simbolo_da_caixa(const Imagem1& img);
// The label's dots as 8-bit luminance for a QR reader: ink 0, paper 255 (already black or white, so no threshold
// has to be searched for).
std::vector<std::uint8_t> _luminancia(const Imagem1& img);

}  // namespace label
