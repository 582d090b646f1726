// Idempotency keys (`ref`) for queued stock entries and production records.
#include "base/uuid.hpp"

#include <array>
#include <stdexcept>

#include <openssl/rand.h>

#include "base/codificacao.hpp"

namespace uuid {

std::string novo_ref() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
  }
  // RFC 4122: version 4 in the high nibble of byte 6, variant 10xx in the high bits of byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return codificacao::hex(std::span<const std::uint8_t>(b));
}

}  // namespace uuid
