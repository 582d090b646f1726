// Test update portal: an HTTPS server on loopback with a certificate from a test CA made with openssl at start.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

namespace portal_teste {

// How a path answers.
enum class Modo {
  normal,         // the body, with its length
  gotejar,        // the body in 3-byte pieces, 20 ms apart
  mentir_tamanho, // announces 100 bytes more than it sends, then closes
  sem_fim,        // 64 KiB chunks for as long as the client reads
  parar_no_meio,  // half the body, then 3 s of silence, then the rest
};

// What `publicar` stores for a path. `status` is applied in every mode, including the streamed
// ones.
struct Rota {
  std::string corpo;
  Modo modo = Modo::normal;
  int status = 200;
};

// Built ready to use: the constructor creates the CA and server certificate, binds a free loopback
// port and starts listening on its own thread. The destructor stops the server, joins the thread
// and deletes the folder. Clients must trust `ca()` to connect to `base()`.
class Portal {
 public:
  Portal() {
    char modelo[] = "/tmp/etiqueta-portal-XXXXXX";
    pasta_ = ::mkdtemp(modelo);
    gerar_certificados();
    servidor_ = std::make_unique<httplib::SSLServer>((pasta_ / "servidor.pem").c_str(),
                                                     (pasta_ / "servidor.key").c_str());
    // `is_valid` is false when the certificate or key files could not be loaded.
    if (!servidor_->is_valid()) throw std::runtime_error("SSLServer invalido");
    // One handler for every GET path. `responder` decides per path from `rotas_`.
    servidor_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { responder(req, res); });
    // Port 0 or less means no port could be bound.
    porta_ = servidor_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("sem porta livre para o portal");
    // `listen_after_bind` blocks, so it runs on `fio_`. The loop below waits in 5 ms steps until
    // the server is up, so `base()` works as soon as the constructor returns.
    fio_ = std::thread([this] { servidor_->listen_after_bind(); });
    while (!servidor_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Portal() {
    // `stop` makes `listen_after_bind` return, which lets the join below finish.
    servidor_->stop();
    if (fio_.joinable()) fio_.join();
    std::error_code ec;
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(pasta_, ec);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(porta_); }
  std::string ca() const { return (pasta_ / "ca.pem").string(); }

  // Replaces any earlier route for the same path. The lock is needed because `responder` reads
  // `rotas_` on the server thread.
  void publicar(const std::string& caminho, Rota rota) {
    std::lock_guard<std::mutex> l(trava_);
    rotas_[caminho] = std::move(rota);
  }
  // Counts every request to the path, including ones answered 404. An unknown path reads 0.
  int pedidos(const std::string& caminho) {
    std::lock_guard<std::mutex> l(trava_);
    return contagem_[caminho];
  }
  // Bytes a sem_fim route handed to the connection before the client stopped reading.
  std::size_t enviados() const { return enviados_; }

 private:
  std::filesystem::path pasta_;
  std::unique_ptr<httplib::SSLServer> servidor_;
  std::thread fio_;
  int porta_ = 0;
  std::mutex trava_;
  std::map<std::string, Rota> rotas_;
  std::map<std::string, int> contagem_;
  // Atomic because the server thread adds to it while the test thread reads it. It is never reset,
  // so it adds up across every `sem_fim` request.
  std::atomic<std::size_t> enviados_{0};

  void executar(const std::string& cmd) {
    // Output is discarded; any nonzero status throws with the command in the message.
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("falhou: " + cmd);
  }

  // Three `openssl` steps that must run in order, since each reads files the one before wrote.
  // First a self-signed CA, then the server key and request, then the CA signs the request with
  // the extensions in `ext.cnf`.
  void gerar_certificados() {
    const std::string p = pasta_.string();
    std::ofstream(pasta_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                         "extendedKeyUsage=serverAuth\n";
    executar("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
             "'/CN=Portal de Teste CA' -keyout " + p + "/ca.key -out " + p + "/ca.pem");
    executar("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " +
             p + "/servidor.key -out " + p + "/servidor.csr");
    executar("openssl x509 -req -days 2 -in " + p + "/servidor.csr -CA " + p + "/ca.pem -CAkey " + p +
             "/ca.key -CAcreateserial -extfile " + p + "/ext.cnf -out " + p + "/servidor.pem");
  }

  void responder(const httplib::Request& req, httplib::Response& res) {
    // The route is copied under the lock so the slow streaming modes run without holding `trava_`.
    // A `publicar` during a response does not change it.
    Rota rota;
    {
      std::lock_guard<std::mutex> l(trava_);
      // Counted before the lookup, so missing paths are counted too.
      ++contagem_[req.path];
      auto it = rotas_.find(req.path);
      if (it == rotas_.end()) {
        res.status = 404;
        res.set_content("nao encontrado", "text/plain");
        return;
      }
      rota = it->second;
    }
    res.status = rota.status;
    // Shared so the provider lambdas, which the library calls after `responder` returns, keep the
    // body alive.
    auto corpo = std::make_shared<std::string>(rota.corpo);
    switch (rota.modo) {
      case Modo::normal:
        res.set_content(*corpo, "application/octet-stream");
        break;
      case Modo::gotejar:
        res.set_content_provider(corpo->size(), "application/octet-stream",
                                 [corpo](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                   // Each call writes at most 3 bytes starting at `desde`. A
                                   // 10-byte body goes out as 3, 3, 3 and 1 bytes over four calls,
                                   // with about 80 ms of delay in total.
                                   const std::size_t n = std::min<std::size_t>(3, corpo->size() - desde);
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return sink.write(corpo->data() + desde, n);
                                 });
        break;
      case Modo::mentir_tamanho:
        // A 50-byte body is announced as 150 bytes; only the 50 are sent.
        res.set_content_provider(corpo->size() + 100, "application/octet-stream",
                                 [corpo](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                   if (desde >= corpo->size()) return false;  // closes the connection short
                                   return sink.write(corpo->data() + desde, corpo->size() - desde);
                                 });
        break;
      case Modo::sem_fim:
        // Chunked, so no length is announced. It stops when a write fails because the client
        // stopped reading, or once 1 GiB (16384 blocks of 64 KiB) has gone out. Only blocks the
        // sink accepted count toward `enviados_`.
        res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          static const std::string bloco(65536, 'x');
          if (!sink.write(bloco.data(), bloco.size())) return false;
          enviados_ += bloco.size();
          return enviados_ < (std::size_t{1} << 30);
        });
        break;
      case Modo::parar_no_meio:
        res.set_content_provider(corpo->size(), "application/octet-stream",
                                 [corpo](std::size_t desde, std::size_t, httplib::DataSink& sink) {
                                   // The first call writes the first half. The next call starts at
                                   // `desde == metade`, sleeps 3 s and sends the rest. A 7-byte
                                   // body goes out as 3 bytes, then 4.
                                   const std::size_t metade = corpo->size() / 2;
                                   if (desde < metade) return sink.write(corpo->data(), metade);
                                   std::this_thread::sleep_for(std::chrono::seconds(3));
                                   return sink.write(corpo->data() + desde, corpo->size() - desde);
                                 });
        break;
    }
  }
};

}  // namespace portal_teste
