// Window host, splash and error dialog. On Linux the window host is a module (WebKitGTK) loaded at run time the
// first time a window, splash or dialog is shown; without the module, or without a display, the program runs
// window-less and errors go to standard error. On Windows the host is WebView2, its loader loaded at run time from
// the program's folder; without a runtime the program runs window-less.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace plataforma {

// Engine the window host will use: "webkitgtk" (Linux), "edgechromium" (Windows, a WebView2 runtime installed), or
// "" when no window host can be loaded. Loads the module.
const char* motor_janela();

// The version of the browser runtime the window host found ("109.0.1518.140"), or "" when none (always "" where
// the window is not WebView2).
std::string versao_runtime_janela();

// True when a window can be shown here (display present, module loaded, toolkit initialised). Call on the main
// thread. Without a display the module is never loaded.
bool tem_tela();

// Modal error dialog with caption `titulo`; the text also goes to standard error. Never throws.
void mostrar_erro(const std::string& msg, const std::string& titulo);

// Start-up splash with one status line. texto() and mostrar() on the main thread; fechar() from any thread.
// All three do nothing without a display (or before a window was possible) and never throw.
void splash_mostrar(const std::string& imagem);
void splash_texto(const std::string& msg);
void splash_fechar();

struct OpcoesJanela {
  std::string url;     // the interface on the loopback host, token in the fragment
  std::string origem;  // http://127.0.0.1:<porta>: the only origin the window may navigate to
  std::string titulo = "Etiqueta de Caixa - Tolvane";
  int largura = 1100, altura = 700, largura_min = 760, altura_min = 440;
  std::string fundo = "#EAD9C0";
  bool maximizada = true;
  // Where the page engine keeps its profile (cache, storage) when it needs a folder of its own (WebView2 on
  // Windows); empty: the engine's or the system's default.
  std::filesystem::path pasta_dados;
  // Receives the window host's own events for the diagnostics log (a creation retried, a page process that died and
  // was reloaded); called on the window's thread. Empty: not recorded.
  std::function<void(const std::string&)> registrar;
};

// Creates the main window and runs its event loop on the calling (main) thread until the window is closed or the
// process is asked to stop (SIGTERM/SIGINT, pedir_parada, the end of the user's session). `ao_criar` runs once the
// window exists. False when the window host could not show the page (no runtime, or its creation still failing
// after its retries): the window is gone and the caller may offer another way into the interface.
bool executar_janela(const OpcoesJanela& opcoes, const std::function<void()>& ao_criar);

// The window-less program's life: catches SIGTERM/SIGINT (on Windows Ctrl+C, the console closed, logoff and
// shutdown), runs `ao_esperar` (for instance, printing the address
// a caller waits for), then blocks the calling thread until the process is asked to stop (a signal or pedir_parada).
void esperar_parada(const std::function<void()>& ao_esperar = {});

// Asks for an orderly stop from any thread: executar_janela's loop or esperar_parada returns. Never throws.
void pedir_parada();

// The orderly stop that the end of the user's session runs (Windows log-off, shutdown, a restart for updates): when
// the system asks whether the session may end, the answer is yes at once and `encerrar` starts on a thread of its
// own; the system's final notice then waits for it, at most PRAZO_FIM_DE_SESSAO_MS, and the window's loop or the
// window-less wait returns. Set it before executar_janela or esperar_parada; `encerrar` must be safe to run again
// (or concurrently) from the main thread afterwards. Where the session's end arrives as a signal (Linux), unused.
void definir_fim_de_sessao(std::function<void()> encerrar);
inline constexpr int PRAZO_FIM_DE_SESSAO_MS = 10'000;  // the orderly stop's own deadline

// A question with "Sim" and "Nao" in a dialog (the text also goes to standard error); true only for "Sim". False
// where no dialog can be shown. Never throws.
bool perguntar(const std::string& msg, const std::string& titulo);

}  // namespace plataforma
