// Bridge operations of the catalogue sync: sincronizar (run on a thread of its own, watched and stoppable, then the
// queue resends), progresso_sincronizacao, parar_sincronizacao and testar_conexao.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/diagnostics.hpp"
#include "bridge/apontamento_bridge.hpp"
#include "bridge/estoque_bridge.hpp"
#include "erp/api_client.hpp"
#include "erp/services.hpp"

namespace {

constexpr const char* MSG_INTERROMPIDA = "Sincronizacao interrompida; o catalogo anterior foi mantido.";
constexpr int ETAPAS = 6;  // products, units, greenhouses, preparers, warehouses, varieties

// One sync run, shared by the thread that runs it and the calls that watch or stop it.
struct Execucao {
  enum class Fase { baixando, gravando, parada, terminada };
  std::mutex trava;
  std::condition_variable mudou;
  Fase fase = Fase::baixando;
  bool thread_ativa = true;  // the run's thread has not ended (a stopped run still winds its transfer down)
  std::string texto, recurso, erro;
  std::size_t bytes = 0, itens = 0;
  int etapa = 0;
  bool interrompida = false;
  Json counts;
};

// The sync operations of one bridge: at most one run at a time.
struct Sincronizador {
  std::mutex trava;
  std::shared_ptr<Execucao> atual;
};

// Runs one queue resend; its failure is logged and never changes the sync's result.
template <typename Reenvio>
void reenviar(Reenvio&& reenvio, const char* rotulo) {
  try {
    const Resultado r = reenvio();
    if (!r.value("ok", false)) LOG->error("{}: {}", rotulo, r.value("erro", std::string()));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes(rotulo, e);
  } catch (...) {
    diagnostics::erro_com_detalhes(rotulo);
  }
}

services::Acompanhamento acompanhamento(const std::shared_ptr<Execucao>& ex) {
  services::Acompanhamento a;
  a.texto = [ex](const std::string& t) {
    std::lock_guard<std::mutex> g(ex->trava);
    if (t.starts_with("Baixando ")) {
      ++ex->etapa;
      ex->bytes = 0;
      ex->itens = 0;
    }
    ex->texto = t;
  };
  a.recebendo = [ex](const std::string& recurso, std::size_t bytes, std::size_t itens) {
    std::lock_guard<std::mutex> g(ex->trava);
    ex->recurso = recurso;
    if (bytes > 0) ex->bytes = bytes;
    if (itens > 0) ex->itens = itens;
  };
  a.parado = [ex] {
    std::lock_guard<std::mutex> g(ex->trava);
    return ex->fase == Execucao::Fase::parada;
  };
  a.comecar_gravacao = [ex] {
    std::lock_guard<std::mutex> g(ex->trava);
    if (ex->fase != Execucao::Fase::baixando) return false;
    ex->fase = Execucao::Fase::gravando;
    return true;
  };
  return a;
}

// The run's thread: the sync itself, its result left in `ex`.
void rodar(std::shared_ptr<Execucao> ex, Config cfg) {
  Json counts;
  std::string erro;
  bool interrompida = false;
  try {
    counts = services::sincronizar(cfg, acompanhamento(ex));
  } catch (const services::SincronizacaoInterrompida&) {
    interrompida = true;
    LOG->info("[sync] {}", MSG_INTERROMPIDA);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("sincronizar", e);
    erro = e.what();
  } catch (...) {
    diagnostics::erro_com_detalhes("sincronizar");
    erro = "falha desconhecida";
  }
  std::lock_guard<std::mutex> g(ex->trava);
  ex->interrompida = interrompida || ex->fase == Execucao::Fase::parada;
  ex->erro = erro;
  ex->counts = counts;
  ex->fase = Execucao::Fase::terminada;
  ex->thread_ativa = false;
  ex->mudou.notify_all();
}

Resultado sincronizar(Sincronizador& s, Api& api) {
  auto ex = std::make_shared<Execucao>();
  {
    std::lock_guard<std::mutex> g(s.trava);
    if (s.atual && s.atual->thread_ativa) {
      std::lock_guard<std::mutex> ge(s.atual->trava);
      if (s.atual->thread_ativa) return _erro("Uma sincronizacao ja esta em andamento.");
    }
    s.atual = ex;
  }
  const Config cfg = api._reload_cfg();
  std::thread(rodar, ex, cfg).detach();

  std::unique_lock<std::mutex> espera(ex->trava);
  // A stop answers at once; the run's thread cuts its transfer and ends by itself, writing nothing.
  ex->mudou.wait(espera, [&] { return ex->fase == Execucao::Fase::terminada || ex->fase == Execucao::Fase::parada; });
  if (ex->fase == Execucao::Fase::parada || ex->interrompida) return _erro(MSG_INTERROMPIDA);
  if (!ex->erro.empty()) return _erro(fmt::format("Falha ao sincronizar: {}", ex->erro));
  const Json counts = ex->counts;
  espera.unlock();

  // The queues go out after the catalogue: production records first, then stock entries.
  reenviar([&] { return flush_apontamentos(api); }, "flush de apontamentos apos sincronizar");
  reenviar([&] { return flush_estoque(api); }, "flush de estoque apos sincronizar");
  return Resultado{{"ok", true}, {"erro", ""}, {"counts", counts}};
}

Resultado progresso(Sincronizador& s) {
  std::shared_ptr<Execucao> ex;
  {
    std::lock_guard<std::mutex> g(s.trava);
    ex = s.atual;
  }
  Resultado r{{"ok", true},  {"ativa", false}, {"parando", false}, {"etapa", 0}, {"etapas", ETAPAS},
              {"texto", ""}, {"recurso", ""},  {"bytes", 0},       {"itens", 0}};
  if (!ex) return r;
  std::lock_guard<std::mutex> g(ex->trava);
  r["ativa"] = ex->fase == Execucao::Fase::baixando || ex->fase == Execucao::Fase::gravando;
  r["parando"] = ex->fase == Execucao::Fase::parada && ex->thread_ativa;
  r["etapa"] = ex->etapa;
  r["texto"] = ex->texto;
  r["recurso"] = ex->recurso;
  r["bytes"] = ex->bytes;
  r["itens"] = ex->itens;
  return r;
}

Resultado parar(Sincronizador& s) {
  std::shared_ptr<Execucao> ex;
  {
    std::lock_guard<std::mutex> g(s.trava);
    ex = s.atual;
  }
  bool parou = false;
  if (ex) {
    std::lock_guard<std::mutex> g(ex->trava);
    if (ex->fase == Execucao::Fase::baixando) {
      ex->fase = Execucao::Fase::parada;
      parou = true;
      ex->mudou.notify_all();
    }
  }
  if (parou) LOG->info("[sync] parada pedida pelo operador");
  return Resultado{{"ok", true}, {"parada", parou}};
}

Resultado testar_conexao(Api& api, const Json&) {
  try {
    api._api(true)->ping();
  } catch (const std::exception& e) {
    LOG->warn("Teste de conexao falhou: {}", e.what());
    return _erro(fmt::format("Falha na conexao: {}", palavras_para_operador(e)));
  }
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Conexao OK."}};
}

}  // namespace

void registrar_sincronizacao(Api& api) {
  auto s = std::make_shared<Sincronizador>();
  api.registrar("sincronizar", [s](Api& a, const Json&) { return sincronizar(*s, a); });
  api.registrar("progresso_sincronizacao", [s](Api&, const Json&) { return progresso(*s); });
  api.registrar("parar_sincronizacao", [s](Api&, const Json&) { return parar(*s); });
  api.registrar("testar_conexao", testar_conexao);
}
