// Processes on Linux: posix_spawn in a new session with the standard streams on /dev/null and nothing inherited,
// files opened through xdg-open, thread names through pthread_setname_np.
#include "plataforma/processo.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
constexpr std::size_t MAX_NOME_THREAD = 15;  // the kernel keeps 16 bytes with the terminating NUL

std::mutex trava_abridor;
std::function<void(const std::filesystem::path&)> abridor_definido;

bool tem_tela() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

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
  Preparo(const Preparo&) = delete;
  Preparo& operator=(const Preparo&) = delete;
};

// Starts `programa` (looked up in PATH when `procurar` is set) in its own session, so that it outlives this process
// and gets none of its signals; its standard streams on /dev/null and every other descriptor closed. A detached
// thread reaps it so that no zombie is left; that thread never keeps the process alive. 0 or the error number.
int iniciar(const std::string& programa, const std::vector<std::string>& args, bool procurar) {
  Preparo p;
  posix_spawnattr_setflags(&p.attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&p.acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&p.acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&p.acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&p.acoes, STDERR_FILENO + 1);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programa.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int erro = procurar ? posix_spawnp(&pid, programa.c_str(), &p.acoes, &p.attr, argv.data(), environ)
                            : posix_spawn(&pid, programa.c_str(), &p.acoes, &p.attr, argv.data(), environ);
  if (erro != 0) return erro;
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return 0;
}

void abrir_com_xdg(const std::filesystem::path& arquivo) {
  if (!tem_tela()) return;
  if (const int erro = iniciar(ABRIDOR, {arquivo.string()}, true); erro != 0)
    throw std::runtime_error(std::string(ABRIDOR) + ": " + std::error_code(erro, std::generic_category()).message());
}

}  // namespace

void iniciar_destacado(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  if (const int erro = iniciar(programa.string(), args, false); erro != 0)
    throw std::runtime_error(std::strerror(erro));
}

void abrir_arquivo(const std::filesystem::path& arquivo) {
  std::function<void(const std::filesystem::path&)> abridor;
  {
    std::lock_guard<std::mutex> trava(trava_abridor);
    abridor = abridor_definido;
  }
  if (abridor) return abridor(arquivo);
  abrir_com_xdg(arquivo);
}

void abrir_endereco(const std::string& endereco) {
  if (const int erro = iniciar(ABRIDOR, {endereco}, true); erro != 0)
    throw std::runtime_error(std::string(ABRIDOR) + ": " + std::error_code(erro, std::generic_category()).message());
}

// One kind of installation on Linux (the package's), never elevated by the program itself.
bool instalado_para_todos() { return false; }

void iniciar_elevado(const std::filesystem::path& programa, const std::vector<std::string>& args) {
  iniciar_destacado(programa, args);
}

void iniciar_na_sessao(const std::filesystem::path& programa) { iniciar_destacado(programa, {}); }

void definir_abrir_arquivo(std::function<void(const std::filesystem::path&)> abridor) {
  std::lock_guard<std::mutex> trava(trava_abridor);
  abridor_definido = std::move(abridor);
}

void nomear_thread(std::string_view nome) {
  std::size_t n = std::min(nome.size(), MAX_NOME_THREAD);
  // Never cut inside a UTF-8 sequence: step back over continuation bytes.
  if (n < nome.size()) {
    while (n > 0 && (static_cast<unsigned char>(nome[n]) & 0xC0) == 0x80) --n;
  }
  const std::string curto(nome.substr(0, n));
  pthread_setname_np(pthread_self(), curto.c_str());
}

}  // namespace plataforma
