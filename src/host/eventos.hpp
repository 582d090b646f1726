// Server-Sent-Events broadcaster: each event is one script line that native code asks the page to run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

class Eventos {
 public:
  static constexpr std::size_t MAX_GUARDADOS = 256;  // a page that reconnects late misses at most the older ones
  // Streams open at once; a further one ends the oldest (a reloaded page's old stream), so streams never hold more
  // than this many of the host's workers.
  static constexpr std::size_t MAX_FLUXOS = 4;

  // One open stream: its number and the next event it will receive.
  struct Fluxo {
    std::uint64_t id = 0;
    std::uint64_t desde = 0;
  };

  // Queues a line for every open stream.
  void publicar(const std::string& linha);
  // Number of the next event; a new stream starts here (it does not replay old notices).
  std::uint64_t proximo() const;
  // Registers a stream starting at the next event; every line published after this call reaches it.
  Fluxo abrir_fluxo();
  void fechar_fluxo(std::uint64_t id);
  // False once the stream was closed, ended to make room, or after `fechar`.
  bool fluxo_ativo(std::uint64_t id) const;
  std::size_t fluxos_abertos() const;
  // Waits up to `espera_ms` until `n` streams are open (tests: publish only once the page listens).
  bool esperar_fluxos(std::size_t n, int espera_ms);
  // Lines numbered `desde` and later, waiting up to `espera_ms` for one; empty on time-out, after `fechar`, or when
  // stream `fluxo` (0: none) stops being active.
  std::vector<std::string> esperar(std::uint64_t& desde, int espera_ms, std::uint64_t fluxo = 0);
  void fechar();
  bool fechado() const;

 private:
  mutable std::mutex trava_;
  std::condition_variable cv_;
  std::deque<std::string> linhas_;
  std::uint64_t primeiro_ = 0;  // number of linhas_.front()
  bool fechado_ = false;
  std::deque<std::uint64_t> fluxos_;  // open streams, oldest first
  std::uint64_t ultimo_fluxo_ = 0;

  bool ativo_sem_trava(std::uint64_t id) const;
};

// One SSE frame holding `linha` (a line break inside becomes a further data: line).
std::string quadro_sse(const std::string& linha);

}  // namespace host
