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

// The bytes of a text, as the digests and the comparison take them.
inline std::span<const std::uint8_t> bytes_de(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-512 of the parts one after another, as if they were one buffer. Throws std::runtime_error when the system
// cannot compute it.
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
  void adicionar(std::string_view dados) { adicionar(bytes_de(dados)); }
  Resumo256 concluir();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// Equal contents, in a time that depends only on the lengths (which are not secret): different lengths are unequal.
bool iguais_em_tempo_constante(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
inline bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
  return iguais_em_tempo_constante(bytes_de(a), bytes_de(b));
}

// One-shot SHA-256. Throws std::runtime_error when the system cannot compute it.
inline Resumo256 sha256(std::span<const std::uint8_t> dados) {
  Sha256 h;
  h.adicionar(dados);
  return h.concluir();
}
inline Resumo256 sha256(std::string_view dados) { return sha256(bytes_de(dados)); }

// Overwrites `tamanho` bytes at `p` with zeros in a way the compiler may not remove.
void apagar_segredo(void* p, std::size_t tamanho);

}  // namespace plataforma
