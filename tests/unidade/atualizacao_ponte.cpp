// Update operations of the bridge and the update watcher, with the clock, the check and the exit injected.
#include "bridge/atualizacao.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "atualizacao/atualizador_interno.hpp"
#include "base/versao.hpp"
#include "bridge/operacoes.hpp"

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
  Api api;
  operacoes::registrar_todas(api);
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
  Api api;  // no window registered: nothing to call, nothing fails
  operacoes::registrar_todas(api);
  atualizacao::_vigiar_atualizacao(api);
  EXPECT_EQ(chamadas, 3);
}

TEST_F(Ponte, GetAtualizacao) {
  Api api;
  operacoes::registrar_todas(api);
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
  Api api;
  operacoes::registrar_todas(api);
  EXPECT_EQ(api.chamar("aplicar_atualizacao", {}), _erro("Nenhuma atualização pronta para instalar."));
  EXPECT_EQ(encerrou, 0);
}

// With the installer running, the process is asked for its orderly end at once; the host still answers this call.
TEST_F(Ponte, AplicarPedeOEncerramentoEmOrdem) {
  std::atomic<int> encerrou{0};
  auto& g = atualizacao::ganchos();
  g.aplicar = [] { return true; };
  g.encerrar = [&] { ++encerrou; };
  Api api;
  operacoes::registrar_todas(api);
  EXPECT_EQ(api.chamar("aplicar_atualizacao", {}), (Json{{"ok", true}}));
  EXPECT_EQ(encerrou, 1);
}

// Stopping the watcher wakes its hourly wait at once, and a check still in progress never reaches the bridge.
TEST_F(Ponte, PararVigiaAcordaEDesligaDaPonte) {
  Api api;
  std::atomic<int> linhas{0};
  api.set_janela([&](const std::string&) { ++linhas; });
  auto& g = atualizacao::ganchos();
  g.dormir = originais.dormir;
  g.verificar = [](const Config&) -> std::optional<atualizador::Json> { return std::nullopt; };
  atualizacao::iniciar_vigia(api);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(atualizacao::parar_vigia(std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "a espera de 20 s tem de acordar ao parar";

  // A slow portal: the check is in progress when the watcher is stopped.
  std::mutex trava;
  std::condition_variable cv;
  bool dentro = false, soltar = false;
  g.dormir = [](std::chrono::seconds) { return true; };
  g.verificar = [&](const Config&) -> std::optional<atualizador::Json> {
    std::unique_lock<std::mutex> t(trava);
    dentro = true;
    cv.notify_all();
    cv.wait(t, [&] { return soltar; });
    return atualizador::Json{{"versao", "9.2.0"}};
  };
  atualizacao::iniciar_vigia(api);
  {
    std::unique_lock<std::mutex> t(trava);
    cv.wait(t, [&] { return dentro; });
  }
  EXPECT_FALSE(atualizacao::parar_vigia(50ms));
  // The watcher sleeps only after it tried to announce what it found: by then it had its chance to reach the bridge.
  auto dormiu = std::make_shared<std::promise<void>>();
  auto anuncio_tentado = dormiu->get_future();
  g.dormir = [dormiu](std::chrono::seconds) {
    dormiu->set_value();
    return false;
  };
  {
    std::lock_guard<std::mutex> t(trava);
    soltar = true;
    cv.notify_all();
  }
  ASSERT_EQ(anuncio_tentado.wait_for(10s), std::future_status::ready) << "o vigia nao terminou a conferencia";
  EXPECT_EQ(linhas, 0);
}
