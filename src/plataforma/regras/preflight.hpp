// Windows start-up prerequisites (Windows 7 updates, .NET release, WebView2 runtime) and the installer's health
// check, as pure decisions over injected readers: the same rules run on Windows and under test everywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace preflight {

using Versao = std::vector<long long>;

inline constexpr const char* WEBVIEW2_GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr long long NET_472 = 461808;

// What the checks read from the operating system. Every reader may be empty (counts as "absent") or throw.
struct Sistema {
  bool windows = false;
  int major = 0, minor = 0, build = 0;
  std::string executavel;
  // Registry value `valor` of key `chave` ("HKLM\\SOFTWARE\\...", "HKCU\\...") in view 0 (default), 64 or 32.
  // Returns nothing when the key or the value is missing.
  std::function<std::optional<std::string>(const std::string& chave, const std::string& valor, int visao)> registro;
  std::function<Versao(const std::string& caminho)> arquivo_versao;  // (0,0,0,0) when unknown
  std::function<bool(const std::string& caminho)> existe;
  std::function<std::string(const std::string& nome)> ambiente;
  std::function<std::string()> versao_loader_webview2;  // throws when the loader fails
};

enum class Nivel { INFO, WARNING, CRITICAL };
struct Registro {
  Nivel nivel;
  std::string texto;
};

// The outcome of one check: log records to write, environment to set, and whether the start is blocked (with the
// dialog's caption and text).
struct Decisao {
  bool bloqueia = false;
  // The window cannot be had, but the interface works in the default browser: the person is asked (PERGUNTA_NAVEGADOR)
  // and the start goes on without a window when they agree.
  bool navegador = false;
  std::string titulo, mensagem;
  std::vector<Registro> registros;
  std::vector<std::pair<std::string, std::string>> ambiente;
};

// Missing-runtime text shown by the engine check and the WebView2 check.
const std::string& TEXTO_SEM_WEBVIEW2();

// Asked after a runtime message that offers the browser.
inline constexpr const char* PERGUNTA_NAVEGADOR =
    "Enquanto isso, a estacao pode trabalhar pelo navegador padrao deste computador. Abrir a interface no navegador "
    "agora?";

// Which WebView2 runtime this Windows version needs and where it comes from (one paragraph of the messages below).
std::string runtime_para(const Sistema& s);

Versao _versao_tuple(const std::string& texto);
bool _versao_maior_ou_igual(Versao versao, Versao minimo);
bool _windows_7(const Sistema& s);
long long _net_release(const Sistema& s);
Versao _arquivo_versao(const Sistema& s, const std::string& caminho);
std::pair<std::string, std::string> _webview2_registro(const Sistema& s);
std::string _webview2_exe(const Sistema& s, const std::string& versao);

Decisao base_windows7(const Sistema& s);
Decisao webview2(const Sistema& s);
// Engine the window host will use: "edgechromium", "mshtml", "" (no runtime the loader can use), or a non-Windows
// engine name. No runtime: the runtime this version needs, with the browser offered.
Decisao motor(const Sistema& s, const std::string& motor);

// The window host found a runtime but could not show the page after its retries: the runtime to repair, with the
// browser offered.
Decisao janela_falhou(const Sistema& s);

struct Healthcheck {
  int codigo = 0;  // 0 or 91
  std::vector<Registro> registros;
  std::string falha;  // the failure description, empty on success
};
Healthcheck healthcheck(const Sistema& s, const std::string& motor);

}  // namespace preflight
