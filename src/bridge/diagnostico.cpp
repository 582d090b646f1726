// Bridge operation diagnostico: store counts, queue totals, a live test of the ERP route and the log's last lines.
#include "armazenamento/cache.hpp"
#include "base/diagnostics.hpp"
#include "base/versao.hpp"
#include "bridge/api.hpp"
#include "bridge/interno.hpp"
#include "erp/api_client.hpp"

namespace {

constexpr std::size_t LINHAS_LOG = 80;

// The ERP connection test: {ok, msg, detalhe}: plain words in `msg`, the technical text (the transport's own,
// never a credential) in `detalhe` for the help desk; a failure is reported here, never as a failed operation.
Json autoteste(Api& api) {
  try {
    api._api(true)->ping();
    return Json{{"ok", true}, {"msg", "rota OK"}, {"detalhe", ""}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"msg", palavras_para_operador(e)}, {"detalhe", e.what()}};
  }
}

Resultado diagnostico(Api& api, const Json&) {
  // A store failure ends the operation (the host reports it); everything after it is always answered.
  Json counts = cache::counts();
  Json fila = _fila_total();
  Json teste = autoteste(api);
  Json log = Json::array();
  for (const auto& linha : diagnostics::_tail_log(LINHAS_LOG)) log.push_back(linha);
  return Resultado{{"ok", true}, {"counts", counts},   {"fila", fila},
                   {"log", log}, {"autoteste", teste}, {"versao", versao::VERSAO}};
}

}  // namespace

void registrar_diagnostico(Api& api) { api.registrar("diagnostico", diagnostico); }
