// The table of the interface's operations and the bridge's start-up work.
#include "bridge/operacoes.hpp"

#include "bridge/diario.hpp"

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_verificacao.hpp"
#include "bridge/interno.hpp"
#include "erp/api_client.hpp"

namespace operacoes {
namespace {

// Screen files in the order their operations are registered; a new screen adds its line here.
constexpr void (*const TELAS[])(Api&) = {
    registrar_contexto,    registrar_ajustes,       registrar_catalogo,    registrar_etiqueta,
    registrar_estoque,     registrar_apontamento,   registrar_historico,   registrar_relatorios,
    registrar_atualizacao, registrar_sincronizacao, registrar_diagnostico,
};

}  // namespace

void registrar_todas(Api& api) {
  api.set_fabrica_cliente([](const Config& cfg) { return criar_api_client(cfg); });
  for (auto registrar : TELAS) registrar(api);
}

void preparar(Api& api) {
  api._reload_cfg();
  // Before anything opens the store: a damaged or lost one is moved aside, loudly, and a new one made.
  cache::verificar_na_partida();
  cache::init();
  cache::manter_aberto();
  // Label jobs the last run did not finish are marked now, before any new job: the label screen shows them.
  diario::_marcar_interrompidos();
  _checar_reinstalacao(api);
}

}  // namespace operacoes
