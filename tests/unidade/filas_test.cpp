// The shared resend rule, one flush of a queue at a time, and the background watcher's pauses and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "armazenamento/cache_estoque.hpp"
#include "erp/api_client.hpp"
#include "filas/conectividade.hpp"
#include "filas/politica.hpp"
#include "filas/vigia.hpp"
#include "filas/voo_unico.hpp"

namespace {

using filas::Falha;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A refusal is final at once; only the ERP refusing one record's body counts toward stuck; a failure of the path
// (no connection, time-out, 5xx, redirect, 401 after a new login, proxy) keeps the record waiting and ends the pass.
TEST(PoliticaDeReenvio, RecusaEFinalECaminhoNuncaTrava) {
  namespace st = cache::status_mov;
  const struct {
    std::function<void()> lancar;
    int tentativa;
    const char* status;
    bool interromper;
  } casos[] = {
      {[] { throw ApiBusinessError("Estufa inativa"); }, 1, st::RECUSADO, false},
      {[] { throw ApiHttpError(422, "HTTP 422"); }, 7, st::PENDENTE, false},
      {[] { throw ApiHttpError(400, "HTTP 400"); }, 8, st::TRAVADO, false},
      {[] { throw ApiHttpError(503, "HTTP 503"); }, 50, st::INCERTO, true},
      {[] { throw ApiHttpError(302, "HTTP 302"); }, 50, st::INCERTO, true},
      {[] { throw ApiHttpError(401, "HTTP 401"); }, 50, st::INCERTO, true},
      {[] { throw ApiHttpError(407, "HTTP 407"); }, 50, st::INCERTO, true},
      {[] { throw ApiError("Failed to connect", ApiError::Motivo::sem_conexao, false); }, 50, st::PENDENTE, true},
      {[] { throw ApiError("Operation timed out", ApiError::Motivo::tempo_esgotado, true); }, 50, st::INCERTO, true},
      {[] { throw ApiError("<html>", ApiError::Motivo::nao_json, true); }, 50, st::INCERTO, true},
      {[] { throw std::runtime_error("disco"); }, 50, st::INCERTO, false},
  };
  for (const auto& c : casos) {
    try {
      c.lancar();
    } catch (const std::exception& e) {
      const auto d = filas::decidir(filas::classificar(e), c.tentativa, filas::talvez_aplicado(e));
      EXPECT_EQ(d.status, c.status) << e.what() << " tentativa " << c.tentativa;
      EXPECT_EQ(d.interromper, c.interromper) << e.what();
    }
  }
}

// The screen gets plain words; the transport's text stays in what() for the log.
TEST(PoliticaDeReenvio, PalavrasSimplesParaCadaFalha) {
  const struct {
    std::function<void()> lancar;
    const char* palavras;
  } casos[] = {
      {[] {
         throw ApiError("Sem conexao com o servidor REST.\nOperation timed out after 15000 milliseconds",
                        ApiError::Motivo::tempo_esgotado, true);
       },
       "O ERP demorou demais para responder."},
      {[] { throw ApiError("Failed to connect to 127.0.0.1 port 1: Couldn't connect", ApiError::Motivo::sem_conexao); },
       "Sem conexao com o ERP."},
      {[] { throw ApiError("Falha de login (401): {}", ApiError::Motivo::login_recusado); },
       "O ERP recusou o usuario ou a senha (Configuracoes)."},
      {[] { throw ApiHttpError(302, "HTTP 302 em tvetiq: "); },
       "O endereco do ERP mudou (redirecionamento HTTP 302); confira o endereco em Configuracoes."},
      {[] { throw ApiHttpError(503, "HTTP 503 em tvetiq: Service Unavailable"); },
       "O ERP esta com falha no momento (HTTP 503)."},
      {[] { throw ApiError("Resposta nao-JSON no lancamento: <html>", ApiError::Motivo::nao_json, true); },
       "O ERP respondeu algo que nao e uma resposta do ERP (um proxy ou uma pagina de erro)."},
      {[] { throw ApiBusinessError("Armazem 09 bloqueado"); }, "Armazem 09 bloqueado"},
  };
  for (const auto& c : casos) {
    try {
      c.lancar();
    } catch (const std::exception& e) {
      EXPECT_EQ(palavras_para_operador(e), c.palavras) << e.what();
    }
  }
}

// A pass claims each record before posting it, skips a record another sender holds, goes on after a refusal and
// stops at a failure of the path.
TEST(PoliticaDeReenvio, PassadaReservaPulaRecusaEParaNoCaminho) {
  namespace st = cache::status_mov;
  std::vector<std::string> postados, marcas;
  const auto rodar = [&](const std::vector<filas::Item>& itens, const std::set<std::string>& ocupados,
                         const std::function<std::string(std::size_t)>& enviar) {
    postados.clear();
    marcas.clear();
    return filas::passada(itens, {[&](std::size_t i) { return !ocupados.count(itens[i].ref); },
                                  [&](std::size_t i) {
                                    postados.push_back(itens[i].ref);
                                    return enviar(i);
                                  },
                                  [&](std::size_t i, const std::string& status, const std::string&,
                                      const std::string&) { marcas.push_back(itens[i].ref + ":" + status); }});
  };
  const std::vector<filas::Item> itens = {{"a", 0}, {"b", 2}, {"c", 0}, {"d", 0}};
  auto n = rodar(itens, {"c"}, [](std::size_t i) -> std::string {
    if (i == 1) throw ApiBusinessError("Estufa inativa");
    return "doc";
  });
  EXPECT_EQ(postados, (std::vector<std::string>{"a", "b", "d"})) << "c is held by another sender";
  EXPECT_EQ(marcas, (std::vector<std::string>{"a:enviado", "b:recusado", "d:enviado"}));
  EXPECT_EQ(n.enviados, 2);
  EXPECT_EQ(n.recusados, 1);
  EXPECT_FALSE(n.sem_conexao);

  n = rodar(itens, {}, [](std::size_t i) -> std::string {
    if (i == 0) throw ApiHttpError(503, "HTTP 503");
    return "doc";
  });
  EXPECT_EQ(marcas, std::vector<std::string>{"a:incerto"}) << "the rest of the selection waits for the next pass";
  EXPECT_EQ(n.falhas, 1);
  EXPECT_TRUE(n.sem_conexao);

  ApiClient::encerrar_tudo();
  n = rodar(itens, {}, [](std::size_t) -> std::string { return "doc"; });
  ApiClient::retomar_tudo();
  EXPECT_TRUE(postados.empty()) << "no record starts once the program is ending";
  EXPECT_TRUE(n.encerrado);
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

// While the ERP is offline the watcher probes it every `sondagem`, whatever its posting back-off has grown to: the
// ERP's return is noticed within a probe, and a pass runs at once.
TEST(Vigia, SondaEnquantoOfflineEPassaLogoQueOErpVolta) {
  std::atomic<bool> erp_no_ar{false}, avisado{false};
  std::atomic<int> passadas{0}, sondagens{0};
  std::promise<void> voltou;
  filas::conectividade().reiniciar();
  filas::Vigia vigia(
      [&] {
        if (++passadas > 1 && erp_no_ar && !avisado.exchange(true)) voltou.set_value();
        filas::conectividade().registrar(erp_no_ar.load());
        return erp_no_ar ? filas::Vigia::Resultado::limpo : filas::Vigia::Resultado::falhou;
      },
      // Every pause is an hour: after the first pass (woken by hand) only the probe can bring the next one.
      {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1), 20ms},
      [&] {
        ++sondagens;
        return erp_no_ar.load();
      });
  vigia.iniciar();
  vigia.acordar();
  for (int espera = 0; sondagens < 3 && espera < 5000; ++espera) std::this_thread::sleep_for(1ms);
  EXPECT_GE(sondagens, 3) << "offline: probed every 20 ms";
  EXPECT_EQ(passadas, 1) << "the probes post nothing";
  const auto inicio = std::chrono::steady_clock::now();
  erp_no_ar = true;
  EXPECT_EQ(voltou.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s) << "noticed within a probe, not after the back-off";
  vigia.parar();
  filas::conectividade().reiniciar();
}

}  // namespace
