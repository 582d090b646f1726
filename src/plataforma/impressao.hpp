// Print spooler seam: installed queues, default queue, a queue's driver and device, raw jobs and page jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

// One page or label image to print: 8-bit grey (canais 1) or RGB (canais 3), rows top to bottom, no padding.
// `dpi` is the image's own resolution, used only when the queue does not report its paper.
struct ImagemPagina {
  int largura = 0;
  int altura = 0;
  int canais = 1;
  double dpi = 203.2;
  std::vector<std::uint8_t> pixels;
};

// A page job handed to the spooler: its number and the printable area used (hundredths of a millimetre).
struct TrabalhoPaginas {
  int job = 0;
  int area_l = 0;
  int area_a = 0;
};

// What the spooler says a queue is doing.
enum class SituacaoFila { desconhecida, ociosa, imprimindo, parada };

// A queue's state as the spooler reports it.
struct EstadoFila {
  bool existe = true;  // false only when the spooler answered that there is no such queue
  SituacaoFila situacao = SituacaoFila::desconhecida;
  bool aceitando = true;             // the queue takes new jobs
  std::vector<std::string> motivos;  // the spooler's reason keywords, in its order ("paused", "media-empty-error")
  std::string mensagem;              // the spooler's own free text, may be ""
  bool responde = true;              // false when the spooler could not be reached or did not answer in time
};

// Where a job handed to the spooler is.
enum class FaseTrabalho {
  desconhecida,  // the spooler no longer knows the job (finished and forgotten) or could not be asked
  pendente,      // waiting in the queue, nothing sent to the device yet
  processando,   // being sent to the device
  concluido,     // the device took all of it
  cancelado,     // cancelled (by the program, an operator or the system)
  abortado,      // the spooler gave up on it (device or filter failure)
};

// A spooler job's state with the reasons the spooler gives for it: the job's own and, while it is being sent, the
// printer's ("connecting-to-device", "offline-report", "media-empty-error").
struct EstadoTrabalho {
  FaseTrabalho fase = FaseTrabalho::desconhecida;
  std::vector<std::string> motivos;
  std::string mensagem;  // the spooler's own words, for the log
  bool responde = true;  // false when the spooler could not be asked
};

// Why a spooler call failed, when the spooler said why. `sem_resposta`: the spooler could not be reached or did not
// answer in time; `interrompida`: the calling thread was asked to stop (see ParadaNaThread).
enum class FalhaSpooler { outra, fila_inexistente, nao_aceita, indisponivel, sem_resposta, interrompida };

// A spooler call that failed; the text names the queue and the reason (in the spooler's own words).
class ErroSpooler : public std::runtime_error {
 public:
  explicit ErroSpooler(const std::string& msg, FalhaSpooler tipo = FalhaSpooler::outra)
      : std::runtime_error(msg), tipo_(tipo) {}
  FalhaSpooler tipo() const noexcept { return tipo_; }

 private:
  FalhaSpooler tipo_;
};

// The spooler as the program sees it. Listing never fails (an unreachable spooler lists nothing); jobs throw
// ErroSpooler. Implementations are safe to call from several threads. Every call is bounded: a spooler that cannot
// be reached or does not answer makes a query give up within a second and a job within its own deadline.
class Impressao {
 public:
  virtual ~Impressao() = default;

  // Names of the installed queues, in the spooler's order.
  virtual std::vector<std::string> filas() = 0;
  // The default queue, or "" when none or on any failure.
  virtual std::string fila_padrao() = 0;
  // The queue's driver text (make and model), or "" when unknown.
  virtual std::string driver(const std::string& fila) = 0;
  // The queue's device URI, or "" when unknown.
  virtual std::string uri_dispositivo(const std::string& fila) = 0;
  // Sends `bytes` unchanged to the device as one job named `documento`; returns the job number.
  virtual int enviar_bruto(const std::string& fila, std::string_view bytes, const std::string& documento) = 0;
  // Prints one page per image as one job: each image scaled to the printable area with its proportions kept and
  // centred.
  virtual TrabalhoPaginas enviar_paginas(const std::string& fila, const std::vector<ImagemPagina>& paginas,
                                         const std::string& documento) = 0;

  // The queue's state. Never throws; a spooler that cannot tell (or a platform without one) answers the defaults,
  // an existing queue in an unknown situation that takes jobs.
  virtual EstadoFila estado(const std::string& fila) {
    (void)fila;
    return {};
  }

  // A job's state. Never throws; the default (a platform that cannot tell) is an unknown state.
  virtual EstadoTrabalho estado_trabalho(const std::string& fila, int job) {
    (void)fila;
    (void)job;
    return {};
  }
  // Cancels a job that has not finished; true when the spooler took the cancellation. Never throws.
  virtual bool cancelar(const std::string& fila, int job) {
    (void)fila;
    (void)job;
    return false;
  }

  // True when `fila` is exactly (case-sensitive) one of filas().
  bool existe(const std::string& fila) {
    const auto nomes = filas();
    return std::find(nomes.begin(), nomes.end(), fila) != nomes.end();
  }
};

// The stop signal of the calling thread's spooler calls, bound by ParadaNaThread; null when none.
inline thread_local const std::atomic<bool>* sinal_parada = nullptr;

// True when the calling thread was asked to stop: its spooler calls give up at their next wait (a tenth of a second
// at most) with ErroSpooler of kind `interrompida`, and long work checks it between steps.
inline bool parada_pedida() { return sinal_parada && sinal_parada->load(std::memory_order_acquire); }

// Called on the calling thread with the spooler's job number as soon as a job exists in the spooler, before any of
// its bytes are sent, so that its owner can write the number down first; null when nobody asks.
inline thread_local const std::function<void(int job)>* ao_criar_trabalho = nullptr;

// Binds `aviso` as the calling thread's job-creation hook for the life of the object.
class AvisoDeTrabalho {
 public:
  explicit AvisoDeTrabalho(const std::function<void(int)>* aviso) : antes_(ao_criar_trabalho) {
    ao_criar_trabalho = aviso;
  }
  ~AvisoDeTrabalho() { ao_criar_trabalho = antes_; }
  AvisoDeTrabalho(const AvisoDeTrabalho&) = delete;
  AvisoDeTrabalho& operator=(const AvisoDeTrabalho&) = delete;

 private:
  const std::function<void(int)>* antes_;
};

// Tells the calling thread's hook, if any, that job `job` exists.
inline void avisar_trabalho_criado(int job) {
  if (ao_criar_trabalho && *ao_criar_trabalho) (*ao_criar_trabalho)(job);
}

// Binds `sinal` as the stop signal of this thread's spooler calls for the life of the object (the print worker binds
// its shutdown flag). `sinal` must outlive it.
class ParadaNaThread {
 public:
  explicit ParadaNaThread(const std::atomic<bool>* sinal) : antes_(sinal_parada) { sinal_parada = sinal; }
  ~ParadaNaThread() { sinal_parada = antes_; }
  ParadaNaThread(const ParadaNaThread&) = delete;
  ParadaNaThread& operator=(const ParadaNaThread&) = delete;

 private:
  const std::atomic<bool>* antes_;
};

// The name under which the operator knows this system's printers, for messages ("CUPS" on Linux, "Windows" on
// Windows): "Impressora 'X' nao encontrada no CUPS."
const char* nome_do_spooler();

// The process-wide spooler (CUPS on Linux). Never null.
std::shared_ptr<Impressao> impressao();
// Replaces the process-wide spooler (tests, or a platform without one); nullptr restores the system's.
void definir_impressao(std::shared_ptr<Impressao> servico);

}  // namespace plataforma
