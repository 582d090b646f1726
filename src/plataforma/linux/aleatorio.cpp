// Random bytes on Linux: getrandom(2), retried after signals and short reads.
#include "plataforma/aleatorio.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace plataforma {

void bytes_aleatorios(std::span<std::uint8_t> destino) {
  std::size_t feitos = 0;
  while (feitos < destino.size()) {
    const ssize_t n = ::getrandom(destino.data() + feitos, destino.size() - feitos, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
    feitos += static_cast<std::size_t>(n);
  }
}

}  // namespace plataforma
