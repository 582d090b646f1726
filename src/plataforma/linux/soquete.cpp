// Sockets of the loopback host on POSIX systems: poll, non-blocking recv/send, a pipe as the wake-up.
#include "plataforma/soquete.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace soquete {
namespace {

int fd(Soquete s) { return static_cast<int>(s); }

}  // namespace

// Clears every pronto flag first, so a timeout or poll failure returns 0 with no stale flags left;
// otherwise it returns how many descriptors poll reported ready.
int esperar(std::vector<Espera>& itens, int ms) {
  std::vector<pollfd> pfds(itens.size());
  for (std::size_t i = 0; i < itens.size(); ++i) {
    pfds[i] = {fd(itens[i].s), static_cast<short>(itens[i].escrita ? POLLOUT : POLLIN), 0};
    itens[i].pronto = false;
  }
  int n;
  // A signal restarts the wait with the whole `ms` again, not the time that was left.
  do {
    n = ::poll(pfds.data(), pfds.size(), ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  // revents also carries POLLERR, POLLHUP and POLLNVAL, so a failed or closed socket counts as
  // ready and the next receber or enviar reports it.
  for (std::size_t i = 0; i < itens.size(); ++i) itens[i].pronto = pfds[i].revents != 0;
  return n;
}

bool pronto(Soquete s, bool escrita, int ms) {
  std::vector<Espera> um{{s, escrita, false}};
  return esperar(um, ms) > 0;
}

// Returns the bytes read, 0 when the peer has closed, NADA_AGORA when nothing is waiting, FALHOU
// on any other error; MSG_DONTWAIT makes each call non-blocking even on a blocking socket.
long receber(Soquete s, char* destino, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(fd(s), destino, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? NADA_AGORA : FALHOU;
  }
}

long enviar(Soquete s, const char* dados, std::size_t n) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, reported as FALHOU, instead of a
    // SIGPIPE that would end the process.
    const ssize_t r = ::send(fd(s), dados, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? NADA_AGORA : FALHOU;
  }
}

void fechar(Soquete s) {
  ::shutdown(fd(s), SHUT_RDWR);
  ::close(fd(s));
}

// An output is left unchanged when its lookup fails; for a family other than IPv4 or IPv6 the IP
// becomes empty and the port is untouched.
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
  socklen_t n = sizeof a;
  if (::getpeername(fd(s), reinterpret_cast<sockaddr*>(&a), &n) == 0) ler(a, ip_remoto, porta_remota);
  // getpeername overwrote `n` with the length it used.
  n = sizeof a;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&a), &n) == 0) ler(a, ip_local, porta_local);
}

void ampliar_fila(Soquete s, int fila) { ::listen(fd(s), fila); }

void opcoes_servidor(Soquete s) {
  int sim = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &sim, sizeof(sim));
}

Despertador::Despertador() {
  int p[2];
  // Non-blocking ends, so tocar never blocks and limpar stops once the pipe is empty.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("sem pipe para acordar o porteiro");
  leitura_ = p[0];
  escrita_ = p[1];
}

Despertador::~Despertador() {
  ::close(fd(leitura_));
  ::close(fd(escrita_));
}

void Despertador::tocar() {
  const char c = 1;
  [[maybe_unused]] const ssize_t r = ::write(fd(escrita_), &c, 1);  // a full pipe already wakes the reader
}

// Drains every pending byte, so the read end stops polling as ready until the next tocar.
void Despertador::limpar() {
  char buf[64];
  while (::read(fd(leitura_), buf, sizeof buf) > 0) {
  }
}

void ampliar_limite(std::size_t n) {
  rlimit r{};
  // Only raises the soft limit: with n 4096 and a hard limit of 1024 it becomes 1024; a failure is
  // ignored.
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= n) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? n : std::min<rlim_t>(n, r.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace soquete
