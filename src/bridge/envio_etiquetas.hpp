// A label job on its way to the printer: records handed over one by one, rendered, read back, encoded and spooled
// in blocks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "grafico/canvas.hpp"

namespace etiqueta {

using Json = nlohmann::ordered_json;

// Largest block of labels rendered and spooled as one spooler job: what a job holds in memory at any time.
inline constexpr std::size_t BLOCO_MAX = 25;
// The first block: one label, so that it reaches the spooler while the rest are still being drawn and rendered.
inline constexpr std::size_t BLOCO_INICIAL = 1;

// The label records of one job, handed from the call that draws their serials to the print worker. Safe between
// those two threads.
class FilaEtiquetas {
 public:
  // Call side: one more record, in label order.
  void adicionar(Json registro);
  // Call side: no more records come.
  void fechar();
  // Call side: the job is cancelled (the serials could not all be drawn); the worker spools nothing more.
  void cancelar(const std::string& motivo);
  // Worker side: why the job failed, once it did; the call stops drawing serials.
  std::optional<std::string> falha() const;
  void falhar(const std::string& motivo);
  // Worker side: up to `n` records in order, waiting until `n` are there or the queue is closed; empty when it is
  // closed and everything was taken. Throws std::runtime_error when the call cancelled the job.
  std::vector<Json> proximos(std::size_t n);

 private:
  mutable std::mutex trava_;
  std::condition_variable cv_;
  std::deque<Json> registros_;
  bool fechada_ = false;
  std::optional<std::string> cancelada_;
  std::optional<std::string> falha_;
};

// A label image of a record ("render_label_image" for box labels).
using Desenhar = std::function<grafico::Imagem1(const Json& registro, const Config& cfg)>;
// Runs after each block the spooler took: its records and the spooler's job number (when it gave one).
using Entregue = std::function<void(const std::vector<Json>& bloco, std::optional<int> job)>;

// Takes the records of `fila` in blocks (BLOCO_INICIAL, then four times larger each time up to BLOCO_MAX) and, for
// each block: draws every label, reads its QR back from that very bitmap and compares it with the record's
// `qr_payload`, encodes the block as ZPL and hands it to the printer as one job, then calls `entregue`. A label
// whose QR does not read back refuses its block and the rest of the job (printing::ErroImpressao naming the label
// by its number in the job and its serial); blocks already spooled stay spooled. Any failure is also recorded in
// `fila` so that the drawing call stops. Returns the number of labels spooled.
std::size_t imprimir_em_blocos(const std::string& printer, FilaEtiquetas& fila, const Config& cfg,
                               const Desenhar& desenhar, const Entregue& entregue = {});

// The check alone: the QR read back from `img` must be `payload`. Throws printing::ErroImpressao with the
// operator's message naming label `numero` and its `serial`.
void conferir_qr(const grafico::Imagem1& img, const std::string& payload, std::size_t numero,
                 const std::string& serial);

// The same check for a stock identification label, whose QR holds the product code (`payload`); a label drawn
// without a code carries no QR and passes. Throws printing::ErroImpressao with the operator's message.
void conferir_qr_identificacao(const grafico::Imagem1& img, const std::string& payload);

}  // namespace etiqueta
