// The loopback host against a real HTTP client: token, Host header, body limits, paths outside ui/, events.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/api.hpp"
#include "host/host.hpp"

namespace {

const std::string TOKEN(64, 'a');

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dados_ = std::filesystem::temp_directory_path() / ("host-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dados_ / "ui");
    std::ofstream(dados_ / "ui" / "index.html") << "<!doctype html><title>t</title>";
    std::ofstream(dados_ / "segredo.txt") << "fora da pasta ui";
    ::setenv("APPDATA", dados_.c_str(), 1);
    api_ = std::make_unique<Api>(Api::SemInicio{});
    api_->registrar("eco", [](Api&, const Json& arg) -> Resultado { return {{"ok", true}, {"arg", arg}}; });
    api_->registrar("quebra", [](Api&, const Json&) -> Resultado { throw std::runtime_error("pane interna"); });
    host::Opcoes o;
    o.token = TOKEN;
    o.pasta_ui = dados_ / "ui";
    host_ = std::make_unique<host::Host>(*api_, o);
    porta_ = host_->iniciar();
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", porta_);
  }
  void TearDown() override {
    cli_.reset();
    host_.reset();
    api_.reset();
    std::filesystem::remove_all(dados_);
  }
  httplib::Headers com_token() { return {{"Authorization", "Bearer " + TOKEN}}; }

  std::filesystem::path dados_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<httplib::Client> cli_;
  int porta_ = 0;
};

TEST_F(HostTest, OperacaoComTokenResponde) {
  auto r = cli_->Post("/api/eco", com_token(), R"({"x":1})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)["arg"]["x"], 1);
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
}

TEST_F(HostTest, CorpoVazioValeObjetoVazio) {
  auto r = cli_->Post("/api/eco", com_token(), "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(Json::parse(r->body)["arg"].is_object());
}

TEST_F(HostTest, RecusasDoPedido) {
  struct Caso {
    const char* nome;
    httplib::Headers cabecalhos;
    std::string caminho, corpo, tipo;
    int status;
  } casos[] = {
      {"sem token", {}, "/api/eco", "{}", "application/json", 401},
      {"token errado", {{"Authorization", "Bearer " + std::string(64, 'b')}}, "/api/eco", "{}", "application/json", 401},
      {"token curto", {{"Authorization", "Bearer aaa"}}, "/api/eco", "{}", "application/json", 401},
      {"host estranho", {{"Authorization", "Bearer " + TOKEN}, {"Host", "evil.example:80"}}, "/api/eco", "{}",
       "application/json", 403},
      {"operacao desconhecida", com_token(), "/api/nao_existe", "{}", "application/json", 404},
      {"operacao interna", com_token(), "/api/_erro", "{}", "application/json", 404},
      {"json quebrado", com_token(), "/api/eco", "{", "application/json", 400},
      {"lista em vez de objeto", com_token(), "/api/eco", "[1]", "application/json", 400},
      {"nao json", com_token(), "/api/eco", "a=1", "application/x-www-form-urlencoded", 415},
      {"falha interna", com_token(), "/api/quebra", "{}", "application/json", 500},
  };
  for (const auto& c : casos) {
    auto r = cli_->Post(c.caminho, c.cabecalhos, c.corpo, c.tipo.c_str());
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome << ": " << r->body;
    EXPECT_EQ(r->body.find(TOKEN), std::string::npos) << c.nome;
  }
}

TEST_F(HostTest, CorpoGrandeDemaisRecusado) {
  const std::string corpo = "{\"x\":\"" + std::string(host::MAX_CORPO_PEDIDO + 10, 'x') + "\"}";
  auto r = cli_->Post("/api/eco", com_token(), corpo, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}

TEST_F(HostTest, OptionsRecusado) {
  auto r = cli_->Options("/api/eco", com_token());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
}

TEST_F(HostTest, ServeUiComPoliticaEGuardaForaDela) {
  auto r = cli_->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string csp = r->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);  // scripts fall back to 'self' only
  for (const char* caminho : {"/../segredo.txt", "/%2e%2e/segredo.txt", "/..%2fsegredo.txt", "/ui/../../segredo.txt",
                              "/.hidden", "/nao-existe.js"}) {
    httplib::Client cru("127.0.0.1", porta_);
    auto f = cru.Get(caminho);
    ASSERT_TRUE(f) << caminho;
    EXPECT_EQ(f->status, 404) << caminho;
    EXPECT_EQ(f->body.find("fora da pasta ui"), std::string::npos) << caminho;
  }
}

TEST_F(HostTest, EventosLevamALinhaDoToast) {
  httplib::Client ev("127.0.0.1", porta_);
  std::string recebido;
  std::thread leitor([&] {
    ev.Get("/api/eventos?t=" + TOKEN, [&](const char* dados, size_t n) {
      recebido.append(dados, n);
      return recebido.find("\n\n") == std::string::npos;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  api_->_toast("Erro de impressao: <script>alert(1)</script> \"x\" \xc3\xa7", "erro");
  leitor.join();
  EXPECT_EQ(recebido, "data: toast(\"Erro de impressao: <script>alert(1)</script> \\\"x\\\" \\u00e7\",\"erro\")\n\n");
}

TEST_F(HostTest, EventosSemTokenRecusados) {
  auto r = cli_->Get("/api/eventos?t=errado");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

}  // namespace
