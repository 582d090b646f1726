// Test fixture: starts the ERP simulator on a free loopback port, drives its fault injection, stops it with SIGTERM.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace teste {

// One running `erp-simulador`. Usage:
//   teste::SimuladorErp sim;                       // sample catalogue, any login accepted
//   cfg["api_base_url"] = sim.url();
//   sim.falha({{"tipo", "http"}, {"status", 500}, {"rota", "apontamento"}});
//   auto e = sim.estado();                         // e["estoque"][ref]["aplicado"], e["apontamentos"], ...
class SimuladorErp {
 public:
  using Json = nlohmann::ordered_json;

  struct Opcoes {
    std::string catalogo;  // JSON catalogue file; empty = the sample farm
    std::string cert, chave;  // PEM files: serve HTTPS
    std::string ca;           // CA that signed `cert`, used by the fixture's own control calls
    std::string usuario, senha;  // when set, only this login is accepted
    std::vector<std::string> extra;  // further arguments (--prefixo, --rota)
  };

  SimuladorErp() : SimuladorErp(Opcoes{}) {}
  explicit SimuladorErp(Opcoes o) : opcoes_(std::move(o)) { iniciar(); }
  ~SimuladorErp() { parar(); }
  SimuladorErp(const SimuladorErp&) = delete;
  SimuladorErp& operator=(const SimuladorErp&) = delete;

  // "http://127.0.0.1:<porta>" (https with a certificate).
  const std::string& url() const { return url_; }
  int porta() const { return porta_; }

  // POST /_sim/falha: {"tipo": "401"|"http"|"atraso"|"nao_json"|"erro_negocio"|"perder_resposta", "status",
  // "mensagem", "vezes", "rota" (recurso, acao, "lancamento", "token", "token:password", "token:refresh_token"),
  // "segundos"}.
  void falha(const Json& pedido) { post("/_sim/falha", pedido); }
  // POST /_sim/ajustes: {"expires_in": any JSON or null (omitted), "sem_refresh", "revogar", "revogar_refresh"}.
  void ajustes(const Json& pedido) { post("/_sim/ajustes", pedido); }
  // Replaces the catalogue served from now on.
  void catalogo(const Json& novo) { post("/_sim/catalogo", novo); }
  // Forgets tokens, actions, faults and the request log.
  void reiniciar() { post("/_sim/reiniciar", Json::object()); }
  // What was applied: estoque/apontamentos by ref (aplicado, recebido, doc), estornos, exclusoes, logins,
  // requisicoes (metodo, chave, status, auth, cabecalho_login, cookie, porta, params).
  Json estado() {
    auto cli = cliente();
    auto r = cli->Get("/_sim/estado");
    if (!r || r->status != 200) throw std::runtime_error("simulador: /_sim/estado falhou");
    return Json::parse(r->body);
  }

  // Stops the simulator (SIGTERM) and waits for it; safe to call twice.
  void parar() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    if (saida_ >= 0) close(saida_), saida_ = -1;
  }

  static std::string executavel() { return std::string(ETIQUETA_BUILD) + "/erp-simulador"; }

 private:
  Opcoes opcoes_;
  pid_t pid_ = -1;
  int saida_ = -1;
  std::string url_;
  int porta_ = 0;

  void iniciar() {
    if (!std::filesystem::exists(executavel()))
      throw std::runtime_error("erp-simulador nao compilado: " + executavel());
    std::vector<std::string> args{executavel(), "--porta", "0"};
    const auto par = [&](const char* nome, const std::string& v) {
      if (!v.empty()) args.insert(args.end(), {nome, v});
    };
    par("--catalogo", opcoes_.catalogo);
    par("--cert", opcoes_.cert);
    par("--chave", opcoes_.chave);
    par("--usuario", opcoes_.usuario);
    par("--senha", opcoes_.senha);
    args.insert(args.end(), opcoes_.extra.begin(), opcoes_.extra.end());

    int tubo[2];
    if (pipe(tubo) != 0) throw std::runtime_error("pipe falhou");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
      dup2(tubo[1], STDOUT_FILENO);
      close(tubo[0]);
      close(tubo[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(tubo[1]);
    saida_ = tubo[0];
    const std::string linha = ler_linha();
    const std::string prefixo = "Simulador ERP: ";
    if (linha.rfind(prefixo, 0) != 0) {
      parar();
      throw std::runtime_error("simulador nao iniciou: '" + linha + "'");
    }
    url_ = linha.substr(prefixo.size());
    porta_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }

  // The first line of the simulator's standard output, waiting up to 10 s.
  std::string ler_linha() {
    std::string linha;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limite) {
      pollfd p{saida_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(saida_, &c, 1) != 1) break;
      if (c == '\n') return linha;
      linha += c;
    }
    return linha;
  }

  std::unique_ptr<httplib::Client> cliente() const {
    auto cli = std::make_unique<httplib::Client>(url_);
    if (!opcoes_.cert.empty()) {
      // The control calls are the harness talking to its own simulator; they trust the test CA when given.
      if (opcoes_.ca.empty()) cli->enable_server_certificate_verification(false);
      else cli->set_ca_cert_path(opcoes_.ca.c_str());
    }
    cli->set_read_timeout(30, 0);
    return cli;
  }

  void post(const std::string& caminho, const Json& corpo) {
    auto cli = cliente();
    auto r = cli->Post(caminho.c_str(), corpo.dump(), "application/json");
    if (!r || r->status != 200) throw std::runtime_error("simulador: " + caminho + " falhou");
  }
};

}  // namespace teste
