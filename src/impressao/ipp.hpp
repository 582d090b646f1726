// IPP client for driverless A4 printers: Get-Printer-Attributes probe, format choice, Print-Job over HTTP or TLS.
#pragma once

#include <atomic>
#include <chrono>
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
inline constexpr int TIMEOUT = 20;  // seconds, base of the time to send a Print-Job
inline constexpr const char* USUARIO = "gerador";
inline constexpr const char* NOME_TRABALHO = "Relatorio Tolvane";

// Longest attribute values by syntax, in bytes: names and keywords, texts, URIs, charsets and languages.
inline constexpr std::size_t MAX_NOME = 255, MAX_TEXTO = 1023, MAX_URI = 1023, MAX_CHARSET = 63;

// Bounds of a printer's answer, checked while it is read, so that a hostile answer costs at most these and never
// its own size. A printer's whole answer is a few KiB; a full attribute set stays well under MAX_MENSAGEM.
inline constexpr std::size_t MAX_MENSAGEM = 1 << 20;     // IPP body, bytes; nothing past it is read
inline constexpr std::size_t MAX_CABECALHOS = 16 << 10;  // HTTP status line and headers, bytes
inline constexpr std::size_t MAX_VALOR = 32767;          // one name or value (its two-byte length allows 65535)
inline constexpr std::size_t MAX_ATRIBUTOS = 1000;       // attributes of one answer
inline constexpr std::size_t MAX_VALORES = 1000;         // values of one attribute
inline constexpr int MAX_PROFUNDIDADE = 10;              // collections inside collections
inline constexpr std::size_t MAX_GUARDADO = 64 << 10;    // names and values kept from one answer, bytes

inline constexpr std::uint8_t _T_OP = 0x01, _T_JOB = 0x02, _T_END = 0x03, _T_INT = 0x21, _T_ENUM = 0x23,
                              _T_COLECAO = 0x34, _T_FIM_COLECAO = 0x37, _T_NAME = 0x42, _T_KEYWORD = 0x44,
                              _T_URI = 0x45, _T_CHARSET = 0x47, _T_LANG = 0x48, _T_MIME = 0x49, _T_MEMBRO = 0x4A;

// The operator's message for a failed print; the detail is in the log.
class IppErro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Atributos = std::map<std::string, std::vector<std::string>>;

// Reads an IPP answer as its bytes arrive, in pieces of any size, checking every bound above before it stores or
// skips a field. Keeps the status-code and the values of the attributes asked for; a collection is one empty value
// (its members are checked, not kept). Once a rule is broken nothing more is read and what was kept stays valid.
class LeitorResposta {
 public:
  // `guardar`: the attribute names whose values are kept; `todos` keeps every attribute.
  explicit LeitorResposta(std::vector<std::string> guardar = {}, bool todos = false);
  // Reads the next bytes; false once nothing more is wanted: the answer is whole (later bytes are not read) or
  // broke a rule.
  bool ler(const std::uint8_t* dados, std::size_t n);
  // The answer ended here (the connection closed): short of the end-of-attributes tag it is cut.
  void encerrar();
  // The end-of-attributes tag was read and no rule broken.
  bool completa() const { return estado_ == Estado::fim; }
  // The rule the answer broke, for the log; empty while it keeps them.
  const std::string& erro() const { return erro_; }
  // Status-code once its two bytes are in, else -1.
  int status() const { return status_; }
  const Atributos& atributos() const { return atributos_; }

 private:
  enum class Estado { cabecalho, tag, tam_nome, nome, tam_valor, valor, fim, erro };
  void consumir(const std::uint8_t* p, std::size_t n);
  bool tomar(const std::uint8_t*& p, std::size_t& n, std::string* destino);
  void ao_tag(std::uint8_t tag);
  void abrir_valor();
  void fechar_valor();
  void falhar(std::string motivo);
  void proximo(Estado e, std::size_t falta);

  std::vector<std::string> guardar_;
  bool todos_;
  Estado estado_ = Estado::cabecalho;
  std::size_t falta_ = 8;  // bytes left in the field being read
  std::size_t lidos_ = 0;
  std::string campo_;  // the fixed-size field being read
  std::uint8_t tag_ = 0;
  std::string nome_;
  std::string valor_;
  bool guardar_valor_ = false;
  std::string atual_;  // attribute the values with an empty name belong to
  bool guardar_atual_ = false;
  std::size_t valores_atual_ = 0;
  std::size_t atributos_lidos_ = 0;
  std::size_t guardado_ = 0;
  int profundidade_ = 0;
  int status_ = -1;
  std::string erro_;
  Atributos atributos_;
};

struct Capacidades {
  std::vector<std::string> formatos;
  std::string caminho;
  bool tls = false;
  std::string modelo;
  std::string device_id;
};

// Deadlines of the exchanges with a printer. A printer on the farm's network connects at once, answers a probe in
// well under a second and a Print-Job as soon as its document is in; one slower than these is asleep, hung or
// hostile, and the operator is waiting. The document itself may leave slowly: printers read it as they print.
inline constexpr std::chrono::milliseconds PRAZO_CONEXAO{3000};    // TCP connection, then the TLS handshake
inline constexpr std::chrono::milliseconds PRAZO_SONDAGEM{6000};   // the whole probe: both paths and transports
inline constexpr std::chrono::milliseconds PRAZO_RESPOSTA{10000};  // a Print-Job's whole answer, once its body left
inline constexpr int BYTES_POR_SEGUNDO = 20000;  // one more second to send a Print-Job per this many bytes
// Longest pause between two checks of a cancellation while an exchange waits on the network.
inline constexpr std::chrono::milliseconds PAUSA_MAX{100};

struct Prazos {
  std::chrono::milliseconds conexao = PRAZO_CONEXAO;
  std::chrono::milliseconds sondagem = PRAZO_SONDAGEM;
  std::chrono::milliseconds envio = std::chrono::seconds(TIMEOUT);  // plus 1 s per BYTES_POR_SEGUNDO bytes
  std::chrono::milliseconds resposta = PRAZO_RESPOSTA;
};

// Stops a probe or a print from another thread: the exchange in progress sees it within PAUSA_MAX and closes its
// connection; nothing more is sent.
class Cancelamento {
 public:
  void cancelar() { pedido_.store(true); }
  bool cancelado() const { return pedido_.load(); }

 private:
  std::atomic<bool> pedido_{false};
};

// How one exchange ended.
enum class Desfecho {
  resposta,     // an HTTP answer came (its IPP answer may still be invalid)
  sem_conexao,  // no connection was made: refused, unreachable, unknown name, or PRAZO_CONEXAO passed
  sem_http,     // connected, but no HTTP answer: closed, reset, not HTTP, TLS failed
  prazo,        // connected, and a deadline passed before the whole answer was in
  cancelada,
};

// One POST and its answer: the HTTP status and the two headers the client reads, the IPP answer as read, and how
// far the request got.
struct Troca {
  Desfecho desfecho = Desfecho::sem_conexao;
  long http = 0;                                  // 0 without an HTTP answer
  std::map<std::string, std::string> cabecalhos;  // "upgrade" and "location", names lower-cased
  bool tls = false;
  bool enviado = false;       // some of the request's body left
  bool enviado_tudo = false;  // the whole request left
  bool completa = false;      // a whole, valid IPP answer was read
  int status = -1;            // its status-code, only for a whole valid answer
  std::string erro_resposta;  // why the IPP answer is not valid, for the log
  Atributos atributos;        // the values kept from it
};

struct Resultado {
  std::string formato;
  int trabalhos = 0;
  std::string modelo;
};

// The probe: the capabilities, or the operator's message saying why there are none.
struct Sondagem {
  std::optional<Capacidades> capacidades;
  std::string erro;
  bool endereco_invalido = false;          // the address as typed cannot name a printer
  Desfecho desfecho = Desfecho::resposta;  // how the most telling failed exchange ended
};

// Both throw IppErro when a value is longer than its syntax allows.
Bytes msg_print_job(const std::string& uri, const std::string& usuario, const std::string& trabalho,
                    const std::string& formato, const Bytes& documento, std::uint32_t request_id = 1);
Bytes msg_get_attrs(const std::string& uri, const std::string& usuario, std::uint32_t request_id = 1);

// Every attribute of a whole answer, or of its part before it ended or broke a rule (LeitorResposta).
Atributos parse_attrs(const Bytes& resposta);
// True when the answer is whole and keeps every rule of LeitorResposta: a cut answer is never taken for a whole one.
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

// Asks the printer for its formats on each path; never throws. Ends within `prazos.sondagem`, or within PAUSA_MAX
// of a cancellation.
Sondagem sondar(const std::string& host, int porta = PORTA, const Prazos& prazos = {},
                const Cancelamento* cancelamento = nullptr, const std::string& usuario = USUARIO);

// Prints every page; throws IppErro with the operator's message on the first job that no path accepts, on a
// deadline passed or on a cancellation. `comprimidas`, when given, are the pages already compressed for `pdf` (see
// trabalhos).
Resultado imprimir(const std::string& host, const Bytes& pdf, const std::vector<grafico::ImagemRGB>& paginas, int dpi,
                   int porta = PORTA, const std::string& trabalho = NOME_TRABALHO, const std::string& usuario = USUARIO,
                   const Prazos& prazos = {}, const std::optional<Capacidades>& conhecidas = std::nullopt,
                   const std::vector<grafico::ImagemComprimida>& comprimidas = {},
                   const Cancelamento* cancelamento = nullptr);

}  // namespace ipp
