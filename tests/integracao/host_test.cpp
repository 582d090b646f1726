// The loopback host against a real HTTP client: token, Host header, body limits, paths outside ui/, events, and
// attacks from outside that must not starve the page's calls.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json_profundidade.hpp"
#include "bridge/api.hpp"
#include "host/host.hpp"

namespace {

const std::string TOKEN(64, 'a');
using Relogio = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A raw TCP connection to the host, for what an HTTP client library would not send.
class Cru {
 public:
  explicit Cru(int porta) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectado_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Cru() { ::close(fd_); }
  Cru(const Cru&) = delete;
  bool conectado() const { return conectado_; }
  // True once the host closed its side (a read returns end of file), never waiting.
  bool fechado_pelo_host() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  bool enviar(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Everything until the host closes, or until `prazo` passes.
  std::string ler_tudo(std::chrono::milliseconds prazo = 3000ms) {
    timeval tv{static_cast<time_t>(prazo.count() / 1000), static_cast<suseconds_t>(prazo.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string r;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) r.append(buf, static_cast<std::size_t>(n));
    return r;
  }

 private:
  int fd_;
  bool conectado_ = false;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dados_ = std::filesystem::temp_directory_path() / ("host-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dados_ / "ui");
    std::ofstream(dados_ / "ui" / "index.html") << "<!doctype html><title>t</title>";
    std::ofstream(dados_ / "segredo.txt") << "fora da pasta ui";
    ::setenv("APPDATA", dados_.c_str(), 1);
    api_ = std::make_unique<Api>();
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

// Calls that wait for each other: each is answered only once all of them are being served at the same time, which
// takes a worker each, while two event streams hold theirs. The workers start as requests need them, up to sixteen.
TEST_F(HostTest, ChamadasSimultaneasTemUmTrabalhadorCada) {
  constexpr int N = 14;
  std::mutex m;
  std::condition_variable cv;
  int dentro = 0;
  api_->registrar("juntas", [&](Api&, const Json&) -> Resultado {
    std::unique_lock<std::mutex> t(m);
    ++dentro;
    cv.notify_all();
    return {{"ok", cv.wait_for(t, 10s, [&] { return dentro >= N; })}};
  });
  std::vector<std::unique_ptr<Cru>> fluxos;
  for (std::size_t i = 0; i < 2; ++i) {
    fluxos.push_back(std::make_unique<Cru>(porta_));
    fluxos.back()->enviar("GET /api/eventos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                          "\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n");
    ASSERT_TRUE(host_->eventos().esperar_fluxos(i + 1, 5000)) << i;
  }
  std::atomic<int> juntas{0};
  std::vector<std::thread> chamadas;
  for (int i = 0; i < N; ++i) {
    chamadas.emplace_back([&] {
      httplib::Client c("127.0.0.1", porta_);
      c.set_read_timeout(15s);
      const auto r = c.Post("/api/juntas", com_token(), "{}", "application/json");
      if (r && r->status == 200 && Json::parse(r->body).value("ok", false)) ++juntas;
    });
  }
  for (auto& t : chamadas) t.join();
  EXPECT_EQ(juntas, N);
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
      {"token errado",
       {{"Authorization", "Bearer " + std::string(64, 'b')}},
       "/api/eco",
       "{}",
       "application/json",
       401},
      {"token curto", {{"Authorization", "Bearer aaa"}}, "/api/eco", "{}", "application/json", 401},
      {"host estranho",
       {{"Authorization", "Bearer " + TOKEN}, {"Host", "evil.example:80"}},
       "/api/eco",
       "{}",
       "application/json",
       403},
      {"operacao desconhecida", com_token(), "/api/nao_existe", "{}", "application/json", 404},
      {"operacao interna", com_token(), "/api/_erro", "{}", "application/json", 404},
      {"json quebrado", com_token(), "/api/eco", "{", "application/json", 400},
      {"lista em vez de objeto", com_token(), "/api/eco", "[1]", "application/json", 400},
      {"nao json", com_token(), "/api/eco", "a=1", "application/x-www-form-urlencoded", 415},
      {"falha interna", com_token(), "/api/quebra", "{}", "application/json", 500},
      {"authorization repetido",
       {{"Authorization", "Bearer " + TOKEN}, {"Authorization", "Bearer " + TOKEN}},
       "/api/eco",
       "{}",
       "application/json",
       400},
      {"authorization repetido, um falso",
       {{"Authorization", "Bearer " + TOKEN}, {"Authorization", "Bearer " + std::string(64, 'b')}},
       "/api/eco",
       "{}",
       "application/json",
       400},
      {"host repetido",
       {{"Authorization", "Bearer " + TOKEN},
        {"Host", "127.0.0.1:" + std::to_string(porta_)},
        {"Host", "evil.example"}},
       "/api/eco",
       "{}",
       "application/json",
       400},
      {"json aninhado fundo", com_token(), "/api/eco",
       "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "application/json", 400},
      {"json aninhado um nivel acima do limite", com_token(), "/api/eco",
       std::string(json_profundidade::MAX_ANINHAMENTO + 1, '[') +
           std::string(json_profundidade::MAX_ANINHAMENTO + 1, ']'),
       "application/json", 400},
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
    ev.Get("/api/eventos", com_token(), [&](const char* dados, size_t n) {
      recebido.append(dados, n);
      return recebido.find("\n\n") == std::string::npos;
    });
  });
  ASSERT_TRUE(host_->eventos().esperar_fluxos(1, 5000)) << "o fluxo de eventos nao abriu";
  api_->_toast("Erro de impressao: <script>alert(1)</script> \"x\" \xc3\xa7", "erro");
  leitor.join();
  EXPECT_EQ(recebido, "data: toast(\"Erro de impressao: <script>alert(1)</script> \\\"x\\\" \\u00e7\",\"erro\")\n\n");
}

// Shutdown order: once the host is gone, a late notice (the print worker finishing a job) finds no window instead
// of a destroyed host.
TEST_F(HostTest, AvisoDepoisDoEncerramentoNaoAlcancaOHostDestruido) {
  cli_.reset();
  host_.reset();
  EXPECT_FALSE(api_->executar_script("toast(\"tarde\",\"erro\")"));
  EXPECT_NO_THROW(api_->_toast("Erro de impressao: tarde", "erro"));
}

// The stream takes the token from the header only: the right token in the address opens nothing.
TEST_F(HostTest, EventosSemTokenNoCabecalhoRecusados) {
  for (const std::string& caminho :
       std::vector<std::string>{"/api/eventos", "/api/eventos?t=errado", "/api/eventos?t=" + TOKEN}) {
    auto r = cli_->Get(caminho);
    ASSERT_TRUE(r) << caminho;
    EXPECT_EQ(r->status, 401) << caminho;
  }
  EXPECT_EQ(host_->eventos().fluxos_abertos(), 0u);
}

// An unexpected failure is logged; the page gets a plain text, never the exception's.
TEST_F(HostTest, FalhaInternaNaoDevolveOTextoDaExcecao) {
  auto r = cli_->Post("/api/quebra", com_token(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(Json::parse(r->body)["erro"], host::TEXTO_FALHA_INTERNA);
  EXPECT_EQ(r->body.find("pane interna"), std::string::npos) << r->body;
}

}  // namespace

namespace {

// 1 600 ranges of a small file, within the library's header line limit.
std::string muitas_faixas() {
  std::string faixas = "bytes=0-0";
  for (int i = 1; i < 1600; ++i) faixas += ",0-" + std::to_string(i % 10);
  return faixas;
}

TEST_F(HostTest, AninhamentoNoLimiteAceito) {
  const std::size_t n = json_profundidade::MAX_ANINHAMENTO - 1;  // inside the argument object
  const std::string corpo = "{\"x\":" + std::string(n, '[') + std::string(n, ']') + "}";
  auto r = cli_->Post("/api/eco", com_token(), corpo, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

// A request for thousands of byte ranges gets the file once, whole: never a multipart answer many times its size.
TEST_F(HostTest, ArquivoSempreInteiroSemFaixas) {
  auto r = cli_->Get("/", {{"Range", muitas_faixas()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<!doctype html><title>t</title>");
}

TEST_F(HostTest, FluxosDeEventosLimitados) {
  std::vector<std::unique_ptr<Cru>> fluxos;
  auto abrir = [&] {
    fluxos.push_back(std::make_unique<Cru>(porta_));
    fluxos.back()->enviar("GET /api/eventos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) +
                          "\r\nAuthorization: Bearer " + TOKEN + "\r\n\r\n");
  };
  for (std::size_t i = 0; i < host::Eventos::MAX_FLUXOS; ++i) {
    abrir();
    ASSERT_TRUE(host_->eventos().esperar_fluxos(i + 1, 5000)) << i;
  }
  // Each further stream ends the oldest one: its connection closes.
  for (std::size_t i = 0; i < 3; ++i) {
    abrir();
    const auto t0 = Relogio::now();
    const std::string antigo = fluxos[i]->ler_tudo(5000ms);
    EXPECT_LT(Relogio::now() - t0, 4000ms) << "o fluxo mais antigo nao foi encerrado";
    EXPECT_NE(antigo.find("200 OK"), std::string::npos) << antigo;
  }
  EXPECT_EQ(host_->eventos().fluxos_abertos(), host::Eventos::MAX_FLUXOS);
  api_->_toast("depois", "info");
  EXPECT_NE(fluxos.back()->ler_tudo(500ms).find("toast("), std::string::npos);
}

// Attacks by a process without the token, each kept up while the page calls the bridge: every call is answered,
// and a typical one within 100 ms.
TEST_F(HostTest, AtaquesNaoAtrasamAsChamadas) {
  auto chamadas = [&](const char* ataque) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      httplib::Client cli("127.0.0.1", porta_);
      cli.set_connection_timeout(3, 0);
      cli.set_read_timeout(3, 0);
      const auto t0 = Relogio::now();
      auto r = cli.Post("/api/eco", com_token(), "{}", "application/json");
      ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
      EXPECT_TRUE(r && r->status == 200) << ataque << ": chamada " << i << " sem resposta";
      std::this_thread::sleep_for(100ms);
    }
    std::sort(ms.begin(), ms.end());
    std::cout << ataque << ": " << ms[0] << " / " << ms[2] << " / " << ms[4] << " ms" << std::endl;
    EXPECT_LT(ms[2], 100.0) << ataque << ": mediana " << ms[2] << " ms";
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(porta_) + "\r\n";

  {  // Slow senders: one byte of the request line every 200 ms.
    std::vector<std::unique_ptr<Cru>> lentos;
    for (int i = 0; i < 40; ++i) lentos.push_back(std::make_unique<Cru>(porta_));
    std::atomic<bool> fim{false};
    std::thread pingando([&] {
      const std::string pedido = "POST /api/eco HTTP/1.1\r\n" + host;
      for (std::size_t k = 0; k < pedido.size() && !fim; ++k) {
        for (auto& c : lentos) c->enviar(std::string(1, pedido[k]));
        std::this_thread::sleep_for(200ms);
      }
    });
    chamadas("envio lento");
    fim = true;
    pingando.join();
  }
  {  // Idle connections that never send a byte.
    std::vector<std::unique_ptr<Cru>> ociosos;
    for (int i = 0; i < 200; ++i) ociosos.push_back(std::make_unique<Cru>(porta_));
    chamadas("conexoes ociosas");
  }
  {  // Event streams opened and never read.
    std::vector<std::unique_ptr<Cru>> fluxos;
    for (int i = 0; i < 40; ++i) {
      fluxos.push_back(std::make_unique<Cru>(porta_));
      fluxos.back()->enviar("GET /api/eventos HTTP/1.1\r\nAuthorization: Bearer " + TOKEN + "\r\n" + host + "\r\n");
    }
    chamadas("fluxos de eventos");
  }
  {  // Static files asked for in thousands of ranges by readers that do not read.
    const std::string faixas = muitas_faixas();
    std::vector<std::unique_ptr<Cru>> leitores;
    for (int i = 0; i < 32; ++i) {
      leitores.push_back(std::make_unique<Cru>(porta_));
      leitores.back()->enviar("GET / HTTP/1.1\r\n" + host + "Range: " + faixas + "\r\n\r\n");
    }
    chamadas("faixas de arquivo");
  }
}

// A request whose headers never finish is closed at the header deadline, not kept while bytes trickle in.
TEST_F(HostTest, CabecalhoLentoFechadoNoPrazo) {
  Cru lento(porta_);
  ASSERT_TRUE(lento.conectado());
  const auto t0 = Relogio::now();
  std::thread pingando([&] {
    for (int i = 0; i < 40 && lento.enviar("X"); ++i) std::this_thread::sleep_for(100ms);
  });
  lento.ler_tudo(6000ms);
  const auto duracao = Relogio::now() - t0;
  pingando.join();
  EXPECT_LT(duracao, host::LimitesConexao{}.prazo_cabecalho + 1500ms);
}

// Another local process keeps 500 idle sockets reconnecting as they are closed, and 64 more trickle bodies without a
// token: each of 50 calls of the page, on a new connection, is answered, the slowest under a second.
TEST_F(HostTest, ReconexoesOciosasECorposLentosNaoDerrubamChamadas) {
  constexpr int OCIOSOS = 500, LENTOS = 64, CHAMADAS = 50;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(porta_) + "\r\n";
  const std::string cabecalho_lento =
      "POST /api/eco HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  std::atomic<bool> fim{false};
  std::atomic<long> reconexoes{0};
  // Keeps `n` sockets open, opening a new one for each the host closes; `depois_de_abrir` runs on each new one,
  // `a_cada_volta` on every open one each 100 ms.
  auto atacante = [&](int n, std::function<void(Cru&)> depois_de_abrir, std::function<void(Cru&)> a_cada_volta) {
    std::vector<std::unique_ptr<Cru>> socos;
    while (!fim) {
      for (auto& c : socos) {
        if (c && c->fechado_pelo_host()) c.reset(), ++reconexoes;
      }
      std::erase_if(socos, [](const auto& c) { return !c; });
      while (static_cast<int>(socos.size()) < n && !fim) {
        socos.push_back(std::make_unique<Cru>(porta_));
        if (depois_de_abrir) depois_de_abrir(*socos.back());
      }
      if (a_cada_volta)
        for (auto& c : socos) a_cada_volta(*c);
      std::this_thread::sleep_for(100ms);
    }
  };
  std::thread ociosos(atacante, OCIOSOS, nullptr, nullptr);
  std::thread lentos(
      atacante, LENTOS, [&](Cru& c) { c.enviar(cabecalho_lento); }, [](Cru& c) { c.enviar("{"); });
  std::this_thread::sleep_for(2500ms);  // past the header deadline: the idle ones are being closed and reopened

  std::vector<double> ms;
  int respondidas = 0;
  for (int i = 0; i < CHAMADAS; ++i) {
    httplib::Client cli("127.0.0.1", porta_);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(5, 0);
    const auto t0 = Relogio::now();
    auto r = cli.Post("/api/eco", com_token(), R"({"i":)" + std::to_string(i) + "}", "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    if (r && r->status == 200 && Json::parse(r->body)["arg"]["i"] == i) ++respondidas;
    std::this_thread::sleep_for(20ms);
  }
  fim = true;
  ociosos.join();
  lentos.join();
  std::sort(ms.begin(), ms.end());
  const double p99 = ms[static_cast<std::size_t>(0.99 * (ms.size() - 1))];
  std::cout << "500 ociosos + 64 corpos lentos: " << respondidas << "/" << CHAMADAS << " respondidas, p50 "
            << ms[ms.size() / 2] << " ms, p99 " << p99 << " ms, " << reconexoes << " reconexoes" << std::endl;
  EXPECT_EQ(respondidas, CHAMADAS);
  EXPECT_LT(p99, 1000.0);
  EXPECT_GT(reconexoes.load(), OCIOSOS / 2) << "the idle sockets were never closed: no reconnection was tried";
}

// After an error answer the connection ends: a refused request's body is never read as a request of its own.
TEST_F(HostTest, ConexaoTerminaDepoisDeRespostaDeErro) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(porta_) + "\r\n";
  const std::string escondido = "POST /api/eco HTTP/1.1\r\n" + host + "Authorization: Bearer " + TOKEN +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  for (const std::string& primeiro :
       {"POST /api/eco HTTP/1.1\r\n" + host +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(escondido.size()) + "\r\n\r\n",
        "POST /api/nao_existe HTTP/1.1\r\n" + host + "Authorization: Bearer " + TOKEN +
            "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n"}) {
    Cru c(porta_);
    ASSERT_TRUE(c.conectado());
    ASSERT_TRUE(c.enviar(primeiro + escondido));
    const std::string resposta = c.ler_tudo(3000ms);
    EXPECT_EQ(resposta.rfind("HTTP/1.1 4", 0), 0u) << resposta;
    EXPECT_EQ(resposta.find("HTTP/1.1", 1), std::string::npos) << "a second answer came:\n" << resposta;
  }
}

// A body that trickles is cut at the body deadline, token or not, and never reaches an operation.
TEST_F(HostTest, CorpoLentoCortadoNoPrazoDoCorpo) {
  host::Opcoes o;
  o.token = TOKEN;
  o.pasta_ui = dados_ / "ui";
  o.limites.prazo_corpo = 600ms;
  host::Host curto(*api_, o);
  const int porta = curto.iniciar();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(porta) + "\r\n";
  for (const std::string& autorizacao : {std::string(), "Authorization: Bearer " + TOKEN + "\r\n"}) {
    Cru c(porta);
    ASSERT_TRUE(c.conectado());
    c.enviar("POST /api/eco HTTP/1.1\r\n" + host + autorizacao +
             "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    const auto t0 = Relogio::now();
    std::atomic<bool> parar{false};
    std::thread gotejando([&] {
      while (!parar && c.enviar(" ")) std::this_thread::sleep_for(100ms);
    });
    const std::string resposta = c.ler_tudo(5000ms);
    const auto duracao = Relogio::now() - t0;
    parar = true;
    gotejando.join();
    EXPECT_EQ(resposta, "") << autorizacao;
    EXPECT_GT(duracao, 500ms) << autorizacao;
    EXPECT_LT(duracao, 2000ms) << autorizacao;
  }
}

}  // namespace
