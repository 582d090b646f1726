// The readers of the start-up prerequisites on Windows: RtlGetVersion (the real version, whatever the manifest
// says), the registry through explicit 64/32-bit views, version resources of system files, the environment, and the
// runtime version the window's WebView2 loader reports.
#include "plataforma/preflight_leitores.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plataforma/janela.hpp"
#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {
namespace {

using win::estreito;
using win::largo;

// "HKLM\\SOFTWARE\\..." or "HKEY_CURRENT_USER\\..." into the root key and the rest; null root when unknown.
std::pair<HKEY, std::wstring> separar_chave(const std::string& chave) {
  const auto barra = chave.find('\\');
  const std::string raiz = chave.substr(0, barra);
  const std::wstring resto = barra == std::string::npos ? L"" : largo(chave.substr(barra + 1));
  if (raiz == "HKLM" || raiz == "HKEY_LOCAL_MACHINE") return {HKEY_LOCAL_MACHINE, resto};
  if (raiz == "HKCU" || raiz == "HKEY_CURRENT_USER") return {HKEY_CURRENT_USER, resto};
  return {nullptr, resto};
}

// A text, expandable text, DWORD or QWORD value as text (numbers in decimal); nothing when absent or of another type.
std::optional<std::string> ler_registro(const std::string& chave, const std::string& valor, int visao) {
  const auto [raiz, caminho] = separar_chave(chave);
  if (!raiz) return std::nullopt;
  REGSAM acesso = KEY_QUERY_VALUE;
  if (visao == 64) acesso |= KEY_WOW64_64KEY;
  if (visao == 32) acesso |= KEY_WOW64_32KEY;
  HKEY aberta = nullptr;
  if (RegOpenKeyExW(raiz, caminho.c_str(), 0, acesso, &aberta) != ERROR_SUCCESS) return std::nullopt;
  const std::wstring nome = largo(valor);
  DWORD tipo = 0, tamanho = 0;
  std::optional<std::string> lido;
  if (RegQueryValueExW(aberta, nome.c_str(), nullptr, &tipo, nullptr, &tamanho) == ERROR_SUCCESS &&
      tamanho <= 64 * 1024) {
    std::vector<BYTE> dados(tamanho + sizeof(wchar_t));
    if (RegQueryValueExW(aberta, nome.c_str(), nullptr, &tipo, dados.data(), &tamanho) == ERROR_SUCCESS) {
      if (tipo == REG_SZ || tipo == REG_EXPAND_SZ) {
        // The stored text may or may not end with its terminator.
        std::wstring texto(reinterpret_cast<const wchar_t*>(dados.data()), tamanho / sizeof(wchar_t));
        while (!texto.empty() && texto.back() == L'\0') texto.pop_back();
        lido = estreito(texto);
      } else if (tipo == REG_DWORD && tamanho == sizeof(DWORD)) {
        lido = std::to_string(*reinterpret_cast<const DWORD*>(dados.data()));
      } else if (tipo == REG_QWORD && tamanho == sizeof(unsigned long long)) {
        lido = std::to_string(*reinterpret_cast<const unsigned long long*>(dados.data()));
      }
    }
  }
  RegCloseKey(aberta);
  return lido;
}

// The file's fixed version (a.b.c.d), or 0.0.0.0 when it has none or cannot be read.
preflight::Versao versao_do_arquivo(const std::string& caminho) {
  const std::wstring arquivo = largo(caminho);
  DWORD ignorado = 0;
  const DWORD tamanho = GetFileVersionInfoSizeW(arquivo.c_str(), &ignorado);
  std::vector<BYTE> dados(tamanho);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT n = 0;
  if (tamanho == 0 || !GetFileVersionInfoW(arquivo.c_str(), 0, tamanho, dados.data()) ||
      !VerQueryValueW(dados.data(), L"\\", reinterpret_cast<void**>(&info), &n) || !info || n < sizeof *info) {
    return {0, 0, 0, 0};
  }
  return {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
          LOWORD(info->dwFileVersionLS)};
}

void versao_real(preflight::Sistema& s) {
  using FnVersao = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto ler = ntdll ? reinterpret_cast<FnVersao>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
  if (ler && ler(&v) == 0) {
    s.major = static_cast<int>(v.dwMajorVersion);
    s.minor = static_cast<int>(v.dwMinorVersion);
    s.build = static_cast<int>(v.dwBuildNumber);
  }
}

}  // namespace

preflight::Sistema sistema_preflight() {
  preflight::Sistema s;
  s.windows = true;
  versao_real(s);
  wchar_t caminho[32768];
  const DWORD n = GetModuleFileNameW(nullptr, caminho, static_cast<DWORD>(std::size(caminho)));
  if (n > 0 && n < std::size(caminho)) s.executavel = estreito(std::wstring_view(caminho, n));
  s.registro = ler_registro;
  s.arquivo_versao = versao_do_arquivo;
  s.existe = [](const std::string& c) { return GetFileAttributesW(largo(c).c_str()) != INVALID_FILE_ATTRIBUTES; };
  s.ambiente = [](const std::string& nome) { return estreito(win::ambiente(largo(nome).c_str())); };
  s.versao_loader_webview2 = [] {
    const std::string v = versao_runtime_janela();
    if (v.empty()) throw std::runtime_error("nenhum runtime WebView2 encontrado pelo loader");
    return v;
  };
  return s;
}

}  // namespace plataforma
