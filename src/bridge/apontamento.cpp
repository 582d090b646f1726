// Bridge operations of the production screen: varieties, sizes, the confirmation summary, recording (queue first,
// then an immediate post) and the production queue's flush.
#include "bridge/apontamento_bridge.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/texto.hpp"
#include "base/uuid.hpp"
#include "base/valores.hpp"
#include "bridge/api.hpp"
#include "bridge/catalogo.hpp"
#include "bridge/desbloqueio.hpp"
#include "erp/api_client.hpp"
#include "filas/apontamentos.hpp"
#include "filas/conectividade.hpp"
#include "filas/segundo_plano.hpp"
#include "plataforma/sistema.hpp"

namespace {

// The oldest production date a record may carry: a year back covers any late record, and refuses a mistyped year.
constexpr int MAX_DIAS_PASSADO = 366;
constexpr const char* ENVIANDO = "Guardado; enviando ao ERP...";
constexpr const char* EM_FILA = "em fila offline (sera reenviado)";

// A field of the screen's argument as trimmed text (numbers in their JSON form, missing or null as "").
std::string campo(const Json& arg, const char* chave) { return texto::aparar(valores::texto_de(arg, chave)); }

// A choice of the screen's argument as trimmed text. The screen sends text (a size may come as a number); anything
// else (an object, a list, true/false) is refused for that field rather than turned into text.
std::string escolha(const Json& arg, const char* chave) {
  const auto it = arg.find(chave);
  if (it == arg.end() || it->is_null()) return {};
  if (it->is_string()) return texto::aparar(it->get<std::string>());
  if (it->is_number()) return it->dump();
  throw ErroValidacao("Valor invalido.", chave);
}

// Whole part of a numeric field of a store row; 0 when missing or not a number.
long long inteiro(const Json& linha, const char* chave) {
  const auto it = linha.find(chave);
  if (it == linha.end() || !it->is_number()) return 0;
  const double d = it->get<double>();
  return std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<long long>(std::trunc(d)) : 0;
}

// Bunches in the operator's message and the log: a record holds whole bunches, written as the operator reads them.
std::string macos_texto(double v) { return fmt::format("{}", static_cast<long long>(v)); }

// Local calendar date of today.
std::tm hoje() {
  const std::time_t t = std::time(nullptr);
  const std::tm tm = plataforma::hora_local(t);
  return tm;
}

// Everything a valid record needs, read and checked in the screen's order.
struct Resolvido {
  Config cfg;
  Json produto;
  std::string estufa;
  std::string operador;
  apontamento::Totais totais;
};

Resolvido _resolver_apont(Api& api, const Json& arg) {
  Resolvido r;
  r.cfg = api._reload_cfg();
  const std::string unidade = texto::aparar(config::texto(r.cfg, "unidade_fixa"));
  if (unidade.empty()) throw ErroValidacao("Defina a unidade de producao nas Configuracoes.", "unidade");
  const std::string codvar = escolha(arg, "variedade");
  if (codvar.empty()) throw ErroValidacao("Escolha a variedade.", "variedade");
  const std::string tam = escolha(arg, "tam");
  if (tam.empty()) throw ErroValidacao("Escolha o tamanho.", "tam");
  const auto escolhido = apontamento::resolver(cache::list_produtos_full(), codvar, tam);
  if (!escolhido) throw ErroValidacao("Nenhum produto cadastrado para essa variedade e tamanho.", "tam");
  const std::string cod = texto::aparar(escolhido->value("cod", std::string()));
  const auto guardado = cache::get_produto(cod);
  if (!guardado) throw ErroValidacao(fmt::format("Produto '{}' saiu do cache. Sincronize.", cod), "tam");
  r.produto = *guardado;
  r.estufa = escolha(arg, "estufa");
  if (r.estufa.empty()) throw ErroValidacao("Escolha a estufa.", "estufa");
  r.operador = escolha(arg, "oper_cod");
  if (r.operador.empty()) throw ErroValidacao("Escolha o operador que produziu.", "oper_cod");
  // Only greenhouses of the unit and preparers of the catalogue: a record the ERP cannot place is refused here,
  // before it is queued, rather than stuck in the queue later.
  if (!cache::estufa_da_unidade(r.estufa, unidade)) {
    throw ErroValidacao("Estufa nao cadastrada nesta unidade. Sincronize.", "estufa");
  }
  if (!cache::get_preparador(r.operador)) throw ErroValidacao("Operador nao cadastrado. Sincronize.", "oper_cod");
  const std::string tipoconv = r.produto.contains("tipoconv") ? campo(r.produto, "tipoconv") : "D";
  r.totais = apontamento::totais(arg.value("macos", Json()), arg.value("hastes_maco", Json()),
                                 r.produto.value("qtd_conv", Json(0)), tipoconv);
  return r;
}

std::string nome_preparador(const std::string& cod) {
  const auto p = cache::get_preparador(cod);
  return p ? campo(*p, "desc") : std::string();
}

Json payload_de(const Resolvido& r, const std::string& dtfab) {
  std::string filial = texto::aparar(config::texto(r.cfg, "filial"));
  if (filial.empty()) filial = "01";
  return Json{{"ref", novo_ref()},
              {"produto", campo(r.produto, "cod")},
              {"desc", r.produto.value("desc", std::string())},
              {"unid", texto::aparar(config::texto(r.cfg, "unidade_fixa"))},
              {"estufa", r.estufa},
              {"operador", r.operador},
              {"dtfab", dtfab},
              {"macos", r.totais.macos},
              {"hastes", r.totais.hastes},
              {"hastes_maco", r.totais.hastes_maco},
              {"caixas", r.totais.caixas ? *r.totais.caixas : -1.0},
              {"tam_haste", inteiro(r.produto, "tam_haste")},
              {"rastro", campo(r.produto, "rastro")},
              {"filial", filial}};
}

Resultado op_preparar(Api& api, const Json& arg) {
  const Resolvido r = _resolver_apont(api, arg);
  const std::string dtfab = _dt_apont(arg);
  const Json resumo{{"produto", campo(r.produto, "cod")},
                    {"desc", r.produto.value("desc", std::string())},
                    {"tam_haste", inteiro(r.produto, "tam_haste")},
                    {"estufa", r.estufa},
                    {"estufa_nome", catalogo::_estufa_label(r.estufa)},
                    {"operador_cod", r.operador},
                    {"operador_nome", nome_preparador(r.operador)},
                    {"dtfab_br", dtfab.substr(6, 2) + "/" + dtfab.substr(4, 2) + "/" + dtfab.substr(0, 4)},
                    {"macos", r.totais.macos},
                    {"hastes_maco", r.totais.hastes_maco},
                    {"hastes_maco_digitado", r.totais.hastes_maco_digitado},
                    {"hastes", r.totais.hastes},
                    {"caixas", r.totais.caixas ? Json(*r.totais.caixas) : Json(nullptr)}};
  return Resultado{{"ok", true}, {"erro", ""}, {"campo", ""}, {"resumo", resumo}};
}

// Records still waiting, for an answer that must not fail once the record is safe; 0 with a log line when the
// store cannot be read.
long long fila_atual() {
  try {
    return cache::counts_aponts_pendentes().fila;
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("contagem da fila de apontamentos", e);
    return 0;
  }
}

// The production queue's sender: the bridge's shared ERP client, taken when the pass needs it.
std::function<filas::Apontador()> apontador(std::shared_ptr<ApiClient> cliente) {
  return
      [cliente]() -> filas::Apontador { return [cliente](const Json& payload) { return cliente->apontar(payload); }; };
}

// Posts a new record in the background, through the production queue's single flight; the page learns the outcome
// from the queue notice (filasAtualizadas). False when nothing can be sent now (no ERP client, or the program is
// ending): the record stays queued for the next pass.
bool enviar_em_segundo_plano(Api& api, const std::string& ref) {
  std::shared_ptr<ApiClient> cliente;
  try {
    cliente = api._api(true);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("registrar_apontamento: cliente do ERP", e);
    return false;
  }
  return filas::envios().enviar([cliente, ref] { filas::enviar_apontamento(ref, apontador(cliente)); },
                                "apontamento ref=" + ref);
}

Resultado op_registrar(Api& api, const Json& arg) {
  const Resolvido r = _resolver_apont(api, arg);
  const std::string dtfab = _dt_apont(arg);
  const Json payload = payload_de(r, dtfab);
  const std::string ref = payload["ref"];
  // Queued before any network attempt: the bunches are counted and gone, so the record must survive any failure.
  try {
    cache::add_apont_pendente(payload);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("registrar_apontamento", e);
    return _erro(fmt::format("Erro ao apontar: {}", e.what()));
  }
  const bool enviando = enviar_em_segundo_plano(api, ref);
  const std::string situacao = enviando ? ENVIANDO : EM_FILA;
  const std::string macos = macos_texto(r.totais.macos);
  LOG->info("Apontamento ref={} prod={} macos={} hastes={} {}", ref, payload["produto"].get<std::string>(), macos,
            r.totais.hastes, situacao);
  return Resultado{{"ok", true},
                   {"erro", ""},
                   {"campo", ""},
                   {"ref", ref},
                   {"envio", enviando ? "enviando" : "na_fila"},
                   {"msg", fmt::format("{} | {} macos x {} hastes = {} hastes - {}", payload["desc"].get<std::string>(),
                                       macos, r.totais.hastes_maco, r.totais.hastes, situacao)},
                   {"fila", fila_atual()}};
}

// References of the refused and stuck records, for the log line of what the supervisor did with them.
std::string refs_travados() {
  std::vector<std::string> refs;
  for (const auto& l : cache::list_aponts_pendentes()) {
    const std::string status = l.value("status", std::string());
    if (status == cache::status_mov::RECUSADO || status == cache::status_mov::TRAVADO)
      refs.push_back(l.value("ref", std::string()));
  }
  return fmt::format("{}", fmt::join(refs, ","));
}

// Resending or discarding stuck records are the supervisor's decisions.
Resultado reprocessar_aponts_travados(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string refs = refs_travados();
  const int n = cache::reprocessar_aponts_travados();
  LOG->info("Supervisor: {} apontamento(s) travado(s) de volta na fila: {}", n, refs);
  return Resultado{{"ok", true}, {"n", n}};
}

Resultado descartar_aponts_travados(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string refs = refs_travados();
  const int n = cache::descartar_aponts_travados();
  LOG->warn("Supervisor: {} apontamento(s) travado(s) descartado(s), nao irao ao ERP: {}", n, refs);
  return Resultado{{"ok", true}, {"n", n}};
}

Resultado op_list_tamanhos(Api&, const Json& arg) {
  const std::string codvar = escolha(arg, "variedade");
  if (codvar.empty()) throw ErroValidacao("Escolha a variedade.", "variedade");
  return Resultado{{"ok", true}, {"itens", apontamento::tamanhos(cache::list_produtos_full(), codvar)}};
}

}  // namespace

std::string _dt_apont(const Json& arg) {
  const std::string s = escolha(arg, "dtfab");
  const std::tm h = hoje();
  const std::string hoje_txt = fmt::format("{:04}{:02}{:02}", h.tm_year + 1900, h.tm_mon + 1, h.tm_mday);
  if (s.empty()) return hoje_txt;
  const auto ymd = catalogo::_parse_dt(s);
  const std::string data = fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  if (data > hoje_txt) throw ErroValidacao("A data de producao nao pode ser futura.", "dtfab");
  const std::chrono::year_month_day hoje_ymd{std::chrono::year{h.tm_year + 1900},
                                             std::chrono::month{static_cast<unsigned>(h.tm_mon + 1)},
                                             std::chrono::day{static_cast<unsigned>(h.tm_mday)}};
  if (std::chrono::sys_days{ymd} < std::chrono::sys_days{hoje_ymd} - std::chrono::days{MAX_DIAS_PASSADO}) {
    throw ErroValidacao("A data de producao e antiga demais (mais de um ano).", "dtfab");
  }
  return data;
}

Json _list_variedades() {
  Json itens = Json::array();
  for (const auto& c : apontamento::variedades(cache::list_produtos_full(), cache::get_grupos_manuais())) {
    itens.push_back({{"cod", c["cod"]}, {"desc", c["desc"]}, {"tamanhos", c["tamanhos"]}});
  }
  return itens;
}

Resultado flush_apontamentos(Api& api) {
  const Json r = filas::flush_apontamentos([&api]() -> filas::Apontador { return apontador(api._api(true))(); });
  Resultado res{{"ok", true}};
  res.update(r);
  return res;
}

void registrar_apontamento(Api& api) {
  api.registrar("list_variedades", [](Api&, const Json&) -> Resultado {
    return Resultado{{"ok", true}, {"itens", _list_variedades()}};
  });
  api.registrar("list_tamanhos", op_list_tamanhos);
  api.registrar("preparar_apontamento", op_preparar);
  api.registrar("registrar_apontamento", op_registrar);
  api.registrar("flush_apontamentos", [](Api& a, const Json&) { return flush_apontamentos(a); });
  api.registrar("list_aponts_pendentes", [](Api&, const Json&) -> Resultado {
    return Resultado{{"ok", true}, {"itens", cache::list_aponts_pendentes()}};
  });
  api.registrar("reprocessar_aponts_travados", reprocessar_aponts_travados);
  api.registrar("descartar_aponts_travados", descartar_aponts_travados);
}
