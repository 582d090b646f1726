// The shared resend rule, one flush of a queue at a time, and the background watcher's pauses and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "erp/api_client.hpp"
#include "filas/politica.hpp"
#include "filas/vigia.hpp"
#include "filas/voo_unico.hpp"

namespace {

using filas::Falha;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(PoliticaDeReenvio, TravaNosLimitesEInterrompeSoSemConexao) {
  const struct {
    Falha falha;
    int tentativa;
    bool travar, interromper;
  } casos[] = {
      {Falha::negocio, 1, false, false}, {Falha::negocio, 2, false, false}, {Falha::negocio, 3, true, false},
      {Falha::negocio, 9, true, false},  {Falha::http, 7, false, false},    {Falha::http, 8, true, false},
      {Falha::conexao, 1, false, true},  {Falha::conexao, 50, false, true}, {Falha::inesperada, 50, false, false},
  };
  for (const auto& c : casos) {
    const auto d = filas::decidir(c.falha, c.tentativa);
    EXPECT_EQ(d.travar, c.travar) << static_cast<int>(c.falha) << " tentativa " << c.tentativa;
    EXPECT_EQ(d.interromper, c.interromper) << static_cast<int>(c.falha) << " tentativa " << c.tentativa;
  }
}

// A pass that refuses the second record of three on business grounds: the pass goes on, the third is sent.
TEST(PoliticaDeReenvio, RecusaPulaParaOProximoEConexaoParaAPassada) {
  std::vector<std::string> enviados, erros, travados;
  const auto rodar = [&](const std::vector<filas::Item>& itens, const std::function<std::string(std::size_t)>& enviar) {
    enviados.clear();
    erros.clear();
    travados.clear();
    return filas::passada(itens, {enviar, [&](std::size_t i, const std::string&) { enviados.push_back(itens[i].ref); },
                                  [&](std::size_t i, const std::string&) { erros.push_back(itens[i].ref); },
                                  [&](std::size_t i, const std::string&) { travados.push_back(itens[i].ref); }});
  };
  const std::vector<filas::Item> itens = {{"a", 0}, {"b", 2}, {"c", 0}};
  auto n = rodar(itens, [](std::size_t i) -> std::string {
    if (i == 1) throw ApiBusinessError("Estufa inativa");
    return "doc";
  });
  EXPECT_EQ(n.enviados, 2);
  EXPECT_EQ(n.travados, 1);  // third business refusal of "b"
  EXPECT_EQ(enviados, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(travados, std::vector<std::string>{"b"});
  EXPECT_FALSE(n.sem_conexao);

  n = rodar(itens, [](std::size_t i) -> std::string {
    if (i == 0) throw ApiError("Failed to connect");
    return "doc";
  });
  EXPECT_EQ(n.falhas, 1);
  EXPECT_TRUE(n.sem_conexao);
  EXPECT_EQ(erros, std::vector<std::string>{"a"});
  EXPECT_TRUE(enviados.empty()) << "the rest of the selection waits for the next pass";
}

// While a flush runs, other callers return at once; the running flush makes exactly one more pass for all of them.
TEST(VooUnico, QuemChegaDuranteOEnvioDeixaOTrabalhoParaEle) {
  filas::VooUnico voo;
  std::promise<void> comecou, liberar;
  auto liberado = liberar.get_future().share();
  std::atomic<int> passadas{0};
  auto primeiro = std::async(std::launch::async, [&] {
    return voo.executar([&] {
      if (passadas++ == 0) {
        comecou.set_value();
        liberado.wait();
      }
      return Json{{"enviados", 2}, {"falhas", 0}, {"fila", 0}};
    });
  });
  comecou.get_future().wait();
  EXPECT_TRUE(voo.ocupado());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(voo.executar([] { return Json(); }).has_value());
  liberar.set_value();
  const auto r = primeiro.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(passadas, 2) << "one extra pass however many callers asked";
  EXPECT_EQ((*r)["enviados"], 4);
  EXPECT_FALSE(voo.ocupado());
  EXPECT_TRUE(voo.executar([] { return Json{{"enviados", 0}}; }).has_value()) << "idle again";
}

TEST(VooUnico, PassadaQueFalhaLiberaAFila) {
  filas::VooUnico voo;
  EXPECT_THROW(voo.executar([]() -> Json { throw std::runtime_error("disco"); }), std::runtime_error);
  EXPECT_FALSE(voo.ocupado());
  EXPECT_TRUE(voo.executar([] { return Json::object(); }).has_value());
}

TEST(Vigia, EsperaCresceComFalhasEVoltaComSucesso) {
  using R = filas::Vigia::Resultado;
  const filas::Vigia::Tempos t{5000ms, 120000ms, 60000ms};
  filas::Vigia::ms espera = t.inicial;
  std::vector<long long> seguidas;
  for (int i = 0; i < 7; ++i) {
    espera = filas::Vigia::proxima_espera(R::falhou, espera, t);
    seguidas.push_back(espera.count());
  }
  EXPECT_EQ(seguidas, (std::vector<long long>{10000, 20000, 40000, 80000, 120000, 120000, 120000}));
  EXPECT_EQ(filas::Vigia::proxima_espera(R::limpo, espera, t), t.inicial);
  EXPECT_EQ(filas::Vigia::proxima_espera(R::ocioso, espera, t), t.ocioso);
  EXPECT_EQ(filas::Vigia::proxima_espera(R::falhou, t.ocioso, t), 120000ms) << "from the idle pause, still capped";
}

// The thread runs a pass when woken, never two at once, and stops without waiting out a long pause.
TEST(Vigia, AcordaRodaUmaPassadaEParaNaHora) {
  std::atomic<int> passadas{0}, simultaneas{0}, max_simultaneas{0};
  filas::Vigia vigia(
      [&] {
        const int agora = ++simultaneas;
        max_simultaneas = std::max(max_simultaneas.load(), agora);
        ++passadas;
        std::this_thread::sleep_for(5ms);
        --simultaneas;
        return filas::Vigia::Resultado::falhou;
      },
      {std::chrono::hours(1), std::chrono::hours(2), std::chrono::hours(1)});
  vigia.iniciar();
  for (int i = 0; i < 3; ++i) {
    const int antes = passadas;
    vigia.acordar();
    for (int espera = 0; passadas == antes && espera < 2000; ++espera) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(passadas, antes + 1);
  }
  const auto inicio = std::chrono::steady_clock::now();
  vigia.parar();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s) << "stop must not wait for the hour-long pause";
  EXPECT_EQ(max_simultaneas, 1);
  const int feitas = passadas;
  vigia.acordar();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(passadas, feitas) << "no pass after parar()";
  vigia.parar();  // twice is harmless
}

}  // namespace
