// One flush of a queue at a time. A caller that finds a flush of the same queue running leaves its work to it: the
// running flush makes one more pass once it ends, which takes whatever was queued meanwhile.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace filas {

class VooUnico {
 public:
  using Json = nlohmann::ordered_json;
  // One pass over the queue; answers {enviados, falhas, travados?, fila, trava_total?}.
  using Passada = std::function<Json()>;

  // Runs `passada` when no pass of this queue is running, then runs it again while other callers asked meanwhile
  // (however many asked, one more pass each time). Answers the passes merged: enviados, falhas and travados added,
  // every other field from the last pass. Answers nothing when another caller's flush was running: that flush will
  // make the extra pass. A pass that throws ends the flush and the exception passes on.
  std::optional<Json> executar(const Passada& passada);
  // The same, where the first pass is narrower than the queue (one record an operator just made) and `seguinte` is
  // the whole-queue pass made for the callers that asked meanwhile.
  std::optional<Json> executar(const Passada& primeira, const Passada& seguinte);

  // True while a flush runs (tests and the watcher's log).
  bool ocupado() const;

 private:
  mutable std::mutex trava_;
  bool rodando_ = false;
  bool pedido_ = false;
};

// The two queues of the station, process-wide: every path that flushes a queue goes through its flight.
VooUnico& voo_estoque();
VooUnico& voo_apontamentos();

}  // namespace filas
