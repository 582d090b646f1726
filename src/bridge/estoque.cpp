// Bridge operations of the stock screen: live conversion, posting an entry (queue, flush, identification label),
// reprint, flush on request, the queue list, stuck entries and reversal.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "armazenamento/cache_estoque.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "bridge/api.hpp"
#include "bridge/apontamento_bridge.hpp"
#include "bridge/desbloqueio.hpp"
#include "bridge/envio_etiquetas.hpp"
#include "bridge/estoque_bridge.hpp"
#include "bridge/etiqueta.hpp"
#include "bridge/trabalhos_impressao.hpp"
#include "erp/api_client.hpp"
#include "estoque/estoque.hpp"
#include "estoque/unidades.hpp"
#include "etiqueta/label.hpp"
#include "etiqueta/lote.hpp"
#include "filas/conectividade.hpp"
#include "filas/segundo_plano.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"

namespace {

// The label was handed to the print worker; the screen follows its job ("etiqueta_trabalho") to what the printer did.
constexpr const char* IMPRESSA = "a caminho da impressora";
constexpr const char* SEM_IMPRESSORA = "sem impressora configurada";
constexpr const char* NAO_NA_FILA = "lancamento nao encontrado na fila";
constexpr const char* FILA_CHEIA = "fila de impressao cheia, tente de novo em instantes";
constexpr const char* APOS_ENVIO = "impressa apos o envio ao ERP";
constexpr const char* ENVIANDO = "Guardado; enviando ao ERP...";
constexpr const char* NA_FILA = "Guardado na fila; sera enviado ao ERP.";
constexpr const char* ENCERRANDO = "o programa estava fechando; use Reimprimir na lista";

// A text argument as the screen sends it, trimmed; numbers in their JSON form; missing or null empty. Anything else
// (an object, a list, true/false) is refused for that field rather than turned into text.
std::string arg_texto(const Json& arg, const char* chave) {
  const auto it = arg.find(chave);
  if (it == arg.end() || it->is_null()) return "";
  if (it->is_string()) return texto::aparar(it->get_ref<const std::string&>());
  if (it->is_number()) return it->dump();
  throw ErroValidacao("Valor invalido.", chave);
}

// A quantity as typed (text) or a number; missing is null. Anything else is refused for the quantity field.
Json arg_valor(const Json& arg, const char* chave) {
  const auto it = arg.find(chave);
  if (it == arg.end()) return Json();
  if (!it->is_null() && !it->is_string() && !it->is_number()) throw ErroValidacao("Valor invalido.", "qtd");
  return *it;
}

// Boxes above which a stock entry is asked first, when the supervisor has set no other figure.
constexpr double LIMITE_CAIXAS_PADRAO = 200;

// A large entry is asked first with its figures ("1.000" typed as boxes is 6 000 bunches): it passes only with
// `confirmado` true. The limit is in boxes, or in bunches for a product without a box factor.
void conferir_tamanho(const Config& cfg, const unidades::Conversao& conv, const Json& arg) {
  double limite = config::numero(cfg, "limite_caixas_lancamento", LIMITE_CAIXAS_PADRAO);
  if (!(limite >= 1)) limite = LIMITE_CAIXAS_PADRAO;
  // Above the queue's own maximum the entry is refused there: nothing to ask.
  if (conv.macos > estoque::MAX_MACOS_LANCAMENTO) return;
  const bool grande = conv.caixas ? *conv.caixas > limite : conv.macos > limite;
  const auto ok = arg.find("confirmado");
  if (!grande || (ok != arg.end() && ok->is_boolean() && ok->get<bool>())) return;
  const std::string macos = numeros::escrever_br(conv.macos, 4);
  const std::string figuras = conv.caixas
                                  ? fmt::format("{} caixas ({} macos)", numeros::escrever_br(*conv.caixas, 4), macos)
                                  : fmt::format("{} macos", macos);
  throw ErroValidacao(fmt::format("Lancamento grande: {}, acima do limite de {} caixas. Lancar mesmo assim?", figuras,
                                  numeros::escrever_br(limite, 0)),
                      "confirmado");
}

Json produto_ou_vazio(const std::string& cod) { return cache::get_produto(cod).value_or(Json::object()); }

Resultado converter_qtd(Api&, const Json& arg) {
  const Json prod = produto_ou_vazio(arg_texto(arg, "cod"));
  const auto r = unidades::converter_produto(prod, arg_valor(arg, "caixas"), arg_valor(arg, "macos"));
  if (!r.ok) return _erro(r.erro.empty() ? "Quantidade invalida." : r.erro, r.campo);
  return Resultado{{"ok", true}, {"erro", ""}, {"macos", r.macos}, {"caixas", r.to_json()["caixas"]}};
}

// Prints the identification label of a queued entry on the print worker; answers the situation text and sets
// `trabalho` to the key of the job the screen follows (its end is what the printer did, as for box labels). A key
// already in `trabalho` is a job reserved when the entry was saved: it ends here as refused when nothing is printed.
std::string _imprimir_ident(Api& api, const Json& prod, const std::string& ref, std::string& trabalho) {
  auto& registro = trabalhos::registro();
  const auto sem_etiqueta = [&](const char* motivo) {
    if (!trabalho.empty()) registro.recusar(trabalho, motivo);
    return std::string(motivo);
  };
  const auto reg = cache::get_pendente(ref);
  if (!reg) return sem_etiqueta(NAO_NA_FILA);
  const Config cfg = api.cfg();
  const std::string printer = texto::aparar(config::texto(cfg, "printer_name"));
  if (printer.empty()) return sem_etiqueta(SEM_IMPRESSORA);
  Json dados = estoque::dados_etiqueta(prod, reg, reg->doc);
  const std::string descricao =
      fmt::format("etiqueta lancamento ref={} doc={}", reg->ref, reg->doc.empty() ? "-" : reg->doc);
  const std::string chave = trabalho.empty() ? registro.novo(1, printer, "") : trabalho;
  const bool aceita = api._rodar_impressao(
      [printer, dados = std::move(dados), cfg, chave] {
        auto& reg_trab = trabalhos::registro();
        reg_trab.iniciar(chave);
        etiqueta::FilaEtiquetas fila;
        fila.adicionar(dados);
        fila.fechar();
        etiqueta::Ganchos g;
        g.entregue = [&](const std::vector<Json>& bloco, int job) {
          reg_trab.avancar(chave, static_cast<int>(bloco.size()), job);
        };
        g.terminou = [&](const std::vector<Json>& recs, const std::string& situacao, const std::string& motivo) {
          reg_trab.terminar(chave, std::vector<std::string>(recs.size()), situacao, motivo);
        };
        g.parar = [&] { return reg_trab.parada_pedida(chave); };
        g.todas_enviadas = [&] { reg_trab.enviado(chave); };
        // Read back from the very bitmap that is sent, as for box labels.
        g.conferir = [](const grafico::Imagem1& img, const Json& rec) {
          etiqueta::conferir_qr_identificacao(img, texto::aparar(rec.value("qr_payload", std::string())));
        };
        etiqueta::Balanco b;
        try {
          b = etiqueta::imprimir_trabalho(printer, fila, cfg, label::render_ident_image, g);
        } catch (const std::exception& e) {
          const std::string msg = printing::mensagem_falha(printer, e);
          reg_trab.recusar(chave, msg);
          throw printing::ErroImpressao(msg);
        }
        reg_trab.concluir(chave, b.parado, plataforma::parada_pedida());
        if (b.falharam > 0 && !plataforma::parada_pedida()) throw printing::ErroImpressao(b.motivo);
      },
      descricao);
  if (!aceita) {
    registro.recusar(chave, FILA_CHEIA);
    return FILA_CHEIA;
  }
  trabalho = chave;
  return IMPRESSA;
}

// The lot of a new entry: today's lot of the stored product (its code may be empty when it is not in the store).
std::string lote_da_entrada(const Json& prod) {
  const std::string cod = prod.is_object() && prod.contains("cod") && prod["cod"].is_string()
                              ? texto::aparar(prod["cod"].get<std::string>())
                              : "";
  const Json dias = prod.is_object() && prod.contains("dias_val") ? prod["dias_val"] : Json(0);
  try {
    return lote::montar_lote_qr(cod, etiqueta::hoje(), lote::dias_validade(dias), lote::produto_rastreado(prod));
  } catch (const ErroValidacao& e) {
    throw ErroValidacao(e.what(), "cod");
  }
}

// The greenhouse of a stock entry is optional; when given it must be text naming a greenhouse of the unit.
std::string estufa_da_entrada(const Json& arg, const std::string& unidade) {
  const auto it = arg.find("estufa");
  if (it == arg.end() || it->is_null()) return "";
  if (!it->is_string()) throw ErroValidacao("Valor invalido.", "estufa");
  const std::string estufa = texto::aparar(it->get_ref<const std::string&>());
  if (!estufa.empty() && !cache::estufa_da_unidade(estufa, unidade)) {
    throw ErroValidacao("Estufa nao cadastrada nesta unidade. Sincronize.", "estufa");
  }
  return estufa;
}

// Posts a new entry in the background, through the stock queue's single flight, then prints its identification
// label, so that the label of an entry the ERP took at once carries its document. The operator's request never
// waits for either. False when the background sender takes nothing now (the program is ending): the entry stays
// queued for the next pass.
// `trabalho` is the label's job, reserved so that the screen follows it from the answer on ("" without a printer).
bool enviar_em_segundo_plano(Api& api, const Config& cfg, const Json& prod, const std::string& ref,
                             const std::string& trabalho) {
  return filas::envios().enviar(
      [&api, cfg, prod, ref, trabalho] {
        // A post that fails stays queued (the queue shows why); the entry's label still prints.
        try {
          estoque::enviar_lancamento(cfg, ref);
        } catch (const std::exception& e) {
          diagnostics::erro_com_detalhes("lancamento ref=" + ref + ": envio em segundo plano", e);
        }
        std::string chave = trabalho;
        if (ApiClient::encerrado()) {
          if (!chave.empty()) trabalhos::registro().recusar(chave, ENCERRANDO);
          return;
        }
        try {
          const std::string situacao = _imprimir_ident(api, prod, ref, chave);
          if (situacao != IMPRESSA) LOG->warn("Etiqueta do lancamento ref={} nao impressa: {}", ref, situacao);
        } catch (const std::exception& e) {
          diagnostics::erro_com_detalhes("etiqueta do lancamento ref=" + ref, e);
          if (!chave.empty()) trabalhos::registro().recusar(chave, e.what());
          api._toast(fmt::format("Etiqueta do lancamento nao impressa: {}", e.what()), "erro");
        }
      },
      "lancamento ref=" + ref);
}

Resultado enfileirar_estoque(Api& api, const Json& arg) {
  const Config cfg = api._reload_cfg();
  const std::string armazem = arg_texto(arg, "armazem");
  if (armazem.empty()) throw ErroValidacao("Selecione o armazem.", "armazem");
  Config copia = cfg;
  copia["mov_armazem"] = armazem;

  const std::string cod = arg_texto(arg, "cod");
  const Json prod = produto_ou_vazio(cod);
  const auto conv = unidades::converter_produto(prod, arg_valor(arg, "caixas"), arg_valor(arg, "macos"));
  if (!conv.ok) {
    throw ErroValidacao(conv.erro.empty() ? "Quantidade invalida." : conv.erro,
                        conv.campo.empty() ? "qtd" : conv.campo);
  }
  conferir_tamanho(cfg, conv, arg);
  const std::string lote17 = lote_da_entrada(prod);
  const std::string unidade = texto::aparar(config::texto(cfg, "unidade_fixa"));
  const std::string estufa = estufa_da_entrada(arg, unidade);

  const Json extra = {{"estufa", estufa}, {"unid", unidade}, {"lote", lote17}, {"dtfab", estoque::hoje_aaaammdd()}};
  cache::MovPendente reg;
  try {
    reg = estoque::enfileirar(copia, cod, conv.macos, extra);
  } catch (const ErroValidacao& e) {
    return _erro(e.what(), e.campo());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("enfileirar_estoque", e);
    return _erro(e.what());
  }

  // From here on the entry is queued: nothing below may turn the answer into a failure. Only the warehouse is
  // written back, on the file as it is now (a settings save made meanwhile stays).
  try {
    api.set_cfg(config::alterar([&](Config& c) { c["mov_armazem"] = armazem; }));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("enfileirar_estoque: falha ao gravar o armazem usado", e);
    api.set_cfg(copia);
  }
  // The post and the label go to the background: the answer comes at once, and the page learns the outcome from
  // the queue notice (filasAtualizadas) and the label's job.
  const std::string impressora = texto::aparar(config::texto(copia, "printer_name"));
  const bool sem_impressora = impressora.empty();
  std::string trabalho = sem_impressora ? "" : trabalhos::registro().novo(1, impressora, "");
  const bool enviando = enviar_em_segundo_plano(api, copia, prod, reg.ref, trabalho);
  std::string etiqueta = sem_impressora ? SEM_IMPRESSORA : APOS_ENVIO;
  if (!enviando && !sem_impressora) {
    try {
      etiqueta = _imprimir_ident(api, prod, reg.ref, trabalho);
    } catch (const std::exception& e) {
      diagnostics::erro_com_detalhes("enfileirar_estoque: etiqueta do lancamento", e);
      trabalhos::registro().recusar(trabalho, e.what());
      etiqueta = fmt::format("nao impressa: {}", e.what());
    }
  }
  long long fila = 0;
  try {
    fila = cache::counts_pendentes().fila();
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("enfileirar_estoque: contagem da fila", e);
  }
  return Resultado{{"ok", true},
                   {"erro", ""},
                   {"ref", reg.ref},
                   {"qtd_macos", conv.macos},
                   {"flush", Json{{"enviados", 0}, {"falhas", 0}, {"fila", fila}, {"em_segundo_plano", enviando}}},
                   {"etiqueta", etiqueta},
                   {"etiqueta_trabalho", trabalho},
                   {"envio", enviando ? "enviando" : "na_fila"},
                   {"msg", enviando ? ENVIANDO : NA_FILA}};
}

Resultado reimprimir_etiqueta(Api& api, const Json& arg) {
  const auto reg = cache::get_pendente(arg_texto(arg, "ref"));
  if (!reg) return _erro("Lancamento nao encontrado na fila.");
  api._reload_cfg();
  std::string trabalho;
  const std::string situacao = _imprimir_ident(api, produto_ou_vazio(reg->produto), reg->ref, trabalho);
  if (situacao != IMPRESSA) return _erro(fmt::format("Etiqueta nao impressa: {}.", situacao));
  return Resultado{
      {"ok", true}, {"erro", ""}, {"msg", "Reimprimindo a etiqueta do lancamento."}, {"trabalho", trabalho}};
}

Resultado flush_estoque(Api& api, const Json&) {
  Json r;
  try {
    r = estoque::flush(api._reload_cfg());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("flush_estoque", e);
    return _erro(fmt::format("Falha ao enviar o estoque: {}", e.what()));
  }
  Resultado res{{"ok", true}};
  res.update(r);
  return res;
}

Resultado list_pendentes(Api&, const Json&) {
  Json itens = Json::array();
  for (const auto& r : cache::list_pendentes()) {
    itens.push_back({{"ref", r.ref},
                     {"produto", r.produto},
                     {"desc", r.desc},
                     {"qtd", r.qtd},
                     {"status", r.status},
                     {"doc", r.doc},
                     {"erro", r.erro},
                     {"criado_em", r.criado_em}});
  }
  return Resultado{{"ok", true}, {"itens", itens}};
}

// References of the refused and stuck entries, for the log line of what the supervisor did with them.
std::string refs_travados() {
  std::vector<std::string> refs;
  for (const char* status : {cache::status_mov::RECUSADO, cache::status_mov::TRAVADO})
    for (const auto& r : cache::list_pendentes(status)) refs.push_back(r.ref);
  return fmt::format("{}", fmt::join(refs, ","));
}

// Resending or discarding stuck entries and reversing an entry are the supervisor's decisions.
Resultado reprocessar_travados(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string refs = refs_travados();
  const int n = cache::reprocessar_travados();
  LOG->info("Supervisor: {} lancamento(s) travado(s) de volta na fila: {}", n, refs);
  return Resultado{{"ok", true}, {"n", n}};
}

Resultado descartar_travados(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string refs = refs_travados();
  const int n = cache::descartar_travados();
  LOG->warn("Supervisor: {} lancamento(s) travado(s) descartado(s), nao irao ao ERP: {}", n, refs);
  return Resultado{{"ok", true}, {"n", n}};
}

// Reversal is online only and the ERP decides: the local status is not consulted, and a reference already reversed
// is accepted again by the ERP.
Resultado estornar(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string ref = arg_texto(arg, "ref");
  try {
    api._api(true)->estornar(ref);
    cache::marcar_estornado(ref);
  } catch (const std::exception& e) {
    LOG->warn("Estorno recusado ref={}: {}", ref, e.what());
    return _erro(fmt::format("Falha ao estornar: {}", palavras_para_operador(e)));
  }
  LOG->info("Supervisor: estornado ref={}", ref);
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Estornado."}};
}

// "Tentar agora": both queues resent in the background at once, production records first; the answer comes at
// once and the page learns the outcome from the queue notice.
Resultado tentar_agora(Api& api, const Json&) {
  const bool aceito = filas::envios().enviar(
      [&api] {
        flush_apontamentos(api);
        if (!ApiClient::encerrado()) estoque::flush(api._reload_cfg());
      },
      "tentar agora");
  if (!aceito) return _erro("O aplicativo esta fechando; o envio fica para a proxima abertura.");
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Enviando as filas ao ERP..."}};
}

}  // namespace

Resultado flush_estoque(Api& api) { return flush_estoque(api, Json::object()); }

void registrar_estoque(Api& api) {
  api.registrar("converter_qtd", converter_qtd);
  api.registrar("enfileirar_estoque", enfileirar_estoque);
  api.registrar("reimprimir_etiqueta", reimprimir_etiqueta);
  api.registrar("flush_estoque", [](Api& a, const Json&) { return flush_estoque(a); });
  api.registrar("list_pendentes", list_pendentes);
  api.registrar("reprocessar_travados", reprocessar_travados);
  api.registrar("descartar_travados", descartar_travados);
  api.registrar("estornar", estornar);
  api.registrar("tentar_agora", tentar_agora);
}
