// Connection guard: one thread waits on every connection that has not sent its whole headers; a fixed pool of
// workers serves complete requests and hands kept-alive connections back.
#include "host/conexoes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <system_error>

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

// "HTTP/1.1 401 ..." -> 401; anything else -> -1.
int status_da_resposta(std::string_view inicio) {
  if (!inicio.starts_with("HTTP/") || inicio.size() < 12) return -1;
  const auto espaco = inicio.find(' ');
  if (espaco == std::string_view::npos || espaco + 4 > inicio.size()) return -1;
  int status = 0;
  for (std::size_t i = espaco + 1; i < espaco + 4; ++i) {
    if (inicio[i] < '0' || inicio[i] > '9') return -1;
    status = status * 10 + (inicio[i] - '0');
  }
  return status;
}

bool igual_sem_caixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The body length the headers declare: 0 without one; SIZE_MAX for a length that cannot be waited for (unreadable,
// chunked, or sent twice), which the library then refuses.
std::size_t corpo_declarado(std::string_view cabecalho) {
  std::size_t total = 0;
  bool visto = false;
  for (std::size_t ini = cabecalho.find("\r\n"); ini != std::string_view::npos;) {
    ini += 2;
    const auto fim = cabecalho.find("\r\n", ini);
    const std::string_view linha =
        cabecalho.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
    ini = fim;
    const auto dois_pontos = linha.find(':');
    if (dois_pontos == std::string_view::npos) continue;
    const std::string_view nome = linha.substr(0, dois_pontos);
    std::string_view valor = linha.substr(dois_pontos + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
    if (igual_sem_caixa(nome, "transfer-encoding")) return SIZE_MAX;
    if (!igual_sem_caixa(nome, "content-length")) continue;
    if (visto || valor.empty() || valor.size() > 12) return SIZE_MAX;
    for (const char c : valor) {
      if (c < '0' || c > '9') return SIZE_MAX;
      total = total * 10 + static_cast<std::size_t>(c - '0');
    }
    visto = true;
  }
  return total;
}

// Where a connection's first request stands: still reading its headers, reading its body, or whole (or refused
// at once by the library: a body too large or of no readable length, never waited for).
enum class Etapa { cabecalho, corpo, completo };

Etapa etapa_do_pedido(const std::string& recebido, std::size_t max_corpo) {
  const auto fim = recebido.find(FIM_CABECALHO);
  if (fim == std::string::npos) return Etapa::cabecalho;
  const std::size_t corpo = corpo_declarado(std::string_view(recebido).substr(0, fim));
  if (corpo > max_corpo) return Etapa::completo;
  return recebido.size() - (fim + FIM_CABECALHO.size()) >= corpo ? Etapa::completo : Etapa::corpo;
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
    if (status_ == 0) status_ = status_da_resposta(std::string_view(ptr, size));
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

  // Status of the answer written, from its status line; 0 before anything was written.
  int status() const { return status_; }

 private:
  int status_ = 0;
  soquete::Soquete s_;
  std::string antes_;
  std::size_t pos_ = 0;
  Relogio::time_point prazo_;
  std::chrono::milliseconds escrita_;
};

}  // namespace

ServidorGuardado::ServidorGuardado(LimitesConexao limites, std::function<void(httplib::Request&)> ajustar)
    : limites_(limites), ajustar_(std::move(ajustar)) {
  new_task_queue = [] { return new FilaImediata; };
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limites_.ociosa).count());
  set_keep_alive_max_count(limites_.max_pedidos_por_conexao);
  porteiro_ = std::thread([this] { porteiro(); });
  // Two workers to begin with (the page's event stream keeps one); the rest start as requests need them, so the
  // program's start does not wait for sixteen threads.
  std::lock_guard<std::mutex> trava(trava_);
  for (std::size_t i = 0; i < std::min<std::size_t>(2, limites_.trabalhadores); ++i) novo_trabalhador();
}

void ServidorGuardado::novo_trabalhador() {
  ++ociosos_;
  try {
    trabalhadores_.emplace_back([this] { trabalhador(); });
  } catch (const std::system_error&) {
    // No thread to be had now: the workers already running serve the request when one is free.
    --ociosos_;
  }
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

// Reads what has already arrived on `c`, never waiting, up to what its request may hold. False when the peer closed
// or the socket failed.
bool ServidorGuardado::ler_disponivel(Conexao& c, char* bloco, std::size_t tamanho) {
  const std::size_t teto = limites_.max_cabecalho + limites_.max_corpo + FIM_CABECALHO.size();
  while (c.recebido.size() <= teto) {
    const long n = soquete::receber(c.s, bloco, tamanho);
    if (n == soquete::NADA_AGORA) return true;
    if (n <= 0) return false;
    c.recebido.append(bloco, static_cast<std::size_t>(n));
  }
  return true;
}

// Moves `c` on when its request is whole; sets the body deadline once its headers are in. True when it left the
// waiting room.
bool ServidorGuardado::avancar(Conexao& c, Relogio::time_point agora) {
  const Etapa etapa = etapa_do_pedido(c.recebido, limites_.max_corpo);
  if (etapa == Etapa::completo) {
    prontas_.push_back(std::move(c));
    if (ociosos_ < prontas_.size() && trabalhadores_.size() < limites_.trabalhadores && !encerrando_)
      novo_trabalhador();
    cv_prontas_.notify_one();
    return true;
  }
  if (etapa == Etapa::corpo && !c.lendo_corpo) {
    // The body has its own deadline from the end of the headers, and is read here, not in a worker: a caller that
    // trickles a body (with or without a token) holds only its own socket.
    c.lendo_corpo = true;
    c.prazo = agora + limites_.prazo_corpo;
  }
  return false;
}

void ServidorGuardado::receber(Conexao c) {
  char bloco[4096];
  // A caller that sent its request with the connection is served without waiting in the room at all.
  if (!ler_disponivel(c, bloco, sizeof bloco)) {
    soquete::fechar(c.s);
    return;
  }
  {
    std::lock_guard<std::mutex> trava(trava_);
    if (encerrando_) {
      soquete::fechar(c.s);
      return;
    }
    if (avancar(c, Relogio::now())) return;
    // Full: the connection that has waited longest without sending a byte makes room. One whose bytes are just
    // arriving is read instead, and stays.
    for (auto it = esperando_.begin();
         esperando_.size() + prontas_.size() + em_servico_ >= limites_.max_conexoes && it != esperando_.end();) {
      if (!it->recebido.empty()) {
        ++it;
        continue;
      }
      if (!ler_disponivel(*it, bloco, sizeof bloco) || it->recebido.empty()) {
        soquete::fechar(it->s);
        it = esperando_.erase(it);
        continue;
      }
      if (avancar(*it, Relogio::now()))
        it = esperando_.erase(it);
      else
        ++it;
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
      bool fechar = prontos.count(c.s) > 0 && !ler_disponivel(c, bloco.data(), bloco.size());
      if (!fechar && avancar(c, agora)) {
        it = esperando_.erase(it);
        continue;
      }
      if (!fechar && !c.lendo_corpo && c.recebido.size() > limites_.max_cabecalho) {
        soquete::enviar(c.s, RESPOSTA_CABECALHO_GRANDE.data(), RESPOSTA_CABECALHO_GRANDE.size());
        fechar = true;
      }
      // Too slow: a whole request line and headers take one packet on loopback, a body a few more.
      if (fechar || c.prazo <= agora) {
        soquete::fechar(c.s);
        it = esperando_.erase(it);
        continue;
      }
      ++it;
    }
  }
}

void ServidorGuardado::trabalhador() {
  // Counted idle from its start (novo_trabalhador) until it takes a connection, and again once it is done with it.
  std::unique_lock<std::mutex> trava(trava_);
  for (;;) {
    cv_prontas_.wait(trava, [this] { return encerrando_ || !prontas_.empty(); });
    if (encerrando_) return;
    Conexao c = std::move(prontas_.front());
    prontas_.pop_front();
    --ociosos_;
    ++em_servico_;
    trava.unlock();
    atender(std::move(c));
    trava.lock();
    ++ociosos_;
  }
}

void ServidorGuardado::atender(Conexao c) {
  Fluxo fluxo(c.s, std::move(c.recebido), Relogio::now() + limites_.prazo_corpo, limites_.escrita);
  const bool ultimo = c.pedidos + 1 >= limites_.max_pedidos_por_conexao;
  bool fechada = false;
  const bool ok = process_request(fluxo, ultimo, fechada, ajustar_);
  std::lock_guard<std::mutex> trava(trava_);
  --em_servico_;
  // After an error answer the rest of the request may still be unread (a refused body): read as the next request
  // it would be served as one. Such a connection always ends.
  const bool erro = fluxo.status() < 0 || fluxo.status() >= 400;
  if (!ok || fechada || ultimo || erro || encerrando_ || svr_sock_ == INVALID_SOCKET) {
    soquete::fechar(c.s);
    return;
  }
  // Kept alive: back to the waiting room until the next request is in.
  c.recebido = fluxo.sobra();
  c.pedidos += 1;
  c.lendo_corpo = false;
  c.prazo = Relogio::now() + limites_.ociosa;
  if (avancar(c, Relogio::now())) return;
  esperando_.push_back(std::move(c));
  despertador_.tocar();
}

}  // namespace host
