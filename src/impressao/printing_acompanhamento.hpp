// Spooler jobs followed after the spooler took them, until the device has them, they failed, were cancelled, or a
// deadline passed: the rule that turns the spooler's job states into what the journal and the operator are told.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace printing {

// A job being sent to the device for this long has not reached it: a device that is off or out of reach keeps the
// spooler's backend retrying with no reason the operator could read. A block of labels (at most 25, under 2 MB)
// takes a few seconds on a working label printer.
inline constexpr std::chrono::seconds PRAZO_ENTREGA{30};
// The same when the spooler says why the device is not reached (offline, connecting, timed out).
inline constexpr std::chrono::seconds PRAZO_SEM_CONEXAO{15};
// No job of ours finished for this long (waiting behind others, a stopped queue, a fault at the printer): the rest
// fails. The longest a job is followed without progress.
inline constexpr std::chrono::seconds PRAZO_SEM_PROGRESSO{90};
// How often the spooler is asked while jobs are followed.
inline constexpr std::chrono::milliseconds INTERVALO_CONSULTA{250};

// What became of a followed job.
enum class Desfecho { andamento, impresso, falhou, cancelado };

// A job that has just reached its end: the operator's reason when it failed ("" otherwise).
struct Fim {
  int job = 0;
  Desfecho desfecho = Desfecho::andamento;
  std::string motivo;
};

// The spooler jobs of one label job on one queue. Not shared between threads.
class Acompanhamento {
 public:
  using Relogio = std::function<std::chrono::steady_clock::time_point()>;

  explicit Acompanhamento(
      std::string printer, Relogio relogio = [] { return std::chrono::steady_clock::now(); });

  // A job the spooler has just taken (a job number of 0, which a spooler may give, is ended at once as printed:
  // there is nothing to follow).
  std::vector<Fim> incluir(int job);
  // Asks the spooler about every job not ended and ends those that finished, failed or passed their deadline
  // (cancelling them in the spooler). Returns the jobs ended now, in the order they were included.
  std::vector<Fim> consultar();
  // Cancels the jobs not yet being sent to the device (they end "cancelado"); those being sent are left to finish,
  // so that what comes out is whole labels. Returns the jobs ended now.
  std::vector<Fim> cancelar_pendentes();
  // Cancels every job not ended; they end failed with `motivo`.
  std::vector<Fim> abandonar(const std::string& motivo);
  // True when every included job has ended.
  bool terminado() const;

 private:
  struct Seguido {
    int job = 0;
    bool fim = false;
    bool cancelado_por_nos = false;
    bool visto_enviando = false;
    std::chrono::steady_clock::time_point desde_envio{};  // when it was first seen being sent
  };

  std::string printer_;
  Relogio relogio_;
  std::vector<Seguido> seguidos_;
  std::chrono::steady_clock::time_point ultimo_progresso_;

  Fim encerrar(Seguido& s, Desfecho d, std::string motivo);
};

// The operator's words for a job the device did not receive: "a impressora nao recebeu as etiquetas: desligada ou
// sem conexao" and the like, from the spooler's reason keywords.
std::string motivo_nao_recebeu(const std::vector<std::string>& motivos);

}  // namespace printing
