// Bridge operations of the reports screen: load a report from the ERP history, save it as PDF or print it on the
// A4 printer, and test the A4 printer being edited in the settings.
#include "base/formatos.hpp"
#include "base/valores.hpp"
#include "bridge/relatorios_bridge.hpp"

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/texto.hpp"
#include "bridge/desbloqueio.hpp"
#include "erp/api_client.hpp"
#include "impressao/ipp.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"
#include "relatorios/relatorio_pagina.hpp"
#include "relatorios/relatorios.hpp"

namespace fs = std::filesystem;

namespace {

// PDFs saved by this screen go in this folder under the data directory, with a name built from the
// report's type, period and the time of day.
constexpr const char* PASTA_RELATORIOS = "relatorios";
// Shown when the ERP's answer does not repeat the asked range in its `de` and `ate`, since its
// rows would then cover another period.
constexpr const char* MSG_TVETIQ =
    "O Protheus ainda nao aceita faixa de datas neste relatorio (TVETIQ desatualizado ou faixa recusada). Peca a "
    "publicacao do fonte TVETIQ.prw.";

// A field of an argument or answer as trimmed text; numbers keep their JSON form, missing or null give "".
std::string texto_de(const Json& obj, const char* chave) { return texto::aparar(valores::texto_de(obj, chave)); }

// A key given by the screen, or nothing when it is absent (or null) so the saved setting applies.
std::optional<std::string> dado(const Json& arg, const char* chave) {
  // Only an absent or null key falls back to the saved setting; an explicit "" is a value, so an
  // emptied field clears that setting for the call (after trimming, _alvo_a4 sees it empty and
  // moves to its next choice).
  if (!arg.is_object() || !arg.contains(chave) || arg[chave].is_null()) return std::nullopt;
  return texto_de(arg, chave);
}

// Only exactly eight digits are reordered, as characters 7-8, 5-6 and 1-4 joined by slashes; any
// other text comes back unchanged, so a bad date shows as the ERP sent it.
std::string data_br(const std::string& aaaammdd) {
  if (aaaammdd.size() != 8 || aaaammdd.find_first_not_of("0123456789") != std::string::npos) return aaaammdd;
  return aaaammdd.substr(6, 2) + "/" + aaaammdd.substr(4, 2) + "/" + aaaammdd.substr(0, 4);
}

// Six digits of local time in the PDF name, so saving the same report again gets a new file unless
// both saves fall in the same second.
std::string hora_hhmmss() { return formatos::agora_local("%H%M%S"); }

// The IPP probes and prints in progress, so that the screen can stop them while the printer is being contacted.
class ChamadasA4 {
 public:
  // One call, known to `cancelar` while it lives.
  class Chamada {
   public:
    // Registers the address of this call's own Cancelamento under the owner's lock. The owner is
    // held by reference, so a Chamada must not outlive its ChamadasA4.
    explicit Chamada(ChamadasA4& dono) : dono_(dono) {
      std::lock_guard trava(dono_.trava_);
      dono_.em_curso_.insert(&cancelamento_);
    }
    // Removes the address under the same lock that `cancelar` holds while it iterates, so
    // `cancelar` never reaches a Cancelamento that is already destroyed.
    ~Chamada() {
      std::lock_guard trava(dono_.trava_);
      dono_.em_curso_.erase(&cancelamento_);
    }
    // The set holds this object's member address; a copy would cancel and unregister an address
    // the set does not track.
    Chamada(const Chamada&) = delete;
    Chamada& operator=(const Chamada&) = delete;
    const ipp::Cancelamento& cancelamento() const { return cancelamento_; }

   private:
    ChamadasA4& dono_;
    ipp::Cancelamento cancelamento_;
  };

  // Cancels every call in progress; how many there were.
  std::size_t cancelar() {
    // The count is the set's size while the lock is held: calls that start after this returns are
    // not cancelled.
    std::lock_guard trava(trava_);
    for (ipp::Cancelamento* c : em_curso_) c->cancelar();
    return em_curso_.size();
  }

 private:
  std::mutex trava_;
  // Raw pointers owned by the live Chamada objects; each is present only between its constructor
  // and destructor.
  std::set<ipp::Cancelamento*> em_curso_;
};

// The catalogue lookups of one report load. Each remembers its answers, so the local store is read once per
// distinct product or preparer instead of once per history row (a month of rows would take seconds otherwise).
class Consultas {
 public:
  // Reads the whole variety list once per report, mapping `codvar` to `descricao`; the per-product
  // lookups below only consult this map.
  Consultas() {
    for (const Json& v : cache::list_variedades_cache())
      descricao_variedade_[texto_de(v, "codvar")] = texto_de(v, "descricao");
  }

  std::string variedade(const std::string& produto, const std::string& descricao) {
    // try_emplace caches an empty answer too, so a product with no known variety is looked up in
    // the store only once.
    auto [it, novo] = variedade_.try_emplace(produto);
    if (novo) {
      const auto d = descricao_variedade_.find(cache::variedade_de_produto(produto));
      it->second = d == descricao_variedade_.end() ? std::string() : d->second;
    }
    // The fallback from the row's own description is not cached: two rows of one product with
    // different descriptions can give different varieties.
    return it->second.empty() ? apontamento::variedade_de(descricao) : it->second;
  }

  std::string grupo(const std::string& produto) {
    auto [it, novo] = grupo_.try_emplace(produto);
    if (novo) {
      // A product missing from the store is remembered as "", and the report then shows no group
      // for it.
      const auto p = cache::get_produto(produto);
      it->second = p ? texto_de(*p, "grupo") : std::string();
    }
    return it->second;
  }

  std::string preparador(const std::string& codigo) {
    auto [it, novo] = preparador_.try_emplace(codigo);
    if (novo) {
      // Same pattern for preparers: one store read per distinct code, "" when the code is unknown.
      const auto p = cache::get_preparador(codigo);
      it->second = p ? texto_de(*p, "desc") : std::string();
    }
    return it->second;
  }

 private:
  std::map<std::string, std::string> descricao_variedade_;
  // Keyed by product code (variedade_, grupo_) or preparer code (preparador_).
  std::unordered_map<std::string, std::string> variedade_, grupo_, preparador_;
};

Json agregar(const std::string& tipo, const Json& itens) {
  // Held by shared_ptr so every lookup callback captures the same cache; copying the callbacks
  // does not copy the answers.
  auto consultas = std::make_shared<Consultas>();
  const relatorios::BuscaGrupo grupo = [consultas](const std::string& p) { return consultas->grupo(p); };
  // Any type other than "producao" gets the preparer report; `relatorio` has already rejected
  // unknown types before calling this.
  if (tipo == "producao")
    return relatorios::producao(
        itens, [consultas](const std::string& p, const std::string& d) { return consultas->variedade(p, d); }, grupo);
  return relatorios::preparador(
      itens, [consultas](const std::string& c) { return consultas->preparador(c); }, grupo);
}

// The history of the unit for the period; the ERP's failures become the operator's messages.
std::pair<Json, Json> consultar_historico(Api& api, const std::string& unidade, const std::string& de,
                                          const std::string& ate) {
  try {
    // The day count is passed along with the range; whether the ERP honoured the range is checked
    // by the caller from the answer's `de` and `ate`.
    return api._api()->historico(unidade, 7, de, ate);
  } catch (const ApiBusinessError& e) {
    throw ErroValidacao(fmt::format("Protheus recusou a consulta: {}", e.what()));
  } catch (const ApiError& e) {
    LOG->warn("Historico do relatorio nao lido: {}", e.what());
    throw ErroValidacao(fmt::format("Sem conexao para montar o relatorio: {}", palavras_para_operador(e)));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("relatorio", e);
    throw ErroValidacao(fmt::format("Falha ao consultar o Protheus: {}", e.what()));
  }
}

Resultado relatorio(Api& api, const Json& arg) {
  // Checks the unlock carried in `arg` before anything else; it may throw and end the call here.
  desbloqueio::exigir(api._reload_cfg(), arg);
  // The previous report is dropped first, so any failure below leaves none loaded and
  // `relatorio_saida` answers "Carregue o relatorio primeiro."
  api.set_relatorio(nullptr);
  const std::string tipo = texto_de(arg, "tipo");
  const auto def = _tipo_relatorio(tipo);
  if (!def) return _erro("Relatorio desconhecido.", "tipo");
  // validar_periodo reports a bad period in `erro` and names the screen field in `campo`, which go
  // back to the screen unchanged.
  const relatorios::Periodo periodo = relatorios::validar_periodo(texto_de(arg, "de"), texto_de(arg, "ate"));
  if (!periodo.erro.empty()) return _erro(periodo.erro, periodo.campo);

  const Config cfg = api._reload_cfg();
  const std::string unidade = texto::aparar(config::texto(cfg, "unidade_fixa"));
  if (unidade.empty()) return _erro("Defina a unidade de producao nas Configuracoes.", "unidade");

  // consultar_historico throws ErroValidacao instead of returning an error, so this call ends
  // there with its message.
  const auto [itens, resposta] = consultar_historico(api, unidade, periodo.de, periodo.ate);
  // An older ERP route ignores the range and answers a window of days: its figures would be for another period.
  if (texto_de(resposta, "de") != periodo.de || texto_de(resposta, "ate") != periodo.ate) return _erro(MSG_TVETIQ);

  Json res = agregar(tipo, itens);
  const std::string periodo_txt = _periodo_texto(periodo.de, periodo.ate);
  const std::string titulo = fmt::format("{} - {}", def->titulo, periodo_txt);
  const std::string emitido = relatorio_pagina::agora_br();
  // The row count is taken before `res` is moved into the stored report below.
  const std::size_t qtd = res["linhas"].size();
  // `saida` copies columns, rows, total and notes out of `res` here; this must come before the
  // move into set_relatorio, which empties `res`.
  Json saida{{"ok", true},
             {"erro", ""},
             {"campo", ""},
             {"tipo", tipo},
             {"titulo", titulo},
             {"periodo", periodo_txt},
             {"emitido", emitido},
             {"qtd", qtd},
             {"colunas", res["colunas"]},
             {"linhas", res["linhas"]},
             {"total", res["total"]},
             {"notas", res["notas"]}};
  // The stored report holds everything render needs (title, range label, aggregate, footer, issue
  // time), so each output is drawn again from it without asking the ERP.
  api.set_relatorio(
      std::make_shared<const Json>(Json{{"tipo", tipo},
                                        {"de", periodo.de},
                                        {"ate", periodo.ate},
                                        {"faixa", def->faixa},
                                        {"res", std::move(res)},
                                        {"titulo", titulo},
                                        {"rodape", _rodape_unidade(unidade, config::texto(cfg, "unidade_fixa_nome"))},
                                        {"emitido", emitido}}));
  // Logs raw history rows against aggregated rows; a non-array answer counts 0.
  LOG->info("Relatorio {} {}..{}: {} linha(s) cruas -> {} linha(s)", tipo, periodo.de, periodo.ate,
            itens.is_array() ? itens.size() : 0, qtd);
  return saida;
}

// The PDF is saved and then opened with the system's viewer; failing to open it is only logged and
// the result is still ok.
Resultado saida_pdf(const Json& rel, const std::vector<relatorio_pagina::Pagina>& paginas) {
  fs::path caminho;
  try {
    const fs::path pasta = config::base_dir() / PASTA_RELATORIOS;
    fs::create_directories(pasta);
    caminho = pasta / fmt::format("{}_{}_{}_{}.pdf", rel["tipo"].get<std::string>(), rel["de"].get<std::string>(),
                                  rel["ate"].get<std::string>(), hora_hhmmss());
    relatorio_pagina::salvar_pdf(paginas, caminho);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("relatorio_saida pdf", e);
    return _erro(fmt::format("Falha ao gravar o PDF: {}", e.what()));
  }
  try {
    plataforma::abrir_arquivo(caminho);
  } catch (const std::exception& e) {
    LOG->warn("nao abriu {}: {}", caminho.string(), e.what());
  }
  LOG->info("Relatorio PDF: {} ({} pagina(s))", caminho.string(), paginas.size());
  return Resultado{{"ok", true}, {"erro", ""}, {"caminho", caminho.string()}, {"paginas", paginas.size()}};
}

Resultado saida_impressora(const Config& cfg, const Json& rel, const std::vector<relatorio_pagina::Pagina>& paginas,
                           const ipp::Cancelamento& cancelamento) {
  // Throws ErroValidacao when neither a printer name nor a host is configured; that is outside the
  // try below.
  const AlvoA4 alvo = _alvo_a4(cfg);
  const std::string documento = "Relatorio Tolvane - " + rel["titulo"].get<std::string>();
  // Stays "driver" for the spooler path; the IPP path replaces it with the format the printer
  // accepted.
  std::string formato = "driver";
  try {
    if (alvo.modo == "driver") {
      printing::send_pages_gdi(alvo.alvo, paginas, documento, relatorio_pagina::DPI);
    } else {
      // Each page is compressed once, for the PDF and for PNG jobs alike.
      const auto comprimidas = grafico::comprimir(paginas);
      formato =
          ipp::imprimir(alvo.alvo, relatorio_pagina::pdf_de_comprimidas(comprimidas), paginas, relatorio_pagina::DPI,
                        ipp::PORTA, documento, ipp::USUARIO, ipp::Prazos{}, std::nullopt, comprimidas, &cancelamento)
              .formato;
    }
  } catch (const ipp::IppErro& e) {
    // IPP errors already carry operator wording, so their text goes back as is, with no diagnostic
    // dump.
    return _erro(e.what());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("relatorio_saida impressora", e);
    return _erro(fmt::format("Falha ao imprimir: {}", e.what()));
  }
  LOG->info("Relatorio impresso em {} ({} pagina(s), {})", alvo.alvo, paginas.size(), formato);
  return Resultado{
      {"ok", true}, {"erro", ""}, {"impressora", alvo.alvo}, {"paginas", paginas.size()}, {"formato", formato}};
}

// Output of the loaded report; a failure leaves it loaded so the operator can retry or pick the other output.
Resultado relatorio_saida(Api& api, const Json& arg, ChamadasA4& chamadas) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  // Registered before anything else, so `cancelar_a4` counts this call even when it turns out to
  // be a PDF or fails early; only the printer path uses the cancellation.
  const ChamadasA4::Chamada chamada(chamadas);
  const auto rel = api.relatorio_atual();
  if (!rel) return _erro("Carregue o relatorio primeiro.");
  const Config cfg = api._reload_cfg();
  const std::string formato = texto_de(arg, "formato");
  std::vector<relatorio_pagina::Pagina> paginas;
  try {
    // Pages are rendered on every output call, so a PDF and a print of the same load are drawn
    // separately.
    paginas =
        relatorio_pagina::render((*rel)["titulo"].get<std::string>(), (*rel)["faixa"].get<std::string>(), (*rel)["res"],
                                 (*rel)["rodape"].get<std::string>(), (*rel)["emitido"].get<std::string>());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("relatorio_saida render", e);
    return _erro(fmt::format("Falha ao montar as paginas: {}", e.what()));
  }
  if (formato == "pdf") return saida_pdf(*rel, paginas);
  if (formato == "impressora") return saida_impressora(cfg, *rel, paginas, chamada.cancelamento());
  return _erro("Formato desconhecido.", "formato");
}

Resultado testar_driver(const std::string& printer) {
  // Driver mode only checks that the spooler knows the name; nothing is printed.
  if (!printing::printer_exists(printer))
    return _erro(fmt::format("Impressora '{}' nao encontrada no {}.", printer, plataforma::nome_do_spooler()),
                 "printer_a4");
  // An empty host leaves the IP out of the message.
  const std::string host = printing::printer_host(printer);
  const std::string msg =
      fmt::format("'{}' encontrada. Vai imprimir pelo driver do {}{}.", printer, plataforma::nome_do_spooler(),
                  host.empty() ? std::string() : " (IP " + host + ")");
  return Resultado{{"ok", true},   {"erro", ""}, {"modo", "driver"}, {"impressora", printer},
                   {"host", host}, {"msg", msg}};
}

Resultado testar_ipp(const std::string& host, const ipp::Cancelamento& cancelamento) {
  ipp::Sondagem sondagem;
  try {
    // A thrown error becomes a generic failure; a probe that ran but got no capabilities reports
    // its own `erro` below.
    sondagem = ipp::sondar(host, ipp::PORTA, ipp::Prazos{}, &cancelamento);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("testar_a4", e);
    return _erro(fmt::format("Falha ao sondar a impressora: {}", e.what()));
  }
  // The error is tied to the host field only when the probe judged the address itself invalid.
  if (!sondagem.capacidades) return _erro(sondagem.erro, sondagem.endereco_invalido ? "printer_a4_host" : "");
  const ipp::Capacidades& cap = *sondagem.capacidades;
  const std::string formato = ipp::mime_escolhido(cap.formatos);
  const std::string msg = fmt::format("{} respondeu{}. Vai imprimir pela rede (IPP) em {}.", host,
                                      cap.modelo.empty() ? std::string() : " (" + cap.modelo + ")", formato);
  return Resultado{{"ok", true},         {"erro", ""},           {"modo", "ipp"},
                   {"host", host},       {"modelo", cap.modelo}, {"formatos", cap.formatos},
                   {"formato", formato}, {"tls", cap.tls},       {"msg", msg}};
}

// The values being edited in the settings; the section may name them after their settings keys.
Resultado testar_a4(Api& api, const Json& arg, ChamadasA4& chamadas) {
  // The short key wins over the settings key; each lookup is evaluated twice, with the same
  // result.
  const auto host = dado(arg, "host") ? dado(arg, "host") : dado(arg, "printer_a4_host");
  const auto printer = dado(arg, "printer") ? dado(arg, "printer") : dado(arg, "printer_a4");
  // A printer name takes precedence over a host, so when both are given the driver test runs and
  // the host is ignored.
  const AlvoA4 alvo = _alvo_a4(api._reload_cfg(), host, printer);
  if (alvo.modo == "driver") return testar_driver(alvo.alvo);
  // Only the IPP probe is registered for cancelling; the driver test does not contact the printer
  // over the network.
  const ChamadasA4::Chamada chamada(chamadas);
  return testar_ipp(alvo.alvo, chamada.cancelamento());
}

}  // namespace

std::optional<TipoRelatorio> _tipo_relatorio(const std::string& tipo) {
  // Built once on first use; `faixa` is the second value, empty for the preparer report.
  static const std::map<std::string, TipoRelatorio> TITULOS_REL{
      {"producao", {"Produção", "Qtd. Produzida"}},
      {"preparador", {"Hastes por Preparador", ""}},
  };
  const auto it = TITULOS_REL.find(tipo);
  if (it == TITULOS_REL.end()) return std::nullopt;
  return it->second;
}

std::string _periodo_texto(const std::string& de, const std::string& ate) {
  // Each end goes through data_br, so a malformed date appears as given.
  return fmt::format("{} até {}", data_br(de), data_br(ate));
}

std::string _rodape_unidade(const std::string& unidade, const std::string& nome) {
  // Dashes and spaces are trimmed at both ends: with an empty name, unit "01" gives "Unidade 01 -
  // " and then "Unidade 01"; a name that itself ends in a dash loses it too.
  const std::string t = fmt::format("Unidade {} - {}", unidade, nome);
  const auto ini = t.find_first_not_of(" -");
  // Reached only when the text is nothing but spaces and dashes, which the fixed "Unidade" prefix
  // rules out.
  if (ini == std::string::npos) return "";
  return t.substr(ini, t.find_last_not_of(" -") - ini + 1);
}

AlvoA4 _alvo_a4(const Config& cfg, const std::optional<std::string>& host, const std::optional<std::string>& printer) {
  // A given value replaces the saved one even when empty; the result is trimmed before the
  // emptiness test.
  const std::string p = texto::aparar(printer ? *printer : config::texto(cfg, "printer_a4"));
  if (!p.empty()) return AlvoA4{"driver", p};
  const std::string h = texto::aparar(host ? *host : config::texto(cfg, "printer_a4_host"));
  if (!h.empty()) return AlvoA4{"ipp", h};
  throw ErroValidacao("Impressora A4 nao configurada: escolha uma em Configuracoes ou digite o IP.", "printer_a4");
}

void registrar_relatorios(Api& api) {
  // One registry shared by the three operations below, kept alive by their captures for as long as
  // they stay registered.
  auto chamadas = std::make_shared<ChamadasA4>();
  api.registrar("relatorio", relatorio);
  api.registrar("relatorio_saida", [chamadas](Api& a, const Json& arg) { return relatorio_saida(a, arg, *chamadas); });
  api.registrar("testar_a4", [chamadas](Api& a, const Json& arg) { return testar_a4(a, arg, *chamadas); });
  // Stops the A4 printer being contacted (probe or IPP print); answers how many calls were stopped.
  api.registrar("cancelar_a4", [chamadas](Api&, const Json&) {
    // Counts the probes and outputs in progress right now; a count of 0 means nothing was being
    // contacted.
    return Resultado{{"ok", true}, {"erro", ""}, {"cancelados", chamadas->cancelar()}};
  });
}
