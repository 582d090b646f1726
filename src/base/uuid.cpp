// Idempotency keys (`ref`) for queued stock entries and production records.
#include "base/uuid.hpp"

#include <array>

#include "base/codificacao.hpp"
#include "plataforma/aleatorio.hpp"

namespace uuid {

std::string novo_ref() {
  std::array<std::uint8_t, 16> b{};
  plataforma::bytes_aleatorios(b);
  // RFC 4122: version 4 in the high nibble of byte 6, variant 10xx in the high bits of byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return codificacao::hex(std::span<const std::uint8_t>(b));
}

}  // namespace uuid
