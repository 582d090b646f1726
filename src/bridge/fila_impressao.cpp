// The print worker: one thread, a bounded first-in-first-out queue, an orderly shutdown with a deadline.
#include "bridge/fila_impressao.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/diagnostics.hpp"
#include "plataforma/impressao.hpp"
#include "plataforma/processo.hpp"

struct FilaImpressao::Estado {
  struct Trabalho {
    std::function<void()> fn;
    std::string descricao;
  };

  std::mutex trava;
  std::condition_variable mudou;
  std::deque<Trabalho> fila;
  std::size_t capacidade = 0;
  bool ocupado = false;   // a job is in hand
  bool fechada = false;   // shutdown began: no more jobs are taken
  bool terminou = false;  // the thread has left its loop
  // Set by shutdown; the worker thread binds it as its spooler calls' stop signal (plataforma::parada_pedida).
  std::atomic<bool> parar{false};
  // Cleared once shutdown gives up waiting: a job still running then must not reach its owner.
  AoFalhar ao_falhar;
};

namespace {

// Runs one job; a failure is logged and handed to `ao_falhar`, never escapes.
void rodar(FilaImpressao::AoFalhar* ao_falhar, std::mutex& trava, std::function<void()>& fn,
           const std::string& descricao) {
  std::string falha;
  bool falhou = false;
  try {
    fn();
    LOG->info("Impressao concluida: {}", descricao);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes(fmt::format("falha ao imprimir em segundo plano: {}", descricao), e);
    falha = e.what();
    falhou = true;
  } catch (...) {
    diagnostics::erro_com_detalhes(fmt::format("falha ao imprimir em segundo plano: {}", descricao));
    falha = "falha desconhecida";
    falhou = true;
  }
  if (!falhou) return;
  // A job stopped by shutdown was told so by its own journal; the page that would show the notice is going away.
  if (plataforma::parada_pedida()) return;
  // The owner is reached under the queue's lock, so shutdown can take the callback away safely.
  std::lock_guard<std::mutex> t(trava);
  if (*ao_falhar) {
    try {
      (*ao_falhar)(descricao, falha);
    } catch (...) {
    }
  }
}

}  // namespace

FilaImpressao::FilaImpressao(AoFalhar ao_falhar, std::size_t capacidade) : estado_(std::make_shared<Estado>()) {
  estado_->capacidade = capacidade;
  estado_->ao_falhar = std::move(ao_falhar);
}

FilaImpressao::~FilaImpressao() { encerrar(PRAZO_ENCERRAR); }

bool FilaImpressao::enfileirar(std::function<void()> fn, std::string descricao) {
  std::lock_guard<std::mutex> t(estado_->trava);
  if (estado_->fechada || estado_->fila.size() >= estado_->capacidade) return false;
  estado_->fila.push_back({std::move(fn), std::move(descricao)});
  // The thread starts with the first job: a bridge that never prints never holds one.
  if (!thread_.joinable()) thread_ = std::thread([e = estado_] { trabalhar(e); });
  estado_->mudou.notify_all();
  return true;
}

void FilaImpressao::aguardar() {
  std::unique_lock<std::mutex> t(estado_->trava);
  estado_->mudou.wait(t, [&] { return estado_->terminou || (estado_->fila.empty() && !estado_->ocupado); });
}

bool FilaImpressao::encerrar(std::chrono::steady_clock::time_point prazo) {
  std::unique_lock<std::mutex> t(estado_->trava);
  estado_->fechada = true;
  estado_->parar.store(true, std::memory_order_release);
  estado_->mudou.notify_all();
  // Never started, or already stopped by an earlier call.
  if (!thread_.joinable()) return estado_->fila.empty() && !estado_->ocupado;
  const bool a_tempo = estado_->mudou.wait_until(t, prazo, [&] { return estado_->terminou; });
  if (!a_tempo) {
    for (const auto& trabalho : estado_->fila) {
      try {
        LOG->warn("impressao descartada ao encerrar: {}", trabalho.descricao);
      } catch (...) {
      }
    }
    estado_->fila.clear();
    estado_->ao_falhar = nullptr;
    try {
      LOG->warn("impressao ainda em andamento ao encerrar; o processo termina sem esperar por ela");
    } catch (...) {
    }
  }
  t.unlock();
  if (thread_.joinable()) {
    if (a_tempo) {
      thread_.join();
    } else {
      thread_.detach();  // it holds its own share of the state and no longer reaches the owner
    }
  }
  return a_tempo;
}

void FilaImpressao::trabalhar(const std::shared_ptr<Estado>& estado) {
  plataforma::nomear_thread("impressao");
  const plataforma::ParadaNaThread parada(&estado->parar);
  std::unique_lock<std::mutex> t(estado->trava);
  for (;;) {
    estado->mudou.wait(t, [&] { return estado->fechada || !estado->fila.empty(); });
    if (estado->fila.empty()) break;  // closed and drained
    auto trabalho = std::move(estado->fila.front());
    estado->fila.pop_front();
    estado->ocupado = true;
    t.unlock();
    rodar(&estado->ao_falhar, estado->trava, trabalho.fn, trabalho.descricao);
    trabalho.fn = nullptr;  // what the job holds goes now, not when the next one arrives
    t.lock();
    estado->ocupado = false;
    estado->mudou.notify_all();
  }
  estado->terminou = true;
  estado->mudou.notify_all();
}
