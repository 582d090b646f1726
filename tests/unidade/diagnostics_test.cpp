// Diagnostics log: line layout, rotation at the size limit, number of old files, details of failures, reading the tail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/config.hpp"
#include "base/diagnostics.hpp"

namespace fs = std::filesystem;

namespace {

std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Length of the fixed part of a line: "YYYY-MM-DD HH:MM:SS | INFO    | tolvane.etiqueta | " and the line feed.
constexpr std::size_t MOLDURA = 19 + 3 + 7 + 3 + 16 + 3 + 1;

class Diagnostics_ : public ::testing::Test {
 protected:
  fs::path raiz, logs;
  void SetUp() override {
    char modelo[] = "/tmp/diagnostics_test_XXXXXX";
    raiz = mkdtemp(modelo);
    setenv("APPDATA", raiz.c_str(), 1);
    logs = raiz / "logs";
  }
  void TearDown() override {
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  fs::path log() const { return logs / "etiqueta.log"; }
  // A logger that writes only to etiqueta.log in this test's folder.
  std::shared_ptr<spdlog::logger> logger() const {
    return diagnostics::_novo_logger({diagnostics::_nova_saida_arquivo(logs)});
  }
  void preencher(std::size_t bytes) const {
    fs::create_directories(logs);
    std::ofstream(log(), std::ios::binary) << std::string(bytes, 'x');
  }
};

TEST_F(Diagnostics_, LayoutDaLinhaENomesDeNivel) {
  auto l = logger();
  l->debug("d");
  l->info("i");
  l->warn("w");
  l->error("e");
  l->critical("c");
  const std::string texto = ler(log());
  const std::regex linha(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (DEBUG  |INFO   |WARNING|ERROR  |CRITICAL) )"
                         R"(\| tolvane\.etiqueta \| [diwec]\n)");
  std::istringstream in(texto);
  std::string l1;
  std::vector<std::string> niveis;
  while (std::getline(in, l1)) {
    std::smatch m;
    const std::string com_fim = l1 + "\n";
    ASSERT_TRUE(std::regex_match(com_fim, m, linha)) << "linha: " << l1;
    niveis.push_back(m[1]);
  }
  EXPECT_EQ(niveis, (std::vector<std::string>{"DEBUG  ", "INFO   ", "WARNING", "ERROR  ", "CRITICAL"}));
}

TEST_F(Diagnostics_, RotacionaQuandoORegistroAtingiriaOLimite) {
  const std::string msg(100, 'm');
  const std::size_t registro = MOLDURA + msg.size();
  // One byte short of the limit: no rotation.
  preencher(diagnostics::LIMITE_ARQUIVO - registro - 1);
  logger()->info(msg);
  EXPECT_EQ(fs::file_size(log()), diagnostics::LIMITE_ARQUIVO - 1);
  EXPECT_FALSE(fs::exists(logs / "etiqueta.log.1"));

  // Exactly reaching the limit: rotate first, the record starts the new file.
  preencher(diagnostics::LIMITE_ARQUIVO - registro);
  logger()->info(msg);
  EXPECT_EQ(fs::file_size(log()), registro);
  EXPECT_EQ(fs::file_size(logs / "etiqueta.log.1"), diagnostics::LIMITE_ARQUIVO - registro);
}

TEST_F(Diagnostics_, SeisRotacoesDeixamCincoArquivosAntigos) {
  auto l = logger();
  const std::string grande(diagnostics::LIMITE_ARQUIVO - MOLDURA - 10, 'g');
  for (int i = 1; i <= 7; ++i) l->info("{}{}", i, grande);  // each record fills a file: six rotations
  std::set<std::string> nomes;
  for (const auto& e : fs::directory_iterator(logs)) nomes.insert(e.path().filename().string());
  EXPECT_EQ(nomes, (std::set<std::string>{"etiqueta.log", "etiqueta.log.1", "etiqueta.log.2", "etiqueta.log.3",
                                          "etiqueta.log.4", "etiqueta.log.5"}));
  // Newest first: .1 holds record 6, .5 holds record 2, the current file record 7.
  EXPECT_NE(ler(log()).find("| 7g"), std::string::npos);
  EXPECT_NE(ler(logs / "etiqueta.log.1").find("| 6g"), std::string::npos);
  EXPECT_NE(ler(logs / "etiqueta.log.5").find("| 2g"), std::string::npos);
}

TEST_F(Diagnostics_, LoggerCompartilhadoTailEDetalhesDeFalha) {
  // The shared logger binds to the data folder of the first call; this is the only test that uses it.
  auto l = diagnostics::get_logger();
  ASSERT_EQ(l, diagnostics::get_logger());
  EXPECT_EQ(l->name(), "tolvane.etiqueta");

  for (int i = 0; i < 100; ++i) LOG->info("linha {}", i);
  try {
    throw std::out_of_range("indice 7 fora");
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("Falha ao montar", e);
  }
  try {
    throw 42;
  } catch (...) {
    diagnostics::erro_com_detalhes("Falha estranha");
  }

  const auto ultimas = diagnostics::_tail_log(5);
  ASSERT_EQ(ultimas.size(), 5u);
  for (const auto& linha : ultimas) EXPECT_EQ(linha.back(), '\n');
  EXPECT_NE(ultimas[0].find("linha 99"), std::string::npos);
  EXPECT_NE(ultimas[1].find("| ERROR   | tolvane.etiqueta | Falha ao montar"), std::string::npos);
  EXPECT_EQ(ultimas[2], "std::out_of_range: indice 7 fora\n");
  EXPECT_NE(ultimas[3].find("Falha estranha"), std::string::npos);
  EXPECT_EQ(diagnostics::_tail_log(80).size(), 80u);
  EXPECT_TRUE(diagnostics::_tail_log(0).empty());
}

TEST_F(Diagnostics_, TailSemArquivoEComBytesInvalidos) {
  // _tail_log reads the shared logger's file; point the data folder at a fresh place without one.
  EXPECT_TRUE(diagnostics::_tail_log().empty());
  fs::create_directories(raiz / "TolvaneEtiqueta" / "logs");
  std::ofstream(raiz / "TolvaneEtiqueta" / "logs" / "etiqueta.log", std::ios::binary) << "a\xff" "b\nfim";
  EXPECT_EQ(diagnostics::_tail_log(), (std::vector<std::string>{"a\xEF\xBF\xBD" "b\n", "fim"}));
}

TEST_F(Diagnostics_, LogsInacessivelCaiParaSaidaDeErro) {
  // "logs" is a plain file, so neither the folder nor etiqueta.log can be made, not even by root.
  fs::create_directories(raiz / "TolvaneEtiqueta");
  std::ofstream(raiz / "TolvaneEtiqueta" / "logs") << "arquivo no lugar da pasta";
  EXPECT_THROW(diagnostics::_nova_saida_arquivo(raiz / "TolvaneEtiqueta" / "logs"), std::exception);
  // A fresh process, so the shared logger is built here and not reused from another test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        diagnostics::get_logger()->error("segue funcionando");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "ERROR   \\| tolvane\\.etiqueta \\| segue funcionando");
}

}  // namespace
