// Native fault log on Linux: fatal signals write the faulting thread's stack and the list of threads, then the
// process dies with the original signal.
#include "plataforma/falhas.hpp"

#include "plataforma/arquivos.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>

namespace plataforma {
namespace {

int fd_log = -1;
std::filesystem::path caminho;
char pilha_alternativa[64 * 1024];

void escrever_cru(const char* texto) {
  if (fd_log < 0) return;
  ssize_t r = ::write(fd_log, texto, std::strlen(texto));
  (void)r;
}

// Only async-signal-safe calls here: write, backtrace_symbols_fd, open/getdents on /proc.
void listar_threads() {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;
  ::close(dir);
  DIR* d = ::opendir("/proc/self/task");  // not strictly async-signal-safe; the process is dying anyway
  if (!d) return;
  escrever_cru("Threads:\n");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char caminho_nome[64] = "/proc/self/task/";
    std::strncat(caminho_nome, e->d_name, 20);
    std::strncat(caminho_nome, "/comm", 8);
    char nome[64] = {0};
    const int f = ::open(caminho_nome, O_RDONLY);
    if (f >= 0) {
      ssize_t n = ::read(f, nome, sizeof(nome) - 1);
      if (n < 0) n = 0;
      nome[n] = 0;
      ::close(f);
    }
    escrever_cru("  tid ");
    escrever_cru(e->d_name);
    escrever_cru(" ");
    escrever_cru(nome[0] ? nome : "?\n");
  }
  ::closedir(d);
}

void ao_falhar(int sinal) {
  char titulo[96] = "\nFalha nativa: sinal ";
  std::strncat(titulo, strsignal(sinal) ? strsignal(sinal) : "?", 40);
  std::strncat(titulo, "\nPilha da thread que falhou:\n", 40);
  escrever_cru(titulo);
  void* quadros[64];
  const int n = ::backtrace(quadros, 64);
  if (fd_log >= 0) ::backtrace_symbols_fd(quadros, n, fd_log);
  listar_threads();
  if (fd_log >= 0) ::fsync(fd_log);
  ::signal(sinal, SIG_DFL);
  ::raise(sinal);
}

// The data folder's logs, found as the configuration finds the data folder: $APPDATA, else the user's settings
// folder (~/.config).
std::filesystem::path pasta_logs() {
  const char* appdata = std::getenv("APPDATA");
  const std::filesystem::path raiz = appdata && *appdata ? appdata : pasta_configuracoes_usuario();
  return raiz / "TolvaneEtiqueta" / "logs";
}

}  // namespace

void abrir_log_falhas() {
  try {
    const auto pasta = pasta_logs();
    std::filesystem::create_directories(pasta);
    caminho = pasta / "startup-fatal.log";
    fd_log = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_log < 0) {
      caminho.clear();
      return;
    }
    char quando[32];
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    localtime_r(&agora, &local);
    std::strftime(quando, sizeof(quando), "%Y-%m-%dT%H:%M:%S", &local);
    escrever_log_falhas(std::string("\n=== startup ") + quando + " ===\n");
    // Load the unwinder now: backtrace() would otherwise allocate inside the handler on first use.
    void* aquecer[1];
    ::backtrace(aquecer, 1);
    stack_t pilha{};
    pilha.ss_sp = pilha_alternativa;
    pilha.ss_size = sizeof(pilha_alternativa);
    ::sigaltstack(&pilha, nullptr);
    struct sigaction acao {};
    acao.sa_handler = ao_falhar;
    acao.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&acao.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(s, &acao, nullptr);
  } catch (...) {
  }
}

std::filesystem::path caminho_log_falhas() { return caminho; }

void escrever_log_falhas(const std::string& texto) {
  if (fd_log < 0) return;
  ssize_t r = ::write(fd_log, texto.data(), texto.size());
  (void)r;
  ::fsync(fd_log);
}

}  // namespace plataforma
