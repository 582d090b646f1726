// The bridge frame: dispatch by name, failure results, repeated-print guard, print worker notices, script escaping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bridge/api.hpp"
#include "base/erros.hpp"

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dados_ = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dados_);
    ::setenv("APPDATA", dados_.c_str(), 1);
    api_ = std::make_unique<Api>(Api::SemInicio{});
    api_->set_janela([this](const std::string& linha) {
      std::lock_guard<std::mutex> t(trava_);
      linhas_.push_back(linha);
    });
  }
  void TearDown() override {
    api_->aguardar_impressoes();
    api_.reset();
    std::filesystem::remove_all(dados_);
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
  api_->registrar("valida", [](Api&, const Json&) -> Resultado { throw ErroValidacao("Informe o produto.", "produto"); });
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

TEST_F(BridgeTest, ImpressoesRodamUmaDeCadaVez) {
  std::atomic<int> ao_mesmo_tempo{0}, maximo{0};
  for (int i = 0; i < 4; ++i) {
    api_->_rodar_impressao(
        [&] {
          const int n = ++ao_mesmo_tempo;
          maximo = std::max(maximo.load(), n);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          --ao_mesmo_tempo;
        },
        "job");
  }
  api_->aguardar_impressoes();
  EXPECT_EQ(maximo.load(), 1);
  EXPECT_TRUE(linhas_.empty());
}

TEST_F(BridgeTest, ToastSemJanelaNaoFalha) {
  Api sem(Api::SemInicio{});
  EXPECT_NO_THROW(sem._toast("x"));
}

TEST(JsonAscii, EscapaTextoHostil) {
  EXPECT_EQ(json_ascii("</script><script>alert('x')</script>"), R"("</script><script>alert('x')</script>")");
  EXPECT_EQ(json_ascii("a\"b\\c\nd\u2028"), R"("a\"b\\c\nd\u2028")");
  EXPECT_EQ(json_ascii("Produ\xc3\xa7\xc3\xa3o"), R"("Produ\u00e7\u00e3o")");
  EXPECT_EQ(json_ascii("\xff"), R"("\ufffd")");  // invalid UTF-8 never breaks the line
}

}  // namespace
