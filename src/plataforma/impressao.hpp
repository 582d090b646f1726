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

// A spooler call that failed; the text names the queue and the reason.
class ErroSpooler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
