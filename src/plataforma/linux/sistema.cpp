// System services on Linux: gethostname, setenv, localtime_r and the stop signals.
#include "plataforma/sistema.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace plataforma {

std::string nome_maquina() {
  char nome[256 + 1] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0) return "";
  return nome;
}

void definir_ambiente(const std::string& nome, const std::string& valor) { ::setenv(nome.c_str(), valor.c_str(), 1); }

std::tm hora_local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

namespace {
volatile std::sig_atomic_t pedido_parar = 0;
void ao_sinal(int) { pedido_parar = 1; }
}  // namespace

void esperar_pedido_de_parada() {
  std::signal(SIGINT, ao_sinal);
  std::signal(SIGTERM, ao_sinal);
  // The signal may be handled on any of the process's threads, so a short poll instead of pause() in this one.
  while (!pedido_parar) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace plataforma
