// Bridge operations of the catalogue sync: sincronizar (then the queue resends) and testar_conexao.
#include <fmt/format.h>

#include "base/diagnostics.hpp"
#include "bridge/apontamento_bridge.hpp"
#include "bridge/estoque_bridge.hpp"
#include "erp/api_client.hpp"
#include "erp/services.hpp"

namespace {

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

Resultado sincronizar(Api& api, const Json&) {
  Json counts;
  try {
    counts = services::sincronizar(api._reload_cfg());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("sincronizar", e);
    return _erro(fmt::format("Falha ao sincronizar: {}", e.what()));
  }
  // The queues go out after the catalogue: production records first, then stock entries.
  reenviar([&] { return flush_apontamentos(api); }, "flush de apontamentos apos sincronizar");
  reenviar([&] { return flush_estoque(api); }, "flush de estoque apos sincronizar");
  return Resultado{{"ok", true}, {"erro", ""}, {"counts", counts}};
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
  api.registrar("sincronizar", sincronizar);
  api.registrar("testar_conexao", testar_conexao);
}
