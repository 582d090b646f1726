// System services on Windows: GetComputerNameExW, SetEnvironmentVariableW (plus the C runtime's copy, which getenv
// reads), localtime_s, and a console for the window-less switches of a GUI-subsystem program.
#include "plataforma/sistema.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {

std::string nome_maquina() {
  wchar_t nome[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD tam = static_cast<DWORD>(std::size(nome));
  if (!GetComputerNameExW(ComputerNameDnsHostname, nome, &tam) || tam == 0) {
    tam = static_cast<DWORD>(std::size(nome));
    if (!GetComputerNameW(nome, &tam)) return "";
  }
  return win::estreito(std::wstring_view(nome, tam));
}

std::string ler_ambiente(const std::string& nome) { return win::estreito(win::ambiente(win::largo(nome).c_str())); }

void definir_ambiente(const std::string& nome, const std::string& valor) {
  const std::wstring n = win::largo(nome), v = win::largo(valor);
  SetEnvironmentVariableW(n.c_str(), v.c_str());
  // The C runtime keeps its own copy of the environment, read by getenv: keep both the same.
  _wputenv_s(n.c_str(), v.c_str());
}

namespace {

// A standard handle already sent somewhere on purpose: a file or a pipe (a redirect, the installer's capture).
bool redirecionado(DWORD qual) {
  const HANDLE h = GetStdHandle(qual);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD tipo = GetFileType(h);
  return tipo == FILE_TYPE_DISK || tipo == FILE_TYPE_PIPE;
}

}  // namespace

// A GUI-subsystem program gets no console: the starter's one (a command prompt) is taken when there is one, else a
// console of its own is made, and only the streams that were not redirected are pointed at it.
void ajustar_memoria() {}

void usar_console() {
  const bool saida = redirecionado(STD_OUTPUT_HANDLE), erro = redirecionado(STD_ERROR_HANDLE);
  if (saida && erro) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED && !AllocConsole()) return;
  // ERROR_ACCESS_DENIED: this process already has a console.
  if (!saida && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!erro && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::tm hora_local(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace plataforma
