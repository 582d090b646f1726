// Detached start on Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles, arguments quoted as
// the started program's command-line parser reads them back.
#include "plataforma/processo.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace plataforma {
namespace {

// Process-creation flags of a detached start: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP.
constexpr DWORD DESTACADO = 0x208;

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

// UTF-8 text as the system's wide text (an argument is text, not a path in the ANSI code page).
std::wstring largo(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), r.data(), n);
  return r;
}

}  // namespace

void iniciar_destacado(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  std::wstring linha = citar_argumento(programa.wstring());
  for (const auto& a : args) linha += L" " + citar_argumento(largo(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(programa.wstring().c_str(), linha.data(), nullptr, nullptr, FALSE, DESTACADO, nullptr, nullptr,
                      &si, &pi)) {
    throw std::runtime_error("CreateProcessW falhou com o erro " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace plataforma
