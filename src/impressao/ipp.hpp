// IPP client for driverless A4 printers: Get-Printer-Attributes probe, format choice, Print-Job over HTTP or TLS.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grafico/canvas.hpp"
#include "grafico/imagem_comprimida.hpp"

namespace ipp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int PORTA = 631;
inline constexpr const char* CAMINHOS[] = {"/ipp/print", "/"};
inline constexpr int TIMEOUT = 20;  // seconds, base of a Print-Job exchange
inline constexpr const char* USUARIO = "gerador";
inline constexpr const char* NOME_TRABALHO = "Relatorio Tolvane";

// Longest attribute values by syntax, in bytes: names and keywords, texts, URIs, charsets and languages.
inline constexpr std::size_t MAX_NOME = 255, MAX_TEXTO = 1023, MAX_URI = 1023, MAX_CHARSET = 63;

inline constexpr std::uint8_t _T_OP = 0x01, _T_JOB = 0x02, _T_END = 0x03, _T_INT = 0x21, _T_ENUM = 0x23,
                              _T_NAME = 0x42, _T_KEYWORD = 0x44, _T_URI = 0x45, _T_CHARSET = 0x47, _T_LANG = 0x48,
                              _T_MIME = 0x49;

// The operator's message for a failed print; the detail is in the log.
class IppErro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Capacidades {
  std::vector<std::string> formatos;
  std::string caminho;
  bool tls = false;
  std::string modelo;
  std::string device_id;
};

struct Troca {
  long http = 0;
  std::map<std::string, std::string> cabecalhos;  // names lower-cased
  Bytes corpo;
  bool tls = false;
};

struct Resultado {
  std::string formato;
  int trabalhos = 0;
  std::string modelo;
};

// Both throw IppErro when a value is longer than its syntax allows.
Bytes msg_print_job(const std::string& uri, const std::string& usuario, const std::string& trabalho,
                    const std::string& formato, const Bytes& documento, std::uint32_t request_id = 1);
Bytes msg_get_attrs(const std::string& uri, const std::string& usuario, std::uint32_t request_id = 1);

// Attribute name -> its values as text. Bounded by the body: never reads past its end.
std::map<std::string, std::vector<std::string>> parse_attrs(const Bytes& resposta);
// True when every length of the answer stays inside it and the end-of-attributes tag is reached: a cut answer is
// never taken for a whole one.
bool resposta_completa(const Bytes& resposta);
// Status-code of a response, -1 for a body shorter than 4 bytes.
int ipp_status(const Bytes& resposta);

std::string mime_escolhido(const std::vector<std::string>& aceitos);
// The documents of a print in `formato`: one raster document, one PDF (`pdf`), or one PNG or JPEG per page. PNG pages
// are `comprimidas` (the pages as compressed for the PDF, one each) wrapped as they are; without them each page is
// compressed here.
std::vector<std::pair<std::string, Bytes>> trabalhos(const std::string& formato, const Bytes& pdf,
                                                     const std::vector<grafico::ImagemRGB>& paginas, int dpi,
                                                     const std::vector<grafico::ImagemComprimida>& comprimidas = {});

// True when an answer asks for TLS (426, Upgrade: TLS, or a redirect to https/ipps).
bool exige_tls(const Troca& t);

std::optional<Capacidades> sondar(const std::string& host, int porta = PORTA, int timeout_s = 4,
                                  const std::string& usuario = USUARIO);

// Prints every page; throws IppErro with the operator's message on the first job that no path accepts.
// `comprimidas`, when given, are the pages already compressed for `pdf` (see trabalhos).
Resultado imprimir(const std::string& host, const Bytes& pdf, const std::vector<grafico::ImagemRGB>& paginas, int dpi,
                   int porta = PORTA, const std::string& trabalho = NOME_TRABALHO,
                   const std::string& usuario = USUARIO, int timeout_s = TIMEOUT,
                   const std::optional<Capacidades>& conhecidas = std::nullopt,
                   const std::vector<grafico::ImagemComprimida>& comprimidas = {});

}  // namespace ipp
