// Randomness seam: bytes from the operating system's cryptographic generator (keys, tokens, idempotency keys).
#pragma once

#include <cstdint>
#include <span>

namespace plataforma {

// Fills `destino` with random bytes from the system's generator. Throws std::runtime_error when the generator
// cannot answer; never returns with the buffer partly filled.
void bytes_aleatorios(std::span<std::uint8_t> destino);

}  // namespace plataforma
