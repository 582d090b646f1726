// Sockets of the loopback host on Windows: WSAPoll, non-blocking recv/send, and a connected loopback socket pair as the
// wake-up, since Windows cannot poll a pipe. Windows has no per-call "don't wait" flag and no way to read a socket's
// mode back: a socket handed to receber or enviar is switched to non-blocking mode and stays so (every read and write
// of the host's connections goes through these calls, and waits through esperar/pronto).
#include "plataforma/soquete.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace soquete {
namespace {

SOCKET sk(Soquete s) { return static_cast<SOCKET>(s); }

// Winsock must be started once per process before the first call; the host's library starts it too.
void iniciar_winsock() {
  static const bool iniciado = [] {
    WSADATA dados{};
    return WSAStartup(MAKEWORD(2, 2), &dados) == 0;
  }();
  (void)iniciado;
}

// Runs one call with the socket in non-blocking mode.
template <typename F>
long sem_esperar(Soquete s, F chamada) {
  u_long sim = 1;
  ioctlsocket(sk(s), FIONBIO, &sim);
  const int r = chamada();
  if (r != SOCKET_ERROR) return r;
  return WSAGetLastError() == WSAEWOULDBLOCK ? NADA_AGORA : FALHOU;
}

}  // namespace

int esperar(std::vector<Espera>& itens, int ms) {
  std::vector<WSAPOLLFD> pfds(itens.size());
  for (std::size_t i = 0; i < itens.size(); ++i) {
    pfds[i] = {sk(itens[i].s), static_cast<short>(itens[i].escrita ? POLLWRNORM : POLLRDNORM), 0};
    itens[i].pronto = false;
  }
  const int n = WSAPoll(pfds.data(), static_cast<ULONG>(pfds.size()), ms);
  if (n <= 0) return 0;
  for (std::size_t i = 0; i < itens.size(); ++i) itens[i].pronto = pfds[i].revents != 0;
  return n;
}

bool pronto(Soquete s, bool escrita, int ms) {
  std::vector<Espera> um{{s, escrita, false}};
  return esperar(um, ms) > 0;
}

long receber(Soquete s, char* destino, std::size_t n) {
  const int tam = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  return sem_esperar(s, [&] { return ::recv(sk(s), destino, tam, 0); });
}

long enviar(Soquete s, const char* dados, std::size_t n) {
  // Windows raises no signal on a closed connection: send reports the failure.
  const int tam = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  return sem_esperar(s, [&] { return ::send(sk(s), dados, tam, 0); });
}

void fechar(Soquete s) {
  ::shutdown(sk(s), SD_BOTH);
  ::closesocket(sk(s));
}

void enderecos(Soquete s, std::string& ip_remoto, int& porta_remota, std::string& ip_local, int& porta_local) {
  auto ler = [](const sockaddr_storage& a, std::string& ip, int& porta) {
    char texto[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto);
      porta = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof texto);
      porta = ntohs(v6->sin6_port);
    }
    ip = texto;
  };
  sockaddr_storage a{};
  int n = sizeof a;
  if (::getpeername(sk(s), reinterpret_cast<sockaddr*>(&a), &n) == 0) ler(a, ip_remoto, porta_remota);
  n = sizeof a;
  if (::getsockname(sk(s), reinterpret_cast<sockaddr*>(&a), &n) == 0) ler(a, ip_local, porta_local);
}

void ampliar_fila(Soquete s, int fila) { ::listen(sk(s), fila); }

// Windows counts no sockets against a per-process descriptor limit.
void ampliar_limite(std::size_t) {}

void opcoes_servidor(Soquete s) {
  // On Windows SO_REUSEADDR lets another process take over a bound port; SO_EXCLUSIVEADDRUSE is the opposite and
  // is what keeps the port this program's alone.
  BOOL sim = TRUE;
  ::setsockopt(sk(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&sim), sizeof sim);
}

Despertador::Despertador() {
  iniciar_winsock();
  const SOCKET ouvinte = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (ouvinte == INVALID_SOCKET) throw std::runtime_error("sem soquete para acordar o porteiro");
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tam = sizeof end;
  SOCKET escrita = INVALID_SOCKET, leitura = INVALID_SOCKET;
  if (::bind(ouvinte, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0 &&
      ::getsockname(ouvinte, reinterpret_cast<sockaddr*>(&end), &tam) == 0 && ::listen(ouvinte, 1) == 0) {
    escrita = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (escrita != INVALID_SOCKET && ::connect(escrita, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0) {
      leitura = ::accept(ouvinte, nullptr, nullptr);
    }
  }
  ::closesocket(ouvinte);
  if (leitura == INVALID_SOCKET) {
    if (escrita != INVALID_SOCKET) ::closesocket(escrita);
    throw std::runtime_error("sem soquete para acordar o porteiro");
  }
  // Neither end is inherited by a started program.
  SetHandleInformation(reinterpret_cast<HANDLE>(leitura), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(reinterpret_cast<HANDLE>(escrita), HANDLE_FLAG_INHERIT, 0);
  leitura_ = static_cast<Soquete>(leitura);
  escrita_ = static_cast<Soquete>(escrita);
}

Despertador::~Despertador() {
  ::closesocket(sk(leitura_));
  ::closesocket(sk(escrita_));
}

void Despertador::tocar() {
  const char c = 1;
  sem_esperar(escrita_, [&] { return ::send(sk(escrita_), &c, 1, 0); });  // a full buffer already wakes the reader
}

void Despertador::limpar() {
  char buf[64];
  while (sem_esperar(leitura_, [&] { return ::recv(sk(leitura_), buf, sizeof buf, 0); }) > 0) {
  }
}

}  // namespace soquete
