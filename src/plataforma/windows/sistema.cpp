// System services on Windows: GetComputerNameExW, SetEnvironmentVariableW (plus the C runtime's copy, which getenv
// reads), localtime_s.
#include "plataforma/sistema.hpp"

#include <windows.h>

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

std::tm hora_local(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace plataforma
