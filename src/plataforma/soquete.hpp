// Sockets of the loopback host: waiting on many at once, reads and writes that never block, and their addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soquete {

// A connected or listening socket as the system knows it (a descriptor or a handle), widened to one type.
using Soquete = std::intptr_t;

struct Espera {
  Soquete s = -1;
  bool escrita = false;  // wait until it can be written instead of read
  bool pronto = false;   // out: readable (or writable), closed by the peer, or in error
};

// Waits up to `ms` milliseconds (-1: no limit) until one of `itens` is ready; marks each ready one. Returns the
// number ready (0 on time-out).
int esperar(std::vector<Espera>& itens, int ms);

// One wait on one socket: true when it is ready within `ms`.
bool pronto(Soquete s, bool escrita, int ms);

inline constexpr long NADA_AGORA = -1;  // nothing to read / no room to write right now
inline constexpr long FALHOU = -2;      // the connection failed

// Reads what has already arrived, never waiting: bytes read, 0 when the peer closed, NADA_AGORA or FALHOU.
long receber(Soquete s, char* destino, std::size_t n);
// Writes without waiting and without a broken-pipe signal: bytes written, NADA_AGORA or FALHOU.
long enviar(Soquete s, const char* dados, std::size_t n);
// Ends both directions and releases the socket.
void fechar(Soquete s);

// Addresses of a connected socket (text form and port).
void enderecos(Soquete s, std::string& ip_remoto, int& porta_remota, std::string& ip_local, int& porta_local);

// Lets up to `fila` connections wait to be accepted on a listening socket (a burst of connections must not
// leave the page's own one waiting for a retransmission).
void ampliar_fila(Soquete s, int fila);

// Lets this process hold at least `n` open sockets where the system counts them against a per-process limit
// (raises the soft limit towards the hard one); nothing where it does not.
void ampliar_limite(std::size_t n);

// Options for the listening socket: the address may be reused after a restart, and no other process may share the
// port (no SO_REUSEPORT).
void opcoes_servidor(Soquete s);

// A wake-up for a thread blocked in `esperar`: include `leitura()` in the wait, call `tocar()` from any thread and
// `limpar()` after waking.
class Despertador {
 public:
  Despertador();
  ~Despertador();
  Despertador(const Despertador&) = delete;
  Despertador& operator=(const Despertador&) = delete;
  Soquete leitura() const { return leitura_; }
  void tocar();
  void limpar();

 private:
  Soquete leitura_ = -1, escrita_ = -1;
};

}  // namespace soquete
