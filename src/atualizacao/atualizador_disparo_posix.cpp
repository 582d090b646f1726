// Detached start of an installer on POSIX systems: its own session, no inherited descriptors, never a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "atualizacao/atualizador.hpp"

extern char** environ;

namespace atualizador {
namespace {

// posix_spawn attributes and file actions, released on every path.
struct Preparo {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t acoes;
  Preparo() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&acoes);
  }
  ~Preparo() {
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

void disparar(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  Preparo p;
  // A new session: the installer outlives this process and gets none of its signals.
  posix_spawnattr_setflags(&p.attr, POSIX_SPAWN_SETSID);
  // Standard streams on /dev/null and every other descriptor closed: nothing of this process is inherited.
  posix_spawn_file_actions_addopen(&p.acoes, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&p.acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&p.acoes, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&p.acoes, 3);

  const std::string caminho = programa.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(caminho.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int erro = posix_spawn(&pid, caminho.c_str(), &p.acoes, &p.attr, argv.data(), environ);
  if (erro != 0) throw std::runtime_error(std::strerror(erro));
  // Not waited for by the caller; a detached reaper keeps it from lingering as a zombie while this process lives.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace atualizador
