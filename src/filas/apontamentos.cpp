// Flush of the production queue under the shared resend rule.
#include "filas/apontamentos.hpp"

#include "armazenamento/cache_apont.hpp"
#include "base/diagnostics.hpp"
#include "filas/politica.hpp"
#include "filas/voo_unico.hpp"

namespace filas {

namespace {

// An empty selection returns before `cliente()` runs, so no sender is built when nothing waits.
// The Operacoes lambdas get a position in `selecao` and index `itens` with it; both vectors are
// built in the same order, so position i names the same record in each.
Json uma_passada(std::vector<cache::ApontEnvio> itens, const std::function<Apontador()>& cliente) {
  if (itens.empty()) return Json{{"enviados", 0}, {"fila", 0}};
  const Apontador apontar = cliente();
  std::vector<Item> selecao;
  selecao.reserve(itens.size());
  for (const auto& a : itens) selecao.push_back({a.ref, a.tentativas});
  const Contagem n =
      passada(selecao, Operacoes{
                           [&](std::size_t i) { return cache::reservar_apont(itens[i].ref); },
                           [&](std::size_t i) {
                             // The ERP's answer is dropped and an empty document is returned, so
                             // an accepted record is concluded as enviado with no document.
                             apontar(itens[i].payload);
                             return std::string();
                           },
                           [&](std::size_t i, const std::string& status, const std::string&,
                               const std::string& motivo) { cache::concluir_apont(itens[i].ref, status, motivo); },
                       });
  // The queue counts are read after the pass, so `fila` is what still waits once this pass is
  // done.
  const auto total = cache::counts_aponts_pendentes();
  LOG->info("Flush apontamentos: enviados={} falhas={} recusados={} travados={} fila={}", n.enviados, n.falhas,
            n.recusados, n.travados, total.fila);
  return Json{{"enviados", n.enviados}, {"falhas", n.falhas}, {"recusados", n.recusados},
              {"travados", n.travados}, {"fila", total.fila}, {"trava_total", total.travado}};
}

Json em_andamento() {
  LOG->info("Flush apontamentos: outro envio em andamento leva os novos registros");
  return Json{{"enviados", 0}, {"fila", cache::counts_aponts_pendentes().fila}, {"em_andamento", true}};
}

}  // namespace

Json flush_apontamentos(const std::function<Apontador()>& cliente) {
  const auto completa = [&] { return uma_passada(cache::aponts_para_enviar(MAX_POR_PASSADA), cliente); };
  // When `executar` gives no result, another flush holds the flight, and `em_andamento` answers
  // with the current queue size.
  if (auto r = voo_apontamentos().executar(completa)) return *r;
  return em_andamento();
}

Json enviar_apontamento(const std::string& ref, const std::function<Apontador()>& cliente) {
  const auto so_este = [&] {
    std::vector<cache::ApontEnvio> itens;
    // A record that no longer waits leaves `itens` empty, so the answer is {enviados:0, fila:0}
    // and nothing is posted.
    if (auto a = cache::apont_para_enviar(ref)) itens.push_back(std::move(*a));
    return uma_passada(std::move(itens), cliente);
  };
  const auto completa = [&] { return uma_passada(cache::aponts_para_enviar(MAX_POR_PASSADA), cliente); };
  // `so_este` runs when this call gets the flight. `completa` is handed to the flight as well, so
  // that, as the header says, a flush already running takes this record in its next pass.
  if (auto r = voo_apontamentos().executar(so_este, completa)) return *r;
  return em_andamento();
}

}  // namespace filas
