// Update operations of the bridge and the update watcher, with the clock, the check and the exit injected.
#include "bridge/atualizacao.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "atualizacao/atualizador_interno.hpp"
#include "base/versao.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path DADOS = [] {
  char modelo[] = "/tmp/etiqueta-atualizacao-ponte-XXXXXX";
  const fs::path p = ::mkdtemp(modelo);
  ::setenv("APPDATA", p.c_str(), 1);
  return p;
}();

class Ponte : public ::testing::Test {
 protected:
  atualizacao::Ganchos originais = atualizacao::ganchos();
  void SetUp() override { fs::remove_all(atualizador::pasta()); }
  void TearDown() override { atualizacao::ganchos() = originais; }
};

}  // namespace

// First check 20 s after start, then hourly; every ready update is announced with ASCII-only JSON.
TEST_F(Ponte, VigiaAnunciaACadaConferencia) {
  std::vector<std::chrono::seconds> esperas;
  int rodada = 0;
  auto& g = atualizacao::ganchos();
  g.dormir = [&](std::chrono::seconds s) {
    esperas.push_back(s);
    return esperas.size() < 4;
  };
  g.verificar = [&](const Config&) -> std::optional<atualizador::Json> {
    if (++rodada == 2) return std::nullopt;  // the portal was down that hour
    return atualizador::Json{{"versao", "9.1.0"},
                             {"setup", "/x/Setup.exe"},
                             {"sha256", std::string(64, 'a')},
                             {"novidades", {"Correção", "\")</script><img src=x onerror=alert(1)>"}}};
  };
  Api api(Api::SemInicio{});
  std::vector<std::string> linhas;
  api.set_janela([&](const std::string& l) { linhas.push_back(l); });
  atualizacao::_vigiar_atualizacao(api);

  EXPECT_EQ(esperas, (std::vector<std::chrono::seconds>{20s, 3600s, 3600s, 3600s}));
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0],
            "atualizacaoPronta({\"versao\":\"9.1.0\",\"novidades\":[\"Corre\\u00e7\\u00e3o\","
            "\"\\\")</script><img src=x onerror=alert(1)>\"]})");
  EXPECT_EQ(linhas[1], linhas[0]);
}

TEST_F(Ponte, VigiaSobreviveAFalhas) {
  int chamadas = 0;
  auto& g = atualizacao::ganchos();
  g.dormir = [&](std::chrono::seconds) { return chamadas < 3; };
  g.verificar = [&](const Config&) -> std::optional<atualizador::Json> {
    ++chamadas;
    throw std::runtime_error("inesperado");
  };
  Api api(Api::SemInicio{});  // no window registered: nothing to call, nothing fails
  atualizacao::_vigiar_atualizacao(api);
  EXPECT_EQ(chamadas, 3);
}

TEST_F(Ponte, GetAtualizacao) {
  Api api(Api::SemInicio{});
  EXPECT_EQ(api.chamar("get_atualizacao", {}),
            (Json{{"ok", true}, {"versao_atual", versao::VERSAO}, {"pronta", nullptr}}));

  const fs::path setup = atualizador::pasta() / "Setup.exe";
  std::ofstream(setup) << "instalador";
  atualizador::gravar_json(atualizador::pasta() / "pronta.json",
                           atualizador::Json{{"versao", "9.1.0"},
                                             {"setup", setup.string()},
                                             {"sha256", atualizador::sha256_arquivo(setup)}});
  EXPECT_EQ(api.chamar("get_atualizacao", {})["pronta"],
            (Json{{"versao", "9.1.0"}, {"novidades", Json::array()}}));
  std::ofstream(setup) << "alterado";
  EXPECT_EQ(api.chamar("get_atualizacao", {})["pronta"], nullptr);
}

TEST_F(Ponte, AplicarSemProntaFicaNoProcesso) {
  std::atomic<int> encerrou{0};
  atualizacao::ganchos().encerrar = [&] { ++encerrou; };
  Api api(Api::SemInicio{});
  EXPECT_EQ(api.chamar("aplicar_atualizacao", {}), _erro("Nenhuma atualização pronta para instalar."));
  std::this_thread::sleep_for(1800ms);
  EXPECT_EQ(encerrou, 0);
}

// The answer leaves first; the process ends 1.5 s later.
TEST_F(Ponte, AplicarEncerraDepoisDeResponder) {
  std::atomic<int> encerrou{0};
  auto& g = atualizacao::ganchos();
  g.aplicar = [] { return true; };
  g.encerrar = [&] { ++encerrou; };
  Api api(Api::SemInicio{});
  EXPECT_EQ(api.chamar("aplicar_atualizacao", {}), (Json{{"ok", true}}));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(encerrou, 0);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(encerrou, 1);
}
