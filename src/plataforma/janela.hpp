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
  std::string url;      // the interface on the loopback host, token in the fragment
  std::string origem;   // http://127.0.0.1:<porta>: the only origin the window may navigate to
  std::string titulo = "Etiqueta de Caixa - Tolvane";
  int largura = 1100, altura = 700, largura_min = 760, altura_min = 440;
  std::string fundo = "#EAD9C0";
  bool maximizada = true;
  // Where the page engine keeps its profile (cache, storage) when it needs a folder of its own (WebView2 on
  // Windows); empty: the engine's or the system's default.
  std::filesystem::path pasta_dados;
};

// Creates the main window and runs its event loop on the calling (main) thread until the window is closed or the
// process is asked to stop (SIGTERM/SIGINT or pedir_parada). `ao_criar` runs once the window exists.
void executar_janela(const OpcoesJanela& opcoes, const std::function<void()>& ao_criar);

// Runs `linha` as script in the page from any thread (queued onto the window's loop); false without a window.
bool executar_script_janela(const std::string& linha);

// The window-less program's life: catches SIGTERM/SIGINT (on Windows Ctrl+C, the console closed, logoff and
// shutdown), runs `ao_esperar` (for instance, printing the address
// a caller waits for), then blocks the calling thread until the process is asked to stop (a signal or pedir_parada).
void esperar_parada(const std::function<void()>& ao_esperar = {});

// Asks for an orderly stop from any thread: executar_janela's loop or esperar_parada returns. Never throws.
void pedir_parada();

}  // namespace plataforma
