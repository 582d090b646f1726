// The bridge frame, built and linked alone (no ERP client, spooler or drawing library): dispatch by name, failure
// results, repeated-print guard, the print worker (order, bound, shutdown), the window seam, script escaping.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/erros.hpp"
#include "bridge/api.hpp"
#include "plataforma/impressao.hpp"

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own per test: one a previous test could not remove (the open log) is never reused.
    char modelo[] = "/tmp/bridge-test-XXXXXX";
    dados_ = ::mkdtemp(modelo);
    ::setenv("APPDATA", dados_.c_str(), 1);
    api_ = std::make_unique<Api>();
    api_->set_janela([this](const std::string& linha) {
      std::lock_guard<std::mutex> t(trava_);
      linhas_.push_back(linha);
    });
  }
  void TearDown() override {
    api_->aguardar_impressoes();
    api_.reset();
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    std::filesystem::remove_all(dados_, ec);
  }
  std::filesystem::path dados_;
  std::unique_ptr<Api> api_;
  std::mutex trava_;
  std::vector<std::string> linhas_;
};

TEST_F(BridgeTest, ErroTemExatamenteTresCampos) {
  const Resultado r = _erro("Quantidade invalida.", "qtd");
  EXPECT_EQ(r.dump(), R"({"ok":false,"erro":"Quantidade invalida.","campo":"qtd"})");
}

TEST_F(BridgeTest, ValidacaoViraResultadoDeFalha) {
  api_->registrar("valida",
                  [](Api&, const Json&) -> Resultado { throw ErroValidacao("Informe o produto.", "produto"); });
  EXPECT_EQ(api_->chamar("valida", Json::object()), _erro("Informe o produto.", "produto"));
}

TEST_F(BridgeTest, SoNomesDaTabelaSaoChamaveis) {
  EXPECT_THROW(api_->chamar("_erro", Json::object()), OperacaoDesconhecida);
  EXPECT_THROW(api_->chamar("nao_existe", Json::object()), OperacaoDesconhecida);
  EXPECT_THROW(api_->chamar("", Json::object()), OperacaoDesconhecida);
}

TEST_F(BridgeTest, ArgumentoAusenteValeObjetoVazio) {
  api_->registrar("eco", [](Api&, const Json& a) -> Resultado { return {{"ok", a.is_object() && a.empty()}}; });
  EXPECT_TRUE(api_->chamar("eco", Json()).at("ok").get<bool>());
}

TEST_F(BridgeTest, GuardaDeRepeticao) {
  using namespace std::chrono;
  steady_clock::time_point agora{};
  api_->relogio = [&] { return agora; };
  const Json a = Json::array({"etq", "P1", "L1"});
  const Json b = Json::array({"etq", "P2", "L1"});
  struct Passo {
    double t;
    Json chave;
    bool repetida;
  } passos[] = {
      {0.0, a, false},  // first print is never a repeat
      {1.0, a, true},   // same within the window
      {2.9, a, true},   // a repeat does not extend the window, which runs from the first accepted print
      {3.5, a, false},  // past the window
      {3.6, b, false},  // another print in between clears the protection
      {3.7, a, false},
  };
  for (const auto& p : passos) {
    agora = steady_clock::time_point{} + duration_cast<steady_clock::duration>(duration<double>(p.t));
    EXPECT_EQ(api_->_repetida(p.chave), p.repetida) << "t=" << p.t;
  }
}

TEST_F(BridgeTest, FalhaDeImpressaoViraAvisoDeErro) {
  api_->_rodar_impressao([] { throw std::runtime_error("impressora desligada"); }, "3 etiquetas");
  api_->aguardar_impressoes();
  ASSERT_EQ(linhas_.size(), 1u);
  EXPECT_EQ(linhas_[0], R"(toast("Erro de impressao: impressora desligada","erro"))");
}

TEST_F(BridgeTest, ImpressoesRodamUmaDeCadaVezNaOrdemDeEntrada) {
  std::atomic<int> ao_mesmo_tempo{0}, maximo{0};
  std::mutex trava;
  std::vector<int> ordem;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(api_->_rodar_impressao(
        [&, i] {
          const int n = ++ao_mesmo_tempo;
          maximo = std::max(maximo.load(), n);
          // The first job is the slowest: with a thread per job, the later ones would overtake it.
          std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 60 : 5));
          {
            std::lock_guard<std::mutex> t(trava);
            ordem.push_back(i);
          }
          --ao_mesmo_tempo;
        },
        "job"));
  }
  api_->aguardar_impressoes();
  EXPECT_EQ(maximo.load(), 1);
  EXPECT_EQ(ordem, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(linhas_.empty());
}

// A job the worker holds back until the test lets it go.
struct Portao {
  std::mutex trava;
  std::condition_variable cv;
  bool aberto = false, entrou = false;
  void entrar_e_esperar() {
    std::unique_lock<std::mutex> t(trava);
    entrou = true;
    cv.notify_all();
    cv.wait(t, [&] { return aberto; });
  }
  void esperar_entrada() {
    std::unique_lock<std::mutex> t(trava);
    cv.wait(t, [&] { return entrou; });
  }
  void abrir() {
    std::lock_guard<std::mutex> t(trava);
    aberto = true;
    cv.notify_all();
  }
};

TEST(FilaImpressao, FilaCheiaRecusaSemPerderAsAceitas) {
  FilaImpressao fila([](const std::string&, const std::string&) {}, 2);
  Portao portao;
  std::atomic<int> feitos{0};
  ASSERT_TRUE(fila.enfileirar(
      [&] {
        portao.entrar_e_esperar();
        ++feitos;
      },
      "em maos"));
  portao.esperar_entrada();
  EXPECT_TRUE(fila.enfileirar([&] { ++feitos; }, "espera 1"));
  EXPECT_TRUE(fila.enfileirar([&] { ++feitos; }, "espera 2"));
  EXPECT_FALSE(fila.enfileirar([&] { ++feitos; }, "sem lugar"));
  portao.abrir();
  fila.aguardar();
  EXPECT_EQ(feitos, 3);
  EXPECT_TRUE(fila.enfileirar([&] { ++feitos; }, "com lugar de novo"));
  fila.aguardar();
  EXPECT_EQ(feitos, 4);
}

// Shutdown asks the job in hand to stop, runs each queued job at once in that stopped state (so it can write down
// what it did not print), takes no more, and ends the thread.
TEST(FilaImpressao, EncerrarPedeParadaERodaAsDaFilaJaParadas) {
  FilaImpressao fila([](const std::string&, const std::string&) {});
  Portao portao;
  std::atomic<int> parados{0};
  std::atomic<bool> parada_antes{false};
  ASSERT_TRUE(fila.enfileirar(
      [&] {
        parada_antes = plataforma::parada_pedida();
        portao.entrar_e_esperar();
        // A job in hand looks at the signal between its blocks.
        while (!plataforma::parada_pedida()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++parados;
      },
      "em maos"));
  ASSERT_TRUE(fila.enfileirar([&] { parados += plataforma::parada_pedida() ? 1 : 0; }, "na fila"));
  portao.esperar_entrada();
  portao.abrir();
  EXPECT_TRUE(fila.encerrar(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_FALSE(parada_antes.load());
  EXPECT_EQ(parados, 2);
  EXPECT_FALSE(fila.enfileirar([] {}, "depois do encerramento"));
  EXPECT_FALSE(plataforma::parada_pedida()) << "o sinal e so da thread de impressao";
}

// Fulfilled when the last copy of the job holding it goes: the worker drops a job only after handling its end.
struct AoSoltar {
  std::promise<void> soltou;
  ~AoSoltar() { soltou.set_value(); }
};

// A job that outlives the deadline is left behind, and its failure no longer reaches the owner that is going away.
TEST(FilaImpressao, PrazoVencidoNaoAlcancaODono) {
  std::atomic<int> avisos{0};
  auto portao = std::make_shared<Portao>();
  auto soltar = std::make_shared<AoSoltar>();
  auto soltou = soltar->soltou.get_future();
  {
    FilaImpressao fila([&](const std::string&, const std::string&) { ++avisos; });
    ASSERT_TRUE(fila.enfileirar(
        [portao, soltar = std::move(soltar)] {
          portao->entrar_e_esperar();
          throw std::runtime_error("papel");
        },
        "lenta"));
    ASSERT_TRUE(fila.enfileirar([] {}, "nunca comeca"));
    portao->esperar_entrada();
    EXPECT_FALSE(fila.encerrar(std::chrono::milliseconds(50)));
  }
  portao->abrir();
  // The failure was handled (and the owner left alone) before the job was dropped.
  ASSERT_EQ(soltou.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "o trabalho nunca terminou";
  EXPECT_EQ(avisos, 0);
}

// The host unregisters itself when it stops: a notice afterwards finds no window, and replacing the seam waits for
// a notice being handed over.
TEST_F(BridgeTest, TrocarJanelaEsperaAvisoEmAndamento) {
  Portao portao;
  api_->set_janela([&](const std::string&) { portao.entrar_e_esperar(); });
  auto aviso = std::async(std::launch::async, [&] { api_->_toast("lento"); });
  portao.esperar_entrada();
  auto troca = std::async(std::launch::async, [&] { api_->set_janela({}); });
  EXPECT_EQ(troca.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  portao.abrir();
  troca.get();
  aviso.get();
  EXPECT_FALSE(api_->executar_script("toast(\"x\",\"info\")"));
}

TEST_F(BridgeTest, ClienteDoErpVemDaFabricaDadaNoInicio) {
  EXPECT_THROW(api_->_api(), std::logic_error);
  int construidos = 0;
  static char marcador;  // stands for a client: the frame never looks inside one
  api_->set_fabrica_cliente([&](const Config&) {
    ++construidos;
    return std::shared_ptr<ApiClient>(reinterpret_cast<ApiClient*>(&marcador), [](ApiClient*) {});
  });
  api_->set_cfg(Config{{"api_route", "a"}});
  api_->_api();
  api_->_api();
  EXPECT_EQ(construidos, 1) << "mesma conexao: o cliente e reaproveitado";
  api_->set_cfg(Config{{"api_route", "b"}});
  api_->_api();
  EXPECT_EQ(construidos, 2) << "uma chave de conexao mudou: cliente novo";
}

TEST(JsonAscii, EscapaTextoHostil) {
  EXPECT_EQ(json_ascii("</script><script>alert('x')</script>"), R"("</script><script>alert('x')</script>")");
  EXPECT_EQ(json_ascii("a\"b\\c\nd\u2028"), R"("a\"b\\c\nd\u2028")");
  EXPECT_EQ(json_ascii("Produ\xc3\xa7\xc3\xa3o"), R"("Produ\u00e7\u00e3o")");
  EXPECT_EQ(json_ascii("\xff"), R"("\ufffd")");  // invalid UTF-8 never breaks the line
}

}  // namespace
