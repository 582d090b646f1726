// Hash and secret-handling seam: SHA-256, SHA-512, constant-time comparison and wiping secrets from memory. Random
// bytes come from plataforma/aleatorio.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace plataforma {

using Resumo256 = std::array<std::uint8_t, 32>;
using Resumo512 = std::array<std::uint8_t, 64>;

// One-shot digests. Throw std::runtime_error when the system cannot compute them.
Resumo256 sha256(std::span<const std::uint8_t> dados);
Resumo256 sha256(std::string_view dados);
// SHA-512 of the parts one after another, as if they were one buffer.
Resumo512 sha512(std::initializer_list<std::span<const std::uint8_t>> partes);
inline Resumo512 sha512(std::span<const std::uint8_t> dados) { return sha512({dados}); }

// SHA-256 fed in pieces (a file read in blocks, a download as it arrives). `concluir` may be called once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void adicionar(std::span<const std::uint8_t> dados);
  void adicionar(std::string_view dados);
  Resumo256 concluir();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// Equal contents, in a time that depends only on the lengths (which are not secret): different lengths are unequal.
bool iguais_em_tempo_constante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool iguais_em_tempo_constante(std::string_view a, std::string_view b);

// Overwrites `tamanho` bytes at `p` with zeros in a way the compiler may not remove.
void apagar_segredo(void* p, std::size_t tamanho);

}  // namespace plataforma
