// Box label and identification label bitmaps, QR content read back with zbar, and the ZPL graphic field.
#include <gtest/gtest.h>
#include <zbar.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "grafico/imagem_io.hpp"
#include "grafico/qr.hpp"
#include "base/codificacao.hpp"
#include "etiqueta/label.hpp"
#include "../comum/pasta_dados.hpp"

using label::Imagem1;
using label::Json;

namespace {

const std::filesystem::path PASTA_TESTE = teste::pasta_dados();

const Config CFG{{"label_w_mm", 100.0}, {"label_h_mm", 40.0}, {"qr_ecc", "M"}};
const std::string PAYLOAD = "NP3299000002026263276000029901010001G11AIOW00";

Json registro(std::string desc = "ROSA FREEDOM 60CM", bool rastreado = true) {
  return Json{{"qr_payload", PAYLOAD},  {"cod", "299"},          {"desc", desc},
              {"qtd_2um", 12},          {"um2", "UN"},           {"operador_cod", "0001"},
              {"unid", "01"},           {"estufa", "01"},        {"ano", 2026},
              {"lote17", "20262632760000299"}, {"lote_legivel", "2026 | 263 | 276 | 0000299"},
              {"rastreado", rastreado}};
}

// Every QR symbol zbar finds in the image (1-bit dots read as 8-bit grey).
std::vector<std::string> ler_qr(const Imagem1& img) {
  std::vector<unsigned char> cinza(img.dots().size());
  for (std::size_t i = 0; i < cinza.size(); ++i) cinza[i] = img.dots()[i] ? 0 : 255;
  zbar::zbar_image_scanner_t* leitor = zbar::zbar_image_scanner_create();
  zbar::zbar_image_scanner_set_config(leitor, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(leitor, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_t* im = zbar::zbar_image_create();
  zbar::zbar_image_set_format(im, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(im, static_cast<unsigned>(img.largura()), static_cast<unsigned>(img.altura()));
  zbar::zbar_image_set_data(im, cinza.data(), cinza.size(), nullptr);
  zbar::zbar_scan_image(leitor, im);
  std::vector<std::string> r;
  for (auto* s = zbar::zbar_image_first_symbol(im); s; s = zbar::zbar_symbol_next(s))
    r.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
  zbar::zbar_image_destroy(im);
  zbar::zbar_image_scanner_destroy(leitor);
  return r;
}

// Black dots inside the rectangle (x0, y0)-(x1, y1), corners included.
int tinta(const Imagem1& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += img.preto(x, y);
  return n;
}

// Inverse of the graphic field: "^GFA,t,t,b," + hex rows back into dots; fails the test on a malformed field.
Imagem1 gfa_para_imagem(const std::string& gfa, int largura) {
  unsigned long t1 = 0, t2 = 0, b = 0;
  int lido = 0;
  EXPECT_EQ(std::sscanf(gfa.c_str(), "^GFA,%lu,%lu,%lu,%n", &t1, &t2, &b, &lido), 3);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(b, (static_cast<unsigned long>(largura) + 7) / 8);
  const std::string hex = gfa.substr(static_cast<std::size_t>(lido));
  EXPECT_EQ(hex.size(), 2 * t1);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const int altura = static_cast<int>(t1 / b);
  Imagem1 img(largura, altura);
  for (int y = 0; y < altura; ++y)
    for (unsigned long k = 0; k < b; ++k) {
      const unsigned v = static_cast<unsigned>(std::stoul(hex.substr((y * b + k) * 2, 2), nullptr, 16));
      for (int i = 0; i < 8; ++i) {
        const int x = static_cast<int>(k * 8) + i;
        if (!(v & (0x80u >> i))) continue;
        EXPECT_LT(x, largura) << "bit after the row's last dot set, row " << y;
        img.set(x, y, true);
      }
    }
  return img;
}

// Inverse of the compressed graphic field: "^GFA,t,t,b,:Z64:" + Base64 of a zlib stream + ":" + CRC-16 of the
// Base64 text (polynomial 0x1021, initial 0), back into hexadecimal form and then into dots.
Imagem1 gfa_z64_para_imagem(const std::string& gfa, int largura) {
  unsigned long t1 = 0, t2 = 0, b = 0;
  int lido = 0;
  EXPECT_EQ(std::sscanf(gfa.c_str(), "^GFA,%lu,%lu,%lu,:Z64:%n", &t1, &t2, &b, &lido), 3);
  const std::string resto = gfa.substr(static_cast<std::size_t>(lido));
  const auto dois_pontos = resto.rfind(':');
  const std::string dados = resto.substr(0, dois_pontos), crc = resto.substr(dois_pontos + 1);
  std::uint16_t c = 0;
  for (const unsigned char ch : dados) {
    c ^= static_cast<std::uint16_t>(ch << 8);
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? static_cast<std::uint16_t>((c << 1) ^ 0x1021) : static_cast<std::uint16_t>(c << 1);
  }
  EXPECT_EQ(crc, fmt::format("{:04X}", c));
  const auto z = codificacao::de_base64(dados);
  EXPECT_TRUE(z.has_value()) << "Base64 invalido no ^GFA";
  if (!z) return {};
  std::vector<unsigned char> bruto(t1);
  uLongf tam = t1;
  EXPECT_EQ(uncompress(bruto.data(), &tam, reinterpret_cast<const Bytef*>(z->data()), static_cast<uLong>(z->size())),
            Z_OK);
  EXPECT_EQ(tam, t1);
  std::string hex = fmt::format("^GFA,{},{},{},", t1, t2, b);
  for (const unsigned char v : bruto) hex += fmt::format("{:02X}", v);
  return gfa_para_imagem(hex, largura);
}

void mesma_imagem(const Imagem1& a, const Imagem1& b) {
  ASSERT_EQ(a.largura(), b.largura());
  ASSERT_EQ(a.altura(), b.altura());
  for (std::size_t i = 0; i < a.dots().size(); ++i)
    ASSERT_EQ(a.dots()[i] != 0, b.dots()[i] != 0) << "first differing dot at x=" << i % a.largura()
                                                   << " y=" << i / a.largura();
}

}  // namespace

TEST(EtiquetaCaixa, QrLidoDaEtiquetaEhOPayload) {
  const Imagem1 img = label::render_label_image(registro(), CFG);
  ASSERT_EQ(img.largura(), 800);
  ASSERT_EQ(img.altura(), 320);
  EXPECT_EQ(ler_qr(img), std::vector<std::string>{PAYLOAD});
}

// The corners of the label sizes the settings accept (width 90-200 mm, height 40-100 mm, width at least the height
// plus 50 mm), at the lowest and highest error correction: the QR drawn on each still reads back as its payload.
TEST(EtiquetaCaixa, QrLegivelNosLimitesDeTamanhoAceitos) {
  const struct {
    double w_mm, h_mm;
  } tamanhos[] = {{90, 40}, {200, 40}, {150, 100}, {200, 100}};
  for (const auto& t : tamanhos) {
    for (const char* ecc : {"L", "H"}) {
      const Config cfg{{"label_w_mm", t.w_mm}, {"label_h_mm", t.h_mm}, {"qr_ecc", ecc}};
      const Imagem1 img = label::render_label_image(registro(), cfg);
      EXPECT_EQ(img.largura(), static_cast<int>(t.w_mm * 8)) << t.w_mm << "x" << t.h_mm;
      EXPECT_EQ(img.altura(), static_cast<int>(t.h_mm * 8)) << t.w_mm << "x" << t.h_mm;
      EXPECT_EQ(ler_qr(img), std::vector<std::string>{PAYLOAD}) << t.w_mm << "x" << t.h_mm << " " << ecc;
      // The read-back before spooling takes the symbol alone, from the corners of its ink.
      const auto simbolo = label::_simbolo_da_caixa(img);
      ASSERT_TRUE(simbolo) << t.w_mm << "x" << t.h_mm << " " << ecc;
      EXPECT_EQ(simbolo->largura(), label::_make_qr(PAYLOAD, simbolo->altura(), ecc).largura());
      EXPECT_EQ(label::ler_qr(*simbolo, true), PAYLOAD) << t.w_mm << "x" << t.h_mm << " " << ecc;
    }
  }
}

TEST(EtiquetaCaixa, SimboloQrComModulosInteirosEZonaDeDoisModulos) {
  for (const char* ecc : {"L", "M", "Q", "H", "h"}) {
    const auto simbolo = grafico::codificar_qr(PAYLOAD, grafico::nivel_qr(ecc));
    const Imagem1 qr = label::_make_qr(PAYLOAD, 304, ecc);
    const int modulos = simbolo.modulos + 4;
    EXPECT_EQ(qr.largura(), modulos * (304 / modulos)) << ecc;
    EXPECT_EQ(qr.altura(), qr.largura());
    EXPECT_EQ(ler_qr(qr), std::vector<std::string>{PAYLOAD}) << ecc;
    // Two modules of white around the symbol; the finder pattern's corner is dark.
    const int m = qr.largura() / modulos;
    EXPECT_EQ(tinta(qr, 0, 0, qr.largura() - 1, 2 * m - 1), 0);
    EXPECT_TRUE(qr.preto(2 * m, 2 * m));
  }
  // A target smaller than the symbol still gives one dot per module.
  EXPECT_EQ(label::_make_qr(PAYLOAD, 10, "M").largura(), grafico::codificar_qr(PAYLOAD, grafico::NivelQr::M).modulos + 4);
}

TEST(EtiquetaCaixa, GeometriaDeReferencia) {
  const int qw = label::_make_qr(PAYLOAD, 304, "M").largura();
  const int sx = 9 + qw + 8, x0 = sx + 8, x1 = 791;
  struct Caso {
    std::string desc;
    int qtd_y, tabela_y, lote_y, bh;
  } casos[] = {{"ROSA FREEDOM", 114, 159, 226, 85},
               {"ROSA FREEDOM VERMELHA 60CM EXTRA", 141, 186, 253, 58}};
  for (const auto& c : casos) {
    const Imagem1 img = label::render_label_image(registro(c.desc), CFG);
    SCOPED_TRACE(c.desc);
    // Frame of width 3 and the 2-dot separator.
    EXPECT_TRUE(img.preto(0, 0) && img.preto(2, 160) && img.preto(799, 319));
    EXPECT_FALSE(img.preto(3, 160));
    EXPECT_TRUE(img.preto(sx, 7) && img.preto(sx + 1, 313) && img.preto(sx, 160));
    EXPECT_FALSE(img.preto(sx - 1, 160) || img.preto(sx + 2, 160) || img.preto(sx, 6) || img.preto(sx, 314));
    // Row tops: the QTD. cell, the table header, the lot frame.
    EXPECT_TRUE(img.preto(x0, c.qtd_y));
    EXPECT_FALSE(img.preto(x0, c.qtd_y - 1));
    EXPECT_TRUE(img.preto(x0, c.tabela_y) && img.preto(x1, c.tabela_y + 26));
    EXPECT_FALSE(img.preto(x0, c.tabela_y - 1));
    EXPECT_TRUE(img.preto(x0, c.lote_y) && img.preto(667, c.lote_y + c.bh));
    EXPECT_FALSE(img.preto(x0 + 2, c.lote_y + 2) || img.preto(668, c.lote_y + c.bh / 2));
    EXPECT_TRUE(img.preto(666, c.lote_y + c.bh / 2));
    // Preparer box from x = 635, its black part to 693.
    EXPECT_TRUE(img.preto(636, c.qtd_y + 1) && img.preto(693, c.qtd_y + 1) && img.preto(791, c.qtd_y + 38));
    EXPECT_FALSE(img.preto(694, c.qtd_y + 1));
  }
}

TEST(EtiquetaCaixa, SeloNclECodigoAjustadoAoEspacoQueSobra) {
  const int qw = label::_make_qr(PAYLOAD, 304, "M").largura();
  const int x0 = 9 + qw + 16, x1 = 791, iw = x1 - x0;
  Json rec = registro("ROSA", true);
  rec["cod"] = "ABCDEFGHIJKLMN";  // long enough that its size depends on the room left
  const Imagem1 com_lote = label::render_label_image(rec, CFG);
  rec["rastreado"] = false;
  const Imagem1 ncl = label::render_label_image(rec, CFG);
  // The seal: 52 x 24 outline at the right end of the 40-dot code row (top 8 + 8).
  EXPECT_TRUE(ncl.preto(x1 - 52, 16) && ncl.preto(x1, 40) && ncl.preto(x1 - 30, 16));
  EXPECT_FALSE(com_lote.preto(x1 - 52, 28) || com_lote.preto(x1, 16));
  // The code never reaches the 60 dots kept for the seal.
  EXPECT_EQ(tinta(ncl, x0 + 188 + (iw - 192 - 60), 9, x1 - 53, 47), 0);
  EXPECT_GT(tinta(com_lote, x0 + 188 + (iw - 192 - 60), 9, x1 - 53, 47), 0);
}

TEST(EtiquetaCaixa, ControleDeLoteDoRegistro) {
  EXPECT_TRUE(label::_controla_lote(Json{{"rastreado", true}, {"rastro", "N"}}));
  EXPECT_FALSE(label::_controla_lote(Json{{"rastreado", false}, {"rastro", "L"}}));
  EXPECT_TRUE(label::_controla_lote(Json{{"rastro", " s "}}));
  EXPECT_FALSE(label::_controla_lote(Json{{"rastro", "N"}}));
  EXPECT_FALSE(label::_controla_lote(Json()));
  // Text flags follow the shared truth rule: "false" once counted as lot-controlled (any non-empty text did).
  EXPECT_FALSE(label::_controla_lote(Json{{"rastreado", "false"}, {"rastro", "L"}}));
  EXPECT_TRUE(label::_controla_lote(Json{{"rastreado", "true"}, {"rastro", "N"}}));
}

TEST(EtiquetaCaixa, CampoAusente) {
  for (const char* nome : {"qr_payload", "cod", "desc", "qtd_2um", "unid", "estufa", "ano", "lote17", "lote_legivel"}) {
    Json rec = registro();
    rec.erase(nome);
    EXPECT_THROW(label::render_label_image(rec, CFG), std::invalid_argument) << nome;
  }
  Json rec = registro();
  for (const char* nome : {"um2", "operador_cod", "rastreado"}) rec.erase(nome);
  const Imagem1 img = label::render_label_image(rec, CFG);
  EXPECT_EQ(tinta(img, 636, 115, 790, 151), 0);  // no preparer box
}

TEST(EtiquetaCaixa, DescricaoLongaCaiParaTamanhoMinimoETresLinhas) {
  const std::string longa =
      "ROSA VERMELHA FREEDOM EXTRA SELECIONADA HASTE LONGA SESSENTA CENTIMETROS CAIXA GRANDE EXPORTACAO "
      "MERCADO INTERNO PADRAO OURO PRIMEIRA QUALIDADE";
  const auto d = label::_fit_desc(longa, 465, 70, 24, 14, 3);
  EXPECT_EQ(d.tamanho, 14);
  const auto todas = label::_wrap(longa, *label::_font(14), 465);
  ASSERT_GT(todas.size(), 3u);
  EXPECT_EQ(d.linhas, std::vector<std::string>(todas.begin(), todas.begin() + 3));

  const auto curta = label::_fit_desc("ROSA", 465, 70, 24, 14, 3);
  EXPECT_EQ(curta.tamanho, 24);
  EXPECT_EQ(curta.linhas, std::vector<std::string>{"ROSA"});
}

TEST(EtiquetaCaixa, QuebraDeLinhas) {
  const auto& f = *label::_font(20);
  const int w = f.largura("AAAA BBBB");
  EXPECT_EQ(label::_wrap("AAAA  BBBB\tCCCC", f, w), (std::vector<std::string>{"AAAA BBBB", "CCCC"}));
  EXPECT_EQ(label::_wrap("", f, w), std::vector<std::string>{""});
  EXPECT_EQ(label::_wrap("X MUITOLONGAPALAVRAQUENAOCABE Y", f, w),
            (std::vector<std::string>{"X", "MUITOLONGAPALAVRAQUENAOCABE", "Y"}));
  EXPECT_EQ(label::_fit_font("AAAA BBBB", w, 40, 10), 20);
  EXPECT_EQ(label::_fit_font("AAAA BBBB", 1, 40, 10), 10);
}

TEST(EtiquetaCaixa, LogoDentroDaCaixa) {
  // Reference logo box of the 800 x 320 label: (675, 224)-(791, 313).
  struct Caso {
    const char* nome;
    std::vector<std::filesystem::path> candidatos;
  } casos[] = {
      {"sem logo: palavra ajustada", {PASTA_TESTE / "nao_existe.png"}},
      {"logo do programa", {std::filesystem::path(ETIQUETA_FONTES) / "logo_label.png"}},
      {"logo ilegivel: palavra", {PASTA_TESTE / "quebrado.png"}},
  };
  std::ofstream(PASTA_TESTE / "quebrado.png") << "isto nao e um PNG";
  for (const auto& c : casos) {
    Imagem1 img(800, 320);
    label::_paste_logo_preto(img, 675, 224, 791, 313, c.candidatos);
    SCOPED_TRACE(c.nome);
    EXPECT_GT(tinta(img, 675, 224, 791, 313), 200);
    EXPECT_EQ(tinta(img, 0, 0, 799, 319), tinta(img, 675, 224, 791, 313));  // nothing outside the box
  }
}

TEST(EtiquetaCaixa, LogoReduzidoProporcionalmenteEPintadoPeloAlfa) {
  // 40 x 20 picture: left half opaque red, right half transparent black. In a 10 x 10 box it becomes 10 x 5,
  // centred; only the opaque half prints, and it prints black whatever its colour.
  grafico::ImagemRGBA logo{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 0)};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      logo.dados[(y * 40 + x) * 4] = 255;
      logo.dados[(y * 40 + x) * 4 + 3] = 255;
    }
  const auto caminho = PASTA_TESTE / "metade.png";
  const auto png = grafico::png_bytes(logo);
  std::ofstream(caminho, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  Imagem1 img(100, 100);
  label::_paste_logo_preto(img, 10, 10, 20, 20, {caminho});
  EXPECT_EQ(tinta(img, 0, 0, 99, 99), 25);
  EXPECT_EQ(tinta(img, 10, 12, 14, 16), 25);  // x 10..14, y 10 + (10 - 5) / 2 = 12..16
}

TEST(EtiquetaIdentificacao, GeometriaDeReferenciaEQrDoCodigo) {
  Json d{{"qr_payload", "0000299"}, {"cod", "0000299"}, {"desc", "ROSA FREEDOM"}, {"qtd", "12"}, {"um", "MC"},
         {"doc", ""}, {"dtfab", "20260731"}, {"lote_legivel", ""}, {"rastreado", false}};
  const Imagem1 img = label::render_ident_image(d, CFG);
  // QR: version 1, 25 x 25 modules of 4 dots at (678, 45), holding only the product code.
  Imagem1 recorte(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) recorte.set(x, y, img.preto(678 + x, 45 + y));
  EXPECT_EQ(tinta(img, 670, 45, 677, 144), 0);
  EXPECT_TRUE(img.preto(686, 53));  // finder corner after 2 quiet modules
  EXPECT_EQ(ler_qr(recorte), std::vector<std::string>{"0000299"});
  EXPECT_EQ(ler_qr(img), std::vector<std::string>{"0000299"});
  // Title bar, the NCL seal left of the QR area, cells from y = 151, lot row at 215 with its frame 163..787.
  EXPECT_TRUE(img.preto(7, 9) && img.preto(793, 39));
  EXPECT_FALSE(img.preto(6, 20) || img.preto(794, 20));
  EXPECT_TRUE(img.preto(607, 54) && img.preto(659, 78));
  EXPECT_TRUE(img.preto(13, 151) && img.preto(13 + 258, 151 + 58));
  EXPECT_FALSE(img.preto(13, 150));
  EXPECT_TRUE(img.preto(13, 215) && img.preto(163, 215 + 96) && img.preto(787, 215 + 48));
  EXPECT_EQ(tinta(img, 166, 218, 784, 215 + 93), 0);  // no lot control: empty frame
  EXPECT_GT(tinta(img, 13 + 516 + 2, 151 + 26, 786, 151 + 56), 0);  // the date was written
}

TEST(EtiquetaIdentificacao, CasosDeConteudo) {
  const Json base{{"qr_payload", "0000299"}, {"cod", "0000299"}, {"desc", "ROSA"}, {"qtd", "12"}, {"um", "MC"},
                  {"doc", "000123"}, {"dtfab", "20260731"}, {"lote_legivel", "2026 | 263 | 276 | 0000299"},
                  {"rastreado", true}};
  const Imagem1 com = label::render_ident_image(base, CFG);
  EXPECT_FALSE(com.preto(607, 66));                         // lot control: no seal
  EXPECT_GT(tinta(com, 166, 218, 784, 308), 0);              // readable lot in the frame
  EXPECT_GT(tinta(com, 13 + 258 + 2, 177, 13 + 516 - 2, 207), 0);  // document number

  Json sem = base;
  sem["doc"] = "";
  sem["dtfab"] = "2026-07-31";
  const Imagem1 vazio = label::render_ident_image(sem, CFG);
  EXPECT_EQ(tinta(vazio, 13 + 258 + 2, 177, 13 + 516 - 2, 207), 0);  // queued entry: empty DOC.
  EXPECT_EQ(tinta(vazio, 13 + 516 + 2, 177, 785, 207), 0);            // date that is not yyyymmdd: empty DATA

  // No payload: no QR and the code row runs to x1.
  Json sem_qr = base;
  sem_qr["qr_payload"] = " ";
  sem_qr["cod"] = "ABCDEFGHIJKLMNOPQRS";
  const Imagem1 sq = label::render_ident_image(sem_qr, CFG);
  EXPECT_TRUE(ler_qr(sq).empty());
  EXPECT_GT(tinta(sq, 660, 46, 786, 92), 0);  // past the text limit a QR would impose
  // A description needing more than two lines at every size down to 15 uses size 14 and two lines.
  const auto d = label::_fit_desc(std::string(40, 'W') + " " + std::string(40, 'W') + " " + std::string(40, 'W'),
                                  646, 58, 24, 14, 2);
  EXPECT_EQ(d.tamanho, 14);
  EXPECT_EQ(d.linhas.size(), 2u);
  // A payload no QR version can hold: the label still prints, without QR, and the code row runs to x1.
  Json grande = sem_qr;
  grande["qr_payload"] = std::string(3000, 'x');
  const Imagem1 sem_simbolo = label::render_ident_image(grande, CFG);
  EXPECT_TRUE(ler_qr(sem_simbolo).empty());
  mesma_imagem(sem_simbolo, sq);
  // Missing fields print empty; nothing fails.
  EXPECT_NO_THROW(label::render_ident_image(Json::object(), CFG));
}

TEST(EtiquetaCaixa, RenderizacaoConcorrenteIgualASequencial) {
  // Print jobs and previews render on different threads and share the font caches.
  const Imagem1 referencia = label::render_label_image(registro("ROSA FREEDOM VERMELHA 60CM EXTRA"), CFG);
  std::vector<Imagem1> imagens(6);
  std::vector<std::thread> ts;
  for (auto& img : imagens)
    ts.emplace_back([&img] { img = label::render_label_image(registro("ROSA FREEDOM VERMELHA 60CM EXTRA"), CFG); });
  for (auto& t : ts) t.join();
  for (const auto& img : imagens) mesma_imagem(img, referencia);
}

TEST(Zpl, CampoGraficoVoltaAoMesmoBitmap) {
  const Imagem1 img = label::render_label_image(registro(), CFG);
  const std::string gfa = label::image_to_gfa(img);
  EXPECT_EQ(gfa.rfind("^GFA,32000,32000,100,", 0), 0u);
  EXPECT_EQ(gfa.size(), std::string("^GFA,32000,32000,100,").size() + 64000);
  mesma_imagem(gfa_para_imagem(gfa, 800), img);

  // 50.5 mm -> 404 dots: 51 bytes per row and the 4 bits after the last dot stay 0, even on a black image.
  Imagem1 preta(404, 3);
  preta.preencher(0, 0, 403, 2);
  const std::string g = label::image_to_gfa(preta);
  EXPECT_EQ(g.rfind("^GFA,153,153,51,", 0), 0u);
  EXPECT_EQ(g.substr(g.size() - 4), "FFF0");
  mesma_imagem(gfa_para_imagem(g, 404), preta);
}

TEST(Zpl, CampoComprimidoDaOsMesmosPontosEmPoucosBytes) {
  const Imagem1 img = label::render_label_image(registro(), CFG);
  Imagem1 preta(404, 3);
  preta.preencher(0, 0, 403, 2);
  for (const Imagem1* i : std::initializer_list<const Imagem1*>{&img, &preta}) {
    const std::string z64 = label::image_to_gfa_z64(*i);
    mesma_imagem(gfa_z64_para_imagem(z64, i->largura()), gfa_para_imagem(label::image_to_gfa(*i), i->largura()));
    mesma_imagem(gfa_z64_para_imagem(z64, i->largura()), *i);
  }
  EXPECT_EQ(label::image_to_gfa_z64(img).rfind("^GFA,32000,32000,100,:Z64:", 0), 0u);

  // The configured form: hexadecimal unless "z64" is asked for; a whole label format stays under 8 KB compressed.
  struct Caso {
    Json valor;
    bool z64;
  } casos[] = {{nullptr, false}, {"hex", false}, {"zip", false}, {"z64", true}, {" Z64 ", true}};
  for (const auto& c : casos) {
    Config cfg = CFG;
    if (!c.valor.is_null()) cfg["zpl_grafico"] = c.valor;
    const std::string zpl = label::build_zpl_many({img}, cfg);
    EXPECT_EQ(zpl.find(":Z64:") != std::string::npos, c.z64) << c.valor;
    if (c.z64) EXPECT_LE(zpl.size(), 8u * 1024) << c.valor;
  }
}

TEST(Zpl, QrLidoDeVoltaDoBitmap) {
  const Imagem1 img = label::render_label_image(registro(), CFG);
  EXPECT_EQ(label::ler_qr(img), PAYLOAD);
  Imagem1 borrada = img;
  borrada.preencher(60, 60, 200, 200);  // a black patch over the middle of the symbol
  EXPECT_EQ(label::ler_qr(borrada), std::nullopt);
  EXPECT_EQ(label::ler_qr(Imagem1(800, 320)), std::nullopt);
}

TEST(Zpl, TamanhoDaEtiquetaEmPontos) {
  struct Caso {
    double w_mm, h_mm;
    int w, h;
  } casos[] = {{100, 40, 800, 320}, {50.5, 25, 404, 200}, {50.0625, 30.1875, 400, 242}};  // halves to even
  for (const auto& c : casos) {
    const auto t = label::tamanho_etiqueta(Config{{"label_w_mm", c.w_mm}, {"label_h_mm", c.h_mm}});
    EXPECT_EQ(t.w, c.w) << c.w_mm;
    EXPECT_EQ(t.h, c.h) << c.h_mm;
  }
}

TEST(Zpl, UmFormatoCompletoPorEtiqueta) {
  Json a = registro(), b = registro();
  b["qr_payload"] = PAYLOAD.substr(0, 36) + "G11AIOW01";
  const auto e = label::make_labels({a, b}, CFG);
  ASSERT_EQ(e.imagens.size(), 2u);
  EXPECT_EQ(ler_qr(e.imagens[0]), std::vector<std::string>{PAYLOAD});
  EXPECT_EQ(ler_qr(e.imagens[1]), std::vector<std::string>{b["qr_payload"].get<std::string>()});

  std::vector<std::string> linhas;
  std::stringstream ss(e.zpl);
  for (std::string l; std::getline(ss, l, '\n');) linhas.push_back(l);
  ASSERT_EQ(linhas.size(), 16u);
  EXPECT_NE(e.zpl.back(), '\n');
  for (int k = 0; k < 2; ++k) {
    const auto* f = &linhas[static_cast<std::size_t>(k) * 8];
    EXPECT_EQ(f[0], "^XA");
    EXPECT_EQ(f[1], "^CI28");
    EXPECT_EQ(f[2], "^PW800");
    EXPECT_EQ(f[3], "^LL320");
    EXPECT_EQ(f[4], "^LH0,0");
    EXPECT_EQ(f[5], "^FO0,0" + label::image_to_gfa(e.imagens[static_cast<std::size_t>(k)]) + "^FS");
    EXPECT_EQ(f[6], "^PQ1,0,0,Y");
    EXPECT_EQ(f[7], "^XZ");
  }
  const auto id = label::make_ident_labels({Json{{"cod", "299"}}}, CFG);
  EXPECT_EQ(id.imagens.size(), 1u);
  EXPECT_EQ(id.zpl, label::build_zpl_many(id.imagens, CFG));
  EXPECT_EQ(label::build_zpl_many({}, CFG), "");
}
