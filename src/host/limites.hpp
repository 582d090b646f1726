// Deadlines and bounds of the host's connections.
#pragma once

#include <chrono>
#include <cstddef>

namespace host {

struct LimitesConexao {
  std::chrono::milliseconds prazo_cabecalho{2000};  // request line and headers of a new connection
  std::chrono::milliseconds prazo_corpo{10000};     // the whole body, once the headers are in
  std::chrono::milliseconds ociosa{5000};           // a kept-alive connection until its next request is in
  std::chrono::milliseconds escrita{5000};          // one write to a reader that does not read
  std::size_t max_conexoes = 128;                   // open connections; over it the oldest waiting one goes
  std::size_t trabalhadores = 16;                   // requests served at the same time
  std::size_t max_cabecalho = 16 * 1024;            // request line and headers, bytes
  std::size_t max_pedidos_por_conexao = 1000;
};

}  // namespace host
