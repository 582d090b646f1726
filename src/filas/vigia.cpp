// The watcher's thread and its pause rule.
#include "filas/vigia.hpp"

#include <algorithm>

#include "base/diagnostics.hpp"
#include "filas/conectividade.hpp"
#include "plataforma/processo.hpp"

namespace filas {

Vigia::ms Vigia::proxima_espera(Resultado r, ms anterior, const Tempos& t) {
  switch (r) {
    case Resultado::ocioso:
      return t.ocioso;
    case Resultado::limpo:
      return t.inicial;
    case Resultado::falhou: {
      // Example: a failure after 5000 gives 10000, then 20000 and so on, capped at 300000. After
      // an idle 60000, a failure gives 120000. The max with `inicial` makes a shorter previous
      // pause double from `inicial` instead.
      const ms base = std::max(anterior, t.inicial);
      return std::min(base * 2, t.maximo);
    }
  }
  return t.inicial;
}

Vigia::Vigia(std::function<Resultado()> passada) : Vigia(std::move(passada), Tempos()) {}

Vigia::Vigia(std::function<Resultado()> passada, Tempos tempos, std::function<bool()> sondar)
    : passada_(std::move(passada)), tempos_(tempos), sondar_(std::move(sondar)) {}

Vigia::~Vigia() { parar(); }

void Vigia::iniciar() {
  std::lock_guard<std::mutex> trava(trava_);
  // parar_ is never reset, so once stopped a Vigia cannot start again.
  if (fio_.joinable() || parar_) return;
  fio_ = std::thread([this] { laco(); });
}

void Vigia::parar() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    parar_ = true;
  }
  cv_.notify_all();
  // The join is skipped on the watcher's own thread, for example when called from `passada`,
  // because a thread cannot join itself.
  if (fio_.joinable() && fio_.get_id() != std::this_thread::get_id()) fio_.join();
}

void Vigia::acordar() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    acordado_ = true;
  }
  cv_.notify_all();
}

bool Vigia::esperar(ms espera) {
  using relogio = std::chrono::steady_clock;
  // The deadline is fixed once, so probing rounds do not lengthen the pause.
  const auto limite = relogio::now() + espera;
  for (;;) {
    {
      std::unique_lock<std::mutex> trava(trava_);
      // Read each round, so the ERP going offline mid-pause starts probing at the next round.
      // Example: with a pause of 300000 and sondagem 10000, the probe runs every 10 seconds.
      const bool sondando = sondar_ && conectividade().estado() == Conectividade::Estado::offline;
      const auto ate = sondando ? std::min(limite, relogio::now() + tempos_.sondagem) : limite;
      cv_.wait_until(trava, ate, [this] { return parar_ || acordado_; });
      if (parar_) return false;
      if (acordado_) {
        // Cleared here, so one acordar() brings exactly one early pass.
        acordado_ = false;
        return true;
      }
      if (relogio::now() >= limite) return true;
      if (!sondando) continue;
    }
    // The probe runs without the lock, so acordar() and parar() are not held up. A probe that
    // throws counts as no answer, and the pause goes on.
    bool voltou = false;
    try {
      voltou = sondar_();
    } catch (const std::exception& e) {
      LOG->debug("vigia das filas: sondagem falhou: {}", e.what());
    } catch (...) {
    }
    if (voltou) return true;
  }
}

void Vigia::laco() {
  plataforma::nomear_thread("vigia-filas");
  ms espera = tempos_.inicial;
  for (;;) {
    if (!esperar(espera)) return;
    // Starts as falhou, so a pass that throws backs off like a failed one.
    Resultado r = Resultado::falhou;
    try {
      r = passada_();
    } catch (const std::exception& e) {
      diagnostics::erro_com_detalhes("vigia das filas: passada falhou", e);
    } catch (...) {
      diagnostics::erro_com_detalhes("vigia das filas: passada falhou");
    }
    espera = proxima_espera(r, espera, tempos_);
  }
}

}  // namespace filas
