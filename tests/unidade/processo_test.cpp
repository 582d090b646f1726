// Opening a file with the desktop's default application: the path reaches the opener as one argument, no shell.
#include "plataforma/processo.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Ambiente {
  fs::path pasta;
  std::string path_antigo = std::getenv("PATH") ? std::getenv("PATH") : "";
  Ambiente() {
    char modelo[] = "/tmp/processo-XXXXXX";
    pasta = mkdtemp(modelo);
    setenv("APPDATA", pasta.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  ~Ambiente() {
    setenv("PATH", path_antigo.c_str(), 1);
    fs::remove_all(pasta);
  }
  // A stand-in xdg-open that writes each argument it gets on a line of its own.
  fs::path abridor_falso() {
    const fs::path bin = pasta / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                    << (pasta / "args.txt").string() << ".tmp'\nmv '" << (pasta / "args.txt").string()
                                    << ".tmp' '" << (pasta / "args.txt").string() << "'\n";
    chmod((bin / "xdg-open").c_str(), 0755);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    return pasta / "args.txt";
  }
};

std::string esperar_arquivo(const fs::path& p) {
  for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(AbrirArquivo, CaminhoViraUmArgumentoSemShell) {
  Ambiente amb;
  const fs::path args = amb.abridor_falso();
  setenv("DISPLAY", ":99", 1);
  const fs::path pdf = amb.pasta / "relatorio $(touch INVADIDO); a b.pdf";
  plataforma::abrir_arquivo(pdf);
  EXPECT_EQ(esperar_arquivo(args), pdf.string() + "\n");
  EXPECT_FALSE(fs::exists("INVADIDO"));
  EXPECT_FALSE(fs::exists(amb.pasta / "INVADIDO"));
}

TEST(AbrirArquivo, SemTelaNaoFazNada) {
  Ambiente amb;
  const fs::path args = amb.abridor_falso();
  unsetenv("DISPLAY");
  plataforma::abrir_arquivo(amb.pasta / "x.pdf");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(args));
}

TEST(AbrirArquivo, SemAbridorFalhaComOMotivo) {
  Ambiente amb;
  setenv("DISPLAY", ":99", 1);
  setenv("PATH", (amb.pasta / "vazio").c_str(), 1);
  try {
    plataforma::abrir_arquivo(amb.pasta / "x.pdf");
    FAIL() << "esperava falha";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("xdg-open"), std::string::npos) << e.what();
  }
}

TEST(AbrirArquivo, AbridorSubstituivel) {
  fs::path visto;
  plataforma::definir_abrir_arquivo([&](const fs::path& p) { visto = p; });
  plataforma::abrir_arquivo("/tmp/a.pdf");
  plataforma::definir_abrir_arquivo(nullptr);
  EXPECT_EQ(visto, "/tmp/a.pdf");
}

// Thread names longer than the kernel keeps are cut (never refused, which would leave the thread unnamed), and never
// inside a UTF-8 character.
TEST(NomeThread, CortadoNoLimiteDoSistema) {
  const auto nome_atual = [] {
    std::ifstream f("/proc/thread-self/comm");
    std::string s;
    std::getline(f, s);
    return s;
  };
  const std::pair<std::string, std::string> casos[] = {
      {"impressao", "impressao"},
      {"atualizacao-do-programa", "atualizacao-do-"},
      {"fila-producao-çã", "fila-producao-"},  // "ç" would straddle byte 15
  };
  for (const auto& [pedido, esperado] : casos) {
    std::string visto;
    std::thread([&] {
      plataforma::nomear_thread(pedido);
      visto = nome_atual();
    }).join();
    EXPECT_EQ(visto, esperado) << pedido;
  }
}
