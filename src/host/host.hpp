// Loopback HTTP host: serves the ui/ folder, POST /api/<operacao> and the event stream GET /api/eventos.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bridge/api.hpp"
#include "host/eventos.hpp"

#include "host/limites.hpp"

namespace host {

class ServidorGuardado;

constexpr std::size_t MAX_CORPO_PEDIDO = 1 << 20;  // bodies above this are refused (413)
// The answer to an operation that failed unexpectedly (500); what failed is in the diagnostics log.
inline constexpr const char* TEXTO_FALHA_INTERNA = "Falha interna no aplicativo. Detalhes no log de diagnostico.";

struct Opcoes {
  int porta = 0;      // 0: any free port
  std::string token;  // empty: a fresh random token
  std::filesystem::path pasta_ui;
  LimitesConexao limites;  // deadlines and bounds of the connections
};

// Reads ETIQUETA_PORTA and ETIQUETA_TOKEN; the ui/ folder of the installation.
Opcoes opcoes_do_ambiente();

// A random 256-bit token as 64 hexadecimal digits.
std::string novo_token();

// Constant-time comparison of two secrets (length is not secret).
bool segredo_confere(const std::string& recebido, const std::string& esperado);

class Host {
 public:
  Host(Api& api, Opcoes opcoes);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Binds 127.0.0.1, starts serving on a background thread and registers the event stream as the bridge's window
  // seam. Returns the bound port; throws std::runtime_error when the port cannot be bound.
  int iniciar();
  // Stops taking calls (those in progress are answered), closes the event streams and unregisters the window seam,
  // so a later notice never reaches this host. Safe to call more than once.
  void parar();

  int porta() const { return porta_; }
  const std::string& token() const { return opcoes_.token; }
  // http://127.0.0.1:<porta>/#t=<token>: the token travels in the fragment, never over the wire.
  std::string url() const;
  Eventos& eventos() { return eventos_; }

 private:
  Api& api_;
  Opcoes opcoes_;
  int porta_ = 0;
  Eventos eventos_;
  std::unique_ptr<ServidorGuardado> servidor_;
  std::thread thread_;

  void configurar();
};

}  // namespace host
