// Stock entries: queueing, the flush pass with its outcome rules, and the identification label data.
#include "estoque/estoque.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/formatos.hpp"
#include "base/texto.hpp"
#include "base/uuid.hpp"
#include "erp/api_client.hpp"
#include "etiqueta/lote.hpp"
#include "filas/politica.hpp"
#include "filas/voo_unico.hpp"

namespace estoque {

namespace {

// Used only when the configuration has no `filial` key at all; a key that is present but blank
// stays blank, and `payload_envio` then leaves the field out.
constexpr const char* FILIAL_PADRAO = "01";
// A value this close to its truncated whole part counts as whole, so 2.0000000001 prints as "2" on
// the label.
constexpr double TOLERANCIA_INTEIRO = 1e-9;

// Text of a JSON field as stored: strings trimmed, integers in digits, anything else empty.
std::string texto_de(const Json& obj, const char* chave) {
  // Only strings and integers give text: 42 becomes "42", while a float, a boolean or null gives
  // an empty string, as does a missing key or a non-object.
  if (!obj.is_object()) return "";
  const auto it = obj.find(chave);
  if (it == obj.end()) return "";
  if (it->is_string()) return texto::aparar(it->get_ref<const std::string&>());
  if (it->is_number_integer()) return it->dump();
  return "";
}

// Both sides are trimmed, so ("  ", " X ") gives "X", and a blank first value falls back to the
// second.
std::string primeiro_nao_vazio(const std::string& a, const std::string& b) {
  const std::string x = texto::aparar(a);
  return x.empty() ? texto::aparar(b) : x;
}

std::string formatar_local(const char* formato) { return formatos::agora_local(formato); }

// The lambda holds the shared_ptr, so the client lives as long as any copy of the returned
// Lancador.
Lancador lancador_do_cliente(const Config& cfg) {
  // A client of its own: no token from earlier calls, so in token mode the pass starts with a login.
  std::shared_ptr<ApiClient> cliente = criar_api_client(cfg);
  return [cliente](const Json& payload) { return cliente->lancar_estoque(payload); };
}

// A string `doc` is trimmed and a number is dumped (123 gives "123"); a missing or null `doc`, or
// a reply that is not an object, gives an empty string.
std::string doc_da_resposta(const Json& resposta) {
  if (!resposta.is_object()) return "";
  const auto it = resposta.find("doc");
  if (it == resposta.end() || it->is_null()) return "";
  return texto::aparar(it->is_string() ? it->get_ref<const std::string&>() : it->dump());
}

}  // namespace

std::string hoje_aaaammdd() { return formatar_local("%Y%m%d"); }
std::string agora_iso() { return formatar_local("%Y-%m-%dT%H:%M:%S"); }

// Checks run in order: product in the cache, a known warehouse, a configured TM, a finite
// quantity, then its range. The first failure throws ErroValidacao before anything is stored. The
// finiteness test comes first because NaN fails every comparison and would slip past both range
// checks.
cache::MovPendente enfileirar(const Config& cfg, const std::string& produto, double qtd, const Json& extra) {
  const std::string cod = texto::aparar(produto);
  const auto prod = cache::get_produto(cod);
  if (!prod) throw ErroValidacao(fmt::format("Produto '{}' nao existe no cache. Sincronize.", cod));
  const std::string armazem = texto::aparar(config::texto(cfg, "mov_armazem"));
  if (armazem.empty() || !cache::get_armazem(armazem)) throw ErroValidacao("Selecione um armazem valido.");
  const std::string tm = texto::aparar(config::texto(cfg, "mov_tm"));
  if (tm.empty()) throw ErroValidacao("TM de movimentacao nao configurada (Configuracoes).");
  if (!std::isfinite(qtd)) throw ErroValidacao("Quantidade invalida.");
  if (qtd <= 0) throw ErroValidacao("Informe a quantidade (caixas, macos ou hastes).");
  if (qtd > MAX_MACOS_LANCAMENTO) {
    throw ErroValidacao(fmt::format("Quantidade acima do maximo de {} macos por lancamento.", MAX_MACOS_LANCAMENTO),
                        "qtd");
  }

  cache::MovPendente reg;
  reg.ref = uuid::novo_ref();
  // Code, description and unit come from the cached product record, not from the text the caller
  // passed.
  reg.produto = texto_de(*prod, "cod");
  reg.desc = texto_de(*prod, "desc");
  reg.um = texto_de(*prod, "um");
  reg.qtd = qtd;
  reg.armazem = armazem;
  reg.tm = tm;
  reg.filial = cfg.contains("filial") ? texto::aparar(config::texto(cfg, "filial")) : FILIAL_PADRAO;
  reg.lote = texto_de(extra, "lote");
  reg.unid = texto_de(extra, "unid");
  reg.estufa = texto_de(extra, "estufa");
  reg.operador = texto_de(extra, "operador");
  reg.dtfab = texto_de(extra, "dtfab");
  reg.validade = texto_de(extra, "validade");
  reg.criado_em = agora_iso();
  // A fresh random ref never collides; if it ever did, the older entry must not be taken for this one.
  if (!cache::add_pendente(reg)) throw std::runtime_error("ref repetida ao enfileirar: " + reg.ref);
  LOG->info("Estoque enfileirado ref={} prod={} qtd={} arm={} tm={}", reg.ref, reg.produto, reg.qtd, reg.armazem,
            reg.tm);
  return reg;
}

Json payload_envio(const cache::MovPendente& reg) {
  Json p = {{"ref", reg.ref},         {"produto", reg.produto},
            {"qtd", reg.qtd},         {"um", reg.um},
            {"armazem", reg.armazem}, {"tm", reg.tm},
            {"lote", reg.lote},       {"unid", reg.unid},
            {"estufa", reg.estufa},   {"operador", reg.operador},
            {"dtfab", reg.dtfab},     {"validade", reg.validade}};
  // Without a branch of its own the entry goes without the field and the client adds its configured one.
  if (!texto::aparar(reg.filial).empty()) p["filial"] = reg.filial;
  return p;
}

std::string _enviar_um(ApiClient& api, const cache::MovPendente& reg) {
  return doc_da_resposta(api.lancar_estoque(payload_envio(reg)));
}

namespace {

Json uma_passada(const std::vector<cache::MovPendente>& itens, const Config& cfg, const Progresso& progress,
                 const FabricaLancador& fabrica) {
  // An empty selection returns zero counts without building a client, so no login is made.
  if (itens.empty()) return Json{{"enviados", 0}, {"falhas", 0}, {"fila", 0}};

  // With no factory, every pass gets a fresh client through `lancador_do_cliente`.
  const Lancador lancar = fabrica ? fabrica(cfg) : lancador_do_cliente(cfg);
  std::vector<filas::Item> selecao;
  selecao.reserve(itens.size());
  // Each selection entry sits at the same position as its record in `itens`; the three operations
  // below find the record by that index, so both vectors must stay in step.
  for (const auto& reg : itens) selecao.push_back({reg.ref, reg.tentativas});
  // The operations reserve an entry, send it and return the `doc` of the reply, then record the
  // status, doc and reason in the store; only ENVIADO entries are reported to `progress`.
  const filas::Contagem n = filas::passada(
      selecao, filas::Operacoes{
                   [&](std::size_t i) { return cache::reservar_envio(itens[i].ref); },
                   [&](std::size_t i) { return doc_da_resposta(lancar(payload_envio(itens[i]))); },
                   [&](std::size_t i, const std::string& status, const std::string& doc, const std::string& motivo) {
                     cache::concluir_envio({itens[i].ref, status, doc, motivo});
                     if (status == cache::status_mov::ENVIADO && progress) {
                       progress(fmt::format("Estoque enviado: {} (doc {})", itens[i].produto, doc.empty() ? "-" : doc));
                     }
                   },
               });

  // These totals are read from the store after the pass, so they cover every queued entry, not
  // just this selection.
  const auto total = cache::counts_pendentes();
  LOG->info("Flush estoque: enviados={} falhas={} recusados={} travados={} fila={}", n.enviados, n.falhas, n.recusados,
            n.travados, total.fila());
  return Json{{"enviados", n.enviados},        {"falhas", n.falhas},   {"recusados", n.recusados},
              {"travados", n.travados},        {"fila", total.fila()}, {"trava_total", total.travado},
              {"recusa_total", total.recusado}};
}

// Returned when `executar` yields nothing: zero sent, the current queue size, and `em_andamento`
// set to true.
Json em_andamento() {
  LOG->info("Flush estoque: outro envio em andamento leva os novos lancamentos");
  return Json{{"enviados", 0}, {"falhas", 0}, {"fila", cache::counts_pendentes().fila()}, {"em_andamento", true}};
}

}  // namespace

Json flush(const Config& cfg, const Progresso& progress, const FabricaLancador& fabrica) {
  // The list is read inside the lambda, so it is taken only when `executar` runs the pass.
  const auto completa = [&] { return uma_passada(cache::list_para_enviar(MAX_POR_FLUSH), cfg, progress, fabrica); };
  if (auto r = filas::voo_estoque().executar(completa)) return *r;
  return em_andamento();
}

Json enviar_lancamento(const Config& cfg, const std::string& ref, const FabricaLancador& fabrica) {
  const auto so_este = [&] {
    std::vector<cache::MovPendente> itens;
    const auto reg = cache::get_pendente(ref);
    // Only PENDENTE or INCERTO entries are sent; an unknown ref or any other status leaves the
    // list empty, which gives the zero result.
    if (reg && (reg->status == cache::status_mov::PENDENTE || reg->status == cache::status_mov::INCERTO)) {
      itens.push_back(*reg);
    }
    return uma_passada(itens, cfg, {}, fabrica);
  };
  const auto completa = [&] { return uma_passada(cache::list_para_enviar(MAX_POR_FLUSH), cfg, {}, fabrica); };
  // Both the single-entry pass and the full pass are handed to `executar`; an empty result leads
  // to the in-progress answer.
  if (auto r = filas::voo_estoque().executar(so_este, completa)) return *r;
  return em_andamento();
}

// Null gives "0", a non-number or a non-finite value gives "". A whole value prints without
// decimals; anything else gets three decimals with a comma, so 2.5 gives "2,500". For -1e-10,
// trunc gives -0, which is within tolerance, and adding 0.0 prints "0".
std::string qtd_etiqueta(const Json& qtd) {
  if (qtd.is_null()) return "0";
  if (!qtd.is_number()) return "";
  const double v = qtd.get<double>();
  if (!std::isfinite(v)) return "";
  const double inteiro = std::trunc(v);
  if (std::fabs(v - inteiro) <= TOLERANCIA_INTEIRO)
    return fmt::format("{:.0f}", inteiro + 0.0);  // + 0.0 turns -0 into 0
  std::string s = fmt::format("{:.3f}", v);
  // Fixed notation of a finite value always contains a dot, so `find` cannot return npos here.
  s[s.find('.')] = ',';
  return s;
}

Json dados_etiqueta(const Json& prod, const std::optional<cache::MovPendente>& reg, const std::string& doc) {
  const bool rastreado = lote::produto_rastreado(prod);
  const std::string cod = primeiro_nao_vazio(reg ? reg->produto : "", texto_de(prod, "cod"));
  // Values from the queued entry win over the catalogue product when they are not blank. Without
  // an entry, `qtd` is "0" (null goes to `qtd_etiqueta`), and `dtfab` and `lote_legivel` are
  // empty. `lote_legivel` is also empty for a product that is not tracked, and the QR payload is
  // the same code as `cod`.
  return Json{{"cod", cod},
              {"desc", primeiro_nao_vazio(reg ? reg->desc : "", texto_de(prod, "desc"))},
              {"qtd", qtd_etiqueta(reg ? Json(reg->qtd) : Json())},
              {"um", primeiro_nao_vazio(reg ? reg->um : "", texto_de(prod, "um"))},
              {"doc", texto::aparar(doc)},
              {"dtfab", reg ? texto::aparar(reg->dtfab) : ""},
              {"rastreado", rastreado},
              {"lote_legivel", rastreado && reg ? lote::lote_legivel_de17(reg->lote) : ""},
              {"qr_payload", cod}};
}

}  // namespace estoque
