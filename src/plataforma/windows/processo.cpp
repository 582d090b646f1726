// Processes on Windows: detached start (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, no inherited handles, arguments
// quoted as the started program's command-line parser reads them back), elevated start ("runas"), start as the
// desktop's user through the shell's own ShellExecute, files and addresses opened through ShellExecuteExW (COM
// initialised on the calling thread), thread names through SetThreadDescription, looked up at run time because
// Windows 7 and early Windows 10 lack it.
#include "plataforma/processo.hpp"

#include <windows.h>
// after windows.h, whose types they use
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "plataforma/arquivos.hpp"

namespace plataforma {
namespace {

constexpr DWORD DESTACADO = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
// The uninstall entry both kinds of installation write (HKCU for one user, HKLM for all), with the folder installed.
constexpr const wchar_t* CHAVE_DESINSTALAR =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolvaneEtiqueta";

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

// COM on the calling thread for as long as it lives: the shell hands work to COM objects (a file type's handler, the
// desktop's shell), and a thread that never initialised COM gets failures that depend on the handler. A thread
// already in the multithreaded apartment keeps it.
class ComNaThread {
 public:
  ComNaThread() : r_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComNaThread() {
    if (SUCCEEDED(r_)) CoUninitialize();
  }
  ComNaThread(const ComNaThread&) = delete;
  ComNaThread& operator=(const ComNaThread&) = delete;

 private:
  HRESULT r_;
};

// ShellExecuteExW of `alvo` with `verbo`; false with GetLastError set when it fails.
bool executar_shell(const wchar_t* verbo, const std::wstring& alvo, const std::wstring& parametros = {}) {
  ComNaThread com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verbo;
  info.lpFile = alvo.c_str();
  info.lpParameters = parametros.empty() ? nullptr : parametros.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

void abrir_com_shell(const std::filesystem::path& arquivo) {
  if (!ha_area_de_trabalho()) return;
  if (!executar_shell(L"open", arquivo.wstring())) {
    throw std::runtime_error("Nao foi possivel abrir o arquivo (erro " + std::to_string(GetLastError()) + ").");
  }
}

// Releases a COM interface pointer at the end of a scope.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

void exigir(HRESULT r, const char* etapa) {
  if (FAILED(r)) {
    char codigo[16];
    std::snprintf(codigo, sizeof codigo, "0x%08lX", static_cast<unsigned long>(r));
    throw std::runtime_error(std::string("shell da area de trabalho: ") + etapa + " falhou (" + codigo + ")");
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

void abrir_endereco(const std::string& endereco) {
  if (!executar_shell(L"open", largo(endereco))) {
    throw std::runtime_error("Nao foi possivel abrir o navegador (erro " + std::to_string(GetLastError()) + ").");
  }
}

bool instalado_para_todos() {
  HKEY chave = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CHAVE_DESINSTALAR, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &chave) !=
      ERROR_SUCCESS) {
    return false;
  }
  wchar_t pasta[MAX_PATH * 2] = {};
  DWORD tamanho = sizeof pasta - sizeof(wchar_t), tipo = 0;
  const bool lida = RegQueryValueExW(chave, L"InstallLocation", nullptr, &tipo, reinterpret_cast<BYTE*>(pasta),
                                     &tamanho) == ERROR_SUCCESS &&
                    tipo == REG_SZ;
  RegCloseKey(chave);
  if (!lida || !*pasta) return false;
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(pasta), pasta_programa(), ec);
}

void iniciar_elevado(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  std::wstring parametros;
  for (const auto& a : args) parametros += (parametros.empty() ? L"" : L" ") + citar_argumento(largo(a));
  if (!executar_shell(L"runas", programa.wstring(), parametros)) {
    const DWORD erro = GetLastError();
    throw std::runtime_error("ShellExecuteExW (runas) falhou com o erro " + std::to_string(erro) +
                             (erro == ERROR_CANCELLED ? " (elevacao recusada)" : ""));
  }
}

// The desktop's own shell (the Explorer of the interactive user) runs the program: its ShellExecute is reached
// from the desktop window's shell view, whatever account or elevation the caller has.
void iniciar_na_sessao(const std::filesystem::path& programa) {
  ComNaThread com;
  Ref<IShellWindows> janelas;
  exigir(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                          reinterpret_cast<void**>(&janelas)),
         "ShellWindows");
  VARIANT vazio;
  VariantInit(&vazio);
  long hwnd = 0;
  Ref<IDispatch> desktop;
  exigir(janelas->FindWindowSW(&vazio, &vazio, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &desktop), "FindWindowSW");
  if (!desktop.p) exigir(E_FAIL, "FindWindowSW");
  Ref<IServiceProvider> servicos;
  exigir(desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&servicos)), "IServiceProvider");
  Ref<IShellBrowser> navegador;
  exigir(servicos->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&navegador)),
         "IShellBrowser");
  Ref<IShellView> vista;
  exigir(navegador->QueryActiveShellView(&vista), "QueryActiveShellView");
  Ref<IDispatch> fundo;
  exigir(vista->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&fundo)), "GetItemObject");
  Ref<IShellFolderViewDual> dual;
  exigir(fundo->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&dual)), "IShellFolderViewDual");
  Ref<IDispatch> aplicacao;
  exigir(dual->get_Application(&aplicacao), "Application");
  Ref<IShellDispatch2> shell;
  exigir(aplicacao->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell)), "IShellDispatch2");
  const BSTR arquivo = SysAllocString(programa.wstring().c_str());
  const BSTR pasta = SysAllocString(programa.parent_path().wstring().c_str());
  VARIANT v_pasta;
  VariantInit(&v_pasta);
  v_pasta.vt = VT_BSTR;
  v_pasta.bstrVal = pasta;
  VARIANT v_mostrar;
  VariantInit(&v_mostrar);
  v_mostrar.vt = VT_I4;
  v_mostrar.lVal = SW_SHOWNORMAL;
  const HRESULT r = arquivo && pasta ? shell->ShellExecute(arquivo, vazio, v_pasta, vazio, v_mostrar) : E_OUTOFMEMORY;
  SysFreeString(arquivo);
  SysFreeString(pasta);
  exigir(r, "ShellExecute");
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
