// Entry point: the start-up sequence of the packing-station program.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <iostream>

#include "bridge/api.hpp"
#include "diagnostics.hpp"
#include "host/host.hpp"

namespace {
volatile std::sig_atomic_t parar = 0;
void ao_sinal(int) { parar = 1; }
}  // namespace

int main(int argc, char** argv) {
  bool sem_janela = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sem-janela") == 0) sem_janela = true;
  }
  (void)sem_janela;
  std::signal(SIGINT, ao_sinal);
  std::signal(SIGTERM, ao_sinal);
  Api api;
  host::Host servidor(api, host::opcoes_do_ambiente());
  servidor.iniciar();
  std::cout << "Interface: " << servidor.url() << std::endl;
  while (!parar) pause();
  servidor.parar();
  return 0;
}
