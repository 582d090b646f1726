// A label job on its way to the printer: records handed over one by one, rendered, read back, encoded and spooled
// in blocks, each spooler job followed to its end, with a stop between blocks.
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
  // Call side: one more record, in label order. `antes` runs first, under the queue's lock (the journal row written
  // ahead), so a record is either refused or both written and queued. False, with nothing run, once the worker has
  // stopped taking records (see encerrar) or the job was cancelled. A failure of `antes` is thrown and queues nothing.
  bool adicionar(Json registro, const std::function<void(const Json&)>& antes = {});
  // Call side: no more records come.
  void fechar();
  // Call side: the job is cancelled (the serials could not all be drawn); the worker spools nothing more.
  void cancelar(const std::string& motivo);
  // Worker side: why the job failed, once it did; the call stops drawing serials.
  std::optional<std::string> falha() const;
  void falhar(const std::string& motivo);
  // Worker side: up to `n` records in order, waiting until `n` are there, the queue is closed or `parar` answers
  // true (asked every tenth of a second); empty when it is closed and everything was taken. Throws
  // std::runtime_error when the call cancelled the job.
  std::vector<Json> proximos(std::size_t n, const std::function<bool()>& parar = {});
  // Worker side: the job stops taking records; returns every record not taken yet, in order.
  std::vector<Json> encerrar();

 private:
  mutable std::mutex trava_;
  std::condition_variable cv_;
  std::deque<Json> registros_;
  bool fechada_ = false;
  bool encerrada_ = false;  // the worker takes no more
  std::optional<std::string> cancelada_;
  std::optional<std::string> falha_;
};

// A label image of a record ("render_label_image" for box labels).
using Desenhar = std::function<grafico::Imagem1(const Json& registro, const Config& cfg)>;
// Runs after each block the spooler took: its records and the spooler's job number (when it gave one).
using Entregue = std::function<void(const std::vector<Json>& bloco, std::optional<int> job)>;

// Where labels ended, as the journal writes it.
namespace fim {
inline constexpr const char* IMPRESSA = "impressa";
inline constexpr const char* FALHOU = "falhou";
inline constexpr const char* CANCELADA = "cancelada";
inline constexpr const char* INTERROMPIDA = "interrompida";
}  // namespace fim

// What a label job tells its owner as it goes; every hook is optional and runs on the worker thread.
struct Ganchos {
  // The spooler gave the block job number `job`, before any of its bytes left (the journal writes it first).
  std::function<void(const std::vector<Json>& bloco, int job)> criado;
  // The spooler took the block as job `job` (0 when it gave none).
  std::function<void(const std::vector<Json>& bloco, int job)> entregue;
  // Labels reached their end (one of `fim`), with the operator's reason for "falhou".
  std::function<void(const std::vector<Json>& registros, const std::string& situacao, const std::string& motivo)>
      terminou;
  // True once the operator asked the job to stop.
  std::function<bool()> parar;
  // Every label went to the spooler; what is left is following the spooler's jobs.
  std::function<void()> todas_enviadas;
  // The check of a label's bitmap before its block leaves (throws the operator's message); when empty, the box
  // label's: its QR must read back as the record's `qr_payload`.
  std::function<void(const grafico::Imagem1& img, const Json& registro)> conferir;
};

// The count of a label job's labels by their end.
struct Balanco {
  std::size_t enviadas = 0;  // labels the spooler took
  std::size_t impressas = 0;
  std::size_t falharam = 0;
  std::size_t canceladas = 0;
  std::size_t interrompidas = 0;
  bool parado = false;  // stopped by the operator
  std::string motivo;   // the first failure's reason
};

// Takes the records of `fila` in blocks (BLOCO_INICIAL, then four times larger each time up to BLOCO_MAX) and, for
// each block: draws every label, reads its QR back from that very bitmap and compares it with the record's
// `qr_payload`, encodes the block as ZPL and hands it to the printer as one job, then calls `entregue`. A label
// whose QR does not read back refuses its block and the rest of the job (printing::ErroImpressao naming the label
// by its number in the job and its serial); blocks already spooled stay spooled. Any failure is also recorded in
// `fila` so that the drawing call stops. Returns the number of labels spooled.
std::size_t imprimir_em_blocos(const std::string& printer, FilaEtiquetas& fila, const Config& cfg,
                               const Desenhar& desenhar, const Entregue& entregue = {});

// The whole job: imprimir_em_blocos, and every spooler job followed until the device has it, it failed or its
// deadline passed (printing::Acompanhamento), reported through `ganchos`. Between blocks it looks at the operator's
// stop (`ganchos.parar`: the spooler jobs not yet sent to the device are cancelled, what is being sent finishes,
// the rest ends "cancelada") and at the worker's shutdown (plataforma::parada_pedida: the rest ends
// "interrompida"). A device that does not receive a job ends that job and the rest "falhou". A refusal (the
// spooler's, or a QR that does not read back) ends the labels not sent "falhou" and is thrown as before.
Balanco imprimir_trabalho(const std::string& printer, FilaEtiquetas& fila, const Config& cfg, const Desenhar& desenhar,
                          const Ganchos& ganchos);

// The check alone: the QR read back from `img` must be `payload`. Throws printing::ErroImpressao with the
// operator's message naming label `numero` and its `serial`.
void conferir_qr(const grafico::Imagem1& img, const std::string& payload, std::size_t numero,
                 const std::string& serial);

// The same check for a stock identification label, whose QR holds the product code (`payload`); a label drawn
// without a code carries no QR and passes. Throws printing::ErroImpressao with the operator's message.
void conferir_qr_identificacao(const grafico::Imagem1& img, const std::string& payload);

}  // namespace etiqueta
