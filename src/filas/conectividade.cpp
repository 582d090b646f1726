// Process-wide record of whether the ERP answers.
#include "filas/conectividade.hpp"

#include "base/diagnostics.hpp"

namespace filas {

void Conectividade::registrar(bool online) {
  const Estado novo = online ? Estado::online : Estado::offline;
  std::function<void(bool)> ouvinte;
  {
    std::lock_guard<std::mutex> trava(trava_);
    // Only a change goes on. The first registrar after desconhecido always counts as one,
    // whichever way it goes.
    if (estado_ == novo) return;
    estado_ = novo;
    // The listener is copied under the lock and called after it is released, so a listener may
    // call estado() or ao_mudar() without deadlocking.
    ouvinte = ouvinte_;
  }
  LOG->info("ERP {}", online ? "respondendo (online)" : "sem resposta (offline)");
  if (!ouvinte) return;
  try {
    ouvinte(online);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("aviso de mudanca do ERP", e);
  } catch (...) {
  }
}

Conectividade::Estado Conectividade::estado() const {
  std::lock_guard<std::mutex> trava(trava_);
  return estado_;
}

void Conectividade::ao_mudar(std::function<void(bool)> ouvinte) {
  std::lock_guard<std::mutex> trava(trava_);
  ouvinte_ = std::move(ouvinte);
}

void Conectividade::reiniciar() {
  std::lock_guard<std::mutex> trava(trava_);
  estado_ = Estado::desconhecido;
}

Conectividade& conectividade() {
  static Conectividade c;
  return c;
}

std::string nome(Conectividade::Estado e) {
  switch (e) {
    case Conectividade::Estado::online:
      return "online";
    case Conectividade::Estado::offline:
      return "offline";
    case Conectividade::Estado::desconhecido:
      break;
  }
  // Reached for desconhecido and for any value outside the enum.
  return "desconhecido";
}

}  // namespace filas
