// Window-less build: no window host, no splash; errors go to standard error.
#include <cstdio>

#include "plataforma/janela.hpp"

namespace plataforma {
const char* motor_janela() { return ""; }
bool tem_tela() { return false; }
void mostrar_erro(const std::string& msg, const std::string& titulo) {
  std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
  std::fflush(stderr);
}
void splash_mostrar(const std::string&) {}
void splash_texto(const std::string&) {}
void splash_fechar() {}
void executar_janela(const OpcoesJanela&, const std::function<void()>&) {}
bool executar_script_janela(const std::string&) { return false; }
}  // namespace plataforma
