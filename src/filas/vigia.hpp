// The background queue watcher: a thread that resends the queues by itself when the ERP answers again, with a
// growing pause while it does not, one pass at a time (the passes go through each queue's single flight, so they
// never overlap a flush asked for on a screen), and an orderly stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace filas {

class Vigia {
 public:
  using ms = std::chrono::milliseconds;

  // What one background pass found.
  enum class Resultado {
    ocioso,  // nothing waiting, and the ERP answered the probe
    limpo,   // something was sent or waited, and nothing failed
    falhou,  // the ERP could not be reached, or some record failed
  };

  struct Tempos {
    ms inicial{5000};    // first pass after start, and the pause after a clean pass that left work waiting
    ms maximo{300000};   // the longest pause between posting passes while the ERP fails
    ms ocioso{60000};    // the pause while nothing is waiting (the probe keeps the header's ERP state fresh)
    ms sondagem{10000};  // while the ERP is offline, a cheap probe this often: its return is seen within seconds
  };

  // The pause after a pass: `anterior` is the pause that preceded it. A failure doubles it up to `maximo`; a clean
  // pass goes back to `inicial`, an idle one to `ocioso`.
  static ms proxima_espera(Resultado r, ms anterior, const Tempos& t);

  // `passada` runs on the watcher's thread; an exception it throws counts as a failure. `sondar`, when given, runs
  // every `sondagem` while the ERP is offline (conectividade()) during a pause, and answers whether the ERP
  // answered: then the pause ends and a pass runs at once (the back-off is for posting, not for noticing).
  explicit Vigia(std::function<Resultado()> passada);
  Vigia(std::function<Resultado()> passada, Tempos tempos, std::function<bool()> sondar = {});
  ~Vigia();
  Vigia(const Vigia&) = delete;
  Vigia& operator=(const Vigia&) = delete;

  void iniciar();
  // Stops the thread and waits for it: a pass in progress ends first (bounded by the ERP client's time-outs); no
  // pass starts after this call. Safe to call twice and without iniciar().
  void parar();
  // Runs a pass soon instead of waiting out the pause (a record was queued while the ERP was away).
  void acordar();

 private:
  std::function<Resultado()> passada_;
  Tempos tempos_;
  std::function<bool()> sondar_;
  std::mutex trava_;
  std::condition_variable cv_;
  bool parar_ = false;
  bool acordado_ = false;
  std::thread fio_;

  void laco();
  // Waits out one pause, probing while offline; false when the watcher must stop.
  bool esperar(ms espera);
};

}  // namespace filas
