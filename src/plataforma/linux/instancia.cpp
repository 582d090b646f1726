// Single instance on Linux: an abstract UNIX socket name, which the kernel frees when the process dies.
#include "plataforma/instancia.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace plataforma {
namespace {
constexpr char NOME[] = "TolvaneEtiqueta_InstanciaUnica";
}

bool instancia_unica() {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return true;
  sockaddr_un end{};
  end.sun_family = AF_UNIX;
  // Abstract namespace: the name starts with a NUL byte and never touches the file system.
  std::memcpy(end.sun_path + 1, NOME, sizeof(NOME) - 1);
  const socklen_t tam = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof(NOME) - 1);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&end), tam) == 0) return true;  // the descriptor stays open on purpose
  const int erro = errno;
  ::close(sock);
  return erro != EADDRINUSE;
}

}  // namespace plataforma
