// Native fault log on Windows: an unhandled-exception filter writes the exception, the faulting thread's stack (each
// frame as module+offset, read back with the map file or a debugger) and the list of the process's threads, then lets
// Windows end the process as it would have.
#include "plataforma/falhas.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {
namespace {

HANDLE log_falhas = INVALID_HANDLE_VALUE;
std::filesystem::path caminho;
LPTOP_LEVEL_EXCEPTION_FILTER filtro_anterior = nullptr;

// Only calls that need no heap: the heap may be what failed.
void escrever_cru(const char* texto, std::size_t n) {
  if (log_falhas == INVALID_HANDLE_VALUE) return;
  DWORD escritos = 0;
  WriteFile(log_falhas, texto, static_cast<DWORD>(n), &escritos, nullptr);
}
void escrever_cru(const char* texto) { escrever_cru(texto, std::strlen(texto)); }

// "  modulo.dll+0x1a2b" for one address.
void escrever_endereco(const void* endereco) {
  char linha[MAX_PATH + 64];
  HMODULE modulo = nullptr;
  char nome[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(endereco), &modulo) &&
      modulo != nullptr) {
    char completo[MAX_PATH] = {};
    if (GetModuleFileNameA(modulo, completo, MAX_PATH) > 0) {
      const char* barra = std::strrchr(completo, '\\');
      std::snprintf(nome, sizeof nome, "%s", barra ? barra + 1 : completo);
    }
  }
  const auto base = reinterpret_cast<std::uintptr_t>(modulo);
  const auto ende = reinterpret_cast<std::uintptr_t>(endereco);
  if (modulo == nullptr || ende < base) {
    std::snprintf(nome, sizeof nome, "?");
  }
  const bool dentro = modulo != nullptr && ende >= base;
  const int n = std::snprintf(linha, sizeof linha, "  %s+0x%llx\n", nome,
                              static_cast<unsigned long long>(dentro ? ende - base : ende));
  if (n > 0) escrever_cru(linha, static_cast<std::size_t>(n));
}

void listar_threads() {
  const HANDLE foto = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (foto == INVALID_HANDLE_VALUE) return;
  escrever_cru("Threads:\n");
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  const DWORD eu = GetCurrentProcessId();
  for (BOOL ok = Thread32First(foto, &t); ok; ok = Thread32Next(foto, &t)) {
    if (t.th32OwnerProcessID != eu) continue;
    char linha[64];
    const int n = std::snprintf(linha, sizeof linha, "  tid %lu%s\n", t.th32ThreadID,
                                t.th32ThreadID == GetCurrentThreadId() ? " (falhou)" : "");
    if (n > 0) escrever_cru(linha, static_cast<std::size_t>(n));
  }
  CloseHandle(foto);
}

LONG WINAPI ao_falhar(EXCEPTION_POINTERS* info) {
  char titulo[128];
  const auto* reg = info ? info->ExceptionRecord : nullptr;
  const int n = std::snprintf(titulo, sizeof titulo, "\nFalha nativa: excecao 0x%08lx\nPilha da thread que falhou:\n",
                              reg ? reg->ExceptionCode : 0ul);
  if (n > 0) escrever_cru(titulo, static_cast<std::size_t>(n));
  if (reg) escrever_endereco(reg->ExceptionAddress);
  void* quadros[62];
  const USHORT q = RtlCaptureStackBackTrace(0, 62, quadros, nullptr);
  for (USHORT i = 0; i < q; ++i) escrever_endereco(quadros[i]);
  listar_threads();
  if (log_falhas != INVALID_HANDLE_VALUE) FlushFileBuffers(log_falhas);
  return filtro_anterior ? filtro_anterior(info) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() (std::terminate) never reaches the exception filter: the same report from its signal.
void ao_abortar(int) {
  escrever_cru("\nFalha nativa: abort\nPilha da thread que falhou:\n");
  void* quadros[62];
  const USHORT q = RtlCaptureStackBackTrace(0, 62, quadros, nullptr);
  for (USHORT i = 0; i < q; ++i) escrever_endereco(quadros[i]);
  listar_threads();
  if (log_falhas != INVALID_HANDLE_VALUE) FlushFileBuffers(log_falhas);
}

std::filesystem::path pasta_logs() {
  for (const wchar_t* var : {L"APPDATA", L"TEMP"}) {
    if (auto v = win::ambiente(var); !v.empty()) return std::filesystem::path(v) / L"TolvaneEtiqueta" / L"logs";
  }
  return std::filesystem::temp_directory_path() / L"TolvaneEtiqueta" / L"logs";
}

}  // namespace

void abrir_log_falhas() {
  try {
    const auto pasta = pasta_logs();
    std::filesystem::create_directories(pasta);
    caminho = pasta / L"startup-fatal.log";
    // FILE_APPEND_DATA alone: every write lands at the end, even from two processes.
    log_falhas = CreateFileW(caminho.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log_falhas == INVALID_HANDLE_VALUE) {
      caminho.clear();
      return;
    }
    SetHandleInformation(log_falhas, HANDLE_FLAG_INHERIT, 0);
    char quando[32];
    const std::time_t agora = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &agora);
    std::strftime(quando, sizeof quando, "%Y-%m-%dT%H:%M:%S", &tm);
    char cabecalho[64];
    const int n = std::snprintf(cabecalho, sizeof cabecalho, "\n=== startup %s ===\n", quando);
    if (n > 0) escrever_cru(cabecalho, static_cast<std::size_t>(n));
    FlushFileBuffers(log_falhas);
    // No "this program has stopped working" box on a station nobody watches: the log is the report.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    filtro_anterior = SetUnhandledExceptionFilter(ao_falhar);
    std::signal(SIGABRT, ao_abortar);
  } catch (...) {
  }
}

std::filesystem::path caminho_log_falhas() { return caminho; }

void escrever_log_falhas(const std::string& texto) {
  try {
    escrever_cru(texto.data(), texto.size());
    if (log_falhas != INVALID_HANDLE_VALUE) FlushFileBuffers(log_falhas);
  } catch (...) {
  }
}

}  // namespace plataforma
