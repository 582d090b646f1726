// Bridge operations of the catalogue sync: sincronizar (then the queue resends) and testar_conexao.
#include <fmt/format.h>

#include "erp/api_client.hpp"
#include "bridge/api.hpp"
#include "base/diagnostics.hpp"
#include "erp/services.hpp"

namespace {

// Runs a queue resend through its own bridge operation; its failure is logged and never changes the sync's result.
void reenviar(Api& api, const char* operacao, const char* rotulo) {
  if (!api.existe(operacao)) return;
  try {
    const Resultado r = api.chamar(operacao, Json::object());
    if (!r.value("ok", false)) LOG->error("{}: {}", rotulo, r.value("erro", std::string()));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes(rotulo, e);
  } catch (...) {
    diagnostics::erro_com_detalhes(rotulo);
  }
}

Resultado sincronizar(Api& api, const Json&) {
  Json counts;
  try {
    counts = services::sincronizar(api._reload_cfg());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("sincronizar", e);
    return _erro(fmt::format("Falha ao sincronizar: {}", e.what()));
  }
  // The queues go out after the catalogue: production records first, then stock entries.
  reenviar(api, "flush_apontamentos", "flush de apontamentos apos sincronizar");
  reenviar(api, "flush_estoque", "flush de estoque apos sincronizar");
  return Resultado{{"ok", true}, {"erro", ""}, {"counts", counts}};
}

Resultado testar_conexao(Api& api, const Json&) {
  try {
    api._api(true)->ping();
  } catch (const std::exception& e) {
    return _erro(fmt::format("Falha na conexao: {}", e.what()));
  }
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Conexao OK."}};
}

}  // namespace

void registrar_sincronizacao(Api& api) {
  api.registrar("sincronizar", sincronizar);
  api.registrar("testar_conexao", testar_conexao);
}
