// A stand-in for the runtime's EmbeddedBrowserWebView.dll, for runtime_win7_teste.cpp: the loader reads its version
// resource (runtime_falso.rc, the version given at build time) and, if it accepts that version, calls the entry
// point below. It is not a browser: it marks the call in the process environment (ETIQUETA_RUNTIME_CHAMADO = its own
// version) and refuses with a code of its own, which the caller can tell apart from any loader code.
#include <windows.h>

#define TEXTO2(x) #x
#define TEXTO(x) TEXTO2(x)

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    void*, void*, void*, void*, void*, void*) {
  SetEnvironmentVariableA("ETIQUETA_RUNTIME_CHAMADO", TEXTO(ETIQUETA_VERSAO_RUNTIME));
  return static_cast<HRESULT>(0x8007A109L);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
