// The window seam on Linux: loads the WebKitGTK module beside the program the first time a window, splash or dialog
// is really shown, and keeps the window-less life (waiting for a stop request) free of the toolkit.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "plataforma/arquivos.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/janela_modulo.hpp"

#ifndef ETIQUETA_MODULO_JANELA
#define ETIQUETA_MODULO_JANELA "etiqueta-janela.so"
#endif

namespace plataforma {
namespace {

std::mutex trava_carga;
bool carga_tentada = false;
std::atomic<const JanelaModulo*> carregado{nullptr};

// The module is loaded once and never unloaded: a toolkit cannot be taken out of a running process.
const JanelaModulo* carregar() {
  std::lock_guard<std::mutex> t(trava_carga);
  if (carga_tentada) return carregado.load();
  carga_tentada = true;
  const std::filesystem::path arquivo = pasta_programa() / ETIQUETA_MODULO_JANELA;
  std::error_code ec;
  if (!std::filesystem::exists(arquivo, ec)) return nullptr;  // built without the window host
  void* biblioteca = ::dlopen(arquivo.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!biblioteca) {
    const char* erro = ::dlerror();
    std::fprintf(stderr, "janela indisponivel: %s\n", erro ? erro : arquivo.c_str());
    return nullptr;
  }
  auto* entrada = reinterpret_cast<const JanelaModulo* (*)()>(::dlsym(biblioteca, ETIQUETA_SIMBOLO_JANELA));
  const JanelaModulo* tabela = entrada ? entrada() : nullptr;
  if (!tabela || tabela->versao != JANELA_MODULO_VERSAO) {
    std::fprintf(stderr, "janela indisponivel: modulo %s de outra versao\n", arquivo.c_str());
    return nullptr;
  }
  carregado.store(tabela);
  return tabela;
}

bool tem_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The window-less wait: a pipe that the stop signals and pedir_parada write one byte to.
int canal_parada[2] = {-1, -1};
std::once_flag canal_criado;

void criar_canal() {
  if (::pipe2(canal_parada, O_CLOEXEC) != 0) canal_parada[0] = canal_parada[1] = -1;
}

void avisar_canal() {
  if (canal_parada[1] < 0) return;
  const char um = 1;
  [[maybe_unused]] const auto n = ::write(canal_parada[1], &um, 1);
}

volatile std::sig_atomic_t sinal_recebido = 0;

extern "C" void ao_sinal_parada(int) {
  const int salvo = errno;
  sinal_recebido = 1;
  avisar_canal();
  errno = salvo;
}

}  // namespace

const char* motor_janela() {
  const JanelaModulo* m = carregar();
  return m ? m->motor() : "";
}

// WebKitGTK comes with the system's packages; no separate browser runtime to report.
std::string versao_runtime_janela() { return {}; }

bool tem_tela() {
  if (!tem_display()) return false;
  const JanelaModulo* m = carregar();
  return m && m->tem_tela();
}

void mostrar_erro(const std::string& msg, const std::string& titulo) {
  std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
  std::fflush(stderr);
  try {
    if (tem_tela()) carregado.load()->mostrar_erro(msg, titulo);
  } catch (...) {
  }
}

void splash_mostrar(const std::string& imagem) {
  if (const JanelaModulo* m = carregado.load()) m->splash_mostrar(imagem);
}

void splash_texto(const std::string& msg) {
  if (const JanelaModulo* m = carregado.load()) m->splash_texto(msg);
}

void splash_fechar() {
  if (const JanelaModulo* m = carregado.load()) m->splash_fechar();
}

bool executar_janela(const OpcoesJanela& opcoes, const std::function<void()>& ao_criar) {
  const JanelaModulo* m = carregar();
  if (!m) return false;
  m->executar_janela(opcoes, ao_criar);
  return true;
}

void esperar_parada(const std::function<void()>& ao_esperar) {
  std::call_once(canal_criado, criar_canal);
  struct sigaction acao {};
  acao.sa_handler = ao_sinal_parada;
  sigemptyset(&acao.sa_mask);
  ::sigaction(SIGINT, &acao, nullptr);
  ::sigaction(SIGTERM, &acao, nullptr);
  if (ao_esperar) ao_esperar();
  if (canal_parada[0] < 0) {
    while (!sinal_recebido) ::pause();  // no pipe: only the signals end the wait
    return;
  }
  char byte = 0;
  while (::read(canal_parada[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

// The session's end reaches a Linux program as SIGTERM, which already ends the wait and the window's loop.
void definir_fim_de_sessao(std::function<void()>) {}

// The module has no question dialog: the window-less program needs none (the interface is already in a browser).
bool perguntar(const std::string& msg, const std::string& titulo) {
  std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
  std::fflush(stderr);
  return false;
}

void pedir_parada() {
  std::call_once(canal_criado, criar_canal);
  avisar_canal();
  if (const JanelaModulo* m = carregado.load()) m->parar();
}

}  // namespace plataforma
