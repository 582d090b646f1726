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
inline constexpr std::chrono::milliseconds ESPERA_ENCERRAR{1500};  // lets the result reach the interface

// Seams of the watcher and of the "Atualizar agora" button; the defaults are the real ones.
struct Ganchos {
  // Waits; false ends the watcher (tests).
  std::function<bool(std::chrono::seconds)> dormir;
  std::function<std::optional<atualizador::Json>(const Config&)> verificar;
  std::function<bool()> aplicar;
  // Ends the process without an orderly shutdown, code 0.
  std::function<void()> encerrar;
};
Ganchos& ganchos();

// The watcher's loop: first check after PRIMEIRA_CONFERENCIA, then every INTERVALO; each ready update is announced
// with atualizacaoPronta({versao, novidades}). Runs until `dormir` answers false.
void _vigiar_atualizacao(Api& api);

// Starts the watcher on a detached thread named "atualizacao" (it never keeps the process alive).
void iniciar_vigia(Api& api);

}  // namespace atualizacao
