// ERP simulator: serves the program's REST contract on loopback (HTTP or HTTPS) with fault injection for tests.
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/numeros.hpp"
#include "erp_simulado.hpp"

namespace {

constexpr std::size_t MAX_CORPO = 8u << 20;
// A request without this cookie gets one set by responder, with its client port as the value.
// pedido_de only checks whether the name is present, not its value.
constexpr const char* COOKIE = "SIMSESSAO";

// The default port 0 means "take any free port" at bind time; the default catalogue path comes
// from the SIMULADOR_CATALOGO build macro.
struct Opcoes {
  int porta = 0;
  std::string catalogo = SIMULADOR_CATALOGO;
  std::string cert, chave, usuario, senha;
  std::string prefixo = "/rest";
  std::string rota = "tvetiq";
};

[[noreturn]] void uso(const std::string& msg) {
  std::cerr << "erp-simulador: " << msg << "\n"
            << "uso: erp-simulador --porta N [--catalogo ARQ] [--cert C --chave K] [--usuario U --senha S]"
               " [--prefixo /rest] [--rota tvetiq]\n";
  std::exit(2);
}

// Every option takes a value, so arguments are read in pairs, and a trailing flag with no value
// ends the program. A port that does not parse becomes 0: "--porta abc" binds to any free port
// instead of failing.
Opcoes ler_opcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) uso("falta o valor de " + a);
    const std::string v = argv[++i];
    if (a == "--porta")
      o.porta = static_cast<int>(numeros::ler_inteiro(v).value_or(0));
    else if (a == "--catalogo") o.catalogo = v;
    else if (a == "--cert") o.cert = v;
    else if (a == "--chave") o.chave = v;
    else if (a == "--usuario") o.usuario = v;
    else if (a == "--senha") o.senha = v;
    else if (a == "--prefixo") o.prefixo = v;
    else if (a == "--rota") o.rota = v;
    else uso("opcao desconhecida " + a);
  }
  // A certificate without a key, or a key without a certificate, is refused before the server is
  // built.
  if (o.cert.empty() != o.chave.empty()) uso("--cert e --chave vao juntos");
  return o;
}

sim::Json ler_catalogo(const std::string& caminho) {
  std::ifstream f(caminho);
  if (!f) uso("catalogo nao encontrado: " + caminho);
  // With exceptions off, malformed JSON comes back as a discarded value rather than throwing; a
  // valid non-object is refused too.
  sim::Json c = sim::Json::parse(f, nullptr, false);
  if (c.is_discarded() || !c.is_object()) uso("catalogo invalido: " + caminho);
  return c;
}

sim::Pedido pedido_de(const httplib::Request& req) {
  sim::Pedido p;
  p.metodo = req.method;
  for (const auto& [k, v] : req.params) p.params[k] = v;
  p.corpo = req.body;
  p.autorizacao = req.get_header_value("Authorization");
  p.usuario = req.get_header_value("username");
  p.senha = req.get_header_value("password");
  p.cookie = req.get_header_value("Cookie").find(std::string(COOKIE) + "=") != std::string::npos;
  // The client port is passed on so that the ERP can tell a reused keep-alive connection from a
  // new one.
  p.porta_cliente = req.remote_port;
  return p;
}

// Writes the simulated answer; a lost answer sends the status line and headers, then closes without the body.
void responder(const httplib::Request& req, httplib::Response& res, const sim::Resposta& r) {
  if (r.atraso_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(r.atraso_s));
  if (req.get_header_value("Cookie").find(std::string(COOKIE) + "=") == std::string::npos)
    res.set_header("Set-Cookie", std::string(COOKIE) + "=" + std::to_string(req.remote_port) + "; Path=/; HttpOnly");
  res.status = r.status;
  // The declared length is one byte more than the body, and the provider fails on its first call,
  // so the client gets the status and headers and then a closed connection.
  if (r.perder) {
    res.set_content_provider(r.corpo.size() + 1, r.tipo.c_str(),
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (r.gotejar_s > 0) {
    // The provider runs after this function returns, so the body is copied into a shared pointer
    // that the lambda keeps alive. Each call sleeps and writes one byte: a 10-byte body at 0.5 s
    // takes 5 s.
    const auto corpo = std::make_shared<std::string>(r.corpo);
    const double intervalo = r.gotejar_s;
    res.set_content_provider(corpo->size(), r.tipo.c_str(),
                             [corpo, intervalo](std::size_t pos, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::duration<double>(intervalo));
                               return sink.write(corpo->data() + pos, 1);
                             });
    return;
  }
  res.set_content(r.corpo, r.tipo.c_str());
}

sim::Json corpo_json(const httplib::Request& req) {
  // An empty body counts as {}; a malformed or non-object body becomes an empty object, so the
  // control methods always get an object.
  sim::Json j = sim::Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  return j.is_object() ? j : sim::Json::object();
}

void rotas(httplib::Server& svr, sim::ErpSimulado& erp, const Opcoes& o) {
  svr.Post(o.prefixo + "/api/oauth2/v1/token", [&erp](const httplib::Request& req, httplib::Response& res) {
    responder(req, res, erp.token(pedido_de(req)));
  });
  // One handler serves both GET and POST on the prefixed route, "/rest/tvetiq" by default.
  const auto rota = [&erp](const httplib::Request& req, httplib::Response& res) {
    responder(req, res, erp.rota(pedido_de(req)));
  };
  svr.Get(o.prefixo + "/" + o.rota, rota);
  svr.Post(o.prefixo + "/" + o.rota, rota);

  // The control endpoints live under /_sim, outside the prefix, and each answers {"ok":true} after
  // the call returns.
  const auto ok = [](httplib::Response& res) { res.set_content(R"({"ok":true})", "application/json"); };
  svr.Post("/_sim/falha", [&erp, ok](const httplib::Request& req, httplib::Response& res) {
    erp.adicionar_falha(corpo_json(req));
    ok(res);
  });
  svr.Post("/_sim/reiniciar", [&erp, ok](const httplib::Request&, httplib::Response& res) {
    erp.reiniciar();
    ok(res);
  });
  svr.Post("/_sim/ajustes", [&erp, ok](const httplib::Request& req, httplib::Response& res) {
    erp.ajustar(corpo_json(req));
    ok(res);
  });
  svr.Post("/_sim/catalogo", [&erp, ok](const httplib::Request& req, httplib::Response& res) {
    erp.trocar_catalogo(corpo_json(req));
    ok(res);
  });
  svr.Get("/_sim/estado", [&erp](const httplib::Request&, httplib::Response& res) {
    res.set_content(erp.estado().dump(), "application/json");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const Opcoes o = ler_opcoes(argc, argv);
  sim::ErpSimulado erp(ler_catalogo(o.catalogo), o.usuario, o.senha);

  // SIGTERM/SIGINT are taken by one thread with sigwait, so the server stops outside a signal handler.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  // The mask is set before any server thread exists, so those threads inherit it and only the
  // sigwait in vigia receives SIGTERM and SIGINT.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  // Writing to a client that has already closed, as after a dropped answer, then fails with an
  // error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  const bool tls = !o.cert.empty();
  std::unique_ptr<httplib::Server> svr;
  if (tls) svr = std::make_unique<httplib::SSLServer>(o.cert.c_str(), o.chave.c_str());
  else svr = std::make_unique<httplib::Server>();
  if (!svr->is_valid()) uso("certificado ou chave invalidos");
  // SO_REUSEADDR instead of the library's SO_REUSEPORT; TCP_NODELAY (inherited by accepted sockets) because
  // headers and body go out in two writes, which Nagle and delayed ACKs would hold for 40 ms.
  svr->set_socket_options([](socket_t s) {
    int um = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
  });
  svr->set_payload_max_length(MAX_CORPO);
  svr->set_keep_alive_max_count(1000);
  rotas(*svr, erp, o);

  // bind_to_any_port returns the chosen port, while bind_to_port returns only success, so a
  // failure there is mapped to -1.
  const int porta = o.porta == 0 ? svr->bind_to_any_port("127.0.0.1") : (svr->bind_to_port("127.0.0.1", o.porta) ? o.porta : -1);
  if (porta <= 0) {
    std::cerr << "erp-simulador: nao consegui abrir a porta " << o.porta << "\n";
    return 1;
  }
  // This line is how a caller started with port 0 learns the real port; the flush matters when
  // stdout is a pipe.
  std::printf("Simulador ERP: %s://127.0.0.1:%d\n", tls ? "https" : "http", porta);
  std::fflush(stdout);

  // stop() alone lets open keep-alive connections be served until their time-out (5 s), so a client that keeps its
  // connection would still see the "stopped" ERP answer; the process ends at once instead (all state is in memory).
  std::thread vigia([&] {
    int sinal = 0;
    sigwait(&sinais, &sinal);
    svr->stop();
    std::fflush(stdout);
    std::_Exit(0);
  });
  vigia.detach();
  // This blocks until svr->stop(); in practice the process ends through std::_Exit in vigia, so
  // the return below is not reached after a signal.
  svr->listen_after_bind();
  return 0;
}
