// Printer delivery: labels as raw ZPL or as page images, report pages, and a printer's network host.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.hpp"
#include "grafico/canvas.hpp"

namespace printing {

inline constexpr const char* DOC_ETIQUETA = "Etiqueta Tolvane";
inline constexpr const char* DOC_RELATORIO = "Relatorio Tolvane";
inline constexpr double DPI_ETIQUETA = 203.2;  // 8 dots per millimetre
inline constexpr double DPI_PAGINA = 200.0;    // report pages

// Texts that mark a Zebra or ZPL printer anywhere in the lower-cased "name driver".
inline constexpr std::array<std::string_view, 15> _ZEBRA_HINTS = {
    "zebra", "zdesigner", "zd230", "zd220", "zd410", "zd420", "zd621", "zt2",
    "zt4",   "zt6",       "gk420", "gx420", "gc420", "gt800", "zpl"};

// A print request that cannot go to the spooler; the text is the operator's message.
class ErroImpressao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installed printers in the spooler's order (empty when the spooler cannot be reached).
std::vector<std::string> list_printers();
// The default printer, or "".
std::string default_printer();
// Exact, case-sensitive membership in list_printers().
bool printer_exists(const std::string& nome);
// The printer's driver (make and model), or "".
std::string _printer_driver(const std::string& nome);

// True when "nome driver", lower-cased, contains one of _ZEBRA_HINTS.
bool _texto_zebra(std::string_view nome, std::string_view driver);
bool _is_zebra(const std::string& nome);
// `print_mode` of the configuration, lower-cased: "raw", "image", or "auto" for anything else (empty included).
std::string _modo_configurado(const Config& cfg);
// "raw" or "image" for this printer: the configured mode, and in "auto" raw only for a Zebra/ZPL printer.
std::string _resolve_mode(const std::string& printer, const Config& cfg);

// Sends ZPL (or any bytes) unchanged as one raw job; returns the job number. Throws plataforma::ErroSpooler.
int send_zpl(const std::string& printer, std::string_view zpl, const std::string& documento = DOC_ETIQUETA);

// Prints report pages through the printer's driver, one page per image, each scaled to the printable area and
// centred. Throws ErroImpressao ("Impressora A4 nao configurada. Escolha uma em Configuracoes.", "Nada para imprimir.",
// "Impressora '<nome>' nao encontrada no <spooler>.", with plataforma::nome_do_spooler()) or
// plataforma::ErroSpooler.
void send_pages_gdi(const std::string& printer, const std::vector<grafico::ImagemRGB>& paginas,
                    const std::string& documento = DOC_RELATORIO, double dpi = DPI_PAGINA);
// The name the report flow uses for the same thing.
inline void imprimir_paginas(const std::string& printer, const std::vector<grafico::ImagemRGB>& paginas,
                             const std::string& documento = DOC_RELATORIO) {
  send_pages_gdi(printer, paginas, documento);
}

// Prints labels: the ZPL as one raw job or the label images as pages of one job, as _resolve_mode decides; returns
// the spooler's job number (nullopt when it gave none). A queue that is stopped or rejects jobs gets nothing.
// Throws ErroImpressao ("Nenhuma impressora configurada.", "Impressora '<nome>' nao encontrada no <spooler>.", the
// stopped or rejecting queue's text of checar_impressora) or plataforma::ErroSpooler.
std::optional<int> print_label(const std::string& printer, std::string_view zpl,
                               const std::vector<grafico::Imagem1>& imagens, const Config& cfg);

// Network host of a printer from its device address, or "" (local ports, unknown printers).
std::string printer_host(const std::string& printer);

}  // namespace printing
