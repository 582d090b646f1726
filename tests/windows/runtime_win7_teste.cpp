// What the vendored WebView2Loader.dll does with the runtime versions a Windows 7 station can have (109 at most):
// beside this program are the loader and stand-in runtimes (runtime_falso/, folders runtime-<version>\EBWebView\x64),
// each reporting its version in its version resource and marking the call if the loader calls into it.
// Run under Wine (or Windows): no real browser is needed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "WebView2.h"

namespace {

int aprovados = 0, reprovados = 0;

void conferir(bool ok, const std::string& nome) {
  std::printf("%s %s\n", ok ? "ok  " : "FALHOU", nome.c_str());
  (ok ? aprovados : reprovados)++;
}

using FnVersao = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using FnCriar = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The completion handler: keeps the code it was given, if it is called at all.
class Tratador final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** saida) override {
    if (!saida) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *saida = this;
      AddRef();
      return S_OK;
    }
    *saida = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // on the stack: never deleted
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT r, ICoreWebView2Environment* amb) override {
    chamado = true;
    resultado = r;
    if (amb) amb->Release();
    return S_OK;
  }
  ULONG refs = 1;
  bool chamado = false;
  HRESULT resultado = S_OK;
};

struct Resultado {
  HRESULT r_versao = E_FAIL;
  std::wstring versao;
  HRESULT r_criar = E_FAIL;
  Tratador tratador;
  std::string runtime_chamado;  // the stand-in's own version when the loader called into it
};

std::wstring pasta_programa() {
  wchar_t p[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, p, MAX_PATH);
  std::wstring s(p, n);
  return s.substr(0, s.find_last_of(L"\\/"));
}

// Asks the loader about the runtime in `pasta`, either as the browser folder argument or, as the program does on
// Windows 7, through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER with a null argument.
void consultar(HMODULE loader, const std::wstring& pasta, bool pelo_ambiente, Resultado& res) {
  const auto versao = reinterpret_cast<FnVersao>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  const auto criar = reinterpret_cast<FnCriar>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  SetEnvironmentVariableA("ETIQUETA_RUNTIME_CHAMADO", nullptr);
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", pelo_ambiente ? pasta.c_str() : nullptr);
  const PCWSTR argumento = pelo_ambiente ? nullptr : pasta.c_str();
  LPWSTR texto = nullptr;
  res.r_versao = versao(argumento, &texto);
  if (texto) {
    res.versao = texto;
    CoTaskMemFree(texto);
  }
  const std::wstring dados = pasta_programa() + L"\\perfil-runtime-teste";
  res.r_criar = criar(argumento, dados.c_str(), nullptr, &res.tratador);
  // A completion posted to this thread arrives through its message queue.
  for (int i = 0; i < 20 && !res.tratador.chamado; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
  char marca[64] = "";
  if (GetEnvironmentVariableA("ETIQUETA_RUNTIME_CHAMADO", marca, sizeof marca) > 0) res.runtime_chamado = marca;
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
}

std::string estreito(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring aqui = pasta_programa();
  HMODULE loader = LoadLibraryW((aqui + L"\\WebView2Loader.dll").c_str());
  conferir(loader != nullptr, "loader carregado da pasta do programa");
  if (!loader) return 1;

  // The loader checks no minimum for a runtime folder it is given: 109 (the last for Windows 7), 86, 85 and even 1.0
  // are all called into. Whatever the runtime answers comes back unchanged from the creation call, synchronously,
  // without the completion handler, so the window reports it once (falha_visao from the return code).
  constexpr HRESULT RECUSA_DO_RUNTIME = static_cast<HRESULT>(0x8007A109L);
  // The same versions as the stand-ins cmake/windows.cmake builds.
  for (const char* versao : {"109.0.1518.140", "86.0.616.0", "85.0.0.0", "1.0.0.0"}) {
    const std::wstring pasta = aqui + L"\\runtime-" + std::wstring(versao, versao + std::strlen(versao));
    for (bool pelo_ambiente : {false, true}) {
      Resultado res;
      consultar(loader, pasta, pelo_ambiente, res);
      const std::string nome = std::string(versao) + (pelo_ambiente ? " pela variavel de ambiente: " : " pelo argumento: ");
      conferir(res.r_versao == S_OK && estreito(res.versao) == versao, nome + "versao lida do recurso do runtime");
      conferir(res.runtime_chamado == versao, nome + "o loader chama o runtime");
      conferir(res.r_criar == RECUSA_DO_RUNTIME, nome + "o codigo do runtime volta inalterado");
      conferir(!res.tratador.chamado, nome + "sem chamada ao tratador quando a criacao falha");
    }
  }
  // A forced folder without a runtime (wrong path on a station): file not found, from both calls, nothing called.
  for (bool pelo_ambiente : {false, true}) {
    Resultado res;
    consultar(loader, aqui + L"\\runtime-ausente", pelo_ambiente, res);
    const std::string nome = std::string("pasta sem runtime") + (pelo_ambiente ? " (variavel de ambiente): " : " (argumento): ");
    conferir(res.r_versao == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && res.versao.empty(), nome + "versao ausente");
    conferir(res.r_criar == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !res.tratador.chamado,
             nome + "criacao recusada com arquivo nao encontrado");
  }
  std::printf("%d ok, %d falharam\n", aprovados, reprovados);
  return reprovados == 0 ? 0 : 1;
}
