// The Windows main window beside the stand-in loader (webview2_falso.cpp, built as WebView2Loader.dll in this
// program's folder), on a desktop (Xvfb under Wine); tests/windows/janela_tela_teste.sh runs the three scenarios:
//   (no argument, no ETIQUETA_FALSO_FALHAS) the window without a page: maximised, minimum size, the profile folder
//       handed over, closed by a stop request from another thread;
//   recupera (ETIQUETA_FALSO_FALHAS=2) the engine fails twice as a profile still held after an update, the host
//       retries and shows the page; a dead page process is reloaded and a dead browser process makes a new
//       controller; a change of display scale resizes the window and its minimum; the end of the session answers at
//       once, runs the orderly stop and waits for it;
//   desiste (ETIQUETA_FALSO_FALHAS=99) the engine never starts: the host gives up after its retries and says so.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/janela.hpp"

namespace {

using namespace std::chrono;

// COREWEBVIEW2_PROCESS_FAILED_KIND values the engine reports.
constexpr int NAVEGADOR_MORREU = 0, PAGINA_MORREU = 1;
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

int aprovados = 0, reprovados = 0;

void conferir(bool ok, const std::string& nome) {
  std::printf("%s %s\n", ok ? "ok  " : "FALHOU", nome.c_str());
  std::fflush(stdout);
  (ok ? aprovados : reprovados)++;
}

// Waits for `condicao`, at most `limite`.
bool esperar(const std::function<bool()>& condicao, milliseconds limite = milliseconds(15000)) {
  const auto fim = steady_clock::now() + limite;
  while (!condicao()) {
    if (steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

template <class F>
F exportada(const char* nome) {
  HMODULE carregador = GetModuleHandleW(L"WebView2Loader.dll");
  return carregador ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(carregador, nome))) : nullptr;
}

struct Contagens {
  LONG criacoes = 0, navegacoes = 0, recarregamentos = 0, fechados = 0;
};
Contagens contagens() {
  Contagens c;
  if (auto f = exportada<void (*)(LONG*, LONG*, LONG*, LONG*)>("falso_contagens")) {
    f(&c.criacoes, &c.navegacoes, &c.recarregamentos, &c.fechados);
  }
  return c;
}

plataforma::OpcoesJanela opcoes(std::vector<std::string>& linhas, std::mutex& trava) {
  plataforma::OpcoesJanela o;
  o.url = "http://127.0.0.1:8080/#t";
  o.origem = "http://127.0.0.1:8080";
  o.titulo = "Janela de teste \xc3\xa7";  // UTF-8 in, UTF-16 title
  o.pasta_dados = L"C:\\dados\\WebView2";
  o.registrar = [&](const std::string& l) {
    std::lock_guard<std::mutex> t(trava);
    linhas.push_back(l);
  };
  return o;
}

HWND janela_de_teste() { return FindWindowW(L"EtiquetaCaixaJanela", L"Janela de teste \u00e7"); }

int contar(std::vector<std::string>& linhas, std::mutex& trava, const char* trecho) {
  std::lock_guard<std::mutex> t(trava);
  int n = 0;
  for (const auto& l : linhas) n += l.find(trecho) != std::string::npos;
  return n;
}

void sem_pagina() {
  conferir(std::strcmp(plataforma::motor_janela(), "edgechromium") == 0, "com runtime o motor e o do WebView2");
  std::vector<std::string> linhas;
  std::mutex trava;
  bool criada = false, maximizada = false, minimo_respeitado = false;
  std::thread parar;
  const auto inicio = steady_clock::now();
  const bool mostrou = plataforma::executar_janela(opcoes(linhas, trava), [&] {
    HWND h = janela_de_teste();
    criada = h != nullptr;
    if (h) {
      maximizada = IsZoomed(h) != 0;
      ShowWindow(h, SW_RESTORE);
      SetWindowPos(h, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
      RECT c{};
      GetClientRect(h, &c);
      minimo_respeitado = c.right - c.left >= 760 && c.bottom - c.top >= 440;
    }
    parar = std::thread([] {
      std::this_thread::sleep_for(milliseconds(300));
      plataforma::pedir_parada();
    });
  });
  const auto duracao = steady_clock::now() - inicio;
  if (parar.joinable()) parar.join();
  conferir(criada, "a janela existe com o titulo dado quando ao_criar roda");
  conferir(maximizada, "a janela abre maximizada");
  conferir(minimo_respeitado, "a janela nao fica menor que o minimo");
  conferir(duracao < seconds(20), "o pedido de parada de outra thread fecha a janela");
  conferir(mostrou, "fechada por pedido, a janela conta como aberta");
  const auto pasta = exportada<const wchar_t* (*)()>("pasta_de_perfil_recebida");
  conferir(pasta && std::wstring(pasta()) == L"C:\\dados\\WebView2", "o perfil vai para a pasta de dados dada");
}

void recupera() {
  std::vector<std::string> linhas;
  std::mutex trava;
  std::atomic<bool> parada_iniciada{false}, parada_concluida{false};
  plataforma::definir_fim_de_sessao([&] {
    parada_iniciada = true;
    std::this_thread::sleep_for(milliseconds(800));  // an orderly stop that takes a while
    parada_concluida = true;
  });
  std::thread roteiro;
  const bool mostrou = plataforma::executar_janela(opcoes(linhas, trava), [&] {
    roteiro = std::thread([&] {
      HWND h = janela_de_teste();
      // Two failed creations, each retried after its pause, then the page.
      conferir(esperar([] { return contagens().navegacoes == 1; }),
               "depois de duas falhas a terceira criacao abre a pagina");
      conferir(contagens().criacoes == 3, "tres criacoes do ambiente (" + std::to_string(contagens().criacoes) + ")");
      conferir(contar(linhas, trava, "nova tentativa em") == 2, "cada falha de criacao vai para o log");
      conferir(contar(linhas, trava, "criado na tentativa 3") == 1, "o log diz em que tentativa abriu");

      const auto falhar = exportada<bool (*)(int)>("falso_falhar_processo");
      conferir(falhar && falhar(PAGINA_MORREU), "o host assina a falha de processo");
      conferir(esperar([] { return contagens().recarregamentos == 1; }),
               "processo da pagina morto: a pagina recarrega");
      conferir(contar(linhas, trava, "recarregando") == 1, "a recarga vai para o log");
      if (falhar) falhar(NAVEGADOR_MORREU);
      conferir(esperar([] {
                 const Contagens c = contagens();
                 return c.fechados == 1 && c.navegacoes == 2;
               }),
               "processo do navegador morto: controlador fechado, outro criado, pagina aberta de novo");
      conferir(contar(linhas, trava, "recriando a visao") == 1, "a recriacao vai para o log");

      // A monitor at 150 %: the suggested rectangle is taken and the minimum grows with the scale.
      ShowWindow(h, SW_RESTORE);
      RECT sugerido{10, 10, 1210, 810};
      SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&sugerido));
      RECT r{};
      GetWindowRect(h, &r);
      conferir(r.left == 10 && r.top == 10 && r.right == 1210 && r.bottom == 810,
               "mudanca de escala: a janela toma o retangulo sugerido (" + std::to_string(r.left) + "," +
                   std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) + ")");
      SetWindowPos(h, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
      RECT c{};
      GetClientRect(h, &c);
      conferir(c.right - c.left >= 1140 && c.bottom - c.top >= 660, "a 150 % o minimo e 1140 x 660 (" +
                                                                        std::to_string(c.right - c.left) + " x " +
                                                                        std::to_string(c.bottom - c.top) + ")");

      // Log-off: the question is answered at once and starts the stop; the final notice waits for it.
      const auto pergunta = steady_clock::now();
      DWORD_PTR resposta = 0;
      SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &resposta);
      conferir(resposta == TRUE && steady_clock::now() - pergunta < milliseconds(500),
               "WM_QUERYENDSESSION responde sim na hora");
      conferir(esperar([&] { return parada_iniciada.load(); }, milliseconds(5000)),
               "WM_QUERYENDSESSION inicia a parada em ordem");
      SendMessageTimeoutW(h, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 15000, &resposta);
      conferir(parada_concluida.load(), "WM_ENDSESSION so volta com a parada em ordem concluida");
    });
  });
  if (roteiro.joinable()) roteiro.join();
  conferir(mostrou, "a janela que se recuperou conta como aberta");
  conferir(parada_concluida.load(), "o laco da janela acaba depois do fim da sessao");
}

void desiste() {
  std::vector<std::string> linhas;
  std::mutex trava;
  const auto inicio = steady_clock::now();
  const bool mostrou = plataforma::executar_janela(opcoes(linhas, trava), [] {});
  const auto duracao = steady_clock::now() - inicio;
  conferir(!mostrou, "sem o motor depois das tentativas, executar_janela diz que nao abriu");
  conferir(contagens().criacoes == 5, "cinco criacoes tentadas (" + std::to_string(contagens().criacoes) + ")");
  conferir(duracao >= milliseconds(3500) && duracao < seconds(30), "as tentativas duram alguns segundos");
  conferir(contar(linhas, trava, "depois de 5 tentativa") == 1, "a desistencia vai para o log");
  conferir(janela_de_teste() == nullptr, "a janela fechou");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cenario = argc > 1 ? argv[1] : "";
  if (cenario == "recupera") {
    recupera();
  } else if (cenario == "desiste") {
    desiste();
  } else {
    sem_pagina();
  }
  std::printf("%d passed, %d failed\n", aprovados, reprovados);
  return reprovados == 0 ? 0 : 1;
}
