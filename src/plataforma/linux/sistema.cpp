// System services on Linux: gethostname, setenv, localtime_r.
#include "plataforma/sistema.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

namespace plataforma {

std::string nome_maquina() {
  char nome[256 + 1] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0) return "";
  return nome;
}

std::string ler_ambiente(const std::string& nome) {
  const char* v = std::getenv(nome.c_str());
  return v ? v : "";
}

void definir_ambiente(const std::string& nome, const std::string& valor) { ::setenv(nome.c_str(), valor.c_str(), 1); }

// A Linux program always has its standard streams (a terminal, a redirect, or none on purpose).
void usar_console() {}

void ajustar_memoria() {
  // glibc maps each buffer above its threshold (128 KiB to start) afresh and returns it when freed: a label's
  // 256 KiB of dots then costs its page faults every time. Buffers up to 8 MiB come from the heap, and up to 32 MiB
  // freed at its top stays there.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

std::tm hora_local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace plataforma
