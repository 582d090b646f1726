// Page scaling of the driver (GDI) print road: where an image lands in a printer's printable area.
#pragma once

namespace regras_windows {

// Rectangle in device pixels: left and top edges, width and height.
struct Retangulo {
  int esquerda = 0;
  int topo = 0;
  int largura = 0;
  int altura = 0;
  bool operator==(const Retangulo&) const = default;
};

// Scales an image of largura_img x altura_img to the printable area area_l x area_a (device pixels), enlarging or
// shrinking with its proportions kept, and centres it. An area or image side of 0 counts as 1. The target sides are
// the whole part of the exact scaled sides (never less than 1).
Retangulo escalar_pagina(int area_l, int area_a, int largura_img, int altura_img);

}  // namespace regras_windows
