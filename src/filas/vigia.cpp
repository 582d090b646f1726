// The watcher's thread and its pause rule.
#include "filas/vigia.hpp"

#include <algorithm>

#include "base/diagnostics.hpp"
#include "plataforma/processo.hpp"

namespace filas {

Vigia::ms Vigia::proxima_espera(Resultado r, ms anterior, const Tempos& t) {
  switch (r) {
    case Resultado::ocioso:
      return t.ocioso;
    case Resultado::limpo:
      return t.inicial;
    case Resultado::falhou: {
      const ms base = std::max(anterior, t.inicial);
      return std::min(base * 2, t.maximo);
    }
  }
  return t.inicial;
}

Vigia::Vigia(std::function<Resultado()> passada) : Vigia(std::move(passada), Tempos()) {}

Vigia::Vigia(std::function<Resultado()> passada, Tempos tempos) : passada_(std::move(passada)), tempos_(tempos) {}

Vigia::~Vigia() { parar(); }

void Vigia::iniciar() {
  std::lock_guard<std::mutex> trava(trava_);
  if (fio_.joinable() || parar_) return;
  fio_ = std::thread([this] { laco(); });
}

void Vigia::parar() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    parar_ = true;
  }
  cv_.notify_all();
  if (fio_.joinable() && fio_.get_id() != std::this_thread::get_id()) fio_.join();
}

void Vigia::acordar() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    acordado_ = true;
  }
  cv_.notify_all();
}

void Vigia::laco() {
  plataforma::nomear_thread("vigia-filas");
  ms espera = tempos_.inicial;
  for (;;) {
    {
      std::unique_lock<std::mutex> trava(trava_);
      cv_.wait_for(trava, espera, [this] { return parar_ || acordado_; });
      if (parar_) return;
      acordado_ = false;
    }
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
