// The start-up sequence and its fatal path.
#include "inicio.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "armazenamento/cache_verificacao.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "atualizacao/atualizador.hpp"
#include "base/config.hpp"
#include "base/config_partida.hpp"
#include "base/diagnostics.hpp"
#include "bridge/api.hpp"
#include "bridge/atualizacao.hpp"
#include "bridge/operacoes.hpp"
#include "bridge/vigia_filas.hpp"
#include "erp/api_client.hpp"
#include "filas/segundo_plano.hpp"
#include "host/host.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/falhas.hpp"
#include "plataforma/instancia.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/preflight_leitores.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/regras/preflight.hpp"
#include "plataforma/sistema.hpp"

namespace inicio {
namespace {

constexpr const char* TITULO_JA_ABERTO = "Etiqueta de Caixa ja esta aberto";
constexpr const char* TEXTO_JA_ABERTO =
    "O aplicativo ja esta aberto.\n\nProcure a janela 'Etiqueta de Caixa - Tolvane' na barra de tarefas. Abrir duas "
    "vezes faria as duas janelas gerarem o MESMO codigo de etiqueta, e a esteira descartaria a segunda caixa como "
    "repetida.";

bool tem_argumento(int argc, char** argv, const char* alvo) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], alvo) == 0) return true;
  }
  return false;
}

// Every log write of start-up is guarded: a log that cannot be written never changes the outcome.
template <typename F>
void registrar(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

void avisar(const std::string& msg, const std::string& titulo) {
  plataforma::splash_fechar();
  plataforma::mostrar_erro(msg, titulo);
}

void escrever(const preflight::Registro& r) {
  registrar([&] {
    switch (r.nivel) {
      case preflight::Nivel::INFO:
        LOG->info("{}", r.texto);
        break;
      case preflight::Nivel::WARNING:
        LOG->warn("{}", r.texto);
        break;
      case preflight::Nivel::CRITICAL:
        LOG->critical("{}", r.texto);
        break;
    }
  });
}

// Writes a check's records and environment; -1 lets start-up go on, else the exit code after the dialog.
int saida_planejada(const preflight::Decisao& d) {
  for (const auto& r : d.registros) escrever(r);
  for (const auto& [nome, valor] : d.ambiente) plataforma::definir_ambiente(nome, valor);
  if (!d.bloqueia) return -1;
  avisar(d.mensagem, d.titulo);
  return 1;
}

// The window cannot be had (no runtime, or one that never starts): the person reads what to install and may go on
// in the default browser. True when they agreed.
bool oferecer_navegador(const preflight::Decisao& d) {
  for (const auto& r : d.registros) escrever(r);
  plataforma::splash_fechar();
  return plataforma::perguntar(d.mensagem + "\n\n" + preflight::PERGUNTA_NAVEGADOR, d.titulo);
}

// The interface in the default browser: the same loopback address and token a window would get (the token travels in
// the fragment and is never logged). False, after telling the person, when no browser could be started.
bool abrir_no_navegador(const host::Host& servidor) {
  try {
    plataforma::abrir_endereco(servidor.url());
    registrar([] { LOG->warn("Janela indisponivel: interface aberta no navegador padrao."); });
    return true;
  } catch (const std::exception& e) {
    registrar([&] { LOG->error("Nao foi possivel abrir o navegador padrao: {}", e.what()); });
    avisar(std::string("Nao foi possivel abrir o navegador padrao (") + e.what() + ").", "Etiqueta de Caixa");
    return false;
  }
}

// The installer of an all-users copy runs elevated, maybe as another account: the program it starts at the end must
// be the desktop user's, not elevated, so this start only asks the desktop's shell to start it and touches nothing
// else (no fault log, no data folder: they would be the elevated account's).
int abrir_na_sessao(const char* argv0) {
  try {
    plataforma::iniciar_na_sessao(plataforma::pasta_programa() / std::filesystem::path(argv0).filename());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Nao foi possivel abrir o programa na sessao do usuario: " << e.what() << std::endl;
    return 1;
  }
}

// One deadline for the whole orderly end, well inside the 15 s after which the installer ends the program.
constexpr std::chrono::milliseconds PRAZO_ENCERRAR{8000};

// The orderly end, after the window closed or a stop was asked (signal, update installer), within PRAZO_ENCERRAR:
// every ERP call in flight is cancelled and none starts (a record being posted stays queued, resent by its ref),
// the host stops taking calls (those in progress end quickly, their ERP calls cancelled), the queue watcher ends
// between records, the background sender drops what it had not started, the print worker stops at a block
// boundary, the update watcher ends. The objects go after this, in the reverse order of their making; the
// single-instance hold goes with the process.
void encerrar_em_ordem(host::Host& servidor, Api& api, VigiaFilas& vigia) {
  const auto inicio = std::chrono::steady_clock::now();
  const auto limite = inicio + PRAZO_ENCERRAR;
  const auto restante = [&] {
    const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    return std::max(r, std::chrono::milliseconds(0));
  };
  registrar([] { LOG->info("Encerrando."); });
  ApiClient::encerrar_tudo();
  servidor.parar();
  vigia.parar();
  const bool envios = filas::envios().parar(restante());
  const bool impressoes = api.encerrar_impressoes(restante());
  const bool atualizacao = atualizacao::parar_vigia(restante());
  // Only when every writer has stopped: the mark says the store was left whole.
  if (envios && impressoes) cache::registrar_parada_limpa();
  const auto gasto = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  registrar([&] {
    if (envios && impressoes && atualizacao) {
      LOG->info("Encerrado em ordem em {} ms.", gasto.count());
    } else {
      LOG->warn("Encerrado no prazo de {} ms com tarefas cortadas (envios={} impressoes={} atualizacao={}).",
                gasto.count(), envios ? "ok" : "cortado", impressoes ? "ok" : "cortado",
                atualizacao ? "ok" : "cortado");
    }
  });
}

// Start-up housekeeping of the data folder and the queues, before any sender runs.
void arrumar_ao_iniciar() {
  registrar([] { config::remover_temporarios(); });
  registrar([] {
    const int estoque = cache::retomar_envios_interrompidos();
    const int apont = cache::retomar_aponts_interrompidos();
    if (estoque + apont > 0) {
      LOG->warn("Filas: {} registro(s) em envio interrompido voltam a fila como incertos (reenvio pelo ref)",
                estoque + apont);
    }
  });
}

int rotina(int argc, char** argv) {
  // Single instance: two copies on one machine would print the same label serials.
  if (!plataforma::instancia_unica()) {
    avisar(TEXTO_JA_ABERTO, TITULO_JA_ABERTO);
    return 0;
  }
  if (atualizador::volta()) return 0;
  try {
    if (atualizador::aplicar()) return 0;
  } catch (const std::exception& e) {
    registrar([&] { diagnostics::erro_com_detalhes("atualizacao: aplicar falhou; abrindo o app normalmente", e); });
  }
  const preflight::Sistema sistema = plataforma::sistema_preflight();
  if (int c = saida_planejada(preflight::base_windows7(sistema)); c >= 0) return c;

  const bool sem_janela = tem_argumento(argc, argv, "--sem-janela");
  const bool com_janela = !sem_janela && plataforma::tem_tela();
  if (com_janela) plataforma::splash_mostrar((config::pasta_instalacao() / "logo_label.png").string());
  plataforma::splash_texto("Iniciando...");
  if (int c = saida_planejada(preflight::webview2(sistema)); c >= 0) return c;
  // Engine check, when a window is wanted: on Windows a host that cannot load (no runtime) is reported instead of
  // the program running unseen, and the browser is offered; a window-less start needs no engine.
  bool navegador = false;
  if (!sem_janela && sistema.windows) {
    const preflight::Decisao d = preflight::motor(sistema, plataforma::motor_janela());
    if (d.navegador) {
      if (!oferecer_navegador(d)) return 1;
      navegador = true;
    } else if (int c = saida_planejada(d); c >= 0) {
      return c;
    }
  }

  plataforma::splash_texto("Carregando dados...");
  Api api;
  operacoes::registrar_todas(api);
  operacoes::preparar(api);
  arrumar_ao_iniciar();
  api.fechar_splash = [] { plataforma::splash_fechar(); };
  api.confirmar_atualizacao = [] { atualizador::confirmar(); };
  // "Atualizar agora": the installer is running; this process ends by the orderly path.
  atualizacao::ganchos().encerrar = [] { plataforma::pedir_parada(); };
  host::Host servidor(api, host::opcoes_do_ambiente());
  servidor.iniciar();
  // Resends the queues by itself when the ERP answers again; stopped before the host and the bridge go.
  VigiaFilas vigia(api);
  vigia.iniciar();
  // One orderly stop, whoever asks first: the end of this routine, or the end of the user's session (log-off,
  // shutdown) on a thread of the window seam while the window still exists.
  std::once_flag parada;
  const auto parar_em_ordem = [&] {
    std::call_once(parada, [&] { encerrar_em_ordem(servidor, api, vigia); });
  };
  plataforma::definir_fim_de_sessao([&] {
    registrar([] { LOG->info("Fim da sessao do Windows (logoff ou desligamento): encerrando em ordem."); });
    parar_em_ordem();
  });
  int codigo = 0;
  if (!com_janela) {
    atualizacao::iniciar_vigia(api);
    plataforma::esperar_parada([&] {
      std::cout << "Interface: " << servidor.url() << std::endl;
      if (navegador && !abrir_no_navegador(servidor)) {
        codigo = 1;
        plataforma::pedir_parada();
      }
    });
  } else {
    plataforma::OpcoesJanela opcoes;
    opcoes.url = servidor.url();
    opcoes.origem = "http://127.0.0.1:" + std::to_string(servidor.porta());
    opcoes.pasta_dados = config::base_dir() / "WebView2";
    opcoes.registrar = [](const std::string& linha) { registrar([&] { LOG->warn("{}", linha); }); };
    const bool aberta = plataforma::executar_janela(opcoes, [&api] {
      plataforma::splash_texto("Abrindo a janela...");
      atualizacao::iniciar_vigia(api);
    });
    // The window host gave up after its retries: the same offer as without a runtime.
    if (!aberta) {
      if (oferecer_navegador(preflight::janela_falhou(sistema)) && abrir_no_navegador(servidor)) {
        plataforma::esperar_parada();
      } else {
        codigo = 1;
      }
    }
  }
  parar_em_ordem();
  plataforma::definir_fim_de_sessao({});
  return codigo;
}

}  // namespace

int executar(int argc, char** argv) {
  if (tem_argumento(argc, argv, "--abrir-na-sessao")) return abrir_na_sessao(argv[0]);
  plataforma::ajustar_memoria();
  // Built without a console on Windows: the switches that write to one get their parent's, or a redirect's.
  if (tem_argumento(argc, argv, "--sem-janela") || tem_argumento(argc, argv, "--healthcheck-win7")) {
    plataforma::usar_console();
  }
  plataforma::abrir_log_falhas();
  if (tem_argumento(argc, argv, "--healthcheck-win7")) {
    const preflight::Healthcheck h =
        preflight::healthcheck(plataforma::sistema_preflight(), plataforma::motor_janela());
    for (const auto& r : h.registros) escrever(r);
    if (h.codigo != 0) plataforma::escrever_log_falhas("Healthcheck Win7 falhou:\n" + h.falha + "\n");
    return h.codigo;
  }
  try {
    return rotina(argc, argv);
  } catch (const std::exception& e) {
    const std::string descricao = std::string(e.what()) + " (" + typeid(e).name() + ")";
    registrar([&] { LOG->critical("Falha fatal ao iniciar:\n{}", descricao); });
    avisar("Nao foi possivel iniciar o aplicativo.\n\n" + descricao + "\n\nVerifique o log de diagnostico.",
           "Erro fatal");
    return 1;
  }
}

}  // namespace inicio
