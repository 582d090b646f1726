// Bridge operations of the start-up context: get_contexto, get_config and the queue totals.
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_diario.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "armazenamento/cache_verificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/telas.hpp"
#include "base/texto.hpp"
#include "bridge/interno.hpp"
#include "etiqueta/lote.hpp"
#include "filas/conectividade.hpp"

namespace {

// The menu switches, {<id>: shown}, of the screens the operator may hide.
Json abas(const Config& cfg) {
  Json a = Json::object();
  for (const auto& tela : telas::TODAS) {
    if (tela.alternavel) a[tela.id] = config::booleano(cfg, telas::chave_menu(tela).c_str(), true);
  }
  return a;
}

// Every screen in menu order, for the page's menu and settings: {id, rotulo, chave}, `chave` being the
// configuration key of its menu switch ("" for the screens that are always shown).
// The station code and where it comes from; while it is derived from the host name, the codes this station's
// journal has printed with, offered to the supervisor who sets it.
Json estacao(const Config& cfg) {
  Json e{{"codigo", lote::_estacao_serial(cfg)}, {"derivada", lote::estacao_derivada(cfg)}};
  if (!e["derivada"].get<bool>()) return e;
  try {
    e["vistos"] = cache::estacoes_no_diario();
  } catch (const std::exception& erro) {
    diagnostics::erro_com_detalhes("codigos de estacao do diario", erro);
    e["vistos"] = Json::array();
  }
  return e;
}

Json lista_telas() {
  Json lista = Json::array();
  for (const auto& tela : telas::TODAS) {
    lista.push_back(
        {{"id", tela.id}, {"rotulo", tela.rotulo}, {"chave", tela.alternavel ? telas::chave_menu(tela) : ""}});
  }
  return lista;
}

std::string texto_ou(const Config& cfg, const char* chave, const char* padrao) {
  const std::string v = config::texto(cfg, chave);
  return v.empty() ? padrao : v;
}

bool tem_senha_relatorios(const Config& cfg) {
  const std::string hash = config::texto(cfg, "senha_relatorios_hash");
  return !texto::aparar(hash).empty();
}

Resultado get_contexto(Api& api, const Json&) {
  if (api.fechar_splash) {
    try {
      api.fechar_splash();
    } catch (...) {
    }
  }
  if (api.confirmar_atualizacao) {
    try {
      api.confirmar_atualizacao();
    } catch (const std::exception& e) {
      diagnostics::erro_com_detalhes("atualizacao: falha ao confirmar", e);
    } catch (...) {
      diagnostics::erro_com_detalhes("atualizacao: falha ao confirmar");
    }
  }
  const Config cfg = api._reload_cfg();
  const Json contagem = cache::counts();
  Json counts = Json::object();
  for (const char* chave : {"produtos", "unidades", "estufas", "preparadores", "armazens"})
    counts[chave] = contagem.value(chave, 0);
  return Resultado{
      {"ok", true},
      {"unidade_fixa", config::texto(cfg, "unidade_fixa")},
      {"unidade_fixa_nome", config::texto(cfg, "unidade_fixa_nome")},
      {"filial", config::texto(cfg, "filial")},
      {"impressora", config::texto(cfg, "printer_name")},
      {"print_mode", texto_ou(cfg, "print_mode", "auto")},
      {"texto", texto_ou(cfg, "texto", "normal")},
      {"relatorios_senha", tem_senha_relatorios(cfg)},
      {"ultima_sync", contagem.value("ultima_sync", std::string("nunca"))},
      {"counts", counts},
      {"abas", abas(cfg)},
      {"fila", _fila_total()},
      {"estacao", estacao(cfg)},
      {"telas", lista_telas()},
      {"erp", filas::nome(filas::conectividade().estado())},
      {"aviso_banco", cache::aviso_de_partida()},
  };
}

// The stored ERP password and the reports hash never leave the native side.
Resultado get_config(Api& api, const Json&) {
  const Config cfg = api._reload_cfg();
  Json saida = Json::object();
  for (const auto& [chave, valor] : cfg.items()) {
    if (chave == "senha_relatorios_hash") {
      saida["relatorios_senha"] = tem_senha_relatorios(cfg);
    } else if (chave == "rest_password") {
      saida[chave] = "";
    } else {
      saida[chave] = valor;
    }
  }
  return Resultado{{"ok", true}, {"cfg", saida}};
}

}  // namespace

Json _fila_total() {
  const cache::ContagemMov estoque = cache::counts_pendentes();
  const cache::ContagemAponts apont = cache::counts_aponts_pendentes();
  // `fila` counts what still has to reach the ERP (waiting, uncertain, being posted); refused and stuck records
  // of both queues are counted apart, since they wait for a supervisor, not for the ERP.
  return Json{{"pendente", estoque.pendente},
              {"erro", estoque.erro},
              {"travado", estoque.travado},
              {"enviado", estoque.enviado},
              {"fila", estoque.fila() + apont.fila},
              {"estoque", estoque.fila()},
              {"apont", apont.fila},
              {"recusados", estoque.recusado + apont.recusado},
              {"travados", estoque.travado + apont.travado}};
}

void registrar_contexto(Api& api) {
  api.registrar("get_contexto", get_contexto);
  api.registrar("get_config", get_config);
}
