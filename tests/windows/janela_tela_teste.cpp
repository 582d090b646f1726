// The Windows main window without a page: run beside the stand-in loader (webview2_falso.cpp) on a desktop (Xvfb
// under Wine). It shows that the window opens maximised with its minimum size, takes scripts while it exists, hands
// the profile folder to the engine, and ends its loop when another thread asks for the stop.
//   x86_64-w64-mingw32-g++-posix -shared -static -o WebView2Loader.dll tests/windows/webview2_falso.cpp -lole32
//   x86_64-w64-mingw32-g++-posix -static -o janela_tela_teste.exe (this file) src/plataforma/windows/janela.cpp
//     -lole32 -luser32 -lgdi32      (both executables in one folder; DISPLAY set to an Xvfb screen for wine)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
  conferir(std::strcmp(plataforma::motor_janela(), "edgechromium") == 0, "com runtime o motor e o do WebView2");

  plataforma::OpcoesJanela o;
  o.url = "http://127.0.0.1:8080/#t";
  o.origem = "http://127.0.0.1:8080";
  o.titulo = "Janela de teste \xc3\xa7";  // UTF-8 in, UTF-16 title
  o.pasta_dados = L"C:\\dados\\WebView2";
  bool criada = false, maximizada = false, minimo_respeitado = false, script_aceito = false;
  std::thread parar;
  const auto inicio = steady_clock::now();
  plataforma::executar_janela(o, [&] {
    HWND h = FindWindowW(L"EtiquetaCaixaJanela", L"Janela de teste \u00e7");
    criada = h != nullptr;
    if (h) {
      maximizada = IsZoomed(h) != 0;
      ShowWindow(h, SW_RESTORE);
      SetWindowPos(h, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
      RECT c{};
      GetClientRect(h, &c);
      minimo_respeitado = c.right - c.left >= 760 && c.bottom - c.top >= 440;
    }
    script_aceito = plataforma::executar_script_janela("window.x = 1");
    parar = std::thread([] {
      std::this_thread::sleep_for(milliseconds(300));
      plataforma::pedir_parada();
    });
  });
  const auto duracao = steady_clock::now() - inicio;
  if (parar.joinable()) parar.join();
  conferir(criada, "a janela existe com o titulo dado quando ao_criar roda");
  conferir(maximizada, "a janela abre maximizada");
  conferir(minimo_respeitado, "a janela nao fica menor que o minimo");
  conferir(script_aceito, "com a janela aberta o script entra na fila");
  conferir(duracao < seconds(20), "o pedido de parada de outra thread fecha a janela");
  conferir(!plataforma::executar_script_janela("window.x = 2"), "depois da janela o script e recusado");

  using FnPasta = const wchar_t* (*)();
  HMODULE carregador = GetModuleHandleW(L"WebView2Loader.dll");
  const auto pasta =
      carregador
          ? reinterpret_cast<FnPasta>(reinterpret_cast<void*>(GetProcAddress(carregador, "pasta_de_perfil_recebida")))
          : nullptr;
  conferir(pasta && std::wstring(pasta()) == L"C:\\dados\\WebView2", "o perfil vai para a pasta de dados dada");

  std::printf("%d passed, %d failed\n", aprovados, reprovados);
  return reprovados == 0 ? 0 : 1;
}
