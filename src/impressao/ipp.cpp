// IPP client: request encoding, bounded response parsing, the plain/TLS exchange over libcurl, probe and printing.
#include "impressao/ipp.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "grafico/imagem_comprimida.hpp"
#include "grafico/imagem_io.hpp"
#include "impressao/raster.hpp"

namespace ipp {
namespace {

constexpr std::size_t MAX_RESPOSTA = 8 << 20;  // a printer's answer is a few KiB; anything past this is cut
constexpr int BYTES_POR_SEGUNDO = 20000;       // extra second of time-out per this many document bytes

using texto::aparar;

std::string juntar(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// A host as the technician typed it may only name a host: no user info, path, query or port inside it.
bool host_valido(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    return host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1,
                                             [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool sucesso(const std::optional<Troca>& t) {
  if (!t || t->http < 200 || t->http > 299 || !resposta_completa(t->corpo)) return false;
  const int s = ipp_status(t->corpo);
  return s >= 0 && s <= 0xFF;
}

// An exchange that did not succeed, and whose answer says the printer did not take the request: an HTTP refusal, or
// a whole IPP answer with an error status. Only then may the same document go out again on another path.
bool recusa_clara(const std::optional<Troca>& t) {
  if (!t) return false;
  if (t->http < 200 || t->http > 299) return true;
  return resposta_completa(t->corpo);
}

// The outcome of one exchange: the answer, if any, and whether the request left without an answer coming back
// (the printer may have taken it).
struct Tentativa {
  std::optional<Troca> troca;
  bool enviado_sem_resposta = false;
};

size_t ao_corpo(char* dados, size_t tam, size_t n, void* ud) {
  auto* t = static_cast<Troca*>(ud);
  const size_t total = tam * n;
  const size_t cabe = std::min(total, MAX_RESPOSTA - std::min(MAX_RESPOSTA, t->corpo.size()));
  t->corpo.insert(t->corpo.end(), dados, dados + cabe);
  return total;
}

size_t ao_cabecalho(char* dados, size_t tam, size_t n, void* ud) {
  auto* t = static_cast<Troca*>(ud);
  const std::string linha(dados, tam * n);
  if (linha.rfind("HTTP/", 0) == 0) t->cabecalhos.clear();  // a new response (after 100 Continue) starts over
  const auto pos = linha.find(':');
  if (pos != std::string::npos) {
    std::string nome = linha.substr(0, pos);
    std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char c) { return std::tolower(c); });
    t->cabecalhos[nome] = aparar(linha.substr(pos + 1));
  }
  return tam * n;
}

// One POST on its own connection; nothing when no HTTP answer came (refused, unreachable, time-out, not HTTP).
// `enviado` tells whether any byte of the body left before the failure.
std::optional<Troca> post(const std::string& host, int porta, const std::string& caminho, bool tls, const Bytes& corpo,
                          int timeout_s, std::string& razao, bool& enviado) {
  enviado = false;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) {
    razao = "sem cliente HTTP";
    return std::nullopt;
  }
  Troca t;
  t.tls = tls;
  const std::string url = fmt::format("{}://{}:{}{}", tls ? "https" : "http", host, porta, caminho);
  curl_slist* cab = nullptr;
  cab = curl_slist_append(cab, "Content-Type: application/ipp");
  cab = curl_slist_append(cab, "Expect:");  // printers often mishandle 100-continue
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(corpo.data()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Printers carry self-signed certificates made by themselves: the TLS link encrypts but cannot authenticate.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_corpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_cabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  const CURLcode r = curl_easy_perform(h);
  curl_slist_free_all(cab);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.http);
  curl_off_t subiu = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &subiu);
  enviado = subiu > 0;
  if (t.http == 0) {
    razao = curl_easy_strerror(r);
    return std::nullopt;
  }
  return t;
}

std::string uri(const std::string& host, int porta, const std::string& caminho, bool tls) {
  return fmt::format("{}://{}:{}{}", tls ? "ipps" : "ipp", host, porta, caminho);
}

// One exchange on one path: plain HTTP first, TLS when the printer demands it or the plain attempt got no answer.
// A request that must not be repeated (a Print-Job) goes no further once its body left without an answer.
template <typename Montar>
Tentativa _trocar(const std::string& host, int porta, const std::string& caminho, const Montar& montar, int timeout_s,
                  bool repetivel) {
  std::string razao;
  bool enviado = false;
  auto simples = post(host, porta, caminho, false, montar(uri(host, porta, caminho, false)), timeout_s, razao, enviado);
  if (simples) {
    LOG->info("IPP http {} -> HTTP {}, IPP 0x{:04x}", caminho, simples->http,
              static_cast<std::uint16_t>(ipp_status(simples->corpo)));
    if (!exige_tls(*simples)) return {simples, false};
  } else if (enviado && !repetivel) {
    LOG->info("IPP http {} falhou depois de enviar o trabalho: {} -> nao reenviado", caminho, razao);
    return {std::nullopt, true};
  } else {
    LOG->info("IPP http {} falhou (rede): {} -> tentando ipps", caminho, razao);
  }
  auto seguro = post(host, porta, caminho, true, montar(uri(host, porta, caminho, true)), timeout_s, razao, enviado);
  if (seguro) {
    LOG->info("IPP https {} -> HTTP {}, IPP 0x{:04x}", caminho, seguro->http,
              static_cast<std::uint16_t>(ipp_status(seguro->corpo)));
    return {seguro, false};
  }
  LOG->info("IPP https {} falhou (rede): {}", caminho, razao);
  return {simples, enviado && !repetivel};
}

std::string mensagem_falha(const std::optional<Troca>& t, int porta) {
  if (!t)
    return fmt::format("Nao foi possivel falar com a impressora (rede/porta {}). Confira o IP em Configuracoes.",
                       porta);
  if (t->http == 426) return "A impressora exige conexao segura (IPPS) e recusou.";
  if (t->http == 401 || t->http == 403) {
    return fmt::format("A impressora recusou o acesso (HTTP {}): pede usuario/senha ou bloqueia este computador.", t->http);
  }
  if (t->http < 200 || t->http > 299) return fmt::format("A impressora respondeu HTTP {}. Confira o endereco.", t->http);
  return fmt::format("A impressora recusou o trabalho (IPP 0x{:04x}). O formato pode nao ser aceito.",
                     static_cast<std::uint16_t>(ipp_status(t->corpo)));
}

std::string primeiro(const std::map<std::string, std::vector<std::string>>& attrs, const char* nome) {
  const auto it = attrs.find(nome);
  return it == attrs.end() || it->second.empty() ? std::string() : aparar(it->second.front());
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> trabalhos(const std::string& formato, const Bytes& pdf,
                                                     const std::vector<grafico::ImagemRGB>& paginas, int dpi,
                                                     const std::vector<grafico::ImagemComprimida>& comprimidas) {
  std::vector<std::pair<std::string, Bytes>> jobs;
  if (formato == "image/urf") {
    jobs.emplace_back(formato, raster::urf(paginas, dpi));
  } else if (formato == "image/pwg-raster") {
    jobs.emplace_back(formato, raster::pwg(paginas, dpi));
  } else if (formato == "image/png") {
    const bool prontas = comprimidas.size() == paginas.size();
    const std::vector<grafico::ImagemComprimida> novas = prontas ? std::vector<grafico::ImagemComprimida>{}
                                                                 : grafico::comprimir(paginas);
    for (const auto& p : prontas ? comprimidas : novas) jobs.emplace_back(formato, grafico::png_bytes(p));
  } else if (formato == "image/jpeg") {
    for (const auto& p : paginas) jobs.emplace_back(formato, grafico::jpeg_bytes(p, 95));
  } else if (formato == "application/octet-stream") {
    jobs.emplace_back(formato, pdf);
  } else {
    jobs.emplace_back(formato, pdf);
  }
  return jobs;
}

std::optional<Capacidades> sondar(const std::string& host_digitado, int porta, int timeout_s, const std::string& usuario) {
  const std::string host = aparar(host_digitado);
  if (!host_valido(host)) return std::nullopt;
  for (const char* caminho : CAMINHOS) {
    std::optional<Troca> t;
    try {
      t = _trocar(host, porta, caminho, [&](const std::string& u) { return msg_get_attrs(u, usuario); }, timeout_s,
                  true).troca;
    } catch (const IppErro& e) {
      LOG->info("IPP sondagem de {} nao enviada: {}", host, e.what());
      return std::nullopt;
    }
    if (!sucesso(t)) continue;
    const auto attrs = parse_attrs(t->corpo);
    Capacidades c;
    c.caminho = caminho;
    c.tls = t->tls;
    if (auto it = attrs.find("document-format-supported"); it != attrs.end()) c.formatos = it->second;
    c.modelo = primeiro(attrs, "printer-make-and-model");
    c.device_id = primeiro(attrs, "printer-device-id");
    LOG->info("IPP capacidades de {} em {}: {}", host, caminho, juntar(c.formatos, ","));
    return c;
  }
  return std::nullopt;
}

Resultado imprimir(const std::string& host_digitado, const Bytes& pdf, const std::vector<grafico::ImagemRGB>& paginas,
                   int dpi, int porta, const std::string& trabalho, const std::string& usuario, int timeout_s,
                   const std::optional<Capacidades>& conhecidas,
                   const std::vector<grafico::ImagemComprimida>& comprimidas) {
  const std::string host = aparar(host_digitado);
  if (host.empty()) throw IppErro("Impressora A4 nao configurada: informe o IP dela em Configuracoes.");
  if (!host_valido(host)) {
    LOG->info("IPP endereco recusado: {}", host);
    throw IppErro(mensagem_falha(std::nullopt, porta));
  }
  const std::optional<Capacidades> caps = conhecidas ? conhecidas : sondar(host, porta, std::min(timeout_s, 6), usuario);
  const std::vector<std::string> aceitos = caps ? caps->formatos : std::vector<std::string>{};
  Resultado res;
  res.formato = mime_escolhido(aceitos);
  res.modelo = caps ? caps->modelo : "";
  LOG->info("IPP formato: {} (aceitos: {})", res.formato, aceitos.empty() ? std::string("n/d") : juntar(aceitos, ","));
  std::vector<std::string> caminhos = {CAMINHOS[0], CAMINHOS[1]};
  if (caps && caps->caminho == CAMINHOS[1]) std::swap(caminhos[0], caminhos[1]);
  for (const auto& [formato, doc] : trabalhos(res.formato, pdf, paginas, dpi, comprimidas)) {
    const int tempo = timeout_s + static_cast<int>(doc.size() / BYTES_POR_SEGUNDO);
    std::optional<Troca> ultima;
    bool aceito = false;
    for (const auto& caminho : caminhos) {
      const Tentativa t = _trocar(
          host, porta, caminho, [&](const std::string& u) { return msg_print_job(u, usuario, trabalho, formato, doc); },
          tempo, false);
      ultima = t.troca;
      if (sucesso(ultima)) {
        LOG->info("IPP trabalho aceito em {} ({}, {} bytes)", caminho, formato, doc.size());
        aceito = true;
        break;
      }
      // The printer may hold this job already: sending it again could print the report twice.
      if (t.enviado_sem_resposta || (ultima && !recusa_clara(ultima))) break;
    }
    if (!aceito) {
      std::string msg = mensagem_falha(ultima, porta);
      if (res.trabalhos > 0) msg += fmt::format(" ({} pagina(s)/trabalho(s) ja tinham sido aceitos.)", res.trabalhos);
      throw IppErro(msg);
    }
    ++res.trabalhos;
  }
  return res;
}

}  // namespace ipp
