// The background queue watcher of a running station: it resends the production queue, then the stock queue, while
// something waits, probes the ERP while nothing does (and every few seconds while it is offline), and tells the page
// when the ERP goes online or offline and when a queue changed.
#pragma once

#include <memory>

#include "bridge/api.hpp"
#include "filas/vigia.hpp"

class VigiaFilas {
 public:
  // The pauses come from `tempos`; ETIQUETA_VIGIA_MS (tests only) sets them all from one base value, and 0 keeps
  // the watcher off.
  static filas::Vigia::Tempos tempos_do_ambiente();

  // Registers the page notice for changes of the ERP's state; the thread starts with iniciar().
  explicit VigiaFilas(Api& api, filas::Vigia::Tempos tempos = tempos_do_ambiente());
  // Stops the thread and removes the page notice (the Api must outlive this object).
  ~VigiaFilas();

  void iniciar();
  // Waits for a pass in progress and stops; nothing reaches the page afterwards. Safe to call twice.
  void parar();

  // Runs a pass soon ("Tentar agora").
  void acordar();

  // One background pass, as the thread runs it (tests).
  filas::Vigia::Resultado passada();
  // The cheap probe: one light read; true when the ERP answered. Updates the header's ERP state.
  bool sondar();

 private:
  Api& api_;
  filas::Vigia vigia_;
};
