// The queue watcher's pass for this station and its page notice.
#include "bridge/vigia_filas.hpp"

#include <cstdlib>

#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "base/diagnostics.hpp"
#include "bridge/apontamento_bridge.hpp"
#include "erp/api_client.hpp"
#include "estoque/estoque.hpp"
#include "filas/conectividade.hpp"
#include "filas/politica.hpp"

filas::Vigia::Tempos VigiaFilas::tempos_do_ambiente() {
  filas::Vigia::Tempos t;
  if (const char* v = std::getenv("ETIQUETA_VIGIA_MS"); v && *v) {
    const long base = std::strtol(v, nullptr, 10);
    if (base > 0) {
      t.inicial = filas::Vigia::ms(base);
      t.maximo = filas::Vigia::ms(base * 8);
      t.ocioso = filas::Vigia::ms(base * 4);
      t.sondagem = filas::Vigia::ms(base * 2);
    }
  }
  return t;
}

VigiaFilas::VigiaFilas(Api& api, filas::Vigia::Tempos tempos)
    : api_(api), vigia_([this] { return passada(); }, tempos, [this] { return sondar(); }) {
  filas::conectividade().ao_mudar([&api](bool online) {
    api.executar_script(std::string("erpEstado(") + (online ? "\"online\"" : "\"offline\"") + ")");
  });
  filas::ao_mudar_filas([&api] { api.executar_script("filasAtualizadas()"); });
}

VigiaFilas::~VigiaFilas() { parar(); }

void VigiaFilas::iniciar() {
  // ETIQUETA_VIGIA_MS=0 keeps the watcher off (tests that drive the queues by hand).
  if (const char* v = std::getenv("ETIQUETA_VIGIA_MS"); v && std::string(v) == "0") {
    LOG->info("Vigia das filas desligado (ETIQUETA_VIGIA_MS=0)");
    return;
  }
  vigia_.iniciar();
}

void VigiaFilas::parar() {
  vigia_.parar();
  filas::conectividade().ao_mudar({});
  filas::ao_mudar_filas({});
}

void VigiaFilas::acordar() { vigia_.acordar(); }

bool VigiaFilas::sondar() {
  try {
    api_._api(true)->ping();
    filas::conectividade().registrar(true);
    return true;
  } catch (const ApiBusinessError&) {
    filas::conectividade().registrar(true);  // it answered, though not well
    return true;
  } catch (const ApiError& e) {
    if (e.motivo() != ApiError::Motivo::cancelado) filas::conectividade().registrar(false);
    LOG->debug("Vigia das filas: ERP sem resposta: {}", e.what());
    return false;
  }
}

filas::Vigia::Resultado VigiaFilas::passada() {
  using R = filas::Vigia::Resultado;
  const long long apont = cache::counts_aponts_pendentes().fila;
  const long long estoque = cache::counts_pendentes().fila();
  if (apont == 0 && estoque == 0) return sondar() ? R::ocioso : R::falhou;
  LOG->info("Vigia das filas: reenviando (apontamentos={} estoque={})", apont, estoque);
  // Production records first, then stock entries, as after a sync. Each goes through its queue's single flight, so a
  // flush asked for on a screen and this pass never post the same records at once.
  const Json a = flush_apontamentos(api_);
  const Json e = estoque::flush(api_._reload_cfg());
  const bool falhou = a.value("falhas", 0) > 0 || e.value("falhas", 0) > 0;
  return falhou ? R::falhou : R::limpo;
}
