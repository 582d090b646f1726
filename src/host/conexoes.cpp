// Connection guard: one thread waits on every connection that has not sent its whole headers; a fixed pool of
// workers serves complete requests and hands kept-alive connections back.
#include "host/conexoes.hpp"

#include <algorithm>
#include <set>

namespace host {
namespace {

using Relogio = std::chrono::steady_clock;
constexpr std::string_view FIM_CABECALHO = "\r\n\r\n";
constexpr std::string_view RESPOSTA_CABECALHO_GRANDE =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

int ms_ate(Relogio::time_point prazo, Relogio::time_point agora) {
  if (prazo <= agora) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(prazo - agora).count());
}

// The library's accepted sockets are handed over at once, on the accepting thread.
class FilaImediata : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// One request's stream: first the bytes read ahead, then the socket, within the request's deadline.
class Fluxo : public httplib::Stream {
 public:
  Fluxo(soquete::Soquete s, std::string antes, Relogio::time_point prazo, std::chrono::milliseconds escrita)
      : s_(s), antes_(std::move(antes)), prazo_(prazo), escrita_(escrita) {}

  bool is_readable() const override {
    return pos_ < antes_.size() || soquete::pronto(s_, false, ms_ate(prazo_, Relogio::now()));
  }
  bool is_writable() const override { return soquete::pronto(s_, true, static_cast<int>(escrita_.count())); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < antes_.size()) {
      const std::size_t n = std::min(size, antes_.size() - pos_);
      std::copy_n(antes_.data() + pos_, n, ptr);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const int resta = ms_ate(prazo_, Relogio::now());
      if (resta <= 0 || !soquete::pronto(s_, false, resta)) return -1;  // the request's time is over
      const long n = soquete::receber(s_, ptr, size);
      if (n == soquete::NADA_AGORA) continue;
      return n == soquete::FALHOU ? -1 : static_cast<ssize_t>(n);
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t feito = 0;
    while (feito < size) {
      const long n = soquete::enviar(s_, ptr + feito, size - feito);
      if (n == soquete::FALHOU) return -1;
      if (n == soquete::NADA_AGORA) {
        if (!soquete::pronto(s_, true, static_cast<int>(escrita_.count()))) return -1;
        continue;
      }
      feito += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(feito);
  }

  void get_remote_ip_and_port(std::string& ip, int& porta) const override {
    std::string local;
    int porta_local = 0;
    soquete::enderecos(s_, ip, porta, local, porta_local);
  }
  void get_local_ip_and_port(std::string& ip, int& porta) const override {
    std::string remoto;
    int porta_remota = 0;
    soquete::enderecos(s_, remoto, porta_remota, ip, porta);
  }
  socket_t socket() const override { return static_cast<socket_t>(s_); }

  // Bytes read ahead that this request did not use (a pipelined next request).
  std::string sobra() const { return antes_.substr(std::min(pos_, antes_.size())); }

 private:
  soquete::Soquete s_;
  std::string antes_;
  std::size_t pos_ = 0;
  Relogio::time_point prazo_;
  std::chrono::milliseconds escrita_;
};

bool cabecalho_completo(const std::string& recebido) { return recebido.find(FIM_CABECALHO) != std::string::npos; }

}  // namespace

ServidorGuardado::ServidorGuardado(LimitesConexao limites, std::function<void(httplib::Request&)> ajustar)
    : limites_(limites), ajustar_(std::move(ajustar)) {
  new_task_queue = [] { return new FilaImediata; };
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limites_.ociosa).count());
  set_keep_alive_max_count(limites_.max_pedidos_por_conexao);
  porteiro_ = std::thread([this] { porteiro(); });
  for (std::size_t i = 0; i < limites_.trabalhadores; ++i) trabalhadores_.emplace_back([this] { trabalhador(); });
}

ServidorGuardado::~ServidorGuardado() { encerrar_guarda(); }

void ServidorGuardado::encerrar_guarda() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    encerrando_ = true;
  }
  despertador_.tocar();
  cv_prontas_.notify_all();
  if (porteiro_.joinable()) porteiro_.join();
  for (auto& t : trabalhadores_) {
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> trava(trava_);
  for (auto& c : esperando_) soquete::fechar(c.s);
  for (auto& c : prontas_) soquete::fechar(c.s);
  esperando_.clear();
  prontas_.clear();
}

void ServidorGuardado::ampliar_fila_de_espera() {
  const socket_t s = svr_sock_;
  if (s != INVALID_SOCKET)
    soquete::ampliar_fila(static_cast<soquete::Soquete>(s), static_cast<int>(limites_.max_conexoes));
}

std::size_t ServidorGuardado::conexoes_abertas() {
  std::lock_guard<std::mutex> trava(trava_);
  return esperando_.size() + prontas_.size() + em_servico_;
}

bool ServidorGuardado::process_and_close_socket(socket_t sock) {
  Conexao c;
  c.s = static_cast<soquete::Soquete>(sock);
  c.prazo = Relogio::now() + limites_.prazo_cabecalho;
  receber(std::move(c));
  return true;
}

void ServidorGuardado::receber(Conexao c) {
  {
    std::lock_guard<std::mutex> trava(trava_);
    if (encerrando_) {
      soquete::fechar(c.s);
      return;
    }
    if (cabecalho_completo(c.recebido)) {
      prontas_.push_back(std::move(c));
      cv_prontas_.notify_one();
      return;
    }
    // Full: the connection that has waited longest without sending a request makes room.
    while (esperando_.size() + prontas_.size() + em_servico_ >= limites_.max_conexoes && !esperando_.empty()) {
      soquete::fechar(esperando_.front().s);
      esperando_.pop_front();
    }
    if (esperando_.size() + prontas_.size() + em_servico_ >= limites_.max_conexoes) {
      soquete::fechar(c.s);
      return;
    }
    esperando_.push_back(std::move(c));
  }
  despertador_.tocar();
}

void ServidorGuardado::porteiro() {
  std::vector<soquete::Espera> itens;
  std::vector<char> bloco(4096);
  for (;;) {
    itens.assign(1, soquete::Espera{despertador_.leitura(), false, false});
    int espera = -1;
    {
      std::lock_guard<std::mutex> trava(trava_);
      if (encerrando_) return;
      const auto agora = Relogio::now();
      for (const auto& c : esperando_) {
        itens.push_back({c.s, false, false});
        const int ms = ms_ate(c.prazo, agora);
        espera = espera < 0 ? ms : std::min(espera, ms);
      }
    }
    soquete::esperar(itens, espera);
    if (itens[0].pronto) despertador_.limpar();
    std::set<soquete::Soquete> prontos;
    for (std::size_t i = 1; i < itens.size(); ++i) {
      if (itens[i].pronto) prontos.insert(itens[i].s);
    }

    std::lock_guard<std::mutex> trava(trava_);
    if (encerrando_) return;
    const auto agora = Relogio::now();
    for (auto it = esperando_.begin(); it != esperando_.end();) {
      Conexao& c = *it;
      bool fechar = false;
      if (prontos.count(c.s) > 0) {
        for (;;) {
          const long n = soquete::receber(c.s, bloco.data(), bloco.size());
          if (n == soquete::NADA_AGORA) break;
          if (n <= 0) {  // closed by the peer, or failed
            fechar = true;
            break;
          }
          c.recebido.append(bloco.data(), static_cast<std::size_t>(n));
          if (c.recebido.size() > limites_.max_cabecalho) break;
        }
      }
      if (!fechar && cabecalho_completo(c.recebido)) {
        prontas_.push_back(std::move(c));
        cv_prontas_.notify_one();
        it = esperando_.erase(it);
        continue;
      }
      if (!fechar && c.recebido.size() > limites_.max_cabecalho) {
        soquete::enviar(c.s, RESPOSTA_CABECALHO_GRANDE.data(), RESPOSTA_CABECALHO_GRANDE.size());
        fechar = true;
      }
      if (fechar || c.prazo <= agora) {  // too slow: a whole request line and headers take one packet on loopback
        soquete::fechar(c.s);
        it = esperando_.erase(it);
        continue;
      }
      ++it;
    }
  }
}

void ServidorGuardado::trabalhador() {
  for (;;) {
    Conexao c;
    {
      std::unique_lock<std::mutex> trava(trava_);
      cv_prontas_.wait(trava, [this] { return encerrando_ || !prontas_.empty(); });
      if (encerrando_) return;
      c = std::move(prontas_.front());
      prontas_.pop_front();
      ++em_servico_;
    }
    atender(std::move(c));
  }
}

void ServidorGuardado::atender(Conexao c) {
  Fluxo fluxo(c.s, std::move(c.recebido), Relogio::now() + limites_.prazo_corpo, limites_.escrita);
  const bool ultimo = c.pedidos + 1 >= limites_.max_pedidos_por_conexao;
  bool fechada = false;
  const bool ok = process_request(fluxo, ultimo, fechada, ajustar_);
  std::lock_guard<std::mutex> trava(trava_);
  --em_servico_;
  if (!ok || fechada || ultimo || encerrando_ || svr_sock_ == INVALID_SOCKET) {
    soquete::fechar(c.s);
    return;
  }
  // Kept alive: back to the waiting room until the next request's headers arrive.
  c.recebido = fluxo.sobra();
  c.pedidos += 1;
  c.prazo = Relogio::now() + limites_.ociosa;
  if (cabecalho_completo(c.recebido)) {
    prontas_.push_back(std::move(c));
    cv_prontas_.notify_one();
    return;
  }
  esperando_.push_back(std::move(c));
  despertador_.tocar();
}

}  // namespace host
