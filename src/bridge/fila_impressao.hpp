// The print worker: one "impressao" thread that runs print jobs one at a time, first in first out, from a bounded
// queue, and an orderly shutdown that asks the jobs to stop and ends the thread within a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class FilaImpressao {
 public:
  // Jobs waiting behind the one in hand; a label job is a list of records, so this bounds memory, not paper.
  static constexpr std::size_t CAPACIDADE = 32;
  // How long shutdown waits, when its caller gives no deadline, for the jobs to stop.
  static constexpr std::chrono::milliseconds PRAZO_ENCERRAR{5000};

  // Called on the worker thread when a job fails, with its description and the failure's text.
  using AoFalhar = std::function<void(const std::string& descricao, const std::string& erro)>;

  explicit FilaImpressao(AoFalhar ao_falhar, std::size_t capacidade = CAPACIDADE);
  // encerrar(PRAZO_ENCERRAR) when it was not called before.
  ~FilaImpressao();
  FilaImpressao(const FilaImpressao&) = delete;
  FilaImpressao& operator=(const FilaImpressao&) = delete;

  // Queues a job and returns at once; false when the queue is full or shutdown has begun (the job will not run).
  bool enfileirar(std::function<void()> fn, std::string descricao);
  // Waits until no job is running or waiting.
  void aguardar();
  // Takes no more jobs and asks the worker to stop: on its thread plataforma::parada_pedida() turns true, so the
  // job in hand stops at its next block (its spooler calls give up within a tenth of a second) and each queued job
  // still runs, at once in that stopped state, to write down what it did not print. Joins the thread when it ends
  // by `prazo`. Past `prazo` the jobs not started are dropped and logged, and a job still running is left behind
  // without its thread being waited for and can no longer reach `ao_falhar`. True when every job ended in time.
  // Later calls answer at once.
  bool encerrar(std::chrono::steady_clock::time_point prazo);
  bool encerrar(std::chrono::milliseconds prazo) { return encerrar(std::chrono::steady_clock::now() + prazo); }

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
  std::thread thread_;

  static void trabalhar(const std::shared_ptr<Estado>& estado);
};
