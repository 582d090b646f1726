// A label job on its way to the printer: blocks rendered, read back, encoded and spooled.
#include "bridge/envio_etiquetas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/diagnostics.hpp"
#include "etiqueta/label.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"
#include "impressao/printing_acompanhamento.hpp"
#include "plataforma/impressao.hpp"

namespace etiqueta {

// The `antes` hook runs inside the lock, before the push: if it throws, the guard releases the
// lock and the record is never queued. Both the cancel check and the refusal after encerrar happen
// before the hook, so a refused record runs nothing.
bool FilaEtiquetas::adicionar(Json registro, const std::function<void(const Json&)>& antes) {
  {
    std::lock_guard<std::mutex> g(trava_);
    if (encerrada_ || cancelada_) return false;
    if (antes) antes(registro);
    registros_.push_back(std::move(registro));
  }
  // The notify comes after the lock is released, so a worker waiting in proximos for the block to
  // fill can take the lock as soon as it wakes.
  cv_.notify_all();
  return true;
}

std::vector<Json> FilaEtiquetas::encerrar() {
  std::lock_guard<std::mutex> g(trava_);
  // Setting both flags does two things: adicionar now refuses, and a later proximos sees the queue
  // closed and returns only what is left, which is nothing after this drain.
  encerrada_ = true;
  fechada_ = true;
  std::vector<Json> resto(std::make_move_iterator(registros_.begin()), std::make_move_iterator(registros_.end()));
  registros_.clear();
  return resto;
}

void FilaEtiquetas::fechar() {
  {
    std::lock_guard<std::mutex> g(trava_);
    fechada_ = true;
  }
  cv_.notify_all();
}

void FilaEtiquetas::cancelar(const std::string& motivo) {
  {
    std::lock_guard<std::mutex> g(trava_);
    // fechada_ is set as well so that a worker blocked in proximos wakes up. proximos then throws
    // with this reason even if records are still queued.
    cancelada_ = motivo;
    fechada_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> FilaEtiquetas::falha() const {
  std::lock_guard<std::mutex> g(trava_);
  return falha_;
}

void FilaEtiquetas::falhar(const std::string& motivo) {
  std::lock_guard<std::mutex> g(trava_);
  // Only the first reason is kept. After falhar("a") and then falhar("b"), falha() answers "a".
  if (!falha_) falha_ = motivo;
}

std::vector<Json> FilaEtiquetas::proximos(std::size_t n, const std::function<bool()>& parar) {
  std::unique_lock<std::mutex> g(trava_);
  const auto pronto = [&] { return cancelada_ || fechada_ || registros_.size() >= n; };
  if (parar) {
    // This wait_for returns false only when the 100 ms ran out with `pronto` still false. Only
    // then is `parar` asked. Its empty answer looks the same as a drained closed queue, so the
    // caller must check its own stop.
    while (!cv_.wait_for(g, std::chrono::milliseconds(100), pronto)) {
      if (parar()) return {};
    }
  } else {
    cv_.wait(g, pronto);
  }
  // Cancellation is checked before anything is taken, so it wins over records still waiting.
  if (cancelada_) throw std::runtime_error(*cancelada_);
  std::vector<Json> bloco;
  // A closed queue can hold fewer than `n` records. With n = 25 and 3 queued, the block holds 3;
  // with none queued it is empty.
  const std::size_t k = std::min(n, registros_.size());
  bloco.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    bloco.push_back(std::move(registros_.front()));
    registros_.pop_front();
  }
  return bloco;
}

namespace {

// Returns "" when the key is missing or not a string, so a numeric serial reads as "".
std::string texto_de(const Json& rec, const char* chave) {
  const auto it = rec.find(chave);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void conferir_qr(const grafico::Imagem1& img, const std::string& payload, std::size_t numero,
                 const std::string& serial) {
  const auto lido = label::ler_qr_caixa(img);
  if (lido && *lido == payload) return;
  LOG->error("QR da etiqueta {} (serial {}) nao confere: esperado '{}', lido '{}'", numero, serial, payload,
             lido ? *lido : "(nada)");
  throw printing::ErroImpressao(fmt::format(
      "A etiqueta {} (serial {}) saiu com o QR ilegivel ou diferente do conteudo; ela e as seguintes nao foram "
      "enviadas. Confira o tamanho da etiqueta e o nivel do QR nas Configuracoes.",
      numero, serial));
}

void conferir_qr_identificacao(const grafico::Imagem1& img, const std::string& payload) {
  if (payload.empty()) return;
  const auto lido = label::ler_qr(img);
  if (lido && *lido == payload) return;
  LOG->error("QR da etiqueta de identificacao nao confere: esperado '{}', lido '{}'", payload, lido ? *lido : "(nada)");
  throw printing::ErroImpressao(
      "A etiqueta de identificacao saiu com o QR ilegivel ou diferente do codigo do produto e nao foi enviada. "
      "Confira o tamanho da etiqueta e o nivel do QR nas Configuracoes.");
}

std::size_t imprimir_em_blocos(const std::string& printer, FilaEtiquetas& fila, const Config& cfg,
                               const Desenhar& desenhar, const Entregue& entregue) {
  Ganchos g;
  // Wrapping in a lambda turns the int job into an engaged optional. A job of 0 therefore arrives
  // as 0, not as nullopt.
  if (entregue) g.entregue = [&](const std::vector<Json>& bloco, int job) { entregue(bloco, job); };
  // imprimir_trabalho follows every spooler job before returning, so this call also waits for that
  // follow-up. Only the sent count is kept.
  return imprimir_trabalho(printer, fila, cfg, desenhar, g).enviadas;
}

namespace {

// The running count and the hooks of one job, so that every label reaches exactly one end.
class Contas {
 public:
  Contas(const Ganchos& g, Balanco& b) : g_(g), b_(b) {}

  void terminar(const std::vector<Json>& recs, const char* situacao, const std::string& motivo = "") {
    // An empty list fires no hook. This matters because the catch blocks may pass a block that was
    // already moved out and cleared.
    if (recs.empty()) return;
    const std::string s = situacao;
    if (s == fim::IMPRESSA) b_.impressas += recs.size();
    if (s == fim::CANCELADA) b_.canceladas += recs.size();
    if (s == fim::INTERROMPIDA) b_.interrompidas += recs.size();
    if (s == fim::FALHOU) {
      b_.falharam += recs.size();
      // Only the first failure's reason is kept in the balance. That reason is what stops the
      // block loop.
      if (b_.motivo.empty()) b_.motivo = motivo;
    }
    if (g_.terminou) g_.terminou(recs, s, motivo);
  }

  // Spooler jobs that reached their end: their records end with them.
  void aplicar(const std::vector<printing::Fim>& fins) {
    for (const auto& f : fins) {
      const auto it = no_spooler_.find(f.job);
      // Jobs that are not followed are ignored. An `andamento` result skips the erase, so the job
      // stays followed for the next query.
      if (it == no_spooler_.end()) continue;
      switch (f.desfecho) {
        case printing::Desfecho::impresso:
          terminar(it->second, fim::IMPRESSA);
          break;
        case printing::Desfecho::cancelado:
          terminar(it->second, fim::CANCELADA);
          break;
        case printing::Desfecho::falhou:
          terminar(it->second, fim::FALHOU, f.motivo);
          break;
        case printing::Desfecho::andamento:
          continue;
      }
      no_spooler_.erase(it);
    }
  }

  // Records are keyed by job number; a repeated number replaces the earlier records.
  void no_spooler(int job, std::vector<Json> bloco) { no_spooler_[job] = std::move(bloco); }

 private:
  const Ganchos& g_;
  Balanco& b_;
  std::map<int, std::vector<Json>> no_spooler_;  // followed spooler jobs and their records
};

}  // namespace

Balanco imprimir_trabalho(const std::string& printer, FilaEtiquetas& fila, const Config& cfg, const Desenhar& desenhar,
                          const Ganchos& g) {
  Balanco b;
  Contas contas(g, b);
  printing::Acompanhamento acompanhamento(printer);
  const auto pediu_parar = [&] { return g.parar && g.parar(); };
  const auto deve_parar = [&] { return plataforma::parada_pedida() || pediu_parar(); };
  std::size_t numero = 0;  // labels taken so far, to name a label in a message
  std::vector<Json> bloco;
  try {
    // Block sizes run 1, 4, 16, 25, 25 and so on, because 16 × 4 = 64 is capped at BLOCO_MAX.
    for (std::size_t tamanho = BLOCO_INICIAL;; tamanho = std::min(tamanho * 4, BLOCO_MAX)) {
      // A failure from a followed job, recorded through aplicar, stops the loop before more
      // records are taken.
      if (deve_parar() || !b.motivo.empty()) break;
      bloco = fila.proximos(tamanho, deve_parar);
      // An empty block means either the queue was closed and drained or a stop was asked. The
      // checks after the loop tell these apart.
      if (bloco.empty()) break;
      std::vector<grafico::Imagem1> imagens;
      imagens.reserve(bloco.size());
      for (std::size_t i = 0; i < bloco.size(); ++i) {
        imagens.push_back(desenhar(bloco[i], cfg));
        if (g.conferir) {
          g.conferir(imagens.back(), bloco[i]);
        } else {
          // numero counts labels across blocks, giving 1-based numbers. With sizes 1 and 4, the
          // third label of the second block is label 4. A failed check throws before anything is
          // encoded, so the whole block stays unsent and ends "falhou".
          conferir_qr(imagens.back(), texto_de(bloco[i], "qr_payload"), numero + i + 1, texto_de(bloco[i], "serial"));
        }
      }
      const std::string zpl = label::build_zpl_many(imagens, cfg);
      const std::function<void(int)> criado = [&](int j) {
        if (g.criado) g.criado(bloco, j);
      };
      // `criado` is declared before `aviso`, so the function it points to outlives it.
      const plataforma::AvisoDeTrabalho aviso(&criado);
      const int job = printing::print_label(printer, zpl, imagens, cfg).value_or(0);
      numero += bloco.size();
      b.enviadas += bloco.size();
      if (g.entregue) g.entregue(bloco, job);
      // When no job number comes back, value_or(0) yields 0. Such a job cannot be followed, so it
      // is counted as printed at once.
      if (job > 0) {
        contas.no_spooler(job, std::move(bloco));
        contas.aplicar(acompanhamento.incluir(job));
      } else {
        contas.terminar(bloco, fim::IMPRESSA);  // a spooler that gives no job number cannot be followed
      }
      // Clearing after the move or after terminar leaves the block empty. This keeps the catch
      // blocks from ending the same records twice.
      bloco.clear();
      // Querying after every block counts finished jobs and records any failure before the next
      // block is taken.
      contas.aplicar(acompanhamento.consultar());
    }
  } catch (const plataforma::ErroSpooler& e) {
    // An interrupted spooler call is not rethrown. Its block ends "interrompida" and control falls
    // to the checks after the loop.
    if (e.tipo() != plataforma::FalhaSpooler::interrompida) {
      const std::string motivo = printing::mensagem_falha(printer, e);
      contas.terminar(bloco, fim::FALHOU, motivo);
      // The block in hand and every record not yet taken end with the same message. falhar
      // receives the raw text so the drawing side stops.
      contas.terminar(fila.encerrar(), fim::FALHOU, motivo);
      fila.falhar(e.what());
      throw;
    }
    // Shutdown cut the block short: the spooler did not keep it.
    contas.terminar(bloco, fim::INTERROMPIDA);
  } catch (const std::exception& e) {
    const std::string motivo = printing::mensagem_falha(printer, e);
    contas.terminar(bloco, fim::FALHOU, motivo);
    contas.terminar(fila.encerrar(), fim::FALHOU, motivo);
    fila.falhar(e.what());
    throw;
  }

  // Why the blocks stopped: the records not taken end accordingly, and the call stops adding.
  if (plataforma::parada_pedida()) {
    contas.terminar(fila.encerrar(), fim::INTERROMPIDA);
    fila.falhar("impressao interrompida: o programa esta fechando");
    return b;  // what the spooler took stays with it
  }
  if (pediu_parar()) {
    b.parado = true;
    contas.terminar(fila.encerrar(), fim::CANCELADA);
    fila.falhar("impressao parada pelo operador");
    // Spooler jobs not yet sent to the device are cancelled. Their ends come back through aplicar.
    contas.aplicar(acompanhamento.cancelar_pendentes());
  } else if (!b.motivo.empty()) {
    contas.terminar(fila.encerrar(), fim::FALHOU, b.motivo);
    fila.falhar(b.motivo);
  }

  // The hook fires only when every record went out without a stop or a failure.
  if (!b.parado && b.motivo.empty() && g.todas_enviadas) g.todas_enviadas();

  // Followed to the end: until the device has every job, or they failed, were stopped or passed their deadline.
  while (!acompanhamento.terminado()) {
    if (plataforma::parada_pedida()) break;
    // A stop asked while following cancels the pending jobs once; b.parado keeps this from
    // repeating. The `continue` rechecks `terminado` without sleeping.
    if (!b.parado && pediu_parar()) {
      b.parado = true;
      contas.aplicar(acompanhamento.cancelar_pendentes());
      continue;
    }
    std::this_thread::sleep_for(printing::INTERVALO_CONSULTA);
    contas.aplicar(acompanhamento.consultar());
  }
  return b;
}

}  // namespace etiqueta
