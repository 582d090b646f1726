// Updater check: the manifest from the portal over verified HTTPS, and the streamed, size-capped, hashed download.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "atualizacao/atualizador.hpp"
#include "atualizacao/atualizador_interno.hpp"
#include "atualizacao/manifesto.hpp"
#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "base/versao.hpp"
#include "implantacao.hpp"
#include "plataforma/cripto.hpp"

namespace fs = std::filesystem;

namespace atualizador {
namespace {

// Names an extra CA file that the portal's certificate may chain to (a test portal); read only for this purpose.
constexpr const char* VAR_CA_PORTAL = "ETIQUETA_PORTAL_CA";
// Limits the chain of HTTPS redirects that FOLLOWLOCATION may follow; a longer chain fails the
// transfer.
constexpr long MAX_REDIRECIONAMENTOS = 5;

using texto::aparar;

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A handle for the portal: HTTPS only (redirects too), certificate and host name verified.
Curl abrir_curl(const std::string& url) {
  // A function-local static, so curl_global_init runs once for the process, on the first handle,
  // even with concurrent callers.
  static const bool iniciado = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)iniciado;
  Curl c(curl_easy_init(), curl_easy_cleanup);
  if (!c) throw std::runtime_error("libcurl indisponivel");
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  // The first request and every redirect are restricted to https, so a redirect can never fall
  // back to plain http.
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, MAX_REDIRECIONAMENTOS);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which matters when transfers run outside
  // the main thread.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  // The extra CA file is used only when the variable is set and non-empty; otherwise the default
  // trust store applies.
  if (const char* ca = std::getenv(VAR_CA_PORTAL); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca);
  }
  return c;
}

bool status_ok(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A transfer with no response yet reports status 0, which counts as failure.
  return status >= 200 && status <= 299;
}

long status_de(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// ---- manifest -----------------------------------------------------------------------------------------------------

struct Corpo {
  std::string dados;
  bool excedeu = false;
};

// libcurl always passes size 1, so n is the byte count. Returning 0 aborts the transfer with a
// write error, and nothing of the chunk that would pass MAX_MANIFESTO is kept.
size_t receber_manifesto(char* ptr, size_t, size_t n, void* ud) {
  auto* corpo = static_cast<Corpo*>(ud);
  if (corpo->dados.size() + n > manifesto::MAX_MANIFESTO) {
    corpo->excedeu = true;
    return 0;
  }
  corpo->dados.append(ptr, n);
  return n;
}

std::string baixar_manifesto(const std::string& url) {
  Curl c = abrir_curl(url);
  Corpo corpo;
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(TIMEOUT_MANIFESTO.count() * 1000));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, receber_manifesto);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &corpo);
  const CURLcode r = curl_easy_perform(c.get());
  // Tested before r, because the size abort also shows up as a write error and the size is the
  // clearer reason.
  if (corpo.excedeu) throw std::runtime_error(fmt::format("manifesto maior que {} bytes", manifesto::MAX_MANIFESTO));
  if (r != CURLE_OK) throw std::runtime_error(fmt::format("manifesto: {}", curl_easy_strerror(r)));
  if (!status_ok(c.get())) throw std::runtime_error(fmt::format("manifesto: HTTP {}", status_de(c.get())));
  return corpo.dados;
}

// ---- installer ----------------------------------------------------------------------------------------------------

struct Download {
  CURL* curl = nullptr;
  std::ofstream arquivo;
  plataforma::Sha256* sha = nullptr;
  std::uint64_t esperado = 0;
  std::uint64_t contagem = 0;
  std::chrono::steady_clock::time_point ultimo_dado = std::chrono::steady_clock::now();
  std::chrono::seconds sem_dados{};
  bool calado = false;      // stopped because no data came for `sem_dados`
  bool passou = false;      // stopped because the count exceeded the expected size
  bool recusado = false;    // status outside 200-299: nothing written
  bool falha_disco = false;
};

size_t receber_instalador(char* ptr, size_t, size_t n, void* ud) {
  auto* d = static_cast<Download*>(ud);
  // The status is known by the first body byte, so an error page is never written or hashed;
  // recusado tells it apart from other aborts.
  if (!status_ok(d->curl)) {
    d->recusado = true;
    return 0;
  }
  d->ultimo_dado = std::chrono::steady_clock::now();
  d->contagem += n;
  d->sha->adicionar(std::string_view(ptr, n));
  // Example: with esperado 1000 and chunks of 600 and 600, the count reaches 1200, passou is set,
  // and the second chunk is never written; the mismatch test after the transfer then deletes the
  // partial file.
  if (d->contagem > d->esperado) {
    d->passou = true;
    return 0;
  }
  d->arquivo.write(ptr, static_cast<std::streamsize>(n));
  if (!d->arquivo) {
    d->falha_disco = true;
    return 0;
  }
  return n;
}

// Called by libcurl at least once a second, also while nothing arrives: ends a transfer that went silent.
int vigiar_silencio(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* d = static_cast<Download*>(ud);
  // ultimo_dado starts when the Download is built, so the wait for the first byte counts as
  // silence too. A nonzero return makes libcurl abort the transfer.
  if (std::chrono::steady_clock::now() - d->ultimo_dado > d->sem_dados) {
    d->calado = true;
    return 1;
  }
  return 0;
}

// Each path segment of a manifest name percent-encoded; "/" kept.
std::string codificar_caminho(CURL* c, const std::string& nome) {
  // Example: v2/Setup Loja.exe becomes v2/Setup%20Loja.exe, because curl_easy_escape encodes
  // everything except unreserved characters.
  std::string saida;
  std::size_t ini = 0;
  while (true) {
    const auto fim = nome.find('/', ini);
    const std::string parte = nome.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    char* esc = curl_easy_escape(c, parte.data(), static_cast<int>(parte.size()));
    if (!esc) throw std::runtime_error("nome de arquivo impossivel de codificar");
    saida += esc;
    curl_free(esc);
    if (fim == std::string::npos) return saida;
    saida += '/';
    ini = fim + 1;
  }
}

std::string ultimo_componente(const std::string& nome) {
  // Both separators are cut, so a name such as a/b\c.exe is saved as c.exe directly inside the
  // update folder.
  const auto barra = nome.find_last_of("/\\");
  return barra == std::string::npos ? nome : nome.substr(barra + 1);
}

bool termina_em_exe(const std::string& nome) {
  if (nome.size() < 4) return false;
  std::string fim = nome.substr(nome.size() - 4);
  std::transform(fim.begin(), fim.end(), fim.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return fim == ".exe";
}

// Streams the installer into the partial file; on a size or digest mismatch the partial file is deleted. A transfer
// cut off by the network leaves it, to be overwritten by the next download of the same installer.
void baixar_instalador(const std::string& url_manifesto, const Json& entrada, const fs::path& destino,
                       const OpcoesVerificacao& opcoes, std::uint64_t teto) {
  // A name or sha256 that is not text throws a JSON type error here, which verificar logs as a
  // failed check.
  const std::string nome = entrada["nome"];
  const std::string sha_esperado = entrada["sha256"];
  const fs::path parcial = destino.string() + PARCIAL;
  // The installer name is relative to the manifest's folder: the URL is cut at its last slash,
  // which drops versao.json.
  const std::string base = url_manifesto.substr(0, url_manifesto.rfind('/'));

  // The handle is opened with the base only because codificar_caminho needs a handle to escape
  // with; the full URL is set right after.
  Curl c = abrir_curl(base);
  curl_easy_setopt(c.get(), CURLOPT_URL, (base + "/" + codificar_caminho(c.get(), nome)).c_str());
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TIMEOUT_CONEXAO.count() * 1000));
  curl_easy_setopt(c.get(), CURLOPT_BUFFERSIZE, static_cast<long>(BLOCO));
  // A declared length over the ceiling ends the transfer before its first byte; the count below ends the rest.
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(teto));

  plataforma::Sha256 sha;
  Download d;
  d.curl = c.get();
  d.sha = &sha;
  d.esperado = entrada["tamanho"].get<std::uint64_t>();
  d.sem_dados = opcoes.sem_dados;
  // trunc makes a new download overwrite any partial file left by an earlier one.
  d.arquivo.open(parcial, std::ios::binary | std::ios::trunc);
  if (!d.arquivo) throw std::runtime_error("nao consegui criar " + parcial.string());
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, receber_instalador);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, vigiar_silencio);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &d);
  const CURLcode r = curl_easy_perform(c.get());
  d.arquivo.close();

  std::error_code ec;
  // Checked in two ways, because an error status with an empty body never calls the write
  // callback, so recusado stays false.
  if (d.recusado || (r == CURLE_OK && !status_ok(c.get()))) {
    fs::remove(parcial, ec);
    throw std::runtime_error(fmt::format("instalador: HTTP {}", status_de(c.get())));
  }
  if (d.calado) throw std::runtime_error(fmt::format("instalador: sem dados por {} s", d.sem_dados.count()));
  if (d.falha_disco) throw std::runtime_error("nao consegui gravar " + parcial.string());
  // An abort caused by passou falls through, so the size test below deletes the partial file and
  // reports the mismatch.
  if (r != CURLE_OK && !d.passou) throw std::runtime_error(fmt::format("instalador: {}", curl_easy_strerror(r)));
  const std::string sha_obtido = codificacao::hex(sha.concluir());
  if (d.contagem != d.esperado || sha_obtido != sha_esperado) {
    fs::remove(parcial, ec);
    throw std::runtime_error(
        fmt::format("instalador nao confere ({} bytes, sha {})", d.contagem, sha_obtido.substr(0, 12)));
  }
  // Verified: only now may the file be run (owner read/write/execute; Windows has no such bit).
  fs::permissions(parcial, fs::perms::owner_all, fs::perm_options::replace);
  fs::rename(parcial, destino);
}

std::optional<Json> verificar_sem_log(const Config& cfg, const OpcoesVerificacao& opcoes) {
  const std::string chave = opcoes.chave_hex.value_or(implantacao::CHAVE_PUBLICA_HEX);
  if (chave.empty()) {
    throw std::runtime_error("esta versao foi gerada sem chave publica de atualizacao; atualizacoes recusadas");
  }
  const std::string url = url_manifesto(cfg);
  const Json m = manifesto::abrir(baixar_manifesto(url), chave);
  const std::string nova = m["versao"];
  const auto recusa = recusadas();
  // A manifest naming the running version, or one refused here, clears any ready update rather
  // than keeping an installer that will never be applied.
  if (nova == versao::VERSAO || std::find(recusa.begin(), recusa.end(), nova) != recusa.end()) {
    cancelar_pronta();
    return std::nullopt;
  }
  // A ready update of the same version, already verified by pronta(), is returned without
  // downloading again.
  if (auto p = pronta(); p && (*p)["versao"] == nova) return p;

  std::vector<Json> instaladores;
  for (const auto& f : m["arquivos"]) {
    if (termina_em_exe(f["nome"].get<std::string>())) instaladores.push_back(f);
  }
  // Only .exe entries count, and exactly one must be present; zero or several fail the check and
  // change no state file.
  if (instaladores.size() != 1) throw std::runtime_error(fmt::format("esperado 1 instalador, veio {}", instaladores.size()));
  const Json& entrada = instaladores.front();
  const std::uint64_t teto = teto_instalador(cfg);
  const std::uint64_t declarado = entrada["tamanho"].get<std::uint64_t>();
  if (declarado > teto)
    throw std::runtime_error(
        fmt::format("instalador de {} bytes acima do limite de {} MB (max_instalador_mb)", declarado, teto >> 20));
  const fs::path destino = fs::absolute(pasta() / ultimo_componente(entrada["nome"].get<std::string>()));
  baixar_instalador(url, entrada, destino, opcoes, teto);

  Json novidades = Json::array();
  if (m.contains("novidades") && m["novidades"].is_array()) novidades = m["novidades"];
  const Json registro = {{"versao", nova},
                         {"setup", destino.string()},
                         {"sha256", entrada["sha256"]},
                         {"novidades", novidades}};
  gravar_json(pasta() / PRONTA, registro);
  LOG->info("atualizacao: versao {} pronta em {}", nova, destino.string());
  return registro;
}

}  // namespace

std::uint64_t teto_instalador(const Config& cfg) {
  const double mb = config::numero(cfg, "max_instalador_mb", 0);
  // Only values from 1 up to below 1e6 are taken, cut to whole MB. Example: 150.7 gives 150 MB, or
  // 157286400 bytes; 0, 0.5 or a negative value gives the 300 MB default.
  const std::uint64_t n = mb >= 1 && mb < 1e6 ? static_cast<std::uint64_t>(mb) : MAX_INSTALADOR_MB_PADRAO;
  return n << 20;
}

std::string url_manifesto(const Config& cfg) {
  std::string base = aparar(config::texto(cfg, "url_atualizacoes"));
  if (base.empty()) base = URL_PADRAO();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const bool piloto = config::texto(cfg, "canal") == "piloto";
  return base + "/" + (piloto ? "piloto/" : "") + versao::PACOTE + "/versao.json";
}

std::optional<Json> verificar(const Config& cfg, const OpcoesVerificacao& opcoes) {
  try {
    // Every exception, from the network, the manifest, the disk or JSON access, ends up as a
    // warning and nothing, which matches the header's promise of never failing.
    return verificar_sem_log(cfg, opcoes);
  } catch (const std::exception& e) {
    LOG->warn("atualizacao: conferencia nao concluida ({}); segue na versao atual", e.what());
  } catch (...) {
    LOG->warn("atualizacao: conferencia nao concluida (falha desconhecida); segue na versao atual");
  }
  return std::nullopt;
}

}  // namespace atualizador
