// Print spooler seam: installed queues, default queue, a queue's driver and device, raw jobs and page jobs.
#pragma once

#include <algorithm>
#include <cstdint>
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
  bool aceitando = true;              // the queue takes new jobs
  std::vector<std::string> motivos;   // the spooler's reason keywords, in its order ("paused", "media-empty-error")
  std::string mensagem;               // the spooler's own free text, may be ""
};

// Why a spooler call failed, when the spooler said why.
enum class FalhaSpooler { outra, fila_inexistente, nao_aceita, indisponivel };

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
// ErroSpooler. Implementations are safe to call from several threads.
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

  // True when `fila` is exactly (case-sensitive) one of filas().
  bool existe(const std::string& fila) {
    const auto nomes = filas();
    return std::find(nomes.begin(), nomes.end(), fila) != nomes.end();
  }
};

// The name under which the operator knows this system's printers, for messages ("CUPS" on Linux, "Windows" on
// Windows): "Impressora 'X' nao encontrada no CUPS."
const char* nome_do_spooler();

// The process-wide spooler (CUPS on Linux). Never null.
std::shared_ptr<Impressao> impressao();
// Replaces the process-wide spooler (tests, or a platform without one); nullptr restores the system's.
void definir_impressao(std::shared_ptr<Impressao> servico);

}  // namespace plataforma
