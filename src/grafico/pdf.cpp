// PDF of page pictures through libqpdf: each picture's compressed data becomes its image stream unchanged.
#include "grafico/pdf.hpp"

// Only the current qpdf API: no PointerHolder, the old smart pointer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <charconv>
#include <exception>
#include <memory>
#include <string>

namespace grafico {
namespace {

using Obj = QPDFObjectHandle;

// A PDF number: fixed point, at most 4 decimals, never an exponent or a locale's decimal comma.
std::string numero(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  std::string s(buf, r.ptr);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

Obj imagem_pdf(QPDF& pdf, const ImagemComprimida& img) {
  Obj stream = Obj::newStream(&pdf);
  Obj dic = stream.getDict();
  dic.replaceKey("/Type", Obj::newName("/XObject"));
  dic.replaceKey("/Subtype", Obj::newName("/Image"));
  dic.replaceKey("/Width", Obj::newInteger(img.largura));
  dic.replaceKey("/Height", Obj::newInteger(img.altura));
  dic.replaceKey("/ColorSpace", Obj::newName(img.canais == 1 ? "/DeviceGray" : "/DeviceRGB"));
  dic.replaceKey("/BitsPerComponent", Obj::newInteger(8));
  // Dots, QR modules and thin table lines stay sharp: a viewer or printer must not smooth between pixels.
  dic.replaceKey("/Interpolate", Obj::newBool(false));
  Obj parametros = Obj::newDictionary();
  parametros.replaceKey("/Predictor", Obj::newInteger(15));  // PNG filters, chosen row by row
  parametros.replaceKey("/Colors", Obj::newInteger(img.canais));
  parametros.replaceKey("/BitsPerComponent", Obj::newInteger(8));
  parametros.replaceKey("/Columns", Obj::newInteger(img.largura));
  // The buffer only borrows the picture's bytes: they outlive the writer, which copies them into the file.
  auto dados = std::make_shared<Buffer>(const_cast<unsigned char*>(img.dados.data()), img.dados.size());
  stream.replaceStreamData(dados, Obj::newName("/FlateDecode"), parametros);
  return stream;
}

void acrescentar_folha(QPDF& pdf, const FolhaPdf& f) {
  // PDF space has its origin at the bottom left: the picture's lower edge is measured from the page's bottom.
  const std::string desenho = "q " + numero(f.imagem_largura_pt) + " 0 0 " + numero(f.imagem_altura_pt) + " " +
                              numero(f.x_pt) + " " + numero(f.altura_pt - f.y_pt - f.imagem_altura_pt) +
                              " cm /Im0 Do Q\n";
  Obj xobjetos = Obj::newDictionary();
  xobjetos.replaceKey("/Im0", imagem_pdf(pdf, *f.imagem));
  Obj recursos = Obj::newDictionary();
  recursos.replaceKey("/XObject", xobjetos);
  Obj pagina = Obj::newDictionary();
  pagina.replaceKey("/Type", Obj::newName("/Page"));
  pagina.replaceKey("/MediaBox", Obj::newArray({Obj::newInteger(0), Obj::newInteger(0), Obj::newReal(numero(f.largura_pt)),
                                                Obj::newReal(numero(f.altura_pt))}));
  pagina.replaceKey("/Resources", recursos);
  pagina.replaceKey("/Contents", Obj::newStream(&pdf, desenho));
  pdf.addPage(pdf.makeIndirectObject(pagina), false);
}

}  // namespace

FolhaPdf folha_inteira(const ImagemComprimida& imagem, double dpi) {
  if (!(dpi > 0)) throw ErroImagem("Resolucao invalida para a pagina do PDF");
  const double l = imagem.largura * 72.0 / dpi, a = imagem.altura * 72.0 / dpi;
  return FolhaPdf{l, a, 0, 0, l, a, &imagem};
}

Bytes pdf_de_folhas(const std::vector<FolhaPdf>& folhas) {
  if (folhas.empty()) throw ErroImagem("Nenhuma pagina para o PDF");
  for (const FolhaPdf& f : folhas) {
    const ImagemComprimida* img = f.imagem;
    if (!img || img->largura <= 0 || img->altura <= 0 || (img->canais != 1 && img->canais != 3) ||
        img->dados.empty() || !(f.largura_pt > 0) || !(f.altura_pt > 0) || !(f.imagem_largura_pt > 0) ||
        !(f.imagem_altura_pt > 0)) {
      throw ErroImagem("Pagina sem tamanho ou sem imagem para o PDF");
    }
  }
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    for (const FolhaPdf& f : folhas) acrescentar_folha(pdf, f);
    QPDFWriter escritor(pdf);
    escritor.setOutputMemory();
    // The pictures are compressed already and the drawing streams are a few bytes: nothing is decoded or
    // compressed on the way out.
    escritor.setDecodeLevel(qpdf_dl_none);
    escritor.setCompressStreams(false);
    escritor.write();
    const std::shared_ptr<Buffer> saida = escritor.getBufferSharedPointer();
    return Bytes(saida->getBuffer(), saida->getBuffer() + saida->getSize());
  } catch (const std::exception& e) {
    throw ErroImagem(std::string("Falha ao montar o PDF: ") + e.what());
  }
}

}  // namespace grafico
