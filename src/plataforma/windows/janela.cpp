// The window seam on Windows: the WebView2 host, the start-up splash, the error dialog, the program's stop request
// and the end of the user's session. The WebView2 loader is never linked: WebView2Loader.dll is loaded from the
// program's folder the first time the engine is asked for, and its two entry points are reached through
// GetProcAddress. Text is UTF-8 inside the program and UTF-16 only at the system calls below.
#include <windows.h>

#include "WebView2.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "plataforma/arquivos.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/regras/origem.hpp"
#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// Text and folders

using win::ambiente;
using win::largo;

// A colour written "#RRGGBB"; `padrao` for anything else.
COLORREF cor(const std::string& texto, COLORREF padrao) {
  if (texto.size() != 7 || texto[0] != '#') return padrao;
  unsigned long v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = texto[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return padrao;
    v = v * 16 + static_cast<unsigned long>(d);
  }
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Pixels of a size given for 96 dots per inch, on the screen as this process sees it (a process that is not aware
// of the screen's scale is always told 96).
int escala(int pixels) {
  HDC tela = GetDC(nullptr);
  const int dpi = tela ? GetDeviceCaps(tela, LOGPIXELSX) : 96;
  if (tela) ReleaseDC(nullptr, tela);
  return MulDiv(pixels, dpi > 0 ? dpi : 96, 96);
}

// True on an interactive desktop: the process's window station is the visible one (not a service's).
bool desktop_interativo() {
  HWINSTA estacao = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  return estacao && GetUserObjectInformationW(estacao, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The WebView2 loader, loaded once from the program's folder and never unloaded.

using FnVersao = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using FnCriarAmbiente = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct Carregador {
  FnCriarAmbiente criar = nullptr;
  std::wstring versao;  // the installed runtime's version; empty without a runtime
};

template <class F>
F funcao(HMODULE dll, const char* nome) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, nome)));
}

const Carregador& carregador() {
  static const Carregador c = [] {
    Carregador r;
    const std::filesystem::path pasta = pasta_programa();
    if (pasta.empty()) return r;
    const std::wstring arquivo = (pasta / L"WebView2Loader.dll").wstring();
    // No dialog from the loader when a dependency is missing: the program runs window-less instead.
    const UINT antes = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE dll = LoadLibraryW(arquivo.c_str());
    SetErrorMode(antes);
    if (!dll) return r;
    const auto versao = funcao<FnVersao>(dll, "GetAvailableCoreWebView2BrowserVersionString");
    const auto criar = funcao<FnCriarAmbiente>(dll, "CreateCoreWebView2EnvironmentWithOptions");
    if (!versao || !criar) return r;
    LPWSTR texto = nullptr;
    if (SUCCEEDED(versao(nullptr, &texto)) && texto && *texto) {
      r.versao = texto;
      r.criar = criar;
    }
    if (texto) CoTaskMemFree(texto);
    return r;
  }();
  return c;
}

bool runtime_presente() { return carregador().criar != nullptr; }

// ---------------------------------------------------------------------------------------------------------------
// Display scale. The manifest makes the program per-monitor aware (Windows 10 1703 and later), per-monitor on
// Windows 8.1 and system aware on Windows 7: sizes given for 96 dots per inch are scaled by the dots per inch of the
// window's monitor where the system says it (GetDpiForWindow, looked up at run time: Windows 10 1607 and later),
// else of the screen.

HMODULE user32() {
  static const HMODULE m = GetModuleHandleW(L"user32.dll");
  return m;
}

UINT dpi_de(HWND h) {
  using FnDpi = UINT(WINAPI*)(HWND);
  static const FnDpi por_janela = funcao<FnDpi>(user32(), "GetDpiForWindow");
  if (h && por_janela) {
    if (const UINT d = por_janela(h)) return d;
  }
  HDC tela = GetDC(nullptr);
  const int dpi = tela ? GetDeviceCaps(tela, LOGPIXELSX) : 96;
  if (tela) ReleaseDC(nullptr, tela);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer size of a main window whose client area is `cliente` pixels, with the frame drawn for `dpi`.
SIZE moldura(SIZE cliente, UINT dpi) {
  using FnAjustar = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const FnAjustar por_dpi = funcao<FnAjustar>(user32(), "AdjustWindowRectExForDpi");
  RECT r{0, 0, cliente.cx, cliente.cy};
  if (!por_dpi || !por_dpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi))
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// ---------------------------------------------------------------------------------------------------------------
// COM callbacks: one small class per handler interface, a plain reference count, the work in a function.

IID iid(const wchar_t* texto) {
  IID r{};
  IIDFromString(texto, &r);
  return r;
}

template <class Interface, class... Args>
class Tratador final : public Interface {
 public:
  Tratador(const IID& id, std::function<HRESULT(Args...)> f) : id_(id), f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID pedido, void** saida) override {
    if (!saida) return E_POINTER;
    if (IsEqualIID(pedido, __uuidof(IUnknown)) || IsEqualIID(pedido, id_)) {
      *saida = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *saida = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... a) override {
    try {
      return f_(a...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  ~Tratador() = default;
  std::atomic<ULONG> refs_{1};
  IID id_;
  std::function<HRESULT(Args...)> f_;
};

// Hands a new handler to `usar` (which takes its own reference) and drops the creator's reference.
template <class Interface, class... Args, class Uso>
HRESULT com_tratador(const wchar_t* id, std::function<HRESULT(Args...)> f, Uso usar) {
  auto* t = new Tratador<Interface, Args...>(iid(id), std::move(f));
  const HRESULT r = usar(static_cast<Interface*>(t));
  t->Release();
  return r;
}

constexpr const wchar_t* IID_AMBIENTE_PRONTO = L"{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}";
constexpr const wchar_t* IID_CONTROLADOR_PRONTO = L"{6c4819f3-c9b7-4260-8127-c9f5bde7f68c}";
constexpr const wchar_t* IID_NAVEGACAO = L"{9adbe429-f36d-432b-9ddc-f8881fbd76e3}";
constexpr const wchar_t* IID_NOVA_JANELA = L"{d4c185fe-c81c-4989-97af-2d3fa7ab5651}";
constexpr const wchar_t* IID_CONTROLADOR2 = L"{c979903e-d4ca-4228-92eb-47ee3fa96eab}";
constexpr const wchar_t* IID_PROCESSO_FALHOU = L"{79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}";

// ---------------------------------------------------------------------------------------------------------------
// The stop request: an event for the window-less wait, and WM_CLOSE to the window when there is one.

constexpr UINT MSG_SPLASH_TEXTO = WM_APP + 2;
constexpr UINT MSG_PROCESSO_FALHOU = WM_APP + 3;  // wParam: the COREWEBVIEW2_PROCESS_FAILED_KIND
constexpr UINT MSG_FECHAR_OCULTA = WM_APP + 4;
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

std::atomic<bool> parada_pedida{false};
std::mutex trava_janela;  // janela_hwnd's changes
std::atomic<HWND> janela_hwnd{nullptr};

HANDLE evento_parada() {
  static const HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return e;
}

// Ctrl+C, Ctrl+Break, the console closed (logoff and shutdown reach only services this way: a program that uses
// windows hears of them through WM_QUERYENDSESSION). For a closed console the system ends the process when this
// returns: the handler waits, so that the main thread's orderly end ends it first (the system's own timeout still
// applies).
BOOL WINAPI ao_console(DWORD tipo) {
  pedir_parada();
  if (tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// The end of the user's session. WM_QUERYENDSESSION must be answered at once, so the orderly stop runs on a thread
// of its own; WM_ENDSESSION (after which the system may end the process at any moment) waits for it. The thread is
// joined by the main thread when the window's loop or the window-less wait is over.

std::mutex trava_fim;  // the three below
std::function<void()> fim_de_sessao;
std::thread thread_fim;
bool fim_fechado = false;  // joined: no stop may start any more

HANDLE evento_fim() {
  static const HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return e;
}

void iniciar_fim_de_sessao() {
  std::lock_guard<std::mutex> t(trava_fim);
  if (fim_fechado || thread_fim.joinable()) return;
  thread_fim = std::thread([encerrar = fim_de_sessao] {
    nomear_thread("fim-de-sessao");
    try {
      if (encerrar) encerrar();
    } catch (...) {
    }
    if (const HANDLE e = evento_fim()) SetEvent(e);
    pedir_parada();
  });
}

// The system's last notice: the process may be ended as soon as this returns.
void aguardar_fim_de_sessao() {
  if (const HANDLE e = evento_fim()) WaitForSingleObject(e, PRAZO_FIM_DE_SESSAO_MS);
}

void juntar_fim_de_sessao() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(trava_fim);
    fim_fechado = true;
    t = std::move(thread_fim);
  }
  if (t.joinable()) t.join();
}

// Answers of every top-level window of the program to the session's end (the main window and the window-less
// program's hidden one). The reason is what Windows shows while the stop runs.
bool tratar_fim_de_sessao(HWND h, UINT m, WPARAM w, LRESULT& resposta) {
  using FnCriarMotivo = BOOL(WINAPI*)(HWND, LPCWSTR);
  using FnDestruirMotivo = BOOL(WINAPI*)(HWND);
  static const auto criar_motivo = funcao<FnCriarMotivo>(user32(), "ShutdownBlockReasonCreate");
  static const auto destruir_motivo = funcao<FnDestruirMotivo>(user32(), "ShutdownBlockReasonDestroy");
  if (m == WM_QUERYENDSESSION) {
    if (criar_motivo) criar_motivo(h, L"Etiqueta de Caixa: encerrando em ordem (filas e impressao)...");
    iniciar_fim_de_sessao();
    resposta = TRUE;
    return true;
  }
  if (m == WM_ENDSESSION) {
    if (w) aguardar_fim_de_sessao();
    if (destruir_motivo) destruir_motivo(h);
    resposta = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// The splash: a popup on its own thread (so it keeps painting while the main thread loads), closed by a message.

std::mutex trava_splash;
std::wstring splash_linha = L"Iniciando...";
std::atomic<HWND> splash_hwnd{nullptr};
std::atomic<bool> splash_fechado{false};
std::atomic<bool> splash_iniciado{false};
HANDLE splash_thread = nullptr;  // set once by splash_mostrar (main thread) before anyone may close the splash
DWORD splash_thread_id = 0;
const COLORREF SPLASH_FUNDO = RGB(0xEA, 0xD9, 0xC0);
std::wstring splash_imagem;     // written before the splash thread starts
HBITMAP splash_logo = nullptr;  // the splash thread's own
SIZE splash_logo_tamanho{};

// The logo as a bitmap over the splash's colour, through GDI+ loaded at run time (a system library on every
// Windows since XP); nullptr when it cannot be read, and the splash shows its colour and status line only.
HBITMAP carregar_logo(const std::wstring& arquivo, SIZE& tamanho) {
  if (arquivo.empty()) return nullptr;
  struct EntradaGdiplus {
    UINT32 versao = 1;
    void* depuracao = nullptr;
    BOOL sem_thread = FALSE;
    BOOL sem_codecs_externos = FALSE;
  };
  using FnIniciar = int(WINAPI*)(ULONG_PTR*, const EntradaGdiplus*, void*);
  using FnEncerrar = void(WINAPI*)(ULONG_PTR);
  using FnDoArquivo = int(WINAPI*)(const WCHAR*, void**);
  using FnParaHbitmap = int(WINAPI*)(void*, HBITMAP*, DWORD);
  using FnDescartar = int(WINAPI*)(void*);
  HMODULE gdiplus = LoadLibraryW(L"gdiplus.dll");
  if (!gdiplus) return nullptr;
  const auto iniciar = funcao<FnIniciar>(gdiplus, "GdiplusStartup");
  const auto encerrar = funcao<FnEncerrar>(gdiplus, "GdiplusShutdown");
  const auto do_arquivo = funcao<FnDoArquivo>(gdiplus, "GdipCreateBitmapFromFile");
  const auto para_hbitmap = funcao<FnParaHbitmap>(gdiplus, "GdipCreateHBITMAPFromBitmap");
  const auto descartar = funcao<FnDescartar>(gdiplus, "GdipDisposeImage");
  HBITMAP r = nullptr;
  ULONG_PTR sessao = 0;
  const EntradaGdiplus entrada;
  if (iniciar && encerrar && do_arquivo && para_hbitmap && descartar && iniciar(&sessao, &entrada, nullptr) == 0) {
    void* imagem = nullptr;
    if (do_arquivo(arquivo.c_str(), &imagem) == 0 && imagem) {
      const DWORD fundo =
          0xFF000000u | (GetRValue(SPLASH_FUNDO) << 16) | (GetGValue(SPLASH_FUNDO) << 8) | GetBValue(SPLASH_FUNDO);
      if (para_hbitmap(imagem, &r, fundo) != 0) r = nullptr;
      descartar(imagem);
    }
    encerrar(sessao);
  }
  FreeLibrary(gdiplus);
  BITMAP info{};
  if (r && GetObjectW(r, sizeof info, &info)) {
    tamanho = SIZE{info.bmWidth, info.bmHeight};
  } else if (r) {
    DeleteObject(r);
    r = nullptr;
  }
  return r;
}

// The logo fitted (never enlarged) and centred in `area`.
void desenhar_logo(HDC dc, const RECT& area) {
  if (!splash_logo || splash_logo_tamanho.cx <= 0 || splash_logo_tamanho.cy <= 0) return;
  const int la = area.right - area.left, aa = area.bottom - area.top;
  if (la <= 0 || aa <= 0) return;
  int l = splash_logo_tamanho.cx, a = splash_logo_tamanho.cy;
  if (l > la) a = MulDiv(a, la, l), l = la;
  if (a > aa) l = MulDiv(l, aa, a), a = aa;
  HDC memoria = CreateCompatibleDC(dc);
  if (!memoria) return;
  HGDIOBJ antes = SelectObject(memoria, splash_logo);
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchBlt(dc, area.left + (la - l) / 2, area.top + (aa - a) / 2, l, a, memoria, 0, 0, splash_logo_tamanho.cx,
             splash_logo_tamanho.cy, SRCCOPY);
  SelectObject(memoria, antes);
  DeleteDC(memoria);
}

LRESULT CALLBACK proc_splash(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      HBRUSH fundo = CreateSolidBrush(SPLASH_FUNDO);
      FillRect(dc, &r, fundo);
      DeleteObject(fundo);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0x4A, 0x33, 0x22));
      HFONT grande =
          CreateFontW(-escala(22), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
      HFONT normal =
          CreateFontW(-escala(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
      HGDIOBJ antes = SelectObject(dc, grande ? grande : GetStockObject(DEFAULT_GUI_FONT));
      RECT titulo = r;
      titulo.bottom = r.top + (r.bottom - r.top) * 3 / 5;
      if (splash_logo) {
        RECT logo = titulo;
        InflateRect(&logo, -escala(24), 0);
        logo.top += escala(24);
        desenhar_logo(dc, logo);
      } else {
        DrawTextW(dc, L"Etiqueta de Caixa", -1, &titulo, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      SelectObject(dc, normal ? normal : GetStockObject(DEFAULT_GUI_FONT));
      RECT linha = r;
      linha.top = titulo.bottom;
      linha.bottom = r.bottom - escala(24);
      std::wstring texto;
      {
        std::lock_guard<std::mutex> t(trava_splash);
        texto = splash_linha;
      }
      DrawTextW(dc, texto.c_str(), -1, &linha, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, antes);
      if (grande) DeleteObject(grande);
      if (normal) DeleteObject(normal);
      EndPaint(h, &ps);
      return 0;
    }
    case MSG_SPLASH_TEXTO:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      splash_hwnd = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, m, w, l);
  }
}

DWORD WINAPI laco_splash(void* pronto) {
  splash_logo = carregar_logo(splash_imagem, splash_logo_tamanho);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = proc_splash;
  classe.hInstance = GetModuleHandleW(nullptr);
  classe.hCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
  classe.lpszClassName = L"EtiquetaCaixaSplash";
  RegisterClassExW(&classe);
  const int largura = escala(420), altura = escala(220);
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  HWND h = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, classe.lpszClassName, L"", WS_POPUP | WS_BORDER,
                           area.left + (area.right - area.left - largura) / 2,
                           area.top + (area.bottom - area.top - altura) / 2, largura, altura, nullptr, nullptr,
                           classe.hInstance, nullptr);
  splash_hwnd = h;
  SetEvent(static_cast<HANDLE>(pronto));
  if (!h) return 0;
  ShowWindow(h, SW_SHOWNOACTIVATE);
  UpdateWindow(h);
  if (splash_fechado) PostMessageW(h, WM_CLOSE, 0, 0);  // closed while it was being created
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  splash_hwnd = nullptr;
  if (splash_logo) DeleteObject(splash_logo);
  splash_logo = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// The main window. Everything here belongs to the window's (main) thread, except what the atomics above guard.

// Creations of the environment and controller before the host gives up, and the pause between them: right after an
// update the old version's browser processes may still hold the profile for a few seconds.
constexpr int TENTATIVAS_HOST = 5;
constexpr UINT PAUSA_TENTATIVA_MS = 1000;
constexpr UINT_PTR TIMER_RECRIAR = 1;

struct Janela {
  ICoreWebView2Controller* controlador = nullptr;
  ICoreWebView2* visao = nullptr;
  std::wstring url, origem, pasta_dados;
  std::string titulo;
  SIZE minimo_96{};  // client area, in pixels at 96 dots per inch
  UINT dpi = 96;     // of the window's monitor
  COREWEBVIEW2_COLOR fundo{255, 0xEA, 0xD9, 0xC0};
  std::function<void(const std::string&)> registrar;
  int tentativas = 0;   // creations since the last page shown
  bool falhou = false;  // the host gave up: executar_janela answers false
};
Janela janela;

// The window-less program's hidden window runs on a thread of its own, with the same window class as the main
// window (the installer finds the running program by it): its messages go to proc_oculta.
thread_local bool thread_oculta = false;

void registrar(const std::string& linha) {
  if (!janela.registrar) return;
  try {
    janela.registrar(linha);
  } catch (...) {
  }
}

std::string hex(HRESULT r) {
  char codigo[16];
  std::snprintf(codigo, sizeof codigo, "0x%08lX", static_cast<unsigned long>(r));
  return codigo;
}

void ajustar_visao(HWND h) {
  if (!janela.controlador) return;
  RECT r;
  GetClientRect(h, &r);
  janela.controlador->put_Bounds(r);
}

// The page cannot be shown: the window closes and executar_janela answers false, so that start-up tells the person
// what to do and may offer the browser.
void desistir(HWND h, const char* etapa, HRESULT r) {
  registrar(std::string("janela: o WebView2 nao abriu a interface (") + etapa + ", erro " + hex(r) + ") depois de " +
            std::to_string(janela.tentativas) + " tentativa(s)");
  janela.falhou = true;
  PostMessageW(h, WM_CLOSE, 0, 0);
}

// One creation of the environment or controller failed: another one after a pause, until the host gives up.
void falha_criacao(HWND h, const char* etapa, HRESULT r) {
  if (janela.tentativas >= TENTATIVAS_HOST) return desistir(h, etapa, r);
  registrar(std::string("janela: o WebView2 nao criou o ") + etapa + " (erro " + hex(r) + ", tentativa " +
            std::to_string(janela.tentativas) + " de " + std::to_string(TENTATIVAS_HOST) + "); nova tentativa em " +
            std::to_string(PAUSA_TENTATIVA_MS / 1000) + " s");
  SetTimer(h, TIMER_RECRIAR, PAUSA_TENTATIVA_MS, nullptr);
}

void descartar_visao() {
  if (janela.visao) janela.visao->Release();
  if (janela.controlador) {
    janela.controlador->Close();
    janela.controlador->Release();
  }
  janela.visao = nullptr;
  janela.controlador = nullptr;
}

void criar_visao(HWND h);

// A browser process died. The page's own process is reloaded; when the browser process itself is gone the
// controller is dead too and is made again.
void processo_falhou(HWND h, WPARAM tipo) {
  switch (tipo) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      registrar("janela: o processo do navegador do WebView2 terminou; recriando a visao");
      descartar_visao();
      janela.tentativas = 0;
      criar_visao(h);
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      registrar(tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                    ? "janela: o processo da pagina (WebView2) terminou; recarregando a interface"
                    : "janela: o processo da pagina (WebView2) nao responde; recarregando a interface");
      if (janela.visao) janela.visao->Reload();
      return;
    default:
      registrar("janela: um processo auxiliar do WebView2 terminou (tipo " + std::to_string(tipo) +
                "); a janela segue");
  }
}

void configurar_visao(HWND h, ICoreWebView2Controller* controlador) {
  janela.controlador = controlador;
  controlador->AddRef();
  if (FAILED(controlador->get_CoreWebView2(&janela.visao)) || !janela.visao) {
    descartar_visao();
    falha_criacao(h, "controlador", E_POINTER);
    return;
  }
  ICoreWebView2Controller2* c2 = nullptr;
  if (SUCCEEDED(controlador->QueryInterface(iid(IID_CONTROLADOR2), reinterpret_cast<void**>(&c2))) && c2) {
    c2->put_DefaultBackgroundColor(janela.fundo);
    c2->Release();
  }
  ICoreWebView2Settings* ajustes = nullptr;
  if (SUCCEEDED(janela.visao->get_Settings(&ajustes)) && ajustes) {
    ajustes->put_AreDevToolsEnabled(FALSE);
    ajustes->put_IsStatusBarEnabled(FALSE);
    ajustes->Release();
  }
  EventRegistrationToken marca{};
  // Navigation away from the loopback interface (links, redirects, typed script) is cancelled.
  com_tratador<ICoreWebView2NavigationStartingEventHandler>(
      IID_NAVEGACAO,
      std::function<HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
            LPWSTR uri = nullptr;
            const bool ok = SUCCEEDED(a->get_Uri(&uri)) && uri &&
                            regras::na_origem(std::wstring_view(uri), std::wstring_view(janela.origem));
            if (uri) CoTaskMemFree(uri);
            if (!ok) a->put_Cancel(TRUE);
            return S_OK;
          }),
      [&](ICoreWebView2NavigationStartingEventHandler* t) { return janela.visao->add_NavigationStarting(t, &marca); });
  // No new windows: handled without a window, so window.open gives null.
  com_tratador<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_NOVA_JANELA,
      std::function<HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return a->put_Handled(TRUE); }),
      [&](ICoreWebView2NewWindowRequestedEventHandler* t) { return janela.visao->add_NewWindowRequested(t, &marca); });
  // A dead browser process is handled on the window's thread, outside the engine's own call.
  com_tratador<ICoreWebView2ProcessFailedEventHandler>(
      IID_PROCESSO_FALHOU,
      std::function<HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>(
          [h](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
            COREWEBVIEW2_PROCESS_FAILED_KIND tipo{};
            if (a && SUCCEEDED(a->get_ProcessFailedKind(&tipo))) PostMessageW(h, MSG_PROCESSO_FALHOU, tipo, 0);
            return S_OK;
          }),
      [&](ICoreWebView2ProcessFailedEventHandler* t) { return janela.visao->add_ProcessFailed(t, &marca); });
  ajustar_visao(h);
  controlador->put_IsVisible(TRUE);
  if (GetFocus() == h) controlador->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  const HRESULT r = janela.visao->Navigate(janela.url.c_str());
  if (FAILED(r)) {
    desistir(h, "endereco", r);
    return;
  }
  if (janela.tentativas > 1) registrar("janela: WebView2 criado na tentativa " + std::to_string(janela.tentativas));
  janela.tentativas = 0;
}

// One try at the environment and then the controller; a failure of either comes back through falha_criacao.
void criar_visao(HWND h) {
  ++janela.tentativas;
  const HRESULT r = com_tratador<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_AMBIENTE_PRONTO,
      std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>([h](HRESULT erro, ICoreWebView2Environment* amb) {
        if (janela_hwnd.load() != h) return S_OK;  // the window closed meanwhile
        if (FAILED(erro) || !amb) {
          falha_criacao(h, "ambiente", FAILED(erro) ? erro : E_POINTER);
          return S_OK;
        }
        const HRESULT c = com_tratador<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_CONTROLADOR_PRONTO,
            std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>([h](HRESULT e, ICoreWebView2Controller* ctl) {
              if (janela_hwnd.load() != h) return S_OK;
              if (FAILED(e) || !ctl) {
                falha_criacao(h, "controlador", FAILED(e) ? e : E_POINTER);
                return S_OK;
              }
              configurar_visao(h, ctl);
              return S_OK;
            }),
            [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* t) {
              return amb->CreateCoreWebView2Controller(h, t);
            });
        if (FAILED(c)) falha_criacao(h, "controlador", c);
        return S_OK;
      }),
      [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* t) {
        return carregador().criar(nullptr, janela.pasta_dados.empty() ? nullptr : janela.pasta_dados.c_str(), nullptr,
                                  t);
      });
  if (FAILED(r)) falha_criacao(h, "ambiente", r);
}

// The window-less program's hidden window: it only hears the session's end and the installer's request to close.
LRESULT proc_oculta(HWND h, UINT m, WPARAM w, LPARAM l) {
  LRESULT resposta = 0;
  if (tratar_fim_de_sessao(h, m, w, resposta)) return resposta;
  switch (m) {
    case WM_CLOSE:
      pedir_parada();
      return 0;
    case MSG_FECHAR_OCULTA:
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, m, w, l);
  }
}

LRESULT CALLBACK proc_janela(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (thread_oculta) return proc_oculta(h, m, w, l);
  LRESULT resposta = 0;
  if (tratar_fim_de_sessao(h, m, w, resposta)) return resposta;
  switch (m) {
    case WM_GETMINMAXINFO: {
      const SIZE minimo = moldura(
          SIZE{MulDiv(janela.minimo_96.cx, janela.dpi, 96), MulDiv(janela.minimo_96.cy, janela.dpi, 96)}, janela.dpi);
      auto* mm = reinterpret_cast<MINMAXINFO*>(l);
      mm->ptMinTrackSize.x = minimo.cx;
      mm->ptMinTrackSize.y = minimo.cy;
      return 0;
    }
    // Moved to a monitor of another scale (or the scale changed): the system's suggested rectangle keeps the
    // window's place and looks; the minimum follows the new scale.
    case WM_DPICHANGED: {
      janela.dpi = LOWORD(w) ? LOWORD(w) : 96;
      const RECT* sugerido = reinterpret_cast<const RECT*>(l);
      if (sugerido) {
        SetWindowPos(h, nullptr, sugerido->left, sugerido->top, sugerido->right - sugerido->left,
                     sugerido->bottom - sugerido->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_TIMER:
      if (w != TIMER_RECRIAR) break;
      KillTimer(h, TIMER_RECRIAR);
      criar_visao(h);
      return 0;
    case MSG_PROCESSO_FALHOU:
      processo_falhou(h, w);
      return 0;
    case WM_SIZE:
      ajustar_visao(h);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (janela.controlador) janela.controlador->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (janela.controlador) janela.controlador->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_DESTROY: {
      {
        std::lock_guard<std::mutex> t(trava_janela);
        janela_hwnd = nullptr;
      }
      if (janela.controlador) janela.controlador->Close();
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(h, m, w, l);
}

// Where the browser keeps its profile: the folder given, else the user's local application data.
std::wstring pasta_perfil(const std::filesystem::path& dada) {
  if (!dada.empty()) return dada.wstring();
  const std::wstring local = ambiente(L"LOCALAPPDATA");
  if (local.empty()) return {};
  return (std::filesystem::path(local) / pasta_programa().filename() / L"WebView2").wstring();
}

// The window class shared by the main window and the window-less program's hidden one, registered once.
const wchar_t* classe_janela(COLORREF fundo) {
  static const wchar_t* const nome = [fundo] {
    WNDCLASSEXW classe{};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = proc_janela;
    classe.hInstance = GetModuleHandleW(nullptr);
    classe.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    classe.hIcon = LoadIconW(classe.hInstance, MAKEINTRESOURCEW(1));
    if (!classe.hIcon) classe.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    classe.hbrBackground = CreateSolidBrush(fundo);
    classe.lpszClassName = L"EtiquetaCaixaJanela";
    RegisterClassExW(&classe);
    return classe.lpszClassName;
  }();
  return nome;
}

// The hidden window of the window-less program, on its own thread until esperar_parada ends.
std::atomic<HWND> oculta_hwnd{nullptr};

void laco_oculto(HANDLE pronta) {
  thread_oculta = true;
  nomear_thread("janela-oculta");
  HWND h = CreateWindowExW(0, classe_janela(RGB(0xEA, 0xD9, 0xC0)), L"Etiqueta de Caixa - Tolvane", WS_OVERLAPPED, 0, 0,
                           0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  oculta_hwnd = h;
  SetEvent(pronta);
  if (!h) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  oculta_hwnd = nullptr;
}

}  // namespace

// The name the start-up rules know the WebView2 engine by.
const char* motor_janela() { return runtime_presente() ? "edgechromium" : ""; }

std::string versao_runtime_janela() { return runtime_presente() ? win::estreito(carregador().versao) : std::string(); }

bool tem_tela() { return desktop_interativo() && runtime_presente(); }

void mostrar_erro(const std::string& msg, const std::string& titulo) {
  try {
    std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
    std::fflush(stderr);
    if (!desktop_interativo()) return;
    MessageBoxW(nullptr, largo(msg).c_str(), largo(titulo).c_str(),
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND | MB_TASKMODAL);
  } catch (...) {
  }
}

void splash_mostrar(const std::string& imagem) {
  try {
    if (splash_fechado || !desktop_interativo() || splash_iniciado.exchange(true)) return;
    splash_imagem = largo(imagem);
    HANDLE pronto = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!pronto) return;
    splash_thread = CreateThread(nullptr, 0, laco_splash, pronto, 0, &splash_thread_id);
    // Left open when the thread is late: it still sets the event, which must not be a closed (or reused) handle.
    if (!splash_thread || WaitForSingleObject(pronto, 2000) == WAIT_OBJECT_0) CloseHandle(pronto);
  } catch (...) {
  }
}

void splash_texto(const std::string& msg) {
  try {
    if (splash_fechado) return;
    {
      std::lock_guard<std::mutex> t(trava_splash);
      splash_linha = largo(msg);
    }
    if (HWND h = splash_hwnd.load()) PostMessageW(h, MSG_SPLASH_TEXTO, 0, 0);
  } catch (...) {
  }
}

void splash_fechar() {
  if (splash_fechado.exchange(true)) return;
  if (HWND h = splash_hwnd.load()) PostMessageW(h, WM_CLOSE, 0, 0);
  // Gone before a dialog or the window appears in its place (bounded: the caller may be any thread).
  if (splash_thread && GetCurrentThreadId() != splash_thread_id) WaitForSingleObject(splash_thread, 1000);
}

bool executar_janela(const OpcoesJanela& o, const std::function<void()>& ao_criar) {
  if (!runtime_presente()) return false;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  janela.url = largo(o.url);
  janela.origem = largo(o.origem);
  janela.titulo = o.titulo;
  janela.pasta_dados = pasta_perfil(o.pasta_dados);
  janela.registrar = o.registrar;
  janela.minimo_96 = SIZE{o.largura_min, o.altura_min};
  janela.tentativas = 0;
  janela.falhou = false;
  const COLORREF fundo = cor(o.fundo, RGB(0xEA, 0xD9, 0xC0));
  janela.fundo = COREWEBVIEW2_COLOR{255, GetRValue(fundo), GetGValue(fundo), GetBValue(fundo)};

  const UINT dpi_tela = dpi_de(nullptr);
  const SIZE tamanho = moldura(SIZE{MulDiv(o.largura, dpi_tela, 96), MulDiv(o.altura, dpi_tela, 96)}, dpi_tela);
  HWND h = CreateWindowExW(0, classe_janela(fundo), largo(o.titulo).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, tamanho.cx, tamanho.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!h) {
    registrar("janela: nao foi possivel criar a janela (erro " + std::to_string(GetLastError()) + ")");
    if (SUCCEEDED(com)) CoUninitialize();
    return false;
  }
  janela.dpi = dpi_de(h);  // the monitor it opened on may have another scale than the main screen
  {
    std::lock_guard<std::mutex> t(trava_janela);
    janela_hwnd = h;
  }
  SetConsoleCtrlHandler(ao_console, TRUE);
  // The first ShowWindow of a process takes the show state its starter gave (a shortcut's "normal"); the second
  // one is ours.
  ShowWindow(h, o.maximizada ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  if (o.maximizada && !IsZoomed(h)) ShowWindow(h, SW_SHOWMAXIMIZED);
  UpdateWindow(h);
  criar_visao(h);
  if (ao_criar) ao_criar();
  if (parada_pedida) PostMessageW(h, WM_CLOSE, 0, 0);  // asked before the window existed

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (janela.visao) janela.visao->Release();
  if (janela.controlador) janela.controlador->Release();
  janela.visao = nullptr;
  janela.controlador = nullptr;
  juntar_fim_de_sessao();
  if (SUCCEEDED(com)) CoUninitialize();
  return !janela.falhou;
}

void esperar_parada(const std::function<void()>& ao_esperar) {
  const HANDLE e = evento_parada();
  SetConsoleCtrlHandler(ao_console, TRUE);
  // A hidden top-level window: without one, a program with no window never hears of the session's end.
  std::thread oculta;
  if (const HANDLE pronta = CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    oculta = std::thread(laco_oculto, pronta);
    WaitForSingleObject(pronta, INFINITE);
    CloseHandle(pronta);
  }
  if (ao_esperar) ao_esperar();
  if (!e) {
    while (!parada_pedida) Sleep(100);
  } else {
    WaitForSingleObject(e, INFINITE);
  }
  if (HWND h = oculta_hwnd.load()) PostMessageW(h, MSG_FECHAR_OCULTA, 0, 0);
  if (oculta.joinable()) oculta.join();
  juntar_fim_de_sessao();
}

void definir_fim_de_sessao(std::function<void()> encerrar) {
  std::lock_guard<std::mutex> t(trava_fim);
  fim_de_sessao = std::move(encerrar);
}

bool perguntar(const std::string& msg, const std::string& titulo) {
  try {
    std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
    std::fflush(stderr);
    if (!desktop_interativo()) return false;
    return MessageBoxW(nullptr, largo(msg).c_str(), largo(titulo).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON1 | MB_TOPMOST | MB_SETFOREGROUND | MB_TASKMODAL) ==
           IDYES;
  } catch (...) {
    return false;
  }
}

void pedir_parada() {
  parada_pedida = true;
  if (const HANDLE e = evento_parada()) SetEvent(e);
  if (HWND h = janela_hwnd.load()) PostMessageW(h, WM_CLOSE, 0, 0);
}

}  // namespace plataforma
