// Server-Sent-Events broadcaster shared by every open event stream.
#include "host/eventos.hpp"

#include <algorithm>
#include <chrono>

namespace host {

void Eventos::publicar(const std::string& linha) {
  {
    std::lock_guard<std::mutex> trava(trava_);
    linhas_.push_back(linha);
    if (linhas_.size() > MAX_GUARDADOS) {
      linhas_.pop_front();
      ++primeiro_;
    }
  }
  cv_.notify_all();
}

std::uint64_t Eventos::proximo() const {
  std::lock_guard<std::mutex> trava(trava_);
  return primeiro_ + linhas_.size();
}

Eventos::Fluxo Eventos::abrir_fluxo() {
  Fluxo f;
  {
    std::lock_guard<std::mutex> trava(trava_);
    f.id = ++ultimo_fluxo_;
    f.desde = primeiro_ + linhas_.size();
    fluxos_.push_back(f.id);
    // Ending the oldest stream drops its id, so its next esperar or fluxo_ativo finds it inactive.
    if (fluxos_.size() > MAX_FLUXOS) fluxos_.pop_front();
  }
  cv_.notify_all();  // the stream ended to make room stops waiting
  return f;
}

void Eventos::fechar_fluxo(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> trava(trava_);
    std::erase(fluxos_, id);
  }
  cv_.notify_all();
}

// Caller must hold trava_.
bool Eventos::ativo_sem_trava(std::uint64_t id) const {
  return !fechado_ && std::find(fluxos_.begin(), fluxos_.end(), id) != fluxos_.end();
}

bool Eventos::fluxo_ativo(std::uint64_t id) const {
  std::lock_guard<std::mutex> trava(trava_);
  return ativo_sem_trava(id);
}

std::size_t Eventos::fluxos_abertos() const {
  std::lock_guard<std::mutex> trava(trava_);
  return fluxos_.size();
}

bool Eventos::esperar_fluxos(std::size_t n, int espera_ms) {
  std::unique_lock<std::mutex> trava(trava_);
  return cv_.wait_for(trava, std::chrono::milliseconds(espera_ms), [&] { return fluxos_.size() >= n; });
}

std::vector<std::string> Eventos::esperar(std::uint64_t& desde, int espera_ms, std::uint64_t fluxo) {
  std::unique_lock<std::mutex> trava(trava_);
  const auto encerrado = [&] { return fechado_ || (fluxo != 0 && !ativo_sem_trava(fluxo)); };
  // Wakes on a new line past desde, on fechar, or when this stream is removed; otherwise it
  // returns after espera_ms with nothing.
  cv_.wait_for(trava, std::chrono::milliseconds(espera_ms),
               [&] { return encerrado() || primeiro_ + linhas_.size() > desde; });
  std::vector<std::string> novas;
  if (encerrado()) return novas;
  if (desde < primeiro_) desde = primeiro_;
  for (std::uint64_t i = desde - primeiro_; i < linhas_.size(); ++i) novas.push_back(linhas_[i]);
  // Moves desde past every line returned, so the next call gets only newer ones.
  desde = primeiro_ + linhas_.size();
  return novas;
}

void Eventos::fechar() {
  {
    std::lock_guard<std::mutex> trava(trava_);
    fechado_ = true;
  }
  cv_.notify_all();
}

bool Eventos::fechado() const {
  std::lock_guard<std::mutex> trava(trava_);
  return fechado_;
}

// Carriage returns are dropped and each newline starts a new data line: "a\r\nb" gives "data:
// a\ndata: b\n\n".
std::string quadro_sse(const std::string& linha) {
  std::string quadro = "data: ";
  for (char c : linha) {
    if (c == '\n') {
      quadro += "\ndata: ";
    } else if (c != '\r') {
      quadro += c;
    }
  }
  quadro += "\n\n";
  return quadro;
}

}  // namespace host
