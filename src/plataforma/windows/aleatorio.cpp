// Random bytes on Windows: CNG's system-preferred generator (BCryptGenRandom), available from Windows 7.
#include "plataforma/aleatorio.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace plataforma {

void bytes_aleatorios(std::span<std::uint8_t> destino) {
  std::size_t feitos = 0;
  while (feitos < destino.size()) {
    const ULONG n =
        static_cast<ULONG>(std::min<std::size_t>(destino.size() - feitos, std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, destino.data() + feitos, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
    }
    feitos += n;
  }
}

}  // namespace plataforma
