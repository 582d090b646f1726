// Bridge operations of the update banner (get_atualizacao, aplicar_atualizacao) and the update watcher.
#include "bridge/atualizacao.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/diagnostics.hpp"
#include "base/versao.hpp"
#include "plataforma/processo.hpp"

namespace atualizacao {
namespace {

// The running watcher: its stop request, the bridge it may still reach, and whether its loop has ended.
struct Vigia {
  std::mutex trava;
  std::condition_variable mudou;
  bool parar = false;
  bool terminou = false;
  Api* api = nullptr;
};

std::mutex trava_vigia;
std::shared_ptr<Vigia> vigia_atual;
// The state of the watcher running on this thread, if this thread is one.
thread_local Vigia* vigia_desta_thread = nullptr;

// The default wait: the whole interval, or until this thread's watcher is stopped.
bool dormir_ate_parar(std::chrono::seconds s) {
  Vigia* v = vigia_desta_thread;
  if (!v) {
    std::this_thread::sleep_for(s);
    return true;
  }
  std::unique_lock<std::mutex> t(v->trava);
  return !v->mudou.wait_for(t, s, [&] { return v->parar; });
}

// What the interface is told of a ready update: versao and novidades, in this order.
Json anuncio(const atualizador::Json& pronta) {
  return Json{{"versao", pronta.value("versao", "")},
              {"novidades", pronta.contains("novidades") && pronta["novidades"].is_array() ? pronta["novidades"]
                                                                                        : Json::array()}};
}

void vigiar(const std::function<void(const std::string&)>& anunciar) {
  auto& g = ganchos();
  if (!g.dormir(PRIMEIRA_CONFERENCIA)) return;
  do {
    try {
      if (const auto p = g.verificar(config::load())) anunciar("atualizacaoPronta(" + json_ascii(anuncio(*p)) + ")");
    } catch (...) {
      // The watcher never stops over one failed round; verificar logs its own failures.
    }
  } while (g.dormir(INTERVALO));
}

Resultado get_atualizacao(Api&, const Json&) {
  const auto p = atualizador::pronta();
  return Resultado{{"ok", true}, {"versao_atual", versao::VERSAO}, {"pronta", p ? anuncio(*p) : Json(nullptr)}};
}

// One click, no confirmation: the installer starts and this process ends by its orderly path (the host answers
// this call before it stops taking calls; the print worker finishes its jobs).
Resultado aplicar_atualizacao(Api&, const Json&) {
  bool iniciado = false;
  try {
    iniciado = ganchos().aplicar();
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("atualizacao: aplicar falhou", e);
  }
  if (!iniciado) return _erro("Nenhuma atualização pronta para instalar.");
  LOG->info("atualizacao: instalador iniciado; encerrando o aplicativo");
  if (const auto& encerrar = ganchos().encerrar) encerrar();
  return Resultado{{"ok", true}};
}

}  // namespace

Ganchos& ganchos() {
  static Ganchos g{
      dormir_ate_parar,
      [](const Config& cfg) { return atualizador::verificar(cfg); },
      [] { return atualizador::aplicar(); },
      {},
  };
  return g;
}

void _vigiar_atualizacao(Api& api) {
  vigiar([&api](const std::string& linha) { api.executar_script(linha); });
}

void iniciar_vigia(Api& api) {
  auto v = std::make_shared<Vigia>();
  v->api = &api;
  {
    std::lock_guard<std::mutex> t(trava_vigia);
    if (vigia_atual) return;
    vigia_atual = v;
  }
  // Detached: the thread owns its share of the state, and parar_vigia waits on `terminou`, not on a join.
  std::thread([v] {
    plataforma::nomear_thread("atualizacao");
    vigia_desta_thread = v.get();
    vigiar([&v](const std::string& linha) {
      std::lock_guard<std::mutex> t(v->trava);
      if (v->api && !v->parar) v->api->executar_script(linha);
    });
    std::lock_guard<std::mutex> t(v->trava);
    v->terminou = true;
    v->mudou.notify_all();
  }).detach();
}

bool parar_vigia(std::chrono::milliseconds prazo) {
  std::shared_ptr<Vigia> v;
  {
    std::lock_guard<std::mutex> t(trava_vigia);
    v = std::move(vigia_atual);  // a later iniciar_vigia starts a fresh watcher
  }
  if (!v) return true;
  std::unique_lock<std::mutex> t(v->trava);
  v->parar = true;
  v->api = nullptr;
  v->mudou.notify_all();
  return v->mudou.wait_for(t, prazo, [&] { return v->terminou; });
}

}  // namespace atualizacao

void registrar_atualizacao(Api& api) {
  api.registrar("get_atualizacao", atualizacao::get_atualizacao);
  api.registrar("aplicar_atualizacao", atualizacao::aplicar_atualizacao);
  // get_contexto confirms a freshly installed update; start-up may replace this.
  if (!api.confirmar_atualizacao) api.confirmar_atualizacao = [] { atualizador::confirmar(); };
}
