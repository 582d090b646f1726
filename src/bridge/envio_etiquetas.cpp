// A label job on its way to the printer: blocks rendered, read back, encoded and spooled.
#include "bridge/envio_etiquetas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/diagnostics.hpp"
#include "etiqueta/label.hpp"
#include "impressao/printing.hpp"

namespace etiqueta {

void FilaEtiquetas::adicionar(Json registro) {
  {
    std::lock_guard<std::mutex> g(trava_);
    registros_.push_back(std::move(registro));
  }
  cv_.notify_all();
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
  if (!falha_) falha_ = motivo;
}

std::vector<Json> FilaEtiquetas::proximos(std::size_t n) {
  std::unique_lock<std::mutex> g(trava_);
  cv_.wait(g, [&] { return cancelada_ || fechada_ || registros_.size() >= n; });
  if (cancelada_) throw std::runtime_error(*cancelada_);
  std::vector<Json> bloco;
  const std::size_t k = std::min(n, registros_.size());
  bloco.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    bloco.push_back(std::move(registros_.front()));
    registros_.pop_front();
  }
  return bloco;
}

namespace {

std::string texto_de(const Json& rec, const char* chave) {
  const auto it = rec.find(chave);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void conferir_qr(const grafico::Imagem1& img, const std::string& payload, std::size_t numero,
                 const std::string& serial) {
  const auto lido = label::ler_qr(img);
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
  std::size_t enviadas = 0;
  try {
    for (std::size_t tamanho = BLOCO_INICIAL;; tamanho = std::min(tamanho * 4, BLOCO_MAX)) {
      const std::vector<Json> bloco = fila.proximos(tamanho);
      if (bloco.empty()) break;
      std::vector<grafico::Imagem1> imagens;
      imagens.reserve(bloco.size());
      for (std::size_t i = 0; i < bloco.size(); ++i) {
        imagens.push_back(desenhar(bloco[i], cfg));
        conferir_qr(imagens.back(), texto_de(bloco[i], "qr_payload"), enviadas + i + 1, texto_de(bloco[i], "serial"));
      }
      const std::string zpl = label::build_zpl_many(imagens, cfg);
      const std::optional<int> job = printing::print_label(printer, zpl, imagens, cfg);
      enviadas += bloco.size();
      if (entregue) entregue(bloco, job);
    }
  } catch (const std::exception& e) {
    fila.falhar(e.what());
    throw;
  }
  return enviadas;
}

}  // namespace etiqueta
