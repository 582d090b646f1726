// Update screen of the bridge and the background update watcher.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "atualizacao/atualizador.hpp"
#include "bridge/api.hpp"

namespace atualizacao {

inline constexpr std::chrono::seconds PRIMEIRA_CONFERENCIA{20};  // after the window is created
inline constexpr std::chrono::seconds INTERVALO{3600};
// How long stopping the watcher waits for a check in progress (a portal request has its own time limits).
inline constexpr std::chrono::milliseconds PRAZO_PARAR{2000};

// Seams of the watcher and of the "Atualizar agora" button; the defaults are the real ones.
struct Ganchos {
  // Waits; false ends the watcher. The default wait ends early, answering false, when parar_vigia is called.
  std::function<bool(std::chrono::seconds)> dormir;
  std::function<std::optional<atualizador::Json>(const Config&)> verificar;
  std::function<bool()> aplicar;
  // Asks the process for its orderly end once the installer runs; start-up sets it. Called before
  // aplicar_atualizacao answers: the host answers calls in progress before it stops.
  std::function<void()> encerrar;
};
Ganchos& ganchos();

// The watcher's loop: first check after PRIMEIRA_CONFERENCIA, then every INTERVALO; each ready update is announced
// with atualizacaoPronta({versao, novidades}). Runs until `dormir` answers false.
void _vigiar_atualizacao(Api& api);

// Starts the watcher on a thread named "atualizacao" (it never keeps the process alive). Once per process.
void iniciar_vigia(Api& api);

// Stops the watcher: wakes its wait and waits up to `prazo` for a check in progress. After this returns the watcher
// never reaches the bridge again, even when it is still inside a check. True when it had ended in time.
bool parar_vigia(std::chrono::milliseconds prazo = PRAZO_PARAR);

}  // namespace atualizacao
