// Page scaling of the driver print road: the image fills the printable area as far as its proportions allow.
#include "plataforma/regras/escala.hpp"

#include <algorithm>
#include <cstdint>

namespace regras_windows {

Retangulo escalar_pagina(int area_l, int area_a, int largura_img, int altura_img) {
  const std::int64_t pw = std::max(area_l, 1);
  const std::int64_t ph = std::max(area_a, 1);
  const std::int64_t w = std::max(largura_img, 1);
  const std::int64_t h = std::max(altura_img, 1);

  // scale = min(pw / w, ph / h), compared and applied in integers so that a side that fills the area is never
  // one pixel short through floating-point rounding.
  std::int64_t tw = 0;
  std::int64_t th = 0;
  if (pw * h <= ph * w) {
    tw = pw;
    th = h * pw / w;
  } else {
    th = ph;
    tw = w * ph / h;
  }
  tw = std::max<std::int64_t>(tw, 1);
  th = std::max<std::int64_t>(th, 1);

  return Retangulo{static_cast<int>((pw - tw) / 2), static_cast<int>((ph - th) / 2), static_cast<int>(tw),
                   static_cast<int>(th)};
}

}  // namespace regras_windows
