// Flush of the production queue under the shared resend rule.
#include "filas/apontamentos.hpp"

#include "armazenamento/cache_apont.hpp"
#include "base/diagnostics.hpp"
#include "filas/politica.hpp"
#include "filas/voo_unico.hpp"

namespace filas {

namespace {

Json uma_passada(const std::function<Apontador()>& cliente) {
  const auto itens = cache::aponts_para_enviar(MAX_POR_PASSADA);
  if (itens.empty()) return Json{{"enviados", 0}, {"fila", 0}};
  const Apontador apontar = cliente();
  std::vector<Item> selecao;
  selecao.reserve(itens.size());
  for (const auto& a : itens) selecao.push_back({a.ref, a.tentativas});
  const Contagem n = passada(
      selecao, Operacoes{
                   [&](std::size_t i) {
                     apontar(itens[i].payload);
                     return std::string();
                   },
                   [&](std::size_t i, const std::string&) { cache::marcar_apont_enviado(itens[i].ref); },
                   [&](std::size_t i, const std::string& erro) { cache::marcar_apont_erro(itens[i].ref, erro); },
                   [&](std::size_t i, const std::string& erro) { cache::marcar_apont_travado(itens[i].ref, erro); },
               });
  const auto total = cache::counts_aponts_pendentes();
  LOG->info("Flush apontamentos: enviados={} falhas={} travados={} fila={}", n.enviados, n.falhas, n.travados,
            total.fila);
  return Json{{"enviados", n.enviados},
              {"falhas", n.falhas},
              {"travados", n.travados},
              {"fila", total.fila},
              {"trava_total", total.travado}};
}

}  // namespace

Json flush_apontamentos(const std::function<Apontador()>& cliente) {
  if (auto r = voo_apontamentos().executar([&] { return uma_passada(cliente); })) return *r;
  LOG->info("Flush apontamentos: outro envio em andamento leva os novos registros");
  return Json{{"enviados", 0}, {"fila", cache::counts_aponts_pendentes().fila}, {"em_andamento", true}};
}

}  // namespace filas
