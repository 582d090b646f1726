// The background sender's thread and its bounded stop.
#include "filas/segundo_plano.hpp"

#include "base/diagnostics.hpp"
#include "plataforma/processo.hpp"

namespace filas {

// The destructor gives a running task up to two seconds.
SegundoPlano::~SegundoPlano() { parar(std::chrono::milliseconds(2000)); }

bool SegundoPlano::enviar(Tarefa tarefa, const std::string& descricao) {
  std::lock_guard<std::mutex> trava(trava_);
  // The task is refused while stopping or with MAX_ESPERANDO already queued; the log says which.
  if (parando_ || fila_.size() >= MAX_ESPERANDO) {
    LOG->warn("Envio em segundo plano recusado ({}): {}", parando_ ? "encerrando" : "fila cheia", descricao);
    return false;
  }
  fila_.push_back({std::move(tarefa), descricao});
  if (!fio_ativo_) {
    // Assigning to a joinable std::thread terminates the program, so an ended thread must be
    // joined first. It set fio_ativo_ to false under this lock and has released it, so the join is
    // short.
    if (fio_.joinable()) fio_.join();  // a thread that ended after an earlier stop
    fio_ativo_ = true;
    fio_ = std::thread([this] { laco(); });
  }
  cv_.notify_all();
  return true;
}

void SegundoPlano::laco() {
  plataforma::nomear_thread("envio-erp");
  std::unique_lock<std::mutex> trava(trava_);
  for (;;) {
    cv_.wait(trava, [this] { return parando_ || !fila_.empty(); });
    // A stop breaks even with tasks left; parar() has already cleared them.
    if (parando_ || fila_.empty()) break;
    Item item = std::move(fila_.front());
    fila_.pop_front();
    // rodando_ is set before unlocking, so aguardar() never sees an empty queue while a popped
    // task has yet to run. The task runs unlocked, so enviar() can queue meanwhile.
    rodando_ = true;
    trava.unlock();
    try {
      item.tarefa();
    } catch (const std::exception& e) {
      diagnostics::erro_com_detalhes("envio em segundo plano: " + item.descricao, e);
    } catch (...) {
      diagnostics::erro_com_detalhes("envio em segundo plano: " + item.descricao);
    }
    trava.lock();
    rodando_ = false;
    cv_.notify_all();
  }
  // Set under the lock; this wakes parar()'s wait_for and lets the next enviar() start a new
  // thread.
  fio_ativo_ = false;
  cv_.notify_all();
}

bool SegundoPlano::parar(std::chrono::milliseconds prazo) {
  std::unique_lock<std::mutex> trava(trava_);
  parando_ = true;
  if (!fila_.empty()) LOG->info("Envio em segundo plano: {} tarefa(s) ficam para o proximo envio", fila_.size());
  fila_.clear();
  cv_.notify_all();
  const bool terminou = cv_.wait_for(trava, prazo, [this] { return !fio_ativo_; });
  trava.unlock();
  // Not joinable when no thread ever started, or when an earlier parar() already joined or
  // detached it.
  if (!fio_.joinable()) return true;
  if (terminou) {
    fio_.join();
    return true;
  }
  LOG->warn("Envio em segundo plano nao terminou no prazo de {} ms", prazo.count());
  fio_.detach();
  return false;
}

void SegundoPlano::aguardar() {
  std::unique_lock<std::mutex> trava(trava_);
  cv_.wait(trava, [this] { return fila_.empty() && !rodando_; });
}

void SegundoPlano::reabrir() {
  std::lock_guard<std::mutex> trava(trava_);
  // Only parando_ is reset; the old loop has ended, so the next enviar() starts a fresh thread.
  parando_ = false;
}

SegundoPlano& envios() {
  static SegundoPlano s;
  return s;
}

}  // namespace filas
