// Files on Linux: mkostemp + fsync + rename for whole-file replacement, utimensat for copied times, /proc/self/exe
// for the program's folder, $HOME or the user database for the home folder.
#include "plataforma/arquivos.hpp"
#include "plataforma/temporarios.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace plataforma {
namespace {

[[noreturn]] void falhar(int erro, const std::filesystem::path& arquivo) {
  throw std::system_error(erro, std::generic_category(), arquivo.string());
}

// Writes every byte, retrying after signals; 0 or the errno of the failure.
int escrever_tudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    const ssize_t n = ::write(fd, dados.data(), dados.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo) {
  const auto pasta = destino.parent_path().empty() ? std::filesystem::path(".") : destino.parent_path();
  // mkostemp creates the file with mode 0600: the new file is the owner's alone, whatever the old one allowed.
  std::string modelo = (pasta / (destino.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (fd < 0) falhar(errno, destino);
  int erro = escrever_tudo(fd, conteudo);
  if (erro == 0 && ::fsync(fd) != 0) erro = errno;
  if (::close(fd) != 0 && erro == 0) erro = errno;
  if (erro == 0 && ::rename(modelo.c_str(), destino.c_str()) != 0) erro = errno;
  if (erro != 0) {
    ::unlink(modelo.c_str());
    falhar(erro, destino);
  }
  // The rename itself is made durable by flushing the folder; a failure here loses nothing already renamed.
  const int dir = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool temporario_de_gravacao(const std::filesystem::path& destino, const std::filesystem::path& arquivo) {
  // mkostemp replaces the six X of "<name>.XXXXXX" with letters and digits.
  const std::string base = destino.filename().string() + ".";
  const std::string nome = arquivo.filename().string();
  if (nome.size() != base.size() + 6 || nome.compare(0, base.size(), base) != 0) return false;
  for (std::size_t i = base.size(); i < nome.size(); ++i) {
    const char c = nome[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::FILE* abrir_c(const std::filesystem::path& arquivo, const char* modo) { return std::fopen(arquivo.c_str(), modo); }

void copiar_com_tempos(const std::filesystem::path& origem, const std::filesystem::path& destino) {
  std::filesystem::copy_file(origem, destino, std::filesystem::copy_options::none);
  struct stat st {};
  if (::stat(origem.c_str(), &st) == 0) {
    const timespec tempos[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, destino.c_str(), tempos, 0);
  }
}

std::filesystem::path criar_pasta_temporaria(std::string_view prefixo) {
  std::string modelo = (std::filesystem::temp_directory_path() / (std::string(prefixo) + "XXXXXX")).string();
  if (::mkdtemp(modelo.data()) == nullptr) falhar(errno, modelo);
  return modelo;
}

std::filesystem::path pasta_programa() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path pasta_pessoal() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Service accounts and stripped environments have no $HOME: the user database still names the folder.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::filesystem::path pasta_configuracoes_usuario() { return pasta_pessoal() / ".config"; }

}  // namespace plataforma
