// IPP message encoding and bounded response decoding: pure byte work, no network and no logging.
#include <algorithm>
#include <cctype>

#include "impressao/ipp.hpp"

#include "base/codificacao.hpp"
#include "base/texto.hpp"

namespace ipp {
namespace {

const char* const ATRIBUTOS_PEDIDOS[] = {"document-format-supported", "printer-uri-supported", "uri-security-supported",
                                         "operations-supported",      "printer-device-id",     "printer-uuid",
                                         "printer-make-and-model"};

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
  Bytes b = {0x02, 0x00, static_cast<std::uint8_t>(operacao >> 8), static_cast<std::uint8_t>(operacao),
             static_cast<std::uint8_t>(request_id >> 24), static_cast<std::uint8_t>(request_id >> 16),
             static_cast<std::uint8_t>(request_id >> 8), static_cast<std::uint8_t>(request_id)};
  b.push_back(_T_OP);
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

std::string normalizar(std::string f) {
  f = f.substr(0, f.find(';'));
  std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
  return texto::aparar(f);
}

}  // namespace

Bytes msg_print_job(const std::string& uri_impressora, const std::string& usuario, const std::string& trabalho,
                    const std::string& formato, const Bytes& documento, std::uint32_t request_id) {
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
  Bytes b = cabecalho(0x000B, request_id, uri_impressora, usuario);
  bool primeiro_valor = true;
  for (const char* a : ATRIBUTOS_PEDIDOS) {
    atributo(b, _T_KEYWORD, primeiro_valor ? "requested-attributes" : "", a);
    primeiro_valor = false;
  }
  b.push_back(_T_END);
  return b;
}

std::map<std::string, std::vector<std::string>> parse_attrs(const Bytes& r) {
  std::map<std::string, std::vector<std::string>> attrs;
  if (r.size() < 9) return attrs;
  std::size_t i = 8;
  std::string atual;
  const std::size_t n = r.size();
  while (i < n) {
    const std::uint8_t tag = r[i++];
    if (tag == _T_END) break;
    if (tag <= 0x05) {
      atual.clear();
      continue;
    }
    if (i + 2 > n) break;
    const std::size_t tam_nome = (std::size_t(r[i]) << 8) | r[i + 1];
    i += 2;
    if (i + tam_nome > n) break;
    const std::string nome(reinterpret_cast<const char*>(&r[i]), tam_nome);
    i += tam_nome;
    if (i + 2 > n) break;
    const std::size_t tam_valor = (std::size_t(r[i]) << 8) | r[i + 1];
    i += 2;
    const std::size_t cabe = std::min(tam_valor, n - i);  // a value cut short by the end is taken as far as it goes
    const std::uint8_t* v = r.data() + i;
    i += cabe;
    if (!nome.empty()) atual = utf8_seguro(reinterpret_cast<const std::uint8_t*>(nome.data()), nome.size());
    if (atual.empty()) continue;
    std::string texto;
    if ((tag == _T_INT || tag == _T_ENUM) && cabe == 4) {
      const auto bruto = (std::uint32_t(v[0]) << 24) | (std::uint32_t(v[1]) << 16) | (std::uint32_t(v[2]) << 8) | v[3];
      texto = std::to_string(static_cast<std::int32_t>(bruto));
    } else {
      texto = utf8_seguro(v, cabe);
    }
    attrs[atual].push_back(std::move(texto));
  }
  return attrs;
}

bool resposta_completa(const Bytes& r) {
  if (r.size() < 9) return false;
  std::size_t i = 8;
  const std::size_t n = r.size();
  while (i < n) {
    const std::uint8_t tag = r[i++];
    if (tag == _T_END) return true;
    if (tag <= 0x05) continue;
    for (int campo = 0; campo < 2; ++campo) {  // name, then value
      if (i + 2 > n) return false;
      const std::size_t tam = (std::size_t(r[i]) << 8) | r[i + 1];
      i += 2;
      if (i + tam > n) return false;
      i += tam;
    }
  }
  return false;
}

int ipp_status(const Bytes& r) { return r.size() < 4 ? -1 : (int(r[2]) << 8) | r[3]; }

bool exige_tls(const Troca& t) {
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
    return loc.rfind("https", 0) == 0 || loc.rfind("ipps", 0) == 0;
  }
  return false;
}

std::string mime_escolhido(const std::vector<std::string>& aceitos) {
  std::vector<std::string> norm;
  for (const auto& f : aceitos) norm.push_back(normalizar(f));
  auto tem = [&](const char* f) { return std::find(norm.begin(), norm.end(), f) != norm.end(); };
  if (norm.empty() || tem("application/pdf")) return "application/pdf";
  for (const char* f : {"image/urf", "image/pwg-raster", "image/png", "image/jpeg", "application/octet-stream"}) {
    if (tem(f)) return f;
  }
  return "application/pdf";
}

}  // namespace ipp
