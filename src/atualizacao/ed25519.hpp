// Ed25519 signatures (pure variant, no context): verification of update manifests, key derivation and signing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ed25519 {

inline constexpr std::size_t TAMANHO_CHAVE = 32;
inline constexpr std::size_t TAMANHO_SEMENTE = 32;
inline constexpr std::size_t TAMANHO_ASSINATURA = 64;

using Bytes = std::span<const std::uint8_t>;
using ChavePublica = std::array<std::uint8_t, TAMANHO_CHAVE>;
using Assinatura = std::array<std::uint8_t, TAMANHO_ASSINATURA>;

// True only for a valid signature of `mensagem` under `chave`. Refuses, with false and never an error: wrong
// lengths, encodings that do not decode (y not below p, no square root, x = 0 with sign 1), a public key of small
// order, S not below L, and any signature for which [S]B differs from R + [k]A (no cofactor).
bool verificar(Bytes chave, Bytes mensagem, Bytes assinatura) noexcept;

// Public key of a 32-byte seed. Throws std::invalid_argument when the seed is not 32 bytes.
ChavePublica chave_publica(Bytes semente);

// Signature of `mensagem` with a 32-byte seed; runs in time independent of the seed.
// Throws std::invalid_argument when the seed is not 32 bytes.
Assinatura assinar(Bytes semente, Bytes mensagem);

}  // namespace ed25519
