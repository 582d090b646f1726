// Processes on Windows: detached start (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles, arguments
// quoted as the started program's command-line parser reads them back), files opened through ShellExecuteW, thread
// names through SetThreadDescription, looked up at run time because Windows 7 and early Windows 10 lack it.
#include "plataforma/processo.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include <mutex>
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

std::mutex trava_abridor;
std::function<void(const std::filesystem::path&)> abridor_definido;

// An interactive desktop exists when the process runs in the interactive window station (not a service's).
bool ha_area_de_trabalho() {
  const HWINSTA estacao = GetProcessWindowStation();
  if (estacao == nullptr) return false;
  wchar_t nome[64] = {};
  DWORD tam = 0;
  if (!GetUserObjectInformationW(estacao, UOI_NAME, nome, sizeof nome, &tam)) return true;
  return _wcsicmp(nome, L"WinSta0") == 0;
}

void abrir_com_shell(const std::filesystem::path& arquivo) {
  if (!ha_area_de_trabalho()) return;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  const std::wstring caminho = arquivo.wstring();
  info.lpFile = caminho.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    throw std::runtime_error("Nao foi possivel abrir o arquivo (erro " + std::to_string(GetLastError()) + ").");
  }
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

void abrir_arquivo(const std::filesystem::path& arquivo) {
  std::function<void(const std::filesystem::path&)> abridor;
  {
    std::lock_guard<std::mutex> trava(trava_abridor);
    abridor = abridor_definido;
  }
  if (abridor) return abridor(arquivo);
  abrir_com_shell(arquivo);
}

void definir_abrir_arquivo(std::function<void(const std::filesystem::path&)> abridor) {
  std::lock_guard<std::mutex> trava(trava_abridor);
  abridor_definido = std::move(abridor);
}

void nomear_thread(std::string_view nome) {
  using Descrever = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const Descrever descrever = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Descrever>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                  : nullptr;
  }();
  if (descrever == nullptr) return;  // Windows 7 and Windows 10 before 1607 keep no thread names
  descrever(GetCurrentThread(), largo(std::string(nome)).c_str());
}

}  // namespace plataforma
