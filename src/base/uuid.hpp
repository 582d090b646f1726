// Idempotency keys: random version-4 UUIDs written as 32 lower-case hexadecimal digits.
#pragma once

#include <string>

namespace uuid {

// A fresh random version-4 UUID without hyphens (32 lower-case hex digits) from the system's CSPRNG.
// Throws std::runtime_error when the random source fails.
std::string novo_ref();

}  // namespace uuid

using uuid::novo_ref;
