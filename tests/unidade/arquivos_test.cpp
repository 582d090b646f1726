// File services: whole-file replacement that keeps the old file on failure, copies that keep their times, and the
// program's own folder.
#include "plataforma/arquivos.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Arquivos : ::testing::Test {
  fs::path pasta = plataforma::criar_pasta_temporaria("arquivos-");
  ~Arquivos() override { fs::remove_all(pasta); }

  static std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every name in the folder, to show that no temporary file was left behind.
  std::vector<std::string> nomes() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(pasta)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Files may grow to `limite` bytes while alive; writes past it fail with EFBIG instead of killing the process.
struct LimiteTamanho {
  rlimit antes{};
  void (*sinal_antes)(int);
  explicit LimiteTamanho(rlim_t limite) : sinal_antes(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &antes);
    rlimit r = antes;
    r.rlim_cur = limite;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~LimiteTamanho() {
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinal_antes);
  }
};

}  // namespace

TEST_F(Arquivos, GravacaoAtomicaSubstituiPorInteiroSoParaODono) {
  const fs::path alvo = pasta / "config.json";
  std::ofstream(alvo) << "antigo, um texto mais longo que o novo";
  fs::permissions(alvo,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  plataforma::gravar_atomico(alvo, "novo");
  EXPECT_EQ(ler(alvo), "novo");
  EXPECT_EQ(fs::status(alvo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(nomes(), std::vector<std::string>{"config.json"});

  plataforma::gravar_atomico(pasta / "vazio.json", "");  // a new file, empty
  EXPECT_EQ(ler(pasta / "vazio.json"), "");
}

// A write that fails half-way (the disk refuses more bytes) leaves the old file whole and no temporary file.
TEST_F(Arquivos, FalhaNaGravacaoDeixaOArquivoAntigo) {
  const fs::path alvo = pasta / "atual.json";
  std::ofstream(alvo) << "{\"versao\": \"1.0.0\"}";
  {
    LimiteTamanho limite(4096);
    try {
      plataforma::gravar_atomico(alvo, std::string(64 * 1024, 'x'));
      FAIL() << "a gravacao alem do limite deveria falhar";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::file_too_large);
      EXPECT_NE(std::string(e.what()).find(alvo.string()), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ler(alvo), "{\"versao\": \"1.0.0\"}");
  EXPECT_EQ(nomes(), std::vector<std::string>{"atual.json"});
}

TEST_F(Arquivos, FalhaAoCriarOuRenomearNaoDeixaRastro) {
  EXPECT_THROW(plataforma::gravar_atomico(pasta / "nao-existe" / "config.json", "x"), std::system_error);
  fs::create_directory(pasta / "uma-pasta");  // renaming a file over a folder fails
  EXPECT_THROW(plataforma::gravar_atomico(pasta / "uma-pasta", "x"), std::system_error);
  EXPECT_TRUE(fs::is_directory(pasta / "uma-pasta"));
  EXPECT_EQ(nomes(), std::vector<std::string>{"uma-pasta"});
}

TEST_F(Arquivos, CopiaGuardaAsDatasDoOriginal) {
  const fs::path origem = pasta / "config.json";
  std::ofstream(origem) << "{}";
  // Times in the past with nanoseconds, so that a copy stamped "now" or rounded to seconds shows.
  const timespec tempos[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, origem.c_str(), tempos, 0), 0);

  const fs::path copia = pasta / "backup.json";
  plataforma::copiar_com_tempos(origem, copia);
  struct stat st {
  }, original{};
  ASSERT_EQ(stat(copia.c_str(), &st), 0);
  ASSERT_EQ(stat(origem.c_str(), &original), 0);  // reading the original for the copy may refresh its access time
  EXPECT_EQ(st.st_atim.tv_sec, original.st_atim.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, original.st_atim.tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(ler(copia), "{}");

  // An existing copy is never overwritten.
  std::ofstream(copia, std::ios::trunc) << "outro";
  EXPECT_THROW(plataforma::copiar_com_tempos(origem, copia), fs::filesystem_error);
  EXPECT_EQ(ler(copia), "outro");
}

TEST(Pastas, DoProgramaPessoalETemporaria) {
  EXPECT_TRUE(fs::exists(plataforma::pasta_programa() / "arquivos_test"));
  // Without $HOME (a service account, a stripped environment) the user database still names the home folder.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("HOME");
  EXPECT_EQ(plataforma::pasta_pessoal(), fs::path(getpwuid(getuid())->pw_dir));
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(plataforma::pasta_configuracoes_usuario(), plataforma::pasta_pessoal() / ".config");

  const fs::path a = plataforma::criar_pasta_temporaria("etiqueta-");
  const fs::path b = plataforma::criar_pasta_temporaria("etiqueta-");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("etiqueta-"));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(a);
  fs::remove(b);
}
