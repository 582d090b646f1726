// Server-Sent-Events broadcaster shared by every open event stream.
#include "host/eventos.hpp"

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

std::vector<std::string> Eventos::esperar(std::uint64_t& desde, int espera_ms) {
  std::unique_lock<std::mutex> trava(trava_);
  cv_.wait_for(trava, std::chrono::milliseconds(espera_ms),
               [&] { return fechado_ || primeiro_ + linhas_.size() > desde; });
  std::vector<std::string> novas;
  if (fechado_) return novas;
  if (desde < primeiro_) desde = primeiro_;
  for (std::uint64_t i = desde - primeiro_; i < linhas_.size(); ++i) novas.push_back(linhas_[i]);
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
