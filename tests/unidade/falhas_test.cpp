// The native fault log: a header per start, and the stacks of a crash in a worker thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plataforma/falhas.hpp"

namespace {

std::string ler(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

[[gnu::noinline]] void funcao_que_quebra() {
  volatile std::uintptr_t endereco = 8;  // opaque to the optimiser: a real invalid write, not a trap instruction
  *reinterpret_cast<volatile int*>(endereco) = 1;
}

TEST(LogDeFalhas, FalhaNumaThreadDeixaAPilha) {
  const auto dados = std::filesystem::temp_directory_path() / ("falhas-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dados);
  const pid_t filho = fork();
  if (filho == 0) {
    setenv("APPDATA", dados.c_str(), 1);
    plataforma::abrir_log_falhas();
    std::thread([] { funcao_que_quebra(); }).join();
    _exit(0);
  }
  int status = 0;
  waitpid(filho, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);  // the handler re-raises: the process still dies of its crash
  const std::string log = ler(dados / "TolvaneEtiqueta" / "logs" / "startup-fatal.log");
  EXPECT_NE(log.find("=== startup "), std::string::npos) << log;
  EXPECT_NE(log.find("Falha nativa: sinal"), std::string::npos) << log;
  EXPECT_NE(log.find("Pilha da thread que falhou:"), std::string::npos);
  EXPECT_NE(log.find("falhas_test"), std::string::npos) << "frames of the test binary expected:\n" << log;
  EXPECT_NE(log.find("Threads:"), std::string::npos);
  std::filesystem::remove_all(dados);
}

// Without APPDATA the log goes where the data folder goes: the user's settings folder, never a temporary one.
TEST(LogDeFalhas, SemAppdataVaiParaAPastaDeDados) {
  const auto casa = std::filesystem::temp_directory_path() / ("falhas-casa-" + std::to_string(getpid()));
  const pid_t filho = fork();
  if (filho == 0) {
    unsetenv("APPDATA");
    setenv("HOME", casa.c_str(), 1);
    setenv("TEMP", "/nao/existe", 1);
    plataforma::abrir_log_falhas();
    const auto esperado = casa / ".config" / "TolvaneEtiqueta" / "logs" / "startup-fatal.log";
    _exit(plataforma::caminho_log_falhas() == esperado && std::filesystem::exists(esperado) ? 0 : 1);
  }
  int status = 0;
  waitpid(filho, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(casa);
}

}  // namespace
