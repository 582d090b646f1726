// IPP message encoding and bounded response decoding: pure byte work, no network and no logging.
#include <algorithm>
#include <cctype>

#include "impressao/ipp.hpp"

#include "base/codificacao.hpp"
#include "base/texto.hpp"

namespace ipp {
namespace {

// Sent as the requested-attributes of a Get-Printer-Attributes request: the first with the
// attribute's name, each later one as an additional value with an empty name.
const char* const ATRIBUTOS_PEDIDOS[] = {"document-format-supported", "printer-uri-supported", "uri-security-supported",
                                         "operations-supported",      "printer-device-id",     "printer-uuid",
                                         "printer-make-and-model"};

// Writes v big-endian in two bytes and keeps only its low 16 bits, so callers check lengths before
// calling it, as atributo does.
void u16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The longest value each syntax allows, in bytes; a longer one would be cut by its two-byte length or refused.
std::size_t maximo_do_valor(std::uint8_t tag) {
  switch (tag) {
    case _T_CHARSET:
    case _T_LANG:
      return MAX_CHARSET;
    case _T_URI:
      return MAX_URI;
    case _T_NAME:
    case _T_KEYWORD:
    case _T_MIME:
      return MAX_NOME;
    default:
      return MAX_TEXTO;
  }
}

// tag, name length, name, value length, value
void atributo(Bytes& b, std::uint8_t tag, const std::string& nome, const std::string& valor) {
  // Checked before any byte is pushed, so a thrown IppErro never leaves half an attribute in b. An
  // empty name marks an additional value of the previous attribute, hence the wording of the
  // message.
  if (nome.size() > MAX_NOME || valor.size() > maximo_do_valor(tag))
    throw IppErro("O pedido para a impressora passa do limite do protocolo (" +
                  (nome.empty() ? std::string("valor adicional") : nome) + ": " + std::to_string(valor.size()) +
                  " bytes).");
  b.push_back(tag);
  u16(b, nome.size());
  b.insert(b.end(), nome.begin(), nome.end());
  u16(b, valor.size());
  b.insert(b.end(), valor.begin(), valor.end());
}

// version 2.0 (2 bytes), operation-id (2), request-id (4), then the operation attributes group
Bytes cabecalho(std::uint16_t operacao, std::uint32_t request_id, const std::string& uri, const std::string& usuario) {
  // Every number is big-endian: for example, request_id 1 becomes 00 00 00 01.
  Bytes b = {0x02,
             0x00,
             static_cast<std::uint8_t>(operacao >> 8),
             static_cast<std::uint8_t>(operacao),
             static_cast<std::uint8_t>(request_id >> 24),
             static_cast<std::uint8_t>(request_id >> 16),
             static_cast<std::uint8_t>(request_id >> 8),
             static_cast<std::uint8_t>(request_id)};
  b.push_back(_T_OP);
  // IPP requires the charset and the natural language as the first two operation attributes, in
  // this order.
  atributo(b, _T_CHARSET, "attributes-charset", "utf-8");
  atributo(b, _T_LANG, "attributes-natural-language", "pt-BR");
  atributo(b, _T_URI, "printer-uri", uri);
  atributo(b, _T_NAME, "requesting-user-name", usuario);
  return b;
}

// Invalid UTF-8 bytes become U+FFFD.
std::string utf8_seguro(const std::uint8_t* p, std::size_t n) {
  return codificacao::utf8_seguro(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Drops any parameters after ';', lower-cases and trims. For example, "Image/PWG-Raster; q=1"
// becomes "image/pwg-raster". With no ';', find returns npos and substr keeps the whole string.
std::string normalizar(std::string f) {
  f = f.substr(0, f.find(';'));
  std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
  return texto::aparar(f);
}

}  // namespace

Bytes msg_print_job(const std::string& uri_impressora, const std::string& usuario, const std::string& trabalho,
                    const std::string& formato, const Bytes& documento, std::uint32_t request_id) {
  // 0x0002 is Print-Job. The document's bytes follow the end-of-attributes tag directly, with no
  // length of their own.
  Bytes b = cabecalho(0x0002, request_id, uri_impressora, usuario);
  atributo(b, _T_NAME, "job-name", trabalho);
  atributo(b, _T_MIME, "document-format", formato);
  b.push_back(_T_JOB);
  atributo(b, _T_KEYWORD, "print-scaling", "none");
  b.push_back(_T_END);
  b.insert(b.end(), documento.begin(), documento.end());
  return b;
}

Bytes msg_get_attrs(const std::string& uri_impressora, const std::string& usuario, std::uint32_t request_id) {
  // 0x000B is Get-Printer-Attributes.
  Bytes b = cabecalho(0x000B, request_id, uri_impressora, usuario);
  bool primeiro_valor = true;
  for (const char* a : ATRIBUTOS_PEDIDOS) {
    atributo(b, _T_KEYWORD, primeiro_valor ? "requested-attributes" : "", a);
    primeiro_valor = false;
  }
  b.push_back(_T_END);
  return b;
}

LeitorResposta::LeitorResposta(std::vector<std::string> guardar, bool todos)
    : guardar_(std::move(guardar)), todos_(todos) {}

bool LeitorResposta::ler(const std::uint8_t* dados, std::size_t n) {
  // After the end tag or a broken rule, no byte is looked at again.
  if (estado_ == Estado::fim || estado_ == Estado::erro) return false;
  // Only the bytes still allowed under MAX_MENSAGEM are read. For example, with lidos_ at
  // MAX_MENSAGEM - 10 and n = 100, just 10 bytes go in. lidos_ never exceeds MAX_MENSAGEM, so the
  // subtraction cannot wrap.
  const std::size_t cabe = std::min(n, MAX_MENSAGEM - lidos_);
  consumir(dados, cabe);
  // Bytes left over after an answer that ended inside the allowance are ignored rather than
  // refused.
  if (cabe < n && estado_ != Estado::fim && estado_ != Estado::erro)
    falhar("mensagem com mais de " + std::to_string(MAX_MENSAGEM) + " bytes");
  return estado_ != Estado::fim && estado_ != Estado::erro;
}

void LeitorResposta::encerrar() {
  if (estado_ != Estado::fim && estado_ != Estado::erro) falhar("mensagem cortada antes da marca de fim");
}

void LeitorResposta::falhar(std::string motivo) {
  erro_ = std::move(motivo);
  estado_ = Estado::erro;
}

// Clears campo_ so each fixed-size field starts filling from empty.
void LeitorResposta::proximo(Estado e, std::size_t falta) {
  estado_ = e;
  falta_ = falta;
  campo_.clear();
}

// Moves up to `falta_` bytes of the field being read into `destino` (skips them when null); true once it is whole.
bool LeitorResposta::tomar(const std::uint8_t*& p, std::size_t& n, std::string* destino) {
  const std::size_t k = std::min(n, falta_);
  if (destino) destino->append(reinterpret_cast<const char*>(p), k);
  p += k;
  n -= k;
  lidos_ += k;
  falta_ -= k;
  return falta_ == 0;
}

void LeitorResposta::consumir(const std::uint8_t* p, std::size_t n) {
  // Reads campo_ as a big-endian two-byte length. It is only valid once tomar has filled both
  // bytes.
  auto u16 = [this] { return (std::size_t(std::uint8_t(campo_[0])) << 8) | std::uint8_t(campo_[1]); };
  while (n > 0 && estado_ != Estado::fim && estado_ != Estado::erro) {
    switch (estado_) {
      case Estado::cabecalho:  // version 2 bytes, status-code 2, request-id 4
        if (!tomar(p, n, &campo_)) break;
        // falta_ starts at 8, so the whole header is in by now. Only major versions 1 and 2 are
        // taken.
        if (campo_[0] != 1 && campo_[0] != 2) return falhar("versao IPP " + std::to_string(int(campo_[0])));
        status_ = (int(std::uint8_t(campo_[2])) << 8) | std::uint8_t(campo_[3]);
        proximo(Estado::tag, 1);
        break;
      case Estado::tag:
        if (tomar(p, n, &campo_)) ao_tag(std::uint8_t(campo_[0]));
        break;
      case Estado::tam_nome:
        if (!tomar(p, n, &campo_)) break;
        if (u16() > MAX_VALOR) return falhar("nome de " + std::to_string(u16()) + " bytes");
        nome_.clear();
        // A zero-length name skips straight to the value length, and nome_ stays empty, which
        // marks an additional value of the current attribute.
        proximo(u16() ? Estado::nome : Estado::tam_valor, u16() ? u16() : 2);
        break;
      case Estado::nome:
        if (tomar(p, n, &nome_)) proximo(Estado::tam_valor, 2);
        break;
      case Estado::tam_valor: {
        if (!tomar(p, n, &campo_)) break;
        const std::size_t tam = u16();
        if (tam > MAX_VALOR) return falhar("valor de " + std::to_string(tam) + " bytes");
        proximo(Estado::valor, tam);
        // abrir_valor runs after proximo because it charges falta_, the value's length, against
        // MAX_GUARDADO. It can also fail, hence the state check on the next line.
        abrir_valor();
        // A zero-length value has no bytes to wait for. Without closing it here, an answer ending
        // right after it would be reported as cut.
        if (estado_ == Estado::valor && tam == 0) fechar_valor();
        break;
      }
      case Estado::valor:
        // Values not kept are skipped byte by byte, costing no memory.
        if (tomar(p, n, guardar_valor_ ? &valor_ : nullptr)) fechar_valor();
        break;
      case Estado::fim:
      case Estado::erro:
        break;
    }
  }
}

// Delimiters 0x00-0x0F: the end of the attributes, or a new group; anything else begins an attribute value.
void LeitorResposta::ao_tag(std::uint8_t tag) {
  if (tag > 0x0F) {
    tag_ = tag;
    return proximo(Estado::tam_nome, 2);
  }
  // A delimiter while a collection is still open means the collection never ended.
  if (profundidade_ > 0) return falhar("colecao sem fim");
  if (tag == _T_END) return proximo(Estado::fim, 0);
  // A new group ends the current attribute, so empty-named values right after a group tag belong
  // to none and are neither counted nor kept.
  atual_.clear();
  guardar_atual_ = false;
  proximo(Estado::tag, 1);
}

// Name and length are in: the value's place in its attribute is checked, and whether it is kept decided, before
// any byte of it is read.
void LeitorResposta::abrir_valor() {
  if (!nome_.empty()) {
    if (profundidade_ > 0) return falhar("membro de colecao com nome");
    if (++atributos_lidos_ > MAX_ATRIBUTOS) return falhar("mais de " + std::to_string(MAX_ATRIBUTOS) + " atributos");
    atual_ = utf8_seguro(reinterpret_cast<const std::uint8_t*>(nome_.data()), nome_.size());
    // Whether the attribute is kept is decided once, from its name.
    guardar_atual_ = todos_ || std::find(guardar_.begin(), guardar_.end(), atual_) != guardar_.end();
    valores_atual_ = 0;
  }
  if (tag_ == _T_MEMBRO && profundidade_ == 0) return falhar("membro fora de colecao");
  if (tag_ == _T_FIM_COLECAO && profundidade_ == 0) return falhar("fim de colecao sem inicio");
  guardar_valor_ = false;
  // Collection members, end-of-collection values and values with no attribute are neither counted
  // nor charged.
  if (profundidade_ > 0 || tag_ == _T_FIM_COLECAO || atual_.empty()) return;
  if (++valores_atual_ > MAX_VALORES)
    return falhar("mais de " + std::to_string(MAX_VALORES) + " valores em " + atual_.substr(0, MAX_NOME));
  if (!guardar_atual_) return;
  // The cost is charged before the value is read: its declared length, plus the attribute's name
  // on its first value. For example, "printer-uuid" (12 bytes) with a 45-byte first value costs
  // 57.
  const std::size_t custo = falta_ + (valores_atual_ == 1 ? atual_.size() : 0);
  // The min keeps the subtraction from wrapping if guardado_ has already passed MAX_GUARDADO.
  if (custo > MAX_GUARDADO - std::min(guardado_, MAX_GUARDADO))
    return falhar("mais de " + std::to_string(MAX_GUARDADO) + " bytes de atributos");
  guardado_ += custo;
  // A kept collection stores nothing in valor_, so fechar_valor records it as one empty value.
  guardar_valor_ = tag_ != _T_COLECAO;
  valor_.clear();
}

void LeitorResposta::fechar_valor() {
  if (tag_ == _T_FIM_COLECAO) {
    --profundidade_;
  } else {
    if (guardar_atual_ && profundidade_ == 0 && !atual_.empty()) {
      std::string texto;
      // Four-byte integers and enums are signed big-endian: bytes FF FF FF FE give "-2". Any other
      // length is kept as text.
      if ((tag_ == _T_INT || tag_ == _T_ENUM) && valor_.size() == 4) {
        const auto* v = reinterpret_cast<const std::uint8_t*>(valor_.data());
        const auto bruto =
            (std::uint32_t(v[0]) << 24) | (std::uint32_t(v[1]) << 16) | (std::uint32_t(v[2]) << 8) | v[3];
        texto = std::to_string(static_cast<std::int32_t>(bruto));
      } else {
        texto = utf8_seguro(reinterpret_cast<const std::uint8_t*>(valor_.data()), valor_.size());
      }
      // A replaced byte grows to three: the kept text is counted as kept, not as received.
      guardado_ = guardado_ - valor_.size() + texto.size();
      if (guardado_ > MAX_GUARDADO) return falhar("mais de " + std::to_string(MAX_GUARDADO) + " bytes de atributos");
      atributos_[atual_].push_back(std::move(texto));
    }
    // Depth rises only after the collection's own value is stored, so its members arrive with
    // profundidade_ above zero and are not kept.
    if (tag_ == _T_COLECAO && ++profundidade_ > MAX_PROFUNDIDADE)
      return falhar("colecao com mais de " + std::to_string(MAX_PROFUNDIDADE) + " niveis");
  }
  valor_.clear();
  proximo(Estado::tag, 1);
}

Atributos parse_attrs(const Bytes& r) {
  // Keeps every attribute and ignores whether the answer was whole, so a cut answer yields the
  // attributes read before the cut.
  LeitorResposta leitor({}, true);
  leitor.ler(r.data(), r.size());
  return leitor.atributos();
}

bool resposta_completa(const Bytes& r) {
  LeitorResposta leitor;
  // encerrar is never called here: an answer without the end tag is simply not completa.
  leitor.ler(r.data(), r.size());
  return leitor.completa();
}

// Reads bytes 2 and 3 directly, without checking the version or any other rule of LeitorResposta.
int ipp_status(const Bytes& r) { return r.size() < 4 ? -1 : (int(r[2]) << 8) | r[3]; }

bool exige_tls(const Troca& t) {
  // 426 is HTTP's Upgrade Required.
  if (t.http == 426) return true;
  auto cab = [&](const char* nome) {
    const auto it = t.cabecalhos.find(nome);
    std::string v = it == t.cabecalhos.end() ? std::string() : it->second;
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    return v;
  };
  if ((t.http < 200 || t.http > 299) && cab("upgrade").find("tls") != std::string::npos) return true;
  if (t.http >= 300 && t.http <= 399) {
    const std::string loc = cab("location");
    // Both headers were lower-cased, so this prefix test also matches "HTTPS" and "IPPS".
    return loc.rfind("https", 0) == 0 || loc.rfind("ipps", 0) == 0;
  }
  return false;
}

std::string mime_escolhido(const std::vector<std::string>& aceitos) {
  std::vector<std::string> norm;
  for (const auto& f : aceitos) norm.push_back(normalizar(f));
  auto tem = [&](const char* f) { return std::find(norm.begin(), norm.end(), f) != norm.end(); };
  // A printer that lists no formats is sent PDF, as is one that lists PDF.
  if (norm.empty() || tem("application/pdf")) return "application/pdf";
  // When PDF is not listed, the first of these formats in this order that the printer lists is
  // chosen.
  for (const char* f : {"image/urf", "image/pwg-raster", "image/png", "image/jpeg", "application/octet-stream"}) {
    if (tem(f)) return f;
  }
  // None of the known formats is listed, so PDF is sent anyway.
  return "application/pdf";
}

}  // namespace ipp
