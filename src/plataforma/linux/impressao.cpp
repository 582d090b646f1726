// The print spooler on Linux: CUPS queues through libcups (listing by IPP, raw jobs, page jobs as one PDF, job
// states and cancellation), every call over a connection of its own with bounded waits.
#include "plataforma/impressao.hpp"

#include <cups/cups.h>
#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "grafico/pdf.hpp"
#include "plataforma/regras/escala.hpp"

namespace plataforma {

namespace {

// libcups, loaded on the spooler's first use instead of at the program's start: with the libraries that only it
// brings (Avahi, D-Bus and theirs) it was ten of the 59 shared libraries mapped before main, and a start that has
// printed nothing yet need not wait for them.
#define FUNCOES_CUPS(F)      \
  F(cupsCancelJob2)          \
  F(cupsCopyDestInfo)        \
  F(cupsCreateJob)           \
  F(cupsDoRequest)           \
  F(cupsEncryption)          \
  F(cupsFinishDocument)      \
  F(cupsFreeDestInfo)        \
  F(cupsFreeDests)           \
  F(cupsGetDestMediaDefault) \
  F(cupsGetNamedDest)        \
  F(cupsLastError)           \
  F(cupsLastErrorString)     \
  F(cupsServer)              \
  F(cupsStartDocument)       \
  F(cupsWriteRequestData)    \
  F(httpAssembleURIf)        \
  F(httpClose)               \
  F(httpConnect2)            \
  F(httpSetTimeout)          \
  F(ippAddInteger)           \
  F(ippAddString)            \
  F(ippAddStrings)           \
  F(ippDelete)               \
  F(ippFindAttribute)        \
  F(ippFirstAttribute)       \
  F(ippGetBoolean)           \
  F(ippGetCount)             \
  F(ippGetInteger)           \
  F(ippGetName)              \
  F(ippGetStatusCode)        \
  F(ippGetString)            \
  F(ippNewRequest)           \
  F(ippNextAttribute)        \
  F(ippPort)

struct Cups {
#define DECLARAR(nome) decltype(&::nome) nome = nullptr;
  FUNCOES_CUPS(DECLARAR)
#undef DECLARAR
};

const Cups* carregar_cups() {
  void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto* c = new Cups;  // kept for the whole process, like the library
#define CARREGAR(nome)                                              \
  c->nome = reinterpret_cast<decltype(c->nome)>(dlsym(lib, #nome)); \
  if (!c->nome) {                                                   \
    delete c;                                                       \
    return nullptr;                                                 \
  }
  FUNCOES_CUPS(CARREGAR)
#undef CARREGAR
  return c;
}

const Cups& cups() {
  static const Cups* const c = carregar_cups();
  if (!c) {
    throw ErroSpooler("A biblioteca de impressao do CUPS (libcups2) nao esta instalada neste computador.",
                      FalhaSpooler::sem_resposta);
  }
  return *c;
}

constexpr std::size_t BLOCO_ESCRITA = 64 * 1024;  // bytes per cupsWriteRequestData call
constexpr double PONTOS_POR_CENTESIMO_MM = 72.0 / 2540.0;

using Ipp = std::unique_ptr<ipp_t, decltype(&::ippDelete)>;
using Relogio = std::chrono::steady_clock;

// libcups' own connection waits up to 30 s to connect and for each answer, and longer on a loaded machine; every
// call here uses a connection of its own with these bounds instead.
constexpr int CONECTAR_MS = 400;                          // connecting to the spooler (loopback or its socket)
constexpr std::chrono::milliseconds PRAZO_CONSULTA{800};  // a query: state, listing, driver, a job's state
constexpr std::chrono::milliseconds PRAZO_ENVIO{60000};   // one job: its creation and all its bytes
constexpr double ESPERA_S = 0.1;                          // how often a wait looks at its deadline and stop signal

// One connection to the spooler for one call, with a deadline: a wait past it, or a stop asked of this thread,
// ends the call with a failure. A spooler that cannot be reached leaves it unconnected.
class Conexao {
 public:
  explicit Conexao(std::chrono::milliseconds prazo) : fim_(Relogio::now() + prazo) {
    if (parada_pedida()) {
      interrompida_ = true;
      return;
    }
    http_ = cups().httpConnect2(cups().cupsServer(), cups().ippPort(), nullptr, AF_UNSPEC, cups().cupsEncryption(), 1,
                                CONECTAR_MS, nullptr);
    if (http_) cups().httpSetTimeout(http_, ESPERA_S, &Conexao::continuar, this);
  }
  ~Conexao() {
    if (http_) cups().httpClose(http_);
  }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  http_t* get() const { return http_; }
  bool conectada() const { return http_ != nullptr; }

  // The failure of a call on this connection: stopped, or the spooler did not answer (unreachable or too slow), or
  // nullopt when the spooler itself answered.
  std::optional<FalhaSpooler> sem_spooler() const {
    if (interrompida_) return FalhaSpooler::interrompida;
    if (!http_ || esgotada_) return FalhaSpooler::sem_resposta;
    return std::nullopt;
  }

  // Throws ErroSpooler when the spooler is out of reach or the thread was asked to stop.
  void exigir(const std::string& fila) const {
    if (const auto f = sem_spooler()) throw erro(fila, *f);
  }

  static ErroSpooler erro(const std::string& fila, FalhaSpooler f) {
    if (f == FalhaSpooler::interrompida) {
      return ErroSpooler(fmt::format("Envio para '{}' interrompido", fila), f);
    }
    return ErroSpooler(fmt::format("O servico de impressao nao respondeu a tempo ({})", cups().cupsServer()), f);
  }

 private:
  http_t* http_ = nullptr;
  Relogio::time_point fim_;
  bool esgotada_ = false;
  bool interrompida_ = false;

  // libcups calls this each ESPERA_S of a wait: 1 keeps waiting, 0 gives up.
  static int continuar(http_t*, void* dados) {
    auto* c = static_cast<Conexao*>(dados);
    if (parada_pedida()) {
      c->interrompida_ = true;
      return 0;
    }
    if (Relogio::now() >= c->fim_) {
      c->esgotada_ = true;
      return 0;
    }
    return 1;
  }
};

// printer-uri of a queue on the configured server; the name is percent-encoded into the path.
std::string uri_fila(const std::string& fila) {
  char uri[HTTP_MAX_URI];
  cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", cups().ippPort(),
                          "/printers/%s", fila.c_str());
  return uri;
}

// One attribute of a queue (Get-Printer-Attributes), or "" when the queue or the attribute is missing.
std::string atributo_fila(const std::string& fila, const char* nome) {
  if (fila.empty()) return "";
  ipp_t* pedido = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_fila(fila).c_str());
  cups().ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, nome);
  Conexao c(PRAZO_CONSULTA);
  if (!c.conectada()) {
    cups().ippDelete(pedido);
    return "";
  }
  Ipp resposta(cups().cupsDoRequest(c.get(), pedido, "/"), cups().ippDelete);
  if (!resposta || cups().ippGetStatusCode(resposta.get()) > IPP_STATUS_OK_CONFLICTING) return "";
  ipp_attribute_t* attr = cups().ippFindAttribute(resposta.get(), nome, IPP_TAG_ZERO);
  const char* valor = attr ? cups().ippGetString(attr, 0, nullptr) : nullptr;
  return valor ? valor : "";
}

// The kind of a failed spooler call, from the status libcups kept for this thread.
FalhaSpooler falha_de(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
      return FalhaSpooler::fila_inexistente;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
      return FalhaSpooler::nao_aceita;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return FalhaSpooler::indisponivel;
    default:
      return FalhaSpooler::outra;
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
  ipp_t* pedido = cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  cups().ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_fila(fila).c_str());
  cups().ippAddStrings(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, NOMES);
  Conexao c(PRAZO_CONSULTA);
  if (!c.conectada()) {
    cups().ippDelete(pedido);
    e.responde = false;
    return e;
  }
  Ipp resposta(cups().cupsDoRequest(c.get(), pedido, "/"), cups().ippDelete);
  if (!resposta && c.sem_spooler()) {
    e.responde = false;
    return e;
  }
  const ipp_status_t status = resposta ? cups().ippGetStatusCode(resposta.get()) : cups().cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    e.existe = false;
    return e;
  }
  if (!resposta || status > IPP_STATUS_OK_CONFLICTING) return e;
  ipp_t* r = resposta.get();
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "printer-state", IPP_TAG_ENUM)) {
    switch (cups().ippGetInteger(a, 0)) {
      case IPP_PSTATE_IDLE:
        e.situacao = SituacaoFila::ociosa;
        break;
      case IPP_PSTATE_PROCESSING:
        e.situacao = SituacaoFila::imprimindo;
        break;
      case IPP_PSTATE_STOPPED:
        e.situacao = SituacaoFila::parada;
        break;
      default:
        break;
    }
  }
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    e.aceitando = cups().ippGetBoolean(a, 0) != 0;
  }
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0, n = cups().ippGetCount(a); i < n; ++i) {
      const char* m = cups().ippGetString(a, i, nullptr);
      if (m && std::string_view(m) != "none") e.motivos.emplace_back(m);
    }
  }
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "printer-state-message", IPP_TAG_TEXT)) {
    if (const char* m = cups().ippGetString(a, 0, nullptr)) e.mensagem = m;
  }
  return e;
}

void acrescentar_motivos(ipp_attribute_t* a, std::vector<std::string>& motivos) {
  for (int i = 0, n = a ? cups().ippGetCount(a) : 0; i < n; ++i) {
    const char* m = cups().ippGetString(a, i, nullptr);
    if (m && std::string_view(m) != "none" && std::find(motivos.begin(), motivos.end(), m) == motivos.end()) {
      motivos.emplace_back(m);
    }
  }
}

// Get-Job-Attributes: job-state (3 pending, 4 held, 5 processing, 6 stopped, 7 cancelled, 8 aborted, 9 completed),
// job-state-reasons, and what the printer said while it ran the job (job-printer-state-reasons and -message, which
// cupsd keeps on the job). A job the spooler no longer knows is unknown.
EstadoTrabalho estado_do_trabalho(const std::string& fila, int job) {
  EstadoTrabalho e;
  if (job <= 0) return e;
  static const char* const NOMES[] = {"job-state", "job-state-reasons", "job-printer-state-reasons",
                                      "job-printer-state-message"};
  ipp_t* pedido = cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  cups().ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_fila(fila).c_str());
  cups().ippAddInteger(pedido, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  cups().ippAddStrings(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, NOMES);
  Conexao c(PRAZO_CONSULTA);
  if (!c.conectada()) {
    cups().ippDelete(pedido);
    e.responde = false;
    return e;
  }
  Ipp resposta(cups().cupsDoRequest(c.get(), pedido, "/"), cups().ippDelete);
  if (!resposta) {
    e.responde = !c.sem_spooler();
    return e;
  }
  if (cups().ippGetStatusCode(resposta.get()) > IPP_STATUS_OK_CONFLICTING) return e;
  ipp_t* r = resposta.get();
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "job-state", IPP_TAG_ENUM)) {
    switch (cups().ippGetInteger(a, 0)) {
      case IPP_JSTATE_PENDING:
      case IPP_JSTATE_HELD:
        e.fase = FaseTrabalho::pendente;
        break;
      case IPP_JSTATE_PROCESSING:
      case IPP_JSTATE_STOPPED:
        e.fase = FaseTrabalho::processando;
        break;
      case IPP_JSTATE_CANCELED:
        e.fase = FaseTrabalho::cancelado;
        break;
      case IPP_JSTATE_ABORTED:
        e.fase = FaseTrabalho::abortado;
        break;
      case IPP_JSTATE_COMPLETED:
        e.fase = FaseTrabalho::concluido;
        break;
      default:
        break;
    }
  }
  acrescentar_motivos(cups().ippFindAttribute(r, "job-state-reasons", IPP_TAG_KEYWORD), e.motivos);
  acrescentar_motivos(cups().ippFindAttribute(r, "job-printer-state-reasons", IPP_TAG_KEYWORD), e.motivos);
  if (ipp_attribute_t* a = cups().ippFindAttribute(r, "job-printer-state-message", IPP_TAG_TEXT)) {
    if (const char* m = cups().ippGetString(a, 0, nullptr)) e.mensagem = m;
  }
  // While the job is sent, the printer's own reasons say why it does not get through (cupsd copies them to the job
  // only when the job ends).
  if (e.fase == FaseTrabalho::processando) {
    const EstadoFila f = estado_da_fila(fila);
    for (const auto& m : f.motivos) {
      if (std::find(e.motivos.begin(), e.motivos.end(), m) == e.motivos.end()) e.motivos.push_back(m);
    }
    if (e.mensagem.empty()) e.mensagem = f.mensagem;
  }
  return e;
}

// Printable area of the queue's default paper in hundredths of a millimetre, with its margins.
struct Papel {
  int largura = 0, altura = 0, esquerda = 0, topo = 0, area_l = 0, area_a = 0;
};

bool papel_da_fila(const std::string& fila, Papel& papel) {
  Conexao c(PRAZO_CONSULTA);
  if (!c.conectada()) return false;
  cups_dest_t* destino = cups().cupsGetNamedDest(c.get(), fila.c_str(), nullptr);
  if (!destino) return false;
  bool ok = false;
  if (cups_dinfo_t* info = cups().cupsCopyDestInfo(c.get(), destino)) {
    cups_size_t tam{};
    if (cups().cupsGetDestMediaDefault(c.get(), destino, info, 0, &tam) && tam.width > 0 && tam.length > 0) {
      papel = {tam.width,
               tam.length,
               tam.left,
               tam.top,
               tam.width - tam.left - tam.right,
               tam.length - tam.top - tam.bottom};
      ok = papel.area_l > 0 && papel.area_a > 0;
    }
    cups().cupsFreeDestInfo(info);
  }
  cups().cupsFreeDests(1, destino);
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
                        (p.esquerda + r.esquerda) * PONTOS_POR_CENTESIMO_MM,
                        (p.topo + r.topo) * PONTOS_POR_CENTESIMO_MM, r.largura * PONTOS_POR_CENTESIMO_MM,
                        r.altura * PONTOS_POR_CENTESIMO_MM, &imagens.back()});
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
  Conexao c(PRAZO_ENVIO);
  c.exigir(fila);
  http_t* http = c.get();
  const int job = cups().cupsCreateJob(http, fila.c_str(), documento.c_str(), 0, nullptr);
  if (job <= 0) {
    c.exigir(fila);
    const std::string motivo = cups().cupsLastErrorString();
    FalhaSpooler tipo = falha_de(cups().cupsLastError());
    // libcups refuses a queue it cannot find before asking the spooler, with a local error: ask the spooler.
    if (tipo == FalhaSpooler::outra && !estado_da_fila(fila).existe) tipo = FalhaSpooler::fila_inexistente;
    throw ErroSpooler(fmt::format("Spooler recusou o trabalho em '{}': {}", fila, motivo), tipo);
  }
  try {
    avisar_trabalho_criado(job);
  } catch (...) {
    // Its owner could not write the number down: the job must not print unrecorded.
    const ParadaNaThread sem_parada(nullptr);
    Conexao outra(PRAZO_CONSULTA);
    if (outra.conectada()) cups().cupsCancelJob2(outra.get(), fila.c_str(), job, 0);
    throw;
  }
  // A job that fails half-way is cancelled, over a fresh connection (this one may be the cause), so that half a
  // label never prints.
  const auto falhar = [&](const std::string& etapa) {
    const std::string motivo = cups().cupsLastErrorString();
    const auto sem_spooler = c.sem_spooler();
    const FalhaSpooler tipo = sem_spooler ? *sem_spooler : falha_de(cups().cupsLastError());
    {
      const ParadaNaThread sem_parada(nullptr);
      Conexao outra(PRAZO_CONSULTA);
      if (outra.conectada()) cups().cupsCancelJob2(outra.get(), fila.c_str(), job, 0);
    }
    if (sem_spooler) throw Conexao::erro(fila, *sem_spooler);
    throw ErroSpooler(fmt::format("Falha ao enviar para '{}' ({}): {}", fila, etapa, motivo), tipo);
  };
  if (cups().cupsStartDocument(http, fila.c_str(), job, documento.c_str(), formato, 1) != HTTP_STATUS_CONTINUE) {
    falhar("inicio do documento");
  }
  for (std::size_t i = 0; i < bytes.size(); i += BLOCO_ESCRITA) {
    const std::size_t n = std::min(BLOCO_ESCRITA, bytes.size() - i);
    if (cups().cupsWriteRequestData(http, bytes.data() + i, n) != HTTP_STATUS_CONTINUE) {
      cups().cupsFinishDocument(http, fila.c_str());
      falhar("escrita");
    }
  }
  if (cups().cupsFinishDocument(http, fila.c_str()) > IPP_STATUS_OK_CONFLICTING) falhar("fim do documento");
  return job;
}

class ImpressaoCups final : public Impressao {
 public:
  std::vector<std::string> filas() override {
    std::vector<std::string> nomes;
    ipp_t* pedido = cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    cups().ippAddString(pedido, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Conexao c(PRAZO_CONSULTA);
    if (!c.conectada()) {
      cups().ippDelete(pedido);
      return nomes;
    }
    Ipp resposta(cups().cupsDoRequest(c.get(), pedido, "/"), cups().ippDelete);
    if (!resposta) return nomes;
    for (ipp_attribute_t* a = cups().ippFirstAttribute(resposta.get()); a;
         a = cups().ippNextAttribute(resposta.get())) {
      const char* nome = cups().ippGetName(a);
      if (nome && std::string_view(nome) == "printer-name") {
        if (const char* valor = cups().ippGetString(a, 0, nullptr)) nomes.emplace_back(valor);
      }
    }
    return nomes;
  }

  std::string fila_padrao() override {
    Conexao c(PRAZO_CONSULTA);
    if (!c.conectada()) return "";
    cups_dest_t* destino = cups().cupsGetNamedDest(c.get(), nullptr, nullptr);
    if (!destino) return "";
    std::string nome = destino->name ? destino->name : "";
    cups().cupsFreeDests(1, destino);
    return nome;
  }

  std::string driver(const std::string& fila) override { return atributo_fila(fila, "printer-make-and-model"); }

  std::string uri_dispositivo(const std::string& fila) override { return atributo_fila(fila, "device-uri"); }

  EstadoFila estado(const std::string& fila) override { return estado_da_fila(fila); }

  EstadoTrabalho estado_trabalho(const std::string& fila, int job) override { return estado_do_trabalho(fila, job); }

  bool cancelar(const std::string& fila, int job) override {
    if (job <= 0) return false;
    Conexao c(PRAZO_CONSULTA);
    if (!c.conectada()) return false;
    return cups().cupsCancelJob2(c.get(), fila.c_str(), job, 0) <= IPP_STATUS_OK_CONFLICTING;
  }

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
