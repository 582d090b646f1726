// Printer delivery over the spooler seam: mode resolution, raw ZPL, label and report pages, printer host.
#include "impressao/printing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/diagnostics.hpp"
#include "impressao/estado_impressora.hpp"
#include "plataforma/impressao.hpp"
#include "plataforma/regras/portas.hpp"
#include "base/texto.hpp"

namespace printing {

namespace {

std::string minusculas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

plataforma::ImagemPagina pagina_de(const grafico::Imagem1& img) {
  plataforma::ImagemPagina p{img.largura(), img.altura(), 1, DPI_ETIQUETA, {}};
  p.pixels.resize(img.dots().size());
  std::transform(img.dots().begin(), img.dots().end(), p.pixels.begin(),
                 [](std::uint8_t preto) { return preto ? std::uint8_t{0} : std::uint8_t{255}; });
  return p;
}

plataforma::ImagemPagina pagina_de(const grafico::ImagemRGB& img, double dpi) {
  return plataforma::ImagemPagina{img.largura(), img.altura(), 3, dpi, img.dados()};
}

// The device address without its user information, which may hold a password.
std::string sem_credenciais(const std::string& uri) {
  const auto ini = uri.find("://");
  if (ini == std::string::npos) return uri;
  const auto fim_autoridade = uri.find_first_of("/?", ini + 3);
  const auto arroba = uri.rfind('@', fim_autoridade == std::string::npos ? std::string::npos : fim_autoridade);
  if (arroba == std::string::npos || arroba < ini + 3) return uri;
  return uri.substr(0, ini + 3) + uri.substr(arroba + 1);
}

// A queue missing from the listing. A listing cut short is not an absent printer: a spooler that did not answer
// says so.
void exigir_existente(const std::string& printer) {
  if (printer_exists(printer)) return;
  if (!plataforma::impressao()->estado(printer).responde) throw ErroImpressao(TEXTO_SEM_SERVICO);
  throw ErroImpressao(fmt::format("Impressora '{}' nao encontrada no {}.", printer, plataforma::nome_do_spooler()));
}

// The checks before a job (the queue exists; with `estado`, it can print). A stop asked of this thread cuts their
// spooler calls short, and what they then read (no queue, no answer) is not the printer's: the send was
// interrupted, and the job's labels end as such, never as refused by the printer.
void conferir_antes_do_envio(const std::string& printer, bool estado) {
  try {
    exigir_existente(printer);
    if (estado) checar_impressora(printer);
  } catch (const ErroImpressao&) {
    if (plataforma::parada_pedida()) {
      throw plataforma::ErroSpooler(fmt::format("Envio para '{}' interrompido", printer),
                                    plataforma::FalhaSpooler::interrompida);
    }
    throw;
  }
}

// Pages of one job through the driver; logs the area the spooler used and returns the job number.
int enviar_paginas(const std::string& printer, const std::vector<plataforma::ImagemPagina>& paginas,
                   const std::string& documento) {
  const auto trabalho = plataforma::impressao()->enviar_paginas(printer, paginas, documento);
  LOG->info("Relatorio (driver/GDI) -> '{}' ({} pagina(s), area {}x{})", printer, paginas.size(), trabalho.area_l,
            trabalho.area_a);
  return trabalho.job;
}

}  // namespace

std::vector<std::string> list_printers() { return plataforma::impressao()->filas(); }

std::string default_printer() { return plataforma::impressao()->fila_padrao(); }

bool printer_exists(const std::string& nome) { return plataforma::impressao()->existe(nome); }

std::string _printer_driver(const std::string& nome) {
  if (nome.empty()) return "";
  return plataforma::impressao()->driver(nome);
}

bool _texto_zebra(std::string_view nome, std::string_view driver) {
  const std::string alvo = minusculas(std::string(nome) + " " + std::string(driver));
  return std::any_of(_ZEBRA_HINTS.begin(), _ZEBRA_HINTS.end(),
                     [&](std::string_view dica) { return alvo.find(dica) != std::string::npos; });
}

bool _is_zebra(const std::string& nome) { return _texto_zebra(nome, _printer_driver(nome)); }

std::string _modo_configurado(const Config& cfg) {
  const std::string modo = minusculas(texto::aparar(config::texto(cfg, "print_mode")));
  return (modo == "raw" || modo == "image") ? modo : "auto";
}

std::string _resolve_mode(const std::string& printer, const Config& cfg) {
  const std::string driver = _printer_driver(printer);
  std::string modo = _modo_configurado(cfg);
  if (modo == "auto") modo = _texto_zebra(printer, driver) ? "raw" : "image";
  LOG->info("Modo de impressao resolvido: '{}' para '{}' (driver: '{}')", modo, printer, driver);
  return modo;
}

int send_zpl(const std::string& printer, std::string_view zpl, const std::string& documento) {
  const int job = plataforma::impressao()->enviar_bruto(printer, zpl, documento);
  LOG->info("ZPL (RAW) -> '{}' (job {}, {} bytes)", printer, job, zpl.size());
  return job;
}

void send_pages_gdi(const std::string& printer, const std::vector<grafico::ImagemRGB>& paginas,
                    const std::string& documento, double dpi) {
  if (printer.empty()) throw ErroImpressao("Impressora A4 nao configurada. Escolha uma em Configuracoes.");
  if (paginas.empty()) throw ErroImpressao("Nada para imprimir.");
  conferir_antes_do_envio(printer, false);
  std::vector<plataforma::ImagemPagina> imagens;
  imagens.reserve(paginas.size());
  for (const auto& p : paginas) imagens.push_back(pagina_de(p, dpi));
  enviar_paginas(printer, imagens, documento);
}

std::optional<int> print_label(const std::string& printer, std::string_view zpl,
                               const std::vector<grafico::Imagem1>& imagens, const Config& cfg) {
  if (printer.empty()) throw ErroImpressao("Nenhuma impressora configurada.");
  conferir_antes_do_envio(printer, true);
  const std::string modo = _resolve_mode(printer, cfg);
  LOG->info("Impressao: impressora='{}' modo='{}'", printer, modo);
  if (modo == "raw") return send_zpl(printer, zpl, DOC_ETIQUETA);

  std::vector<plataforma::ImagemPagina> paginas;
  paginas.reserve(imagens.size());
  for (const auto& img : imagens) paginas.push_back(pagina_de(img));
  const int job = enviar_paginas(printer, paginas, DOC_ETIQUETA);
  return job > 0 ? std::optional<int>(job) : std::nullopt;
}

std::string printer_host(const std::string& printer) {
  if (printer.empty()) return "";
  std::string porta;
  try {
    porta = plataforma::impressao()->uri_dispositivo(printer);
  } catch (const std::exception& e) {
    LOG->warn("printer_host({}): {}", printer, e.what());
    return "";
  }
  porta = sem_credenciais(porta);
  const std::string host = regras_windows::host_de_url(porta);
  LOG->info("Impressora '{}': porta '{}' -> host '{}'", printer, porta, host.empty() ? "(nao descoberto)" : host);
  return host;
}

}  // namespace printing
