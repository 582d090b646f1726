// A stand-in WebView2Loader.dll for the window tests under Wine. It reports a runtime and tells the test which
// profile folder it was given. Without ETIQUETA_FALSO_FALHAS it keeps the environment request and never answers it
// (the window stays without a page). With ETIQUETA_FALSO_FALHAS=N the first N environment creations fail as a
// profile still held by another browser does, and the next ones succeed with a stand-in environment, controller and
// page that record what the window host asks of them; the test can make the page's or the browser's process fail.
#include <windows.h>

#include "WebView2.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring pasta_recebida;
IUnknown* pedido = nullptr;
LONG criacoes = 0, navegacoes = 0, recarregamentos = 0, fechados = 0;
ICoreWebView2ProcessFailedEventHandler* ao_falhar = nullptr;

// Every slot of a stand-in's table starts as "not implemented": on x64 every method is called the same way (the
// caller cleans up), so one function fits any slot. The slots the window host uses are then filled by name.
HRESULT STDMETHODCALLTYPE nao_implementado() { return E_NOTIMPL; }

constexpr std::size_t SLOTS = 128;
struct Falso {
  void** tabela;
  LONG refs;
};

// Slot of a virtual method: GCC's pointer to a virtual member holds 1 + the method's byte offset in the table.
template <class M>
std::size_t slot(M metodo) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t ajuste;
  } r;
  static_assert(sizeof r == sizeof metodo);
  std::memcpy(&r, &metodo, sizeof r);
  return (r.ptr - 1) / sizeof(void*);
}

HRESULT STDMETHODCALLTYPE consultar(Falso* f, REFIID id, void** saida) {
  if (!saida) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *saida = f;
    ++f->refs;
    return S_OK;
  }
  *saida = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE mais_um(Falso* f) { return static_cast<ULONG>(InterlockedIncrement(&f->refs)); }
ULONG STDMETHODCALLTYPE menos_um(Falso* f) { return static_cast<ULONG>(InterlockedDecrement(&f->refs)); }  // kept

void** tabela_nova() {
  void** t = new void*[SLOTS];
  for (std::size_t i = 0; i < SLOTS; ++i) t[i] = reinterpret_cast<void*>(&nao_implementado);
  t[0] = reinterpret_cast<void*>(&consultar);
  t[1] = reinterpret_cast<void*>(&mais_um);
  t[2] = reinterpret_cast<void*>(&menos_um);
  return t;
}

template <class M, class F>
void por(void** tabela, M metodo, F funcao) {
  tabela[slot(metodo)] = reinterpret_cast<void*>(funcao);
}

// The page: navigation, reload and the process-failure subscription are recorded; the rest is accepted.
HRESULT STDMETHODCALLTYPE navegar(Falso*, LPCWSTR) {
  InterlockedIncrement(&navegacoes);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE recarregar(Falso*) {
  InterlockedIncrement(&recarregamentos);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE assinar(Falso*, IUnknown*, EventRegistrationToken* marca) {
  if (marca) marca->value = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE assinar_falha(Falso*, ICoreWebView2ProcessFailedEventHandler* t,
                                        EventRegistrationToken* marca) {
  if (t) t->AddRef();
  ao_falhar = t;
  if (marca) marca->value = 2;
  return S_OK;
}

Falso* pagina_nova() {
  static void** const tabela = [] {
    void** t = tabela_nova();
    por(t, &ICoreWebView2::Navigate, navegar);
    por(t, &ICoreWebView2::Reload, recarregar);
    por(t, &ICoreWebView2::add_NavigationStarting, assinar);
    por(t, &ICoreWebView2::add_NewWindowRequested, assinar);
    por(t, &ICoreWebView2::add_ProcessFailed, assinar_falha);
    return t;
  }();
  return new Falso{tabela, 1};
}

// The controller: hands out its page, and counts its closings.
HRESULT STDMETHODCALLTYPE dar_pagina(Falso*, ICoreWebView2** saida) {
  *saida = reinterpret_cast<ICoreWebView2*>(pagina_nova());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fechar(Falso*) {
  InterlockedIncrement(&fechados);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE aceitar() { return S_OK; }

HRESULT STDMETHODCALLTYPE criar_controlador(Falso*, HWND,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* t) {
  static void** const tabela = [] {
    void** tab = tabela_nova();
    por(tab, &ICoreWebView2Controller::get_CoreWebView2, dar_pagina);
    por(tab, &ICoreWebView2Controller::Close, fechar);
    por(tab, &ICoreWebView2Controller::put_Bounds, aceitar);
    por(tab, &ICoreWebView2Controller::put_IsVisible, aceitar);
    return tab;
  }();
  auto* controlador = new Falso{tabela, 1};
  t->Invoke(S_OK, reinterpret_cast<ICoreWebView2Controller*>(controlador));
  return S_OK;
}

ICoreWebView2Environment* ambiente_novo() {
  static void** const tabela = [] {
    void** t = tabela_nova();
    por(t, &ICoreWebView2Environment::CreateCoreWebView2Controller, criar_controlador);
    return t;
  }();
  return reinterpret_cast<ICoreWebView2Environment*>(new Falso{tabela, 1});
}

// The failure's arguments: only its kind.
COREWEBVIEW2_PROCESS_FAILED_KIND tipo_falha{};
HRESULT STDMETHODCALLTYPE dar_tipo(Falso*, COREWEBVIEW2_PROCESS_FAILED_KIND* saida) {
  *saida = tipo_falha;
  return S_OK;
}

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
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR pasta, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* tratador) {
  pasta_recebida = pasta ? pasta : L"";
  const LONG n = InterlockedIncrement(&criacoes);
  const char* falhas = std::getenv("ETIQUETA_FALSO_FALHAS");
  if (!falhas) {
    if (tratador) tratador->AddRef();
    pedido = tratador;
    return S_OK;
  }
  if (n <= std::atol(falhas)) {
    tratador->Invoke(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), nullptr);
  } else {
    tratador->Invoke(S_OK, ambiente_novo());
  }
  return S_OK;
}

extern "C" __declspec(dllexport) const wchar_t* pasta_de_perfil_recebida() { return pasta_recebida.c_str(); }

// What the window host asked for so far, and a dead process of the kind given (reported as the engine does).
extern "C" __declspec(dllexport) void falso_contagens(LONG* c, LONG* n, LONG* r, LONG* f) {
  *c = criacoes;
  *n = navegacoes;
  *r = recarregamentos;
  *f = fechados;
}
extern "C" __declspec(dllexport) bool falso_falhar_processo(int tipo) {
  if (!ao_falhar) return false;
  static void** const tabela = [] {
    void** t = tabela_nova();
    por(t, &ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind, dar_tipo);
    return t;
  }();
  tipo_falha = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(tipo);
  Falso argumentos{tabela, 1};
  ao_falhar->Invoke(nullptr, reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(&argumentos));
  return true;
}
