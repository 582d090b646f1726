// The print spooler on Linux: CUPS queues through libcups (listing by IPP, raw jobs, page jobs as one PDF).
#include "plataforma/impressao.hpp"

#include <cups/cups.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "grafico/pdf.hpp"
#include "plataforma/regras/escala.hpp"

namespace plataforma {

namespace {

constexpr std::size_t BLOCO_ESCRITA = 64 * 1024;  // bytes per cupsWriteRequestData call
constexpr double PONTOS_POR_CENTESIMO_MM = 72.0 / 2540.0;

using Ipp = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// printer-uri of a queue on the configured server; the name is percent-encoded into the path.
std::string uri_fila(const std::string& fila) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   fila.c_str());
  return uri;
}

// One attribute of a queue (Get-Printer-Attributes), or "" when the queue or the attribute is missing.
std::string atributo_fila(const std::string& fila, const char* nome) {
  if (fila.empty()) return "";
  ipp_t* pedido = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_fila(fila).c_str());
  ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, nome);
  Ipp resposta(cupsDoRequest(CUPS_HTTP_DEFAULT, pedido, "/"), ippDelete);
  if (!resposta || ippGetStatusCode(resposta.get()) > IPP_STATUS_OK_CONFLICTING) return "";
  ipp_attribute_t* attr = ippFindAttribute(resposta.get(), nome, IPP_TAG_ZERO);
  const char* valor = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return valor ? valor : "";
}

// The kind of a failed spooler call, from the status libcups kept for this thread.
FalhaSpooler falha_de(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND: return FalhaSpooler::fila_inexistente;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS: return FalhaSpooler::nao_aceita;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: return FalhaSpooler::indisponivel;
    default: return FalhaSpooler::outra;
  }
}

// Get-Printer-Attributes for the state: printer-state (3 idle, 4 processing, 5 stopped), printer-is-accepting-jobs,
// printer-state-reasons (keywords, "none" when there is nothing) and printer-state-message.
EstadoFila estado_da_fila(const std::string& fila) {
  EstadoFila e;
  if (fila.empty()) {
    e.existe = false;
    return e;
  }
  static const char* const NOMES[] = {"printer-state", "printer-is-accepting-jobs", "printer-state-reasons",
                                      "printer-state-message"};
  ipp_t* pedido = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_fila(fila).c_str());
  ippAddStrings(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, NOMES);
  Ipp resposta(cupsDoRequest(CUPS_HTTP_DEFAULT, pedido, "/"), ippDelete);
  const ipp_status_t status = resposta ? ippGetStatusCode(resposta.get()) : cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    e.existe = false;
    return e;
  }
  if (!resposta || status > IPP_STATUS_OK_CONFLICTING) return e;
  ipp_t* r = resposta.get();
  if (ipp_attribute_t* a = ippFindAttribute(r, "printer-state", IPP_TAG_ENUM)) {
    switch (ippGetInteger(a, 0)) {
      case IPP_PSTATE_IDLE: e.situacao = SituacaoFila::ociosa; break;
      case IPP_PSTATE_PROCESSING: e.situacao = SituacaoFila::imprimindo; break;
      case IPP_PSTATE_STOPPED: e.situacao = SituacaoFila::parada; break;
      default: break;
    }
  }
  if (ipp_attribute_t* a = ippFindAttribute(r, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    e.aceitando = ippGetBoolean(a, 0) != 0;
  }
  if (ipp_attribute_t* a = ippFindAttribute(r, "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0, n = ippGetCount(a); i < n; ++i) {
      const char* m = ippGetString(a, i, nullptr);
      if (m && std::string_view(m) != "none") e.motivos.emplace_back(m);
    }
  }
  if (ipp_attribute_t* a = ippFindAttribute(r, "printer-state-message", IPP_TAG_TEXT)) {
    if (const char* m = ippGetString(a, 0, nullptr)) e.mensagem = m;
  }
  return e;
}

// Printable area of the queue's default paper in hundredths of a millimetre, with its margins.
struct Papel {
  int largura = 0, altura = 0, esquerda = 0, topo = 0, area_l = 0, area_a = 0;
};

bool papel_da_fila(const std::string& fila, Papel& papel) {
  cups_dest_t* destino = cupsGetNamedDest(CUPS_HTTP_DEFAULT, fila.c_str(), nullptr);
  if (!destino) return false;
  bool ok = false;
  if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, destino)) {
    cups_size_t tam{};
    if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, destino, info, 0, &tam) && tam.width > 0 && tam.length > 0) {
      papel = {tam.width, tam.length, tam.left, tam.top, tam.width - tam.left - tam.right,
               tam.length - tam.top - tam.bottom};
      ok = papel.area_l > 0 && papel.area_a > 0;
    }
    cupsFreeDestInfo(info);
  }
  cupsFreeDests(1, destino);
  return ok;
}

// Without paper information the page is the image's own size at its resolution (a label stays a label).
Papel papel_natural(const ImagemPagina& img) {
  const double dpi = img.dpi > 0 ? img.dpi : 203.2;
  const int l = std::max(1, static_cast<int>(img.largura * 2540.0 / dpi + 0.5));
  const int a = std::max(1, static_cast<int>(img.altura * 2540.0 / dpi + 0.5));
  return {l, a, 0, 0, l, a};
}

// One PDF page per image, the page being the paper and the image scaled and centred in its printable area. Label
// dots and QR modules stay sharp: the writer draws the pictures without smoothing.
std::string pdf_das_paginas(const std::string& fila, const std::vector<ImagemPagina>& paginas, Papel& usado) {
  Papel papel_fila;
  const bool tem_papel = papel_da_fila(fila, papel_fila);
  std::vector<grafico::ImagemComprimida> imagens;
  std::vector<grafico::FolhaPdf> folhas;
  imagens.reserve(paginas.size());
  folhas.reserve(paginas.size());
  try {
    for (const ImagemPagina& img : paginas) {
      imagens.push_back(grafico::comprimir(img.pixels.data(), img.pixels.size(), img.largura, img.altura, img.canais));
      const Papel p = tem_papel ? papel_fila : papel_natural(img);
      usado = p;
      const auto r = regras_windows::escalar_pagina(p.area_l, p.area_a, img.largura, img.altura);
      folhas.push_back({p.largura * PONTOS_POR_CENTESIMO_MM, p.altura * PONTOS_POR_CENTESIMO_MM,
                        (p.esquerda + r.esquerda) * PONTOS_POR_CENTESIMO_MM, (p.topo + r.topo) * PONTOS_POR_CENTESIMO_MM,
                        r.largura * PONTOS_POR_CENTESIMO_MM, r.altura * PONTOS_POR_CENTESIMO_MM, &imagens.back()});
    }
    const grafico::Bytes pdf = grafico::pdf_de_folhas(folhas);
    return std::string(pdf.begin(), pdf.end());
  } catch (const grafico::ErroImagem& e) {
    throw ErroSpooler(fmt::format("falha ao montar o PDF: {}", e.what()));
  }
}

// Create-Job, one document of `formato`, and its bytes; the job is cancelled when a later step fails.
int enviar_documento(const std::string& fila, std::string_view bytes, const std::string& documento,
                     const char* formato) {
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, fila.c_str(), documento.c_str(), 0, nullptr);
  if (job <= 0) {
    const std::string motivo = cupsLastErrorString();
    FalhaSpooler tipo = falha_de(cupsLastError());
    // libcups refuses a queue it cannot find before asking the spooler, with a local error: ask the spooler.
    if (tipo == FalhaSpooler::outra && !estado_da_fila(fila).existe) tipo = FalhaSpooler::fila_inexistente;
    throw ErroSpooler(fmt::format("Spooler recusou o trabalho em '{}': {}", fila, motivo), tipo);
  }
  const auto falhar = [&](const std::string& etapa) {
    const std::string motivo = cupsLastErrorString();
    const FalhaSpooler tipo = falha_de(cupsLastError());
    cupsCancelJob2(CUPS_HTTP_DEFAULT, fila.c_str(), job, 0);
    throw ErroSpooler(fmt::format("Falha ao enviar para '{}' ({}): {}", fila, etapa, motivo), tipo);
  };
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, fila.c_str(), job, documento.c_str(), formato, 1) !=
      HTTP_STATUS_CONTINUE) {
    falhar("inicio do documento");
  }
  for (std::size_t i = 0; i < bytes.size(); i += BLOCO_ESCRITA) {
    const std::size_t n = std::min(BLOCO_ESCRITA, bytes.size() - i);
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data() + i, n) != HTTP_STATUS_CONTINUE) {
      cupsFinishDocument(CUPS_HTTP_DEFAULT, fila.c_str());
      falhar("escrita");
    }
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, fila.c_str()) > IPP_STATUS_OK_CONFLICTING) falhar("fim do documento");
  return job;
}

class ImpressaoCups final : public Impressao {
 public:
  std::vector<std::string> filas() override {
    std::vector<std::string> nomes;
    ipp_t* pedido = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp resposta(cupsDoRequest(CUPS_HTTP_DEFAULT, pedido, "/"), ippDelete);
    if (!resposta) return nomes;
    for (ipp_attribute_t* a = ippFirstAttribute(resposta.get()); a; a = ippNextAttribute(resposta.get())) {
      const char* nome = ippGetName(a);
      if (nome && std::string_view(nome) == "printer-name") {
        if (const char* valor = ippGetString(a, 0, nullptr)) nomes.emplace_back(valor);
      }
    }
    return nomes;
  }

  std::string fila_padrao() override {
    cups_dest_t* destino = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!destino) return "";
    std::string nome = destino->name ? destino->name : "";
    cupsFreeDests(1, destino);
    return nome;
  }

  std::string driver(const std::string& fila) override { return atributo_fila(fila, "printer-make-and-model"); }

  std::string uri_dispositivo(const std::string& fila) override { return atributo_fila(fila, "device-uri"); }

  EstadoFila estado(const std::string& fila) override { return estado_da_fila(fila); }

  int enviar_bruto(const std::string& fila, std::string_view bytes, const std::string& documento) override {
    return enviar_documento(fila, bytes, documento, CUPS_FORMAT_RAW);
  }

  TrabalhoPaginas enviar_paginas(const std::string& fila, const std::vector<ImagemPagina>& paginas,
                                 const std::string& documento) override {
    Papel papel;
    const std::string pdf = pdf_das_paginas(fila, paginas, papel);
    return {enviar_documento(fila, pdf, documento, CUPS_FORMAT_PDF), papel.area_l, papel.area_a};
  }
};

std::mutex trava_servico;
std::shared_ptr<Impressao> servico_atual;

}  // namespace

const char* nome_do_spooler() { return "CUPS"; }

std::shared_ptr<Impressao> impressao() {
  std::lock_guard<std::mutex> trava(trava_servico);
  if (!servico_atual) servico_atual = std::make_shared<ImpressaoCups>();
  return servico_atual;
}

void definir_impressao(std::shared_ptr<Impressao> servico) {
  std::lock_guard<std::mutex> trava(trava_servico);
  servico_atual = std::move(servico);
}

}  // namespace plataforma
