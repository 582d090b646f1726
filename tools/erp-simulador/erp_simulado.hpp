// The simulated ERP behind the simulator's HTTP layer: catalogue, tokens, actions by `ref`, history, injected faults.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::ordered_json;

// What the HTTP layer should send back: a status and a body, or nothing at all (the connection is dropped).
struct Resposta {
  int status = 200;
  std::string corpo;
  std::string tipo = "application/json";
  bool perder = false;   // drop the connection without an answer (after applying the action)
  double atraso_s = 0;   // wait this long before answering
  double gotejar_s = 0;  // send the body one byte at a time, this long apart (a trickling proxy)
};

// One injected fault, consumed `vezes` times by the requests whose key matches `rota` (all when empty); with
// `por_segundos` it holds instead for every matching request until that time has passed (an outage, a proxy
// answering 503 for a while).
struct Falha {
  // "401", "http", "atraso", "gotejar", "nao_json", "erro_negocio", "perder_resposta", and the hostile answers
  // "corpo" (200 with `mensagem` as the JSON body, as it is), "profundo" (a list nested `profundidade` deep) and
  // "grande" (`itens` products filling about `bytes` bytes)
  std::string tipo;
  int status = 500;
  std::optional<std::string> mensagem;
  int vezes = 1;
  std::string rota;
  double segundos = 2.0;
  long profundidade = 100000;
  long itens = 100000;
  long bytes = 0;
  double ate = 0;  // wall clock (s) until which a timed fault holds; 0: counted by `vezes`
};

// A request as the HTTP layer saw it.
struct Pedido {
  std::string metodo;
  std::map<std::string, std::string> params;
  std::string corpo;
  std::string autorizacao;  // the Authorization header, "" when absent
  std::string usuario;      // `username` header (token endpoint)
  std::string senha;        // `password` header (token endpoint)
  bool cookie = false;      // the request carried the simulator's session cookie
  int porta_cliente = 0;    // client port: the same port means the connection was reused
};

class ErpSimulado {
 public:
  // `usuario`/`senha` empty: any login is accepted and the route also answers requests without credentials.
  ErpSimulado(Json catalogo, std::string usuario, std::string senha);

  Resposta token(const Pedido& p);
  Resposta rota(const Pedido& p);

  // Control endpoints.
  void adicionar_falha(const Json& pedido);
  void reiniciar();
  void ajustar(const Json& ajustes);  // expires_in, sem_refresh, revogar (tokens), revogar_refresh
  void trocar_catalogo(Json catalogo);
  Json estado() const;

 private:
  mutable std::mutex trava_;
  Json catalogo_;
  std::string usuario_, senha_;
  std::vector<Falha> falhas_;
  std::map<std::string, double> tokens_;  // access token -> expiry (wall clock, s)
  std::map<std::string, bool> refresh_;   // refresh tokens still valid
  Json expires_in_ = 3600;
  bool sem_refresh_ = false;
  int logins_senha_ = 0, logins_refresh_ = 0, recusas_ = 0;
  Json estoque_ = Json::object();
  Json apontamentos_ = Json::object();
  Json estornos_ = Json::object();
  Json exclusoes_ = Json::array();
  Json requisicoes_ = Json::array();
  long proximo_doc_ = 1;

  std::optional<Falha> tirar_falha(const std::vector<std::string>& chaves);
  bool autorizado(const Pedido& p) const;
  void registrar(const Pedido& p, const std::string& chave, int status);
  Resposta aplicar_falha(const Falha& f) const;
  Resposta ler(const Pedido& p, const std::string& recurso);
  Resposta agir(const Json& corpo);
  Json lancar(const Json& corpo);
  Json apontar(const Json& corpo);
  Json excluir(const Json& corpo);
  Json estornar(const Json& corpo);
  Json historico(const std::map<std::string, std::string>& params) const;
  std::string novo_token(bool refresh, double validade);
};

}  // namespace sim
