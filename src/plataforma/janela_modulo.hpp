// The window module's entry point. The window host (and the toolkit it needs) is a shared library beside the
// program, loaded at run time only when a window, splash or dialog is really shown, so that the window-less program
// never maps the toolkit. Built from the same tree as the program: the table may use C++ types.
#pragma once

#include <functional>
#include <string>

#include "plataforma/janela.hpp"

namespace plataforma {

// Raised whenever the table below or OpcoesJanela changes shape; a module of another version is not used.
inline constexpr int JANELA_MODULO_VERSAO = 3;

struct JanelaModulo {
  int versao;
  const char* (*motor)();
  // Display present and toolkit initialised (main thread).
  bool (*tem_tela)();
  void (*mostrar_erro)(const std::string& msg, const std::string& titulo);
  void (*splash_mostrar)(const std::string& imagem);
  void (*splash_texto)(const std::string& msg);
  void (*splash_fechar)();
  void (*executar_janela)(const OpcoesJanela& opcoes, const std::function<void()>& ao_criar);
  // Ends executar_janela's loop, from any thread.
  void (*parar)();
};

}  // namespace plataforma

// The one symbol the module exports.
#define ETIQUETA_SIMBOLO_JANELA "etiqueta_janela_modulo"
extern "C" const plataforma::JanelaModulo* etiqueta_janela_modulo();
