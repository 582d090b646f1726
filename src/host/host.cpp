// Loopback HTTP host: token and Host checks, static ui/ files, bridge operations, event stream.
#include "host/host.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/json_profundidade.hpp"
#include "host/conexoes.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/cripto.hpp"
#include "plataforma/soquete.hpp"
#include "base/numeros.hpp"

namespace host {
namespace {

constexpr int ESPERA_EVENTO_MS = 15000;  // a comment line keeps idle streams (and proxies) alive

const char* const POLITICA_CONTEUDO =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string tipo_conteudo(const std::filesystem::path& arquivo) {
  const std::string ext = arquivo.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Only address reuse: the library's default also shares the port, which would let a second process bind it.
void opcoes_socket(socket_t sock) { soquete::opcoes_servidor(static_cast<soquete::Soquete>(sock)); }

// Runs on every request once its headers are read: static files are served whole, never as byte ranges (a list of
// thousands of ranges would multiply a small file into a huge answer).
void ajustar_pedido(httplib::Request& req) { req.ranges.clear(); }

void responder_json(httplib::Response& res, int status, const Json& corpo) {
  res.status = status;
  res.set_content(corpo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// A path under ui/ for the request path, or empty when it is not a file inside ui/.
std::filesystem::path arquivo_ui(const std::filesystem::path& raiz, const std::string& caminho) {
  std::string rel = caminho == "/" ? "index.html" : caminho.substr(1);
  if (rel.empty() || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) return {};
  const std::filesystem::path pedido(rel);
  for (const auto& parte : pedido) {
    if (parte == ".." || parte == "." || parte.string().starts_with('.')) return {};
  }
  std::error_code ec;
  const auto base = std::filesystem::canonical(raiz, ec);
  if (ec) return {};
  const auto alvo = std::filesystem::weakly_canonical(base / pedido, ec);
  if (ec) return {};
  const auto [fim_base, fim_alvo] = std::mismatch(base.begin(), base.end(), alvo.begin(), alvo.end());
  (void)fim_alvo;
  if (fim_base != base.end() || !std::filesystem::is_regular_file(alvo, ec)) return {};
  return alvo;
}

}  // namespace

Opcoes opcoes_do_ambiente() {
  Opcoes o;
  if (const char* p = std::getenv("ETIQUETA_PORTA"); p && *p)
    o.porta = static_cast<int>(numeros::ler_inteiro(p).value_or(0));
  if (const char* t = std::getenv("ETIQUETA_TOKEN"); t && *t) o.token = t;
  o.pasta_ui = config::pasta_instalacao() / "ui";
  return o;
}

std::string novo_token() {
  std::uint8_t bytes[32];
  plataforma::bytes_aleatorios(bytes);
  return codificacao::hex(std::span<const std::uint8_t>(bytes));
}

bool segredo_confere(const std::string& recebido, const std::string& esperado) {
  if (recebido.size() != esperado.size() || esperado.empty()) return false;
  return plataforma::iguais_em_tempo_constante(recebido, esperado);
}

Host::Host(Api& api, Opcoes opcoes) : api_(api), opcoes_(std::move(opcoes)) {
  if (opcoes_.token.empty()) opcoes_.token = novo_token();
}

Host::~Host() { parar(); }

std::string Host::url() const { return "http://127.0.0.1:" + std::to_string(porta_) + "/#t=" + opcoes_.token; }

int Host::iniciar() {
  // Every connection the guard may keep open, plus the program's own files and the ERP's connections.
  soquete::ampliar_limite(opcoes_.limites.max_conexoes + 256);
  servidor_ = std::make_unique<ServidorGuardado>(opcoes_.limites, ajustar_pedido);
  configurar();
  if (opcoes_.porta > 0) {
    if (!servidor_->bind_to_port("127.0.0.1", opcoes_.porta)) {
      throw std::runtime_error("Porta " + std::to_string(opcoes_.porta) + " em uso ou indisponivel.");
    }
    porta_ = opcoes_.porta;
  } else {
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("Nao foi possivel abrir uma porta local.");
  }
  servidor_->ampliar_fila_de_espera();
  auto saiu = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, saiu] {
    servidor_->listen_after_bind();
    *saiu = true;
  });
  // Serving before returning: a stop asked right after the start must find the loop running, or it would be lost
  // and the loop would run on.
  while (!servidor_->is_running() && !*saiu) std::this_thread::sleep_for(std::chrono::microseconds(100));
  api_.set_janela([this](const std::string& linha) { eventos_.publicar(linha); });
  return porta_;
}

void Host::parar() {
  // From here on a notice finds no window instead of this host; set_janela waits for a notice being handed over.
  api_.set_janela({});
  eventos_.fechar();
  if (servidor_) servidor_->stop();
  if (thread_.joinable()) thread_.join();
  if (servidor_) servidor_->encerrar_guarda();
}

void Host::configurar() {
  auto& s = *servidor_;
  s.set_socket_options(opcoes_socket);
  s.set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
  s.set_payload_max_length(MAX_CORPO_PEDIDO);

  // Every request: the Host header must name this loopback address (DNS rebinding), /api needs the token.
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Two copies of a header that decides access: which one a proxy or the page meant is unknown.
    if (req.get_header_value_count("Host") > 1 || req.get_header_value_count("Authorization") > 1) {
      responder_json(res, 400, {{"erro", "Cabecalho repetido."}});
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    const std::string porta = ":" + std::to_string(porta_);
    if (host != "127.0.0.1" + porta && host != "localhost" + porta) {
      responder_json(res, 403, {{"erro", "Host nao permitido."}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!req.path.starts_with("/api/")) return httplib::Server::HandlerResponse::Unhandled;
    if (req.method == "OPTIONS") {
      responder_json(res, 405, {{"erro", "Metodo nao permitido."}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Transfer-Encoding")) {
      responder_json(res, 411, {{"erro", "Corpo em partes nao aceito."}});
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only in the header, the event stream included: an address can end up in a log or a history, a header not.
    std::string recebido;
    const std::string autorizacao = req.get_header_value("Authorization");
    if (autorizacao.starts_with("Bearer ")) recebido = autorizacao.substr(7);
    if (!segredo_confere(recebido, opcoes_.token)) {
      responder_json(res, 401, {{"erro", "Token ausente ou invalido."}});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.Get("/api/eventos", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    auto fluxo = std::make_shared<Eventos::Fluxo>(eventos_.abrir_fluxo());
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, fluxo](size_t, httplib::DataSink& sink) {
          if (!eventos_.fluxo_ativo(fluxo->id)) return false;
          const auto linhas = eventos_.esperar(fluxo->desde, ESPERA_EVENTO_MS, fluxo->id);
          if (!eventos_.fluxo_ativo(fluxo->id)) return false;
          std::string saida = linhas.empty() ? ": ping\n\n" : "";
          for (const auto& linha : linhas) saida += quadro_sse(linha);
          return sink.write(saida.data(), saida.size());
        },
        [this, fluxo](bool) { eventos_.fechar_fluxo(fluxo->id); });
  });

  s.Post(R"(/api/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string nome = req.matches[1];
    if (!api_.existe(nome)) {
      responder_json(res, 404, {{"erro", "Operacao desconhecida: " + nome}});
      return;
    }
    LOG->debug("api {}", nome);
    Json arg = Json::object();
    if (!req.body.empty()) {
      if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        responder_json(res, 415, {{"erro", "O corpo tem de ser JSON."}});
        return;
      }
      // Checked on the bytes: a deep enough text ends the process in the parser or in the tree's destructor.
      if (json_profundidade::excede(req.body)) {
        responder_json(res, 400, {{"erro", "JSON aninhado demais."}});
        return;
      }
      try {
        arg = Json::parse(req.body);
      } catch (const std::exception&) {
        responder_json(res, 400, {{"erro", "JSON invalido."}});
        return;
      }
      if (!arg.is_object()) {
        responder_json(res, 400, {{"erro", "O argumento tem de ser um objeto JSON."}});
        return;
      }
    }
    try {
      responder_json(res, 200, api_.chamar(nome, arg));
    } catch (const std::exception& e) {
      // The failure's own text (paths, queries, library messages) stays in the log; the page gets a plain answer.
      diagnostics::erro_com_detalhes("falha na operacao " + nome, e);
      responder_json(res, 500, {{"erro", TEXTO_FALHA_INTERNA}, {"operacao", nome}});
    } catch (...) {
      diagnostics::erro_com_detalhes("falha na operacao " + nome);
      responder_json(res, 500, {{"erro", TEXTO_FALHA_INTERNA}, {"operacao", nome}});
    }
  });

  s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto arquivo = arquivo_ui(opcoes_.pasta_ui, req.path);
    if (arquivo.empty()) {
      res.status = 404;
      res.set_content("Nao encontrado.", "text/plain; charset=utf-8");
      return;
    }
    std::ifstream entrada(arquivo, std::ios::binary);
    std::ostringstream conteudo;
    conteudo << entrada.rdbuf();
    res.set_header("Content-Security-Policy", POLITICA_CONTEUDO);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(conteudo.str(), tipo_conteudo(arquivo));
  });
}

}  // namespace host
