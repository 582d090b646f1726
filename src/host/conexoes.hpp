// Connection guard of the loopback host: a request reaches a worker only once its headers have all arrived, within
// a short deadline; idle and slow connections wait in one thread, never in a worker, and their number is bounded.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/limites.hpp"
#include "plataforma/soquete.hpp"

namespace host {

// An httplib server whose accepted sockets go through the guard instead of the library's own keep-alive loop.
class ServidorGuardado : public httplib::Server {
 public:
  // `ajustar` runs on every request once its headers are read, before routing (the library's request hook).
  ServidorGuardado(LimitesConexao limites, std::function<void(httplib::Request&)> ajustar);
  ~ServidorGuardado() override;

  // After binding: a longer queue of connections waiting to be accepted than the library's.
  void ampliar_fila_de_espera();

  // Stops the guard: closes every waiting connection and joins the workers (after the library's stop()).
  void encerrar_guarda();

  // Connections open now (waiting for headers, queued or being served).
  std::size_t conexoes_abertas();

 private:
  struct Conexao {
    soquete::Soquete s = -1;
    std::string recebido;  // bytes read ahead: the next request's start
    std::chrono::steady_clock::time_point prazo;
    std::size_t pedidos = 0;
    bool lendo_corpo = false;  // headers in, body still arriving (its own deadline)
  };

  bool process_and_close_socket(socket_t sock) override;

  void receber(Conexao c);
  bool ler_disponivel(Conexao& c, char* bloco, std::size_t tamanho);
  bool avancar(Conexao& c, std::chrono::steady_clock::time_point agora);
  void porteiro();
  void trabalhador();
  void novo_trabalhador();  // with trava_ held
  void atender(Conexao c);
  void encerrar(soquete::Soquete s);

  LimitesConexao limites_;
  std::function<void(httplib::Request&)> ajustar_;
  soquete::Despertador despertador_;

  std::mutex trava_;
  std::condition_variable cv_prontas_;
  std::list<Conexao> esperando_;  // oldest first: headers not complete yet
  std::deque<Conexao> prontas_;   // headers complete, waiting for a worker
  std::size_t em_servico_ = 0;
  std::size_t ociosos_ = 0;  // workers waiting for a connection
  bool encerrando_ = false;

  std::thread porteiro_;
  std::vector<std::thread> trabalhadores_;  // grows under trava_ until encerrando_, up to limites_.trabalhadores
};

}  // namespace host
