// Page pictures as a PDF: one picture per page, drawn pixel for pixel (no smoothing) at a chosen place and size.
#pragma once

#include <vector>

#include "grafico/imagem_comprimida.hpp"

namespace grafico {

// One PDF page: its size and where its picture goes on it, in points (1/72 inch, origin at the top left), and the
// picture, already compressed (its data goes into the PDF as it is).
struct FolhaPdf {
  double largura_pt = 0;
  double altura_pt = 0;
  double x_pt = 0;
  double y_pt = 0;
  double imagem_largura_pt = 0;
  double imagem_altura_pt = 0;
  const ImagemComprimida* imagem = nullptr;
};

// A page the size of its picture at `dpi`, the picture covering it.
FolhaPdf folha_inteira(const ImagemComprimida& imagem, double dpi);

// The PDF of the pages, in order. Throws ErroImagem (grafico/imagem_io.hpp) for no page, a page or picture without
// size, or a failure of the PDF library.
Bytes pdf_de_folhas(const std::vector<FolhaPdf>& folhas);

}  // namespace grafico
