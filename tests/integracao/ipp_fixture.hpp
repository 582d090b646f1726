// Test peers for the IPP client: a real ippeveprinter on loopback, and a raw fake printer for what it cannot do.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace teste {

inline int porta_livre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool conecta(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// ippeveprinter keeping every received document in its spool folder (-k), completing jobs at once (-c true).
class ImpressoraIpp {
 public:
  explicit ImpressoraIpp(const std::string& formatos, const std::string& nome = "A4Teste") {
    pasta_ = std::filesystem::temp_directory_path() / ("ippeve-" + std::to_string(::getpid()) + "-" + nome);
    std::filesystem::remove_all(pasta_);
    std::filesystem::create_directories(pasta_ / "spool");
    std::filesystem::create_directories(pasta_ / "tls");
    std::filesystem::create_directories(pasta_ / "saida");
    porta_ = porta_livre();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string cmd = "DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec ippeveprinter -n localhost -p " +
                              std::to_string(porta_) + " -r off -k -d '" + (pasta_ / "spool").string() + "' -K '" +
                              (pasta_ / "tls").string() + "' -D 'file://" + (pasta_ / "saida").string() +
                              "' -s 10,8 -f '" + formatos + "' -m 'Laser Teste A4' -c /usr/bin/true " + nome + " >'" +
                              (pasta_ / "log.txt").string() + "' 2>&1";
      ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", cmd.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !conecta(porta_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~ImpressoraIpp() {
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(pasta_);
  }
  int porta() const { return porta_; }
  // Documents received so far, in job order.
  std::vector<std::filesystem::path> documentos() const {
    std::vector<std::filesystem::path> v;
    for (const auto& e : std::filesystem::directory_iterator(pasta_ / "spool"))
      if (e.is_regular_file()) v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  std::filesystem::path pasta_;
  int porta_ = 0;
  pid_t pid_ = -1;
};

// A raw TCP "printer": reads one HTTP request per connection and answers what `responder` returns, or closes the
// connection without an answer when it returns nothing. It can also answer slowly, or hold the connection open.
class ImpressoraFalsa {
 public:
  using Responder = std::function<std::optional<std::string>(int numero, const std::string& pedido)>;
  // With `fixa`, every request gets that same answer, sent without a copy: a test that measures memory sees only
  // the client's.
  explicit ImpressoraFalsa(Responder r, std::shared_ptr<const std::string> fixa = nullptr)
      : responder_(std::move(r)), fixa_(std::move(fixa)) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int sim = 1;
    ::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    ::listen(sock_, 16);
    thread_ = std::thread([this] { laco(); });
  }
  ~ImpressoraFalsa() {
    parar_ = true;
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
    thread_.join();
  }
  int porta() const { return porta_; }
  int pedidos() const { return contador_; }
  int tentativas_tls() const { return tls_; }
  // Sends each answer `pedaco` bytes at a time with `pausa` between them, until the client leaves.
  void devagar(std::size_t pedaco, std::chrono::milliseconds pausa) {
    pedaco_ = pedaco;
    pausa_ = pausa;
  }
  // With no answer to give, keeps the connection open until the client leaves: a printer that took the request and
  // hung.
  void segurar() { segurar_ = true; }

  static std::string http(int status, const std::string& corpo, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(corpo.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + corpo;
  }
  // An IPP answer with only a status-code.
  static std::string ipp(int status) {
    std::string c = {0x02, 0x00, static_cast<char>(status >> 8), static_cast<char>(status & 0xFF), 0, 0, 0, 1, 0x03};
    return c;
  }

 private:
  void laco() {
    while (!parar_) {
      const int c = ::accept(sock_, nullptr, nullptr);
      if (c < 0) break;
      std::string pedido;
      char buf[65536];
      std::size_t esperado = std::string::npos;
      while (true) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        pedido.append(buf, static_cast<std::size_t>(n));
        if (static_cast<unsigned char>(pedido[0]) == 0x16) break;  // a TLS handshake: this printer speaks plain only
        const auto fim = pedido.find("\r\n\r\n");
        if (fim != std::string::npos && esperado == std::string::npos) {
          auto p = pedido.find("Content-Length:");
          if (p == std::string::npos) p = pedido.find("content-length:");
          esperado = fim + 4 + (p == std::string::npos ? 0 : std::stoul(pedido.substr(p + 15)));
        }
        if (esperado != std::string::npos && pedido.size() >= esperado) break;
      }
      if (!pedido.empty() && static_cast<unsigned char>(pedido[0]) == 0x16) {
        ++tls_;
        ::close(c);
        continue;
      }
      const auto resposta = fixa_ ? std::nullopt : responder_(++contador_, pedido);
      if (fixa_) {
        ++contador_;
        enviar(c, *fixa_);
      } else if (resposta) {
        enviar(c, *resposta);
      } else if (segurar_) {
        esperar_o_cliente_sair(c);
      }
      ::close(c);
    }
  }
  void enviar(int c, const std::string& resposta) {
    const std::size_t pedaco = pedaco_.load() ? pedaco_.load() : resposta.size();
    for (std::size_t i = 0; i < resposta.size() && !parar_; i += pedaco) {
      if (i > 0) std::this_thread::sleep_for(pausa_.load());
      const std::size_t n = std::min(pedaco, resposta.size() - i);
      if (::send(c, resposta.data() + i, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    }
  }
  void esperar_o_cliente_sair(int c) {
    char buf[4096];
    while (!parar_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }
  Responder responder_;
  std::shared_ptr<const std::string> fixa_;
  int sock_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::atomic<int> contador_{0};
  std::atomic<int> tls_{0};
  std::atomic<std::size_t> pedaco_{0};
  std::atomic<std::chrono::milliseconds> pausa_{std::chrono::milliseconds(0)};
  std::atomic<bool> segurar_{false};
  std::thread thread_;
};

}  // namespace teste
