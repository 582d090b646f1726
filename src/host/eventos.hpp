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

  // Queues a line for every open stream.
  void publicar(const std::string& linha);
  // Number of the next event; a new stream starts here (it does not replay old notices).
  std::uint64_t proximo() const;
  // Lines numbered `desde` and later, waiting up to `espera_ms` for one; empty on time-out or after `fechar`.
  std::vector<std::string> esperar(std::uint64_t& desde, int espera_ms);
  void fechar();
  bool fechado() const;

 private:
  mutable std::mutex trava_;
  std::condition_variable cv_;
  std::deque<std::string> linhas_;
  std::uint64_t primeiro_ = 0;  // number of linhas_.front()
  bool fechado_ = false;
};

// One SSE frame holding `linha` (a line break inside becomes a further data: line).
std::string quadro_sse(const std::string& linha);

}  // namespace host
