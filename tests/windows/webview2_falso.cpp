// A stand-in WebView2Loader.dll for the window test under Wine: it reports a runtime, keeps the environment request
// (never answering it, so the window stays without a page) and tells the test which profile folder it was given.
#include <windows.h>

#include <string>

namespace {
std::wstring pasta_recebida;
IUnknown* pedido = nullptr;
}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* versao) {
  static const wchar_t texto[] = L"109.0.1518.140";
  *versao = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof texto));
  if (!*versao) return E_OUTOFMEMORY;
  CopyMemory(*versao, texto, sizeof texto);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR pasta, IUnknown*, IUnknown* tratador) {
  pasta_recebida = pasta ? pasta : L"";
  if (tratador) tratador->AddRef();
  pedido = tratador;
  return S_OK;
}

extern "C" __declspec(dllexport) const wchar_t* pasta_de_perfil_recebida() { return pasta_recebida.c_str(); }
