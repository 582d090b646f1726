// Internals shared by the font files: the cached layout base class, UTF-8 decoding and the built-in font data.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grafico/fonte.hpp"

namespace grafico {

// Layout, ink boxes and the glyph and width caches; a subclass supplies glyph indices, kerning and rasterisation.
// Every cache access happens under the font's own lock.
class FonteBase : public Fonte {
 public:
  FonteBase(int tamanho, int ascendente, int descendente)
      : tamanho_(tamanho), ascendente_(ascendente), descendente_(descendente) {}
  int tamanho() const override { return tamanho_; }
  int ascendente() const override { return ascendente_; }
  int descendente() const override { return descendente_; }
  Caixa caixa(std::string_view texto, Modo modo) const override;
  int largura(std::string_view texto, Modo modo) const override;

 protected:
  std::vector<Posicionado> dispor(std::string_view texto, Modo modo) const override;
  virtual std::uint32_t indice(char32_t cp) const = 0;
  // Pen adjustment between two glyph indices, 1/64 dot.
  virtual int kerning(std::uint32_t anterior, std::uint32_t atual) const = 0;
  virtual Glifo rasterizar(std::uint32_t idx, Modo modo) const = 0;

 private:
  struct Interno {
    std::uint32_t idx;
    Glifo glifo;
  };
  int tamanho_, ascendente_, descendente_;
  mutable std::mutex trava_;
  // Node-based maps: glyph addresses stay valid while the font lives.
  mutable std::unordered_map<char32_t, Interno> glifos_[2];
  mutable std::unordered_map<std::string, int> larguras_[2];

  const Glifo& glifo_sem_trava(char32_t cp, Modo modo, std::uint32_t& idx) const;
  std::vector<Posicionado> dispor_sem_trava(std::string_view texto, Modo modo) const;
  Caixa caixa_sem_trava(std::string_view texto, Modo modo) const;
};

}  // namespace grafico
