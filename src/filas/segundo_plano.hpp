// The background sender: posts what an operator just made without the operator's request waiting for the ERP. One
// thread, tasks one at a time in the order they came, a bounded stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace filas {

class SegundoPlano {
 public:
  using Tarefa = std::function<void()>;
  // Tasks waiting at most; beyond it a task is refused (its record stays queued for the watcher).
  static constexpr std::size_t MAX_ESPERANDO = 1000;

  SegundoPlano() = default;
  ~SegundoPlano();
  SegundoPlano(const SegundoPlano&) = delete;
  SegundoPlano& operator=(const SegundoPlano&) = delete;

  // Queues `tarefa` and returns at once; the thread starts with the first task. False when the task was not taken
  // (stopping, or MAX_ESPERANDO waiting). A task's exception is logged with `descricao` and the next task runs.
  bool enviar(Tarefa tarefa, const std::string& descricao);
  // The orderly stop: takes no more tasks, drops those not started (what they would post stays queued), waits for
  // the running one until `prazo` and joins the thread. True when the thread ended in time; false leaves it
  // detached (its ERP call is cancelled by the stop, so it ends soon after).
  bool parar(std::chrono::milliseconds prazo);
  // Waits until no task runs or waits (tests).
  void aguardar();
  // Takes tasks again after parar() (tests).
  void reabrir();

 private:
  struct Item {
    Tarefa tarefa;
    std::string descricao;
  };
  std::mutex trava_;
  std::condition_variable cv_;
  std::deque<Item> fila_;
  bool parando_ = false;
  bool rodando_ = false;
  bool fio_ativo_ = false;
  std::thread fio_;

  void laco();
};

// The station's one background sender, shared by the stock and production screens.
SegundoPlano& envios();

}  // namespace filas
