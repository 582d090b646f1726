// Whether the ERP answers, as the last exchange with it showed: read by the header of the interface and by the
// background queue watcher, written by every queue pass, the immediate production post and the watcher's probe.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace filas {

class Conectividade {
 public:
  enum class Estado { desconhecido, online, offline };

  // Records the outcome of one exchange: true when the ERP answered (even with a refusal), false when it could not
  // be reached. A change of state calls the listener (outside the lock, on the calling thread).
  void registrar(bool online);
  Estado estado() const;
  // Listener for changes of state; an empty function removes it.
  void ao_mudar(std::function<void(bool online)> ouvinte);
  // Back to desconhecido without calling the listener (tests).
  void reiniciar();

 private:
  mutable std::mutex trava_;
  Estado estado_ = Estado::desconhecido;
  std::function<void(bool)> ouvinte_;
};

// The process-wide state: one ERP per station.
Conectividade& conectividade();

// "online", "offline" or "desconhecido".
std::string nome(Conectividade::Estado e);

}  // namespace filas
