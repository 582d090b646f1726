// The print worker: one "impressao" thread that runs print jobs one at a time, first in first out, from a bounded
// queue, and an orderly shutdown that lets the queued jobs finish within a deadline.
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
  // How long shutdown waits for the job in hand and the queued ones before the process goes on ending.
  static constexpr std::chrono::milliseconds PRAZO_ENCERRAR{20000};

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
  // Takes no more jobs, lets the job in hand and the queued ones finish within `prazo`, then stops the thread.
  // Jobs not started by then are dropped and logged; a job still running is left to the end of the process and
  // can no longer reach `ao_falhar`. True when every job finished. Later calls answer at once.
  bool encerrar(std::chrono::milliseconds prazo);

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
  std::thread thread_;

  static void trabalhar(const std::shared_ptr<Estado>& estado);
};
