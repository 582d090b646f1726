// Stand-in for etiqueta.exe in the installer test: appends one line with its arguments (tab-separated) to
// chamadas.txt beside itself and exits. With --aberto it instead behaves as the running program does towards the
// installer: it holds the single-instance mutex and a window of the program's main window class until that window
// is closed.
// With --sem-janela it holds the mutex without any window and never ends by itself (a program that must be ended).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK janela(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

void registrar(int argc, char** argv) {
  char caminho[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, caminho, MAX_PATH);
  std::string pasta(caminho, n);
  pasta = pasta.substr(0, pasta.find_last_of('\\') + 1);
  FILE* f = std::fopen((pasta + "chamadas.txt").c_str(), "ab");
  if (!f) return;
  std::string linha = "etiqueta";
  for (int i = 1; i < argc; ++i) linha += std::string("\t") + argv[i];
  std::fprintf(f, "%s\n", linha.c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  registrar(argc, argv);
  const bool com_janela = argc >= 2 && std::strcmp(argv[1], "--aberto") == 0;
  const bool sem_janela = argc >= 2 && std::strcmp(argv[1], "--sem-janela") == 0;
  if (!com_janela && !sem_janela) return 0;
  CreateMutexW(nullptr, FALSE, L"Global\\TolvaneEtiqueta_InstanciaUnica");
  if (sem_janela) {
    for (;;) Sleep(1000);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = janela;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EtiquetaCaixaJanela";
  RegisterClassW(&wc);
  CreateWindowW(L"EtiquetaCaixaJanela", L"Etiqueta de Caixa - Tolvane", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                nullptr, wc.hInstance, nullptr);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}
