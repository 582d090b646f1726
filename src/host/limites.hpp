// Deadlines and bounds of the host's connections.
#pragma once

#include <chrono>
#include <cstddef>

namespace host {

struct LimitesConexao {
  std::chrono::milliseconds prazo_cabecalho{2000};  // request line and headers of a new connection
  std::chrono::milliseconds prazo_corpo{10000};     // the whole body, once the headers are in (read before a worker)
  std::chrono::milliseconds ociosa{5000};           // a kept-alive connection until its next request is in
  std::chrono::milliseconds escrita{5000};          // one write to a reader that does not read
  // Open connections. Far more than a page opens, so that a burst of idle sockets from another local process leaves
  // room for the page; only when full does the idle connection that has waited longest make room.
  std::size_t max_conexoes = 1024;
  std::size_t trabalhadores = 16;         // requests served at the same time
  std::size_t max_cabecalho = 16 * 1024;  // request line and headers, bytes
  std::size_t max_corpo = 1 << 20;        // a declared body up to this is read before a worker takes it
  std::size_t max_pedidos_por_conexao = 1000;
};

}  // namespace host
