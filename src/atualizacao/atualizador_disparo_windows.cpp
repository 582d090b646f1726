// Detached start of an installer on Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "atualizacao/atualizador.hpp"

namespace atualizador {
namespace {

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring citar_argumento(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring r = L"\"";
  std::size_t barras = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    r.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
    barras = 0;
    r += c;
  }
  r.append(barras * 2, L'\\');
  return r + L"\"";
}

}  // namespace

void disparar(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  std::wstring linha = citar_argumento(programa.wstring());
  for (const auto& a : args) linha += L" " + citar_argumento(std::filesystem::path(a).wstring());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programa.wstring().c_str(), linha.data(), nullptr, nullptr, FALSE, _DESTACADO, nullptr,
                      nullptr, &si, &pi)) {
    throw std::runtime_error("CreateProcessW falhou com o erro " + std::to_string(GetLastError()));
  }
  // Both handles are closed at once; the installer is not waited for and keeps running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace atualizador
