// IPP client: request encoding, bounded response parsing, the plain/TLS exchange over libcurl, probe and printing.
#include "impressao/ipp.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "grafico/imagem_comprimida.hpp"
#include "grafico/imagem_io.hpp"
#include "impressao/raster.hpp"

namespace ipp {
namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;
using texto::aparar;

// What the probe keeps of the printer's answer; everything else is checked and skipped.
const std::vector<std::string> ATRIBUTOS_SONDAGEM = {"document-format-supported", "printer-make-and-model",
                                                     "printer-device-id"};
constexpr const char* CONFIRA_SAIDA = " Confira se o relatorio saiu antes de imprimir de novo.";

void iniciar_curl() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string juntar(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

// A host as the technician typed it may only name a host: no user info, path, query or port inside it.
bool host_valido(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) {
             return std::isxdigit(c) || c == ':' || c == '.';
           });
  }
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

std::string mensagem_endereco(const std::string& host) {
  return fmt::format("Endereco IPP invalido: '{}'. Digite so o IP ou o nome da impressora, sem porta nem caminho.",
                     host.substr(0, 80));
}

bool sucesso(const Troca& t) {
  return t.desfecho == Desfecho::resposta && t.http >= 200 && t.http <= 299 && t.completa && t.status >= 0 &&
         t.status <= 0xFF;
}

// An exchange that did not succeed, and whose answer says the printer did not take the request: an HTTP refusal, or
// a whole IPP answer with an error status. Only then may the same document go out again on another path.
bool recusa_clara(const Troca& t) {
  return t.desfecho == Desfecho::resposta && (t.http < 200 || t.http > 299 || t.completa);
}

// Deadlines of one exchange: the connection, the request leaving (from the start), the answer once the request
// left, and an end that no phase passes (the probe's whole time).
struct Limites {
  milliseconds conexao;
  milliseconds envio;
  milliseconds resposta;
  Relogio::time_point fim = Relogio::time_point::max();
  const Cancelamento* cancelamento = nullptr;
};

bool cancelado(const Limites& l) { return l.cancelamento && l.cancelamento->cancelado(); }

// One POST being read, shared with libcurl's callbacks.
struct Leitura {
  Troca& troca;
  LeitorResposta leitor;
  std::size_t cabecalhos = 0;
  bool cabecalhos_demais = false;
};

size_t ao_corpo(char* dados, size_t tam, size_t n, void* ud) {
  auto* l = static_cast<Leitura*>(ud);
  const size_t total = tam * n;
  // A short count stops the transfer: the answer is whole or broke a rule, and nothing more of it is read.
  return l->leitor.ler(reinterpret_cast<const std::uint8_t*>(dados), total) ? total : 0;
}

size_t ao_cabecalho(char* dados, size_t tam, size_t n, void* ud) {
  auto* l = static_cast<Leitura*>(ud);
  const size_t total = tam * n;
  l->cabecalhos += total;
  if (l->cabecalhos > MAX_CABECALHOS) {
    l->cabecalhos_demais = true;
    return 0;
  }
  const std::string linha(dados, total);
  if (linha.rfind("HTTP/", 0) == 0) l->troca.cabecalhos.clear();  // a new response (after 100 Continue) starts over
  const auto pos = linha.find(':');
  if (pos != std::string::npos) {
    std::string nome = linha.substr(0, pos);
    std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char c) { return std::tolower(c); });
    if (nome == "upgrade" || nome == "location") l->troca.cabecalhos[nome] = aparar(linha.substr(pos + 1));
  }
  return total;
}

milliseconds ate(Relogio::time_point t, Relogio::time_point agora) {
  return t <= agora ? milliseconds(0) : std::chrono::ceil<milliseconds>(t - agora);
}

// Runs the transfer, checking the deadlines and the cancellation at least every PAUSA_MAX; what stopped it, when
// it was not libcurl's own end.
std::optional<Desfecho> transferir(CURLM* m, CURL* h, std::size_t tam_corpo, const Limites& lim, CURLcode& codigo) {
  const auto inicio = Relogio::now();
  const auto fim_envio = std::min(lim.fim, inicio + lim.conexao + lim.envio);
  auto fim_resposta = lim.fim;
  bool saiu = false;
  int rodando = 1;
  while (true) {
    curl_multi_perform(m, &rodando);
    if (!rodando) break;
    if (cancelado(lim)) return Desfecho::cancelada;
    const auto agora = Relogio::now();
    if (!saiu) {
      curl_off_t subiu = 0;
      curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &subiu);
      if (static_cast<std::size_t>(subiu) >= tam_corpo) {
        saiu = true;
        fim_resposta = std::min(lim.fim, agora + lim.resposta);
      }
    }
    const auto prazo = saiu ? fim_resposta : fim_envio;
    if (agora >= prazo) return Desfecho::prazo;
    const int espera = static_cast<int>(std::clamp(ate(prazo, agora), milliseconds(1), PAUSA_MAX).count());
    curl_multi_poll(m, nullptr, 0, espera, nullptr);
  }
  int restantes = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &restantes))
    if (msg->msg == CURLMSG_DONE) codigo = msg->data.result;
  return std::nullopt;
}

// One POST on its own connection, within `lim`. `guardar` names the answer's attributes to keep; `razao` tells,
// for the log, why no answer came.
Troca post(const std::string& host, int porta, const std::string& caminho, bool tls, const Bytes& corpo,
           const Limites& lim, const std::vector<std::string>& guardar, std::string& razao) {
  iniciar_curl();
  Troca t;
  t.tls = tls;
  Leitura leitura{t, LeitorResposta(guardar)};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> m(curl_multi_init(), curl_multi_cleanup);
  if (!c || !m) {
    razao = "sem cliente HTTP";
    return t;
  }
  if (cancelado(lim) || Relogio::now() >= lim.fim) {
    razao = cancelado(lim) ? "cancelada" : "sem tempo";
    t.desfecho = cancelado(lim) ? Desfecho::cancelada : Desfecho::prazo;
    return t;
  }
  const std::string url = fmt::format("{}://{}:{}{}", tls ? "https" : "http", host, porta, caminho);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cab(nullptr, curl_slist_free_all);
  cab.reset(curl_slist_append(cab.release(), "Content-Type: application/ipp"));
  cab.reset(curl_slist_append(cab.release(), "Expect:"));  // printers often mishandle 100-continue
  char erro[CURL_ERROR_SIZE] = "";
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(corpo.data()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab.get());
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
  const milliseconds conexao = std::min(lim.conexao, std::max(ate(lim.fim, Relogio::now()), milliseconds(1)));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(conexao.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Printers carry self-signed certificates made by themselves: the TLS link encrypts but cannot authenticate.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_corpo);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &leitura);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_cabecalho);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &leitura);
  curl_multi_add_handle(m.get(), h);
  CURLcode codigo = CURLE_OK;
  const std::optional<Desfecho> parada = transferir(m.get(), h, corpo.size(), lim, codigo);
  curl_multi_remove_handle(m.get(), h);

  curl_off_t subiu = 0, conectou = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &subiu);
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &conectou);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.http);
  t.enviado = subiu > 0;
  t.enviado_tudo = static_cast<std::size_t>(subiu) >= corpo.size();
  if (parada) {
    t.desfecho = *parada == Desfecho::prazo && conectou == 0 ? Desfecho::sem_conexao : *parada;
    razao = *parada == Desfecho::cancelada ? "cancelada" : "prazo esgotado";
    return t;
  }
  if (leitura.cabecalhos_demais) {
    t.desfecho = Desfecho::resposta;
    t.erro_resposta = fmt::format("cabecalhos HTTP com mais de {} bytes", MAX_CABECALHOS);
    return t;
  }
  if (t.http == 0) {
    t.desfecho = conectou > 0 ? Desfecho::sem_http : Desfecho::sem_conexao;
    razao = erro[0] ? erro : curl_easy_strerror(codigo);
    return t;
  }
  t.desfecho = Desfecho::resposta;
  leitura.leitor.encerrar();
  t.completa = leitura.leitor.completa();
  t.status = t.completa ? leitura.leitor.status() : -1;
  t.erro_resposta = leitura.leitor.erro();
  t.atributos = leitura.leitor.atributos();
  return t;
}

std::string uri(const std::string& host, int porta, const std::string& caminho, bool tls) {
  return fmt::format("{}://{}:{}{}", tls ? "ipps" : "ipp", host, porta, caminho);
}

void registrar(const char* transporte, const std::string& caminho, const Troca& t, const std::string& razao) {
  if (t.desfecho != Desfecho::resposta)
    LOG->info("IPP {} {} falhou ({}): {}", transporte, caminho,
              t.desfecho == Desfecho::sem_conexao ? "rede"
              : t.desfecho == Desfecho::sem_http  ? "sem resposta HTTP"
                                                  : "interrompida",
              razao);
  else if (t.completa)
    LOG->info("IPP {} {} -> HTTP {}, IPP 0x{:04x}", transporte, caminho, t.http, t.status);
  else
    LOG->info("IPP {} {} -> HTTP {}, mensagem invalida: {}", transporte, caminho, t.http, t.erro_resposta);
}

// One exchange on one path: plain HTTP first, TLS when the printer demands it or the plain attempt was connected
// and got no HTTP answer. A connection never made, a deadline passed or a cancellation ends it: TLS would meet the
// same host in the same state. A request that must not be repeated (a Print-Job) goes no further once its body
// left without an answer.
template <typename Montar>
Troca _trocar(const std::string& host, int porta, const std::string& caminho, const Montar& montar, const Limites& lim,
              bool repetivel, const std::vector<std::string>& guardar = {}) {
  std::string razao;
  Troca simples = post(host, porta, caminho, false, montar(uri(host, porta, caminho, false)), lim, guardar, razao);
  registrar("http", caminho, simples, razao);
  if (simples.desfecho == Desfecho::resposta) {
    if (!exige_tls(simples)) return simples;
  } else if (simples.desfecho != Desfecho::sem_http) {
    return simples;
  } else if (simples.enviado && !repetivel) {
    LOG->info("IPP http {}: o trabalho saiu sem resposta -> nao reenviado", caminho);
    return simples;
  } else {
    LOG->info("IPP http {}: tentando ipps", caminho);
  }
  Troca seguro = post(host, porta, caminho, true, montar(uri(host, porta, caminho, true)), lim, guardar, razao);
  registrar("https", caminho, seguro, razao);
  if (seguro.desfecho != Desfecho::sem_http && seguro.desfecho != Desfecho::sem_conexao) return seguro;
  if (simples.desfecho == Desfecho::resposta) return simples;  // the plain answer that demanded TLS
  seguro.enviado = seguro.enviado || simples.enviado;
  return seguro;
}

// How telling a failed probe exchange is: the operator hears about the most telling one of the probe.
int peso(const Troca& t) {
  switch (t.desfecho) {
    case Desfecho::cancelada:
      return 5;
    case Desfecho::resposta:
      return t.http >= 200 && t.http <= 299 ? 4 : 2;
    case Desfecho::prazo:
      return 3;
    case Desfecho::sem_http:
      return 1;
    case Desfecho::sem_conexao:
      return 0;
  }
  return 0;
}

std::string segundos(milliseconds ms) { return std::to_string((ms.count() + 999) / 1000); }

std::string mensagem_http(long http) {
  if (http == 426) return "A impressora exige conexao segura (IPPS) e recusou.";
  if (http == 401 || http == 403)
    return fmt::format("A impressora recusou o acesso (HTTP {}): pede usuario/senha ou bloqueia este computador.",
                       http);
  return fmt::format("A impressora respondeu HTTP {}. Confira o endereco.", http);
}

std::string mensagem_sondagem(const Troca& t, const std::string& host, int porta, const Prazos& prazos) {
  switch (t.desfecho) {
    case Desfecho::cancelada:
      return "Teste da impressora cancelado.";
    case Desfecho::sem_conexao:
    case Desfecho::sem_http:
      return fmt::format("Nada respondeu IPP em {}:{}. Confira o IP e se a impressora esta ligada na rede.", host,
                         porta);
    case Desfecho::prazo:
      return fmt::format(
          "A impressora em {}:{} nao respondeu a tempo ({} s). Confira se ela esta ligada e tente de "
          "novo.",
          host, porta, segundos(prazos.sondagem));
    case Desfecho::resposta:
      break;
  }
  if (t.http < 200 || t.http > 299) return mensagem_http(t.http);
  if (!t.completa) return fmt::format("A impressora em {}:{} respondeu, mas com uma mensagem invalida.", host, porta);
  return fmt::format("A impressora em {}:{} recusou a consulta (IPP 0x{:04x}).", host, porta, t.status);
}

// The operator's message for a job no path took. `envio` is the time the job had to leave.
std::string mensagem_falha(const Troca& t, int porta, milliseconds envio, const Prazos& prazos) {
  const std::string confira = t.enviado ? CONFIRA_SAIDA : "";
  switch (t.desfecho) {
    case Desfecho::cancelada:
      return t.enviado
                 ? std::string("Impressao cancelada, mas o trabalho ja tinha saido para a impressora.") + CONFIRA_SAIDA
                 : "Impressao cancelada.";
    case Desfecho::sem_conexao:
      return fmt::format("Nao foi possivel falar com a impressora (rede/porta {}). Confira o IP em Configuracoes.",
                         porta);
    case Desfecho::sem_http:
      if (t.enviado) return std::string("A impressora recebeu o trabalho e fechou a conexao sem responder.") + confira;
      return fmt::format("Nao foi possivel falar com a impressora (rede/porta {}). Confira o IP em Configuracoes.",
                         porta);
    case Desfecho::prazo:
      if (t.enviado_tudo)
        return fmt::format("A impressora recebeu o trabalho, mas nao respondeu a tempo ({} s).",
                           segundos(prazos.resposta)) +
               confira;
      return fmt::format("A impressora nao recebeu o trabalho a tempo ({} s).", segundos(envio)) + confira;
    case Desfecho::resposta:
      break;
  }
  if (t.http < 200 || t.http > 299) return mensagem_http(t.http);
  if (!t.completa) return "A impressora respondeu, mas com uma mensagem invalida." + confira;
  return fmt::format("A impressora recusou o trabalho (IPP 0x{:04x}). O formato pode nao ser aceito.", t.status);
}

std::string primeiro(const Atributos& attrs, const char* nome) {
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
    const std::vector<grafico::ImagemComprimida> novas =
        prontas ? std::vector<grafico::ImagemComprimida>{} : grafico::comprimir(paginas);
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

Sondagem sondar(const std::string& host_digitado, int porta, const Prazos& prazos, const Cancelamento* cancelamento,
                const std::string& usuario) {
  const std::string host = aparar(host_digitado);
  if (!host_valido(host)) {
    LOG->info("IPP endereco recusado: {}", host);
    return {std::nullopt, mensagem_endereco(host), true};
  }
  const Limites lim{prazos.conexao, prazos.sondagem, prazos.sondagem, Relogio::now() + prazos.sondagem, cancelamento};
  std::optional<Troca> pior;
  for (const char* caminho : CAMINHOS) {
    Troca t;
    try {
      t = _trocar(
          host, porta, caminho, [&](const std::string& u) { return msg_get_attrs(u, usuario); }, lim, true,
          ATRIBUTOS_SONDAGEM);
    } catch (const IppErro& e) {
      LOG->info("IPP sondagem de {} nao enviada: {}", host, e.what());
      return {std::nullopt, e.what(), false};
    }
    if (sucesso(t)) {
      Capacidades c;
      c.caminho = caminho;
      c.tls = t.tls;
      if (auto it = t.atributos.find("document-format-supported"); it != t.atributos.end()) c.formatos = it->second;
      c.modelo = primeiro(t.atributos, "printer-make-and-model");
      c.device_id = primeiro(t.atributos, "printer-device-id");
      LOG->info("IPP capacidades de {} em {}: {}", host, caminho, juntar(c.formatos, ","));
      return {std::move(c), "", false};
    }
    if (!pior || peso(t) >= peso(*pior)) pior = std::move(t);
    // The other path is on the same host: it cannot be reached either, or there is no time left for it.
    if (pior->desfecho == Desfecho::cancelada || pior->desfecho == Desfecho::sem_conexao || Relogio::now() >= lim.fim)
      break;
  }
  Sondagem s{std::nullopt, mensagem_sondagem(*pior, host, porta, prazos), false};
  s.desfecho = pior->desfecho;
  return s;
}

Resultado imprimir(const std::string& host_digitado, const Bytes& pdf, const std::vector<grafico::ImagemRGB>& paginas,
                   int dpi, int porta, const std::string& trabalho, const std::string& usuario, const Prazos& prazos,
                   const std::optional<Capacidades>& conhecidas,
                   const std::vector<grafico::ImagemComprimida>& comprimidas, const Cancelamento* cancelamento) {
  const std::string host = aparar(host_digitado);
  if (host.empty()) throw IppErro("Impressora A4 nao configurada: informe o IP dela em Configuracoes.");
  if (!host_valido(host)) {
    LOG->info("IPP endereco recusado: {}", host);
    throw IppErro(mensagem_endereco(host));
  }
  std::optional<Capacidades> caps = conhecidas;
  if (!caps) {
    Sondagem s = sondar(host, porta, prazos, cancelamento, usuario);
    // Without a connection, or once cancelled, no job could go; any other failed probe still lets PDF be tried.
    if (s.desfecho == Desfecho::cancelada) throw IppErro("Impressao cancelada. Nada foi enviado a impressora.");
    if (s.desfecho == Desfecho::sem_conexao) throw IppErro(mensagem_falha(Troca{}, porta, prazos.envio, prazos));
    caps = std::move(s.capacidades);
  }
  const std::vector<std::string> aceitos = caps ? caps->formatos : std::vector<std::string>{};
  Resultado res;
  res.formato = mime_escolhido(aceitos);
  res.modelo = caps ? caps->modelo : "";
  LOG->info("IPP formato: {} (aceitos: {})", res.formato, aceitos.empty() ? std::string("n/d") : juntar(aceitos, ","));
  std::vector<std::string> caminhos = {CAMINHOS[0], CAMINHOS[1]};
  if (caps && caps->caminho == CAMINHOS[1]) std::swap(caminhos[0], caminhos[1]);
  for (const auto& [formato, doc] : trabalhos(res.formato, pdf, paginas, dpi, comprimidas)) {
    const milliseconds envio = prazos.envio + std::chrono::seconds(doc.size() / BYTES_POR_SEGUNDO);
    const Limites lim{prazos.conexao, envio, prazos.resposta, Relogio::time_point::max(), cancelamento};
    Troca ultima;
    bool aceito = false;
    for (const auto& caminho : caminhos) {
      ultima = _trocar(
          host, porta, caminho, [&](const std::string& u) { return msg_print_job(u, usuario, trabalho, formato, doc); },
          lim, false);
      if (sucesso(ultima)) {
        LOG->info("IPP trabalho aceito em {} ({}, {} bytes)", caminho, formato, doc.size());
        aceito = true;
        break;
      }
      // The same host, unreachable, hung or cancelled, would not take it on the other path; and the printer may
      // hold this job already when it left without a clear refusal: sending it again could print the report twice.
      if (ultima.desfecho != Desfecho::resposta && ultima.desfecho != Desfecho::sem_http) break;
      if (ultima.enviado && !recusa_clara(ultima)) break;
    }
    if (!aceito) {
      std::string msg = mensagem_falha(ultima, porta, envio, prazos);
      if (ultima.desfecho == Desfecho::cancelada && !ultima.enviado && res.trabalhos == 0)
        msg += " Nada foi enviado a impressora.";
      if (res.trabalhos > 0) msg += fmt::format(" ({} pagina(s)/trabalho(s) ja tinham sido aceitos.)", res.trabalhos);
      LOG->info("IPP trabalho nao aceito: {}", msg);
      throw IppErro(msg);
    }
    ++res.trabalhos;
  }
  return res;
}

}  // namespace ipp
