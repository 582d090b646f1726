// The Windows window seam on a machine without the WebView2 runtime (Wine, a server, a service): the program must
// choose the window-less life, report that no window could be shown, and still stop in order when asked from
// another thread.
// Run it twice: with WebView2Loader.dll beside it (loader present, no runtime) and without it.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "plataforma/janela.hpp"

namespace {

int aprovados = 0, reprovados = 0;

void conferir(bool ok, const char* nome) {
  std::printf("%s %s\n", ok ? "ok  " : "FALHOU", nome);
  (ok ? aprovados : reprovados)++;
}

}  // namespace

int main() {
  using namespace std::chrono;
  conferir(std::strcmp(plataforma::motor_janela(), "") == 0, "sem runtime o motor e vazio");
  // With the loader beside the program, the answer came from the loader (loaded from this folder), not from a
  // failed load.
  wchar_t programa[MAX_PATH];
  std::wstring ao_lado(programa, GetModuleFileNameW(nullptr, programa, MAX_PATH));
  ao_lado = ao_lado.substr(0, ao_lado.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
  if (GetFileAttributesW(ao_lado.c_str()) != INVALID_FILE_ATTRIBUTES) {
    conferir(GetModuleHandleW(ao_lado.c_str()) != nullptr, "o carregador ao lado do programa foi carregado");
  }
  conferir(!plataforma::tem_tela(), "sem runtime nao ha tela");

  // Without a runtime the window host returns at once, saying that no window was shown.
  const auto inicio_janela = steady_clock::now();
  bool criou = false;
  const bool mostrou = plataforma::executar_janela(plataforma::OpcoesJanela{}, [&] { criou = true; });
  conferir(steady_clock::now() - inicio_janela < seconds(5), "sem runtime executar_janela volta logo");
  conferir(!mostrou && !criou, "sem runtime executar_janela diz que nao abriu");

  // On a thread of its own, so a hang is a failed check and not a test that never ends.
  auto fechou = std::async(std::launch::async, [] {
    plataforma::splash_texto("antes do splash");
    plataforma::splash_fechar();
    plataforma::splash_fechar();
  });
  conferir(fechou.wait_for(seconds(5)) == std::future_status::ready, "fechar o splash que nao abriu nao trava");

  // The window-less life: ao_esperar runs first, then the wait ends when another thread asks for the stop.
  bool avisou = false;
  steady_clock::time_point pedido{};
  std::thread outro([&] {
    std::this_thread::sleep_for(milliseconds(300));
    pedido = steady_clock::now();
    plataforma::pedir_parada();
  });
  const auto antes = steady_clock::now();
  plataforma::esperar_parada([&] { avisou = true; });
  const auto depois = steady_clock::now();
  outro.join();
  conferir(avisou, "ao_esperar roda antes da espera");
  conferir(depois >= pedido && depois - antes >= milliseconds(250), "a espera dura ate o pedido de parada");
  conferir(depois - antes < seconds(10), "o pedido de outra thread encerra a espera");

  std::printf("%d passed, %d failed\n", aprovados, reprovados);
  return reprovados == 0 ? 0 : 1;
}
