// Linux process seam: files open with xdg-open, started detached and never through a shell.
#include "plataforma/processo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace plataforma {

namespace {

constexpr const char* ABRIDOR = "xdg-open";

std::mutex trava_abridor;
std::function<void(const std::filesystem::path&)> abridor_definido;

bool tem_tela() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

// Starts xdg-open with the path as its only argument, in its own session, its output discarded. A detached thread
// reaps it so that no zombie is left; that thread never keeps the process alive.
void abrir_com_xdg(const std::filesystem::path& arquivo) {
  if (!tem_tela()) return;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);

  std::string programa = ABRIDOR;
  std::string caminho = arquivo.string();
  std::vector<char*> argv{programa.data(), caminho.data(), nullptr};
  pid_t pid = 0;
  const int erro = posix_spawnp(&pid, ABRIDOR, &acoes, &atributos, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acoes);
  posix_spawnattr_destroy(&atributos);
  if (erro != 0)
    throw std::runtime_error(std::string(ABRIDOR) + ": " + std::error_code(erro, std::generic_category()).message());
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

void abrir_arquivo(const std::filesystem::path& arquivo) {
  std::function<void(const std::filesystem::path&)> abridor;
  {
    std::lock_guard<std::mutex> trava(trava_abridor);
    abridor = abridor_definido;
  }
  if (abridor) return abridor(arquivo);
  abrir_com_xdg(arquivo);
}

void definir_abrir_arquivo(std::function<void(const std::filesystem::path&)> abridor) {
  std::lock_guard<std::mutex> trava(trava_abridor);
  abridor_definido = std::move(abridor);
}

}  // namespace plataforma
