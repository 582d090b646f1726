// Bridge operations of the update banner (get_atualizacao, aplicar_atualizacao) and the update watcher.
#include "bridge/atualizacao.hpp"

#include <cstdlib>
#include <thread>

#include "base/diagnostics.hpp"
#include "base/versao.hpp"
#include "plataforma/processo.hpp"

namespace atualizacao {

Ganchos& ganchos() {
  static Ganchos g{
      [](std::chrono::seconds s) {
        std::this_thread::sleep_for(s);
        return true;
      },
      [](const Config& cfg) { return atualizador::verificar(cfg); },
      [] { return atualizador::aplicar(); },
      [] { std::_Exit(0); },
  };
  return g;
}

namespace {

// What the interface is told of a ready update: versao and novidades, in this order.
Json anuncio(const atualizador::Json& pronta) {
  return Json{{"versao", pronta.value("versao", "")},
              {"novidades", pronta.contains("novidades") && pronta["novidades"].is_array() ? pronta["novidades"]
                                                                                        : Json::array()}};
}

Resultado get_atualizacao(Api&, const Json&) {
  const auto p = atualizador::pronta();
  return Resultado{{"ok", true}, {"versao_atual", versao::VERSAO}, {"pronta", p ? anuncio(*p) : Json(nullptr)}};
}

// One click, no confirmation: the installer starts and this process ends shortly after answering.
Resultado aplicar_atualizacao(Api&, const Json&) {
  bool iniciado = false;
  try {
    iniciado = ganchos().aplicar();
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("atualizacao: aplicar falhou", e);
  }
  if (!iniciado) return _erro("Nenhuma atualização pronta para instalar.");
  std::thread([] {
    std::this_thread::sleep_for(ESPERA_ENCERRAR);
    ganchos().encerrar();
  }).detach();
  return Resultado{{"ok", true}};
}

}  // namespace

void _vigiar_atualizacao(Api& api) {
  auto& g = ganchos();
  if (!g.dormir(PRIMEIRA_CONFERENCIA)) return;
  do {
    try {
      if (const auto p = g.verificar(config::load())) {
        api.executar_script("atualizacaoPronta(" + json_ascii(anuncio(*p)) + ")");
      }
    } catch (...) {
      // The watcher never stops over one failed round; verificar logs its own failures.
    }
  } while (g.dormir(INTERVALO));
}

void iniciar_vigia(Api& api) {
  std::thread([&api] {
    plataforma::nomear_thread("atualizacao");
    _vigiar_atualizacao(api);
  }).detach();
}

}  // namespace atualizacao

void registrar_atualizacao(Api& api) {
  api.registrar("get_atualizacao", atualizacao::get_atualizacao);
  api.registrar("aplicar_atualizacao", atualizacao::aplicar_atualizacao);
  // get_contexto confirms a freshly installed update; start-up may replace this.
  if (!api.confirmar_atualizacao) api.confirmar_atualizacao = [] { atualizador::confirmar(); };
}
