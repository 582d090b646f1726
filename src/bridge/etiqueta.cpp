// Bridge operations of the label screen (list_impressoras, testar_impressao, preparar_etiqueta,
// imprimir_etiqueta) and the label record they build.
#include "bridge/etiqueta.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "armazenamento/cache.hpp"
#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/erros.hpp"
#include "base/formatos.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "bridge/catalogo.hpp"
#include "bridge/desbloqueio.hpp"
#include "bridge/diario.hpp"
#include "bridge/envio_etiquetas.hpp"
#include "bridge/trabalhos_impressao.hpp"
#include "etiqueta/label.hpp"
#include "etiqueta/lote.hpp"
#include "grafico/imagem_io.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"
#include "plataforma/sistema.hpp"

namespace etiqueta {

namespace {

// Upper limit on the letters and digits of a product code. montar_dados_etiqueta refuses a longer
// code before it builds the lot from it.
constexpr std::size_t COD_LOTE_MAX = lote::COD_LOTE_LEN;
// The same sentence goes to the job table as the refusal reason and to the page as the answer
// whenever the print worker does not take a job.
constexpr const char* FILA_CHEIA =
    "A fila de impressao esta cheia. Espere as etiquetas em andamento sairem e imprima de novo.";

// Every record and request field is read as text through this helper, so a missing key gives
// whatever valores::texto_de answers for it.
std::string campo(const Json& obj, const char* chave) { return valores::texto_de(obj, chave); }

std::string campo_aparado(const Json& obj, const char* chave) { return texto::aparar(campo(obj, chave)); }

// A product's numeric field as a real number; empty, missing or unreadable counts as 0.
double real(const Json& obj, const char* chave) {
  const auto it = obj.find(chave);
  if (it == obj.end()) return 0.0;
  return valores::real_de(*it).value_or(0.0);
}

// A label date may reach back a year at most; beyond DIAS_SEM_SUPERVISOR_PADRAO days (or the supervisor's figure) it
// needs the supervisor.
constexpr long MAX_DIAS_ATRAS = 366;
// Default for the "dias_etiqueta_sem_supervisor" setting. With it, a date 8 days back needs the
// supervisor, while 7 days back needs only the operator's confirmation.
constexpr double DIAS_SEM_SUPERVISOR_PADRAO = 7;

// Whole days from `d` back to today (negative for a future date).
long dias_atras(std::chrono::year_month_day d) {
  // Subtracts whole sys_days, so yesterday gives 1 and today gives 0, whatever the time of day.
  return static_cast<long>((std::chrono::sys_days(hoje()) - std::chrono::sys_days(d)).count());
}

// Fixed-width, zero-padded digits, so comparing two results as strings gives the same order as
// comparing the dates; imprimir_etiqueta relies on this.
std::string yyyymmdd(std::chrono::year_month_day d) {
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// The record's own "op" wins; when it is empty, the op is derived from the product code. The
// serial comes from the caller, so a preview carries SERIAL_PREVIA and each printed label carries
// its drawn serial.
std::string qr_de(const Json& rec, const std::string& serial) {
  std::string op = campo(rec, "op");
  if (op.empty()) op = lote::op_produto(campo(rec, "cod"));
  return lote::montar_qr({{"TIPO", "N"},
                          {"OP", op},
                          {"COD", campo(rec, "cod")},
                          {"QTD", campo(rec, "qtd_2um")},
                          {"LOTE", campo(rec, "lote17")},
                          {"UNID", campo(rec, "unid")},
                          {"ESTUFA", campo(rec, "estufa")},
                          {"OPERADOR", campo(rec, "operador_cod")},
                          {"SERIAL", serial}});
}

// Number of labels: a whole decimal number, at least 1 ("1" when the field is absent).
int quantidade_etiquetas(const Json& arg) {
  const auto it = arg.find("qtd_etq");
  // An absent or null field counts as one label. Any other value is read as trimmed text, so " 12
  // " gives 12.
  const std::string t = (it == arg.end() || it->is_null()) ? "1" : campo_aparado(arg, "qtd_etq");
  std::string_view digitos = t;
  if (!digitos.empty() && digitos[0] == '+') digitos.remove_prefix(1);
  while (digitos.size() > 1 && digitos[0] == '0') digitos.remove_prefix(1);
  // The limit of 9 digits keeps the number well inside long long before it is parsed. "-3", "",
  // "1.5" and anything longer than 9 digits all fall to 0 and are refused.
  const bool inteiro = !digitos.empty() && digitos.size() <= 9 &&
                       std::all_of(digitos.begin(), digitos.end(), [](char c) { return c >= '0' && c <= '9'; });
  const long long n = inteiro ? numeros::ler_inteiro(digitos).value_or(0) : 0;
  if (n < 1) throw ErroValidacao("Quantidade de etiquetas invalida.", "qtd_etq");
  // Checked after the lower bound, so "1001" gets the roll-size message rather than the generic
  // one.
  if (n > ETIQUETAS_MAX)
    throw ErroValidacao(
        fmt::format("No maximo {} etiquetas por impressao (um rolo inteiro). Divida em mais de uma impressao.",
                    ETIQUETAS_MAX),
        "qtd_etq");
  return static_cast<int>(n);
}

Resultado preparar_etiqueta(Api& api, const Json& arg) {
  // Validation errors from _coletar_etiqueta are not caught here. The label count is checked but
  // unused, since a preview draws no serial.
  const auto [rec, n] = _coletar_etiqueta(api, arg);
  (void)n;
  std::string previa;
  // A failed render only logs a warning: the answer stays ok with an empty preview_png, so the
  // summary still reaches the page.
  try {
    previa = _png_data_url(label::render_label_image(rec, api.cfg()));
  } catch (const std::exception& e) {
    LOG->warn("previa indisponivel: {}", e.what());
  }
  Json resumo = _resumo_etiqueta(rec);
  // The summary also carries the station serial and whether it was derived, both read from the
  // current configuration.
  resumo["estacao"] = lote::_estacao_serial(api.cfg());
  resumo["estacao_derivada"] = lote::estacao_derivada(api.cfg());
  return Resultado{{"ok", true}, {"erro", ""}, {"campo", ""}, {"resumo", resumo}, {"preview_png", previa}};
}

Resultado imprimir_etiqueta(Api& api, const Json& arg) {
  // Checks run in a fixed order: request fields, past-date confirmation, supervisor unlock,
  // printer name, printer state, repeat guard. Only then are a job, a journal and serials created,
  // so every refusal before that point leaves no trace in them.
  const auto [rec, n] = _coletar_etiqueta(api, arg);
  const Config cfg = api.cfg();
  const std::string cod = campo(rec, "cod");
  const std::string dtfab = campo(rec, "dtfab");
  const std::string lote17 = campo(rec, "lote17");

  // dtfab was written by yyyymmdd, so this string comparison is a date comparison.
  const bool passada = dtfab < yyyymmdd(hoje());
  const auto ok_it = arg.find("data_passada_ok");
  // Only a JSON boolean true confirms; a string "true" or a number does not.
  const bool confirmada = ok_it != arg.end() && ok_it->is_boolean() && ok_it->get<bool>();
  if (passada && !confirmada) {
    return _erro("A data da etiqueta e' anterior a hoje. Confirme na tela antes de imprimir.", "dtfab");
  }
  // Further back than the supervisor allows, the supervisor decides.
  const auto dias = dias_atras(catalogo::_parse_dt(dtfab));
  // Example with the default 7: a date 10 days back is both passada and antiga, so the request
  // goes to desbloqueio::exigir after the operator's confirmation was already required above.
  const bool antiga = dias > config::numero(cfg, "dias_etiqueta_sem_supervisor", DIAS_SEM_SUPERVISOR_PADRAO);
  if (antiga) desbloqueio::exigir(cfg, arg);
  const std::string printer = texto::aparar(config::texto(cfg, "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  if (passada) {
    LOG->warn("Etiqueta com DATA ANTERIOR confirmada pelo {}: item={} data={} ({} dias atras)",
              antiga ? "supervisor" : "operador", cod, dtfab, dias);
  }
  // A stopped or rejecting queue would keep the job without printing it: refuse before any serial is drawn.
  const printing::EstadoImpressora estado = printing::estado_impressora(printer);
  if (!estado.pode_imprimir) {
    LOG->warn("Impressao recusada: item={} qtd={} impressora '{}' {}", cod, n, printer, estado.situacao);
    return _erro(estado.texto, "impressora");
  }

  // The repeat key leaves out any serial, so two identical requests in a row match even though
  // each would draw new serials.
  const Json chave = Json::array({"etq", cod, lote17, campo(rec, "estufa"), campo(rec, "operador_cod"), n});
  if (api._repetida(chave)) {
    LOG->warn("Impressao repetida ignorada: item={} qtd={}", cod, n);
    return _erro("Esta etiqueta acabou de ser impressa. Se quiser outra via, espere alguns segundos.");
  }

  // The job goes to the print worker now and takes the labels as their serials are drawn: the first one is
  // spooled while the rest are still being drawn (at most 36 a second) and rendered. Each label's journal row is
  // written before the worker can take it, so a label that may come out is always in the journal.
  auto fila = std::make_shared<FilaEtiquetas>();
  // Registers the job with its label count, printer and the page's own job key. That key is what
  // estado_impressao and parar_impressao look it up by.
  const std::string trabalho = trabalhos::registro().novo(n, printer, "", campo_aparado(arg, "trabalho"));
  const diario::Entrega entrega{trabalho, printer, lote::_estacao_serial(cfg), false};
  try {
    // The journal is opened before the worker can see the job. If opening fails, the job is marked
    // refused and no serial is drawn.
    diario::_abrir(entrega, rec, n);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("imprimir_etiqueta: diario", e);
    trabalhos::registro().recusar(trabalho, e.what());
    return _erro(fmt::format("Erro ao montar a etiqueta: {}", e.what()));
  }
  // The worker refused the job: the journal is closed as not interrupted and the job marked
  // refused before answering.
  if (!_imprimir_fila(api, printer, fila, cfg, fmt::format("item={} qtd={} lote={}", cod, n, lote17), entrega)) {
    diario::_fechar(entrega, false);
    trabalhos::registro().recusar(trabalho, FILA_CHEIA);
    return _erro(FILA_CHEIA);
  }
  Json seriais = Json::array();
  // Handed to adicionar, so each label's journal row is written as it joins the queue.
  const auto escrever = [&entrega](const Json& r) { diario::_antes(entrega, r); };
  try {
    for (int i = 0; i < n; ++i) {
      // The operator's stop, or the worker's end, ends the drawing: the labels drawn so far are the job.
      if (trabalhos::registro().parada_pedida(trabalho)) break;
      // A failure already reported by the worker stops the drawing. The position shown is the next
      // label: after 3 drawn serials it reads "4 de n".
      if (const auto falha = fila->falha()) {
        fila->cancelar("impressao interrompida");
        return _erro(fmt::format("A impressao parou na etiqueta {} de {}: {}", seriais.size() + 1, n, *falha));
      }
      const std::string serial = lote::novo_serial(cfg);
      // When the queue no longer accepts labels, the loop ends and the serial just drawn is not
      // listed.
      if (!fila->adicionar(dados_com_serial(rec, serial), escrever)) break;
      seriais.push_back(serial);
    }
    // Tells the worker no more labels are coming, so it can finish once the queue is drained.
    fila->fechar();
  } catch (const std::exception& e) {
    // Cancelling lets the worker stop instead of waiting for labels that will never come.
    fila->cancelar(fmt::format("etiquetas nao montadas: {}", e.what()));
    diagnostics::erro_com_detalhes("imprimir_etiqueta", e);
    return _erro(fmt::format("Erro ao montar a etiqueta: {}", e.what()));
  } catch (...) {
    fila->cancelar("etiquetas nao montadas");
    // Unknown exceptions still cancel the queue, then go on to the caller unchanged.
    throw;
  }

  // The same serial summary is stored on the job and returned, so the job state and the answer
  // agree.
  const std::string resumo = trabalhos::resumo_seriais(seriais.get<std::vector<std::string>>());
  trabalhos::registro().resumir(trabalho, resumo);
  LOG->info("Etiqueta enfileirada item={} qtd={} lote={}", cod, n, lote17);
  return Resultado{{"ok", true},
                   {"erro", ""},
                   {"campo", ""},
                   {"msg", fmt::format("Imprimindo {} etiqueta(s) | item {} | lote {}", seriais.size(), cod, lote17)},
                   {"impressas", static_cast<int>(seriais.size())},
                   {"lote17", lote17},
                   {"seriais", seriais},
                   {"seriais_resumo", resumo},
                   {"trabalho", trabalho}};
}

// The one mapping of printer state to the fields the page reads; testar_impressao and
// estado_impressora both use it.
Json estado_json(const printing::EstadoImpressora& e) {
  return Json{{"impressora", e.impressora},       {"situacao", e.situacao}, {"aceitando", e.aceitando},
              {"pode_imprimir", e.pode_imprimir}, {"motivos", e.motivos},   {"texto", e.texto}};
}

Resultado list_impressoras(Api&, const Json&) {
  try {
    std::vector<std::string> nomes = printing::list_printers();
    std::string padrao;
    // A failure to read the default printer is ignored: the list is still answered, with padrao
    // empty.
    try {
      padrao = printing::default_printer();
    } catch (const std::exception&) {
    }
    return Resultado{{"ok", true}, {"nomes", nomes}, {"padrao", padrao}};
  } catch (const std::exception& e) {
    return _erro(fmt::format("Falha ao listar impressoras: {}", e.what()));
  }
}

Resultado testar_impressao(Api& api, const Json&) {
  // Reloads the configuration, so a printer saved a moment ago is the one tested.
  const std::string printer = texto::aparar(config::texto(api._reload_cfg(), "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  try {
    const std::vector<std::string> nomes = printing::list_printers();
    // An empty printer list skips the name check, and the configured printer is reported as found.
    if (!nomes.empty() && std::find(nomes.begin(), nomes.end(), printer) == nomes.end()) {
      return _erro(fmt::format("Impressora '{}' nao encontrada. Disponiveis: {}", printer, fmt::join(nomes, ", ")));
    }
    return Resultado{{"ok", true},
                     {"erro", ""},
                     {"msg", fmt::format("Impressora '{}' encontrada.", printer)},
                     {"estado", estado_json(printing::estado_impressora(printer))}};
  } catch (const std::exception& e) {
    return _erro(fmt::format("Falha ao checar impressora: {}", e.what()));
  }
}

// The configured label printer's state, for the label screen.
Resultado estado_impressora(Api& api, const Json&) {
  const std::string printer = texto::aparar(config::texto(api._reload_cfg(), "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  Resultado r{{"ok", true}, {"erro", ""}};
  const Json estado = estado_json(printing::estado_impressora(printer));
  // The state's fields are copied to the top level of the answer, next to ok and erro.
  for (const auto& [k, v] : estado.items()) r[k] = v;
  return r;
}

// A label job followed by the page, by the key its print call answered.
Resultado estado_impressao(Api&, const Json& arg) {
  const std::string chave = campo_aparado(arg, "trabalho");
  const auto t = trabalhos::registro().consultar(chave);
  // An empty or unknown key gives the same not-found answer.
  if (!t) return _erro("Trabalho de impressao nao encontrado.", "trabalho");
  Resultado r{{"ok", true}, {"erro", ""}};
  const Json estado = trabalhos::para_json(*t);
  for (const auto& [k, v] : estado.items()) r[k] = v;
  return r;
}

// The operator's stop of a running label job: the labels not yet sent stay in the station, the spooler's jobs not yet
// sent to the printer are cancelled; the job's state then says what came out.
Resultado parar_impressao(Api&, const Json& arg) {
  const std::string chave = campo_aparado(arg, "trabalho");
  // pedir_parada refuses a key whose job has already ended. Otherwise the stop is only requested:
  // the drawing loop and the worker's parar hook notice it later.
  if (!trabalhos::registro().pedir_parada(chave)) {
    return _erro("Este trabalho de impressao ja terminou.", "trabalho");
  }
  LOG->warn("Impressao parada pelo operador: trabalho={}", chave);
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Parando a impressao..."}};
}

}  // namespace

std::chrono::year_month_day hoje() {
  const std::time_t agora = std::time(nullptr);
  // Takes the local calendar date from plataforma::hora_local. std::tm counts years from 1900 and
  // months from 0, hence the offsets below.
  const std::tm local = plataforma::hora_local(agora);
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

Json montar_dados_etiqueta(const Json& produto, const std::string& unidade, const std::string& estufa,
                           std::chrono::year_month_day fabricacao, const std::string& oper_cod,
                           const std::string& oper_nome) {
  const std::string cod = campo_aparado(produto, "cod");
  const bool rastreado = lote::produto_rastreado(produto);
  const auto dias_it = produto.find("dias_val");
  // A product without "dias_val" passes a null Json to lote::dias_validade.
  const int dias = lote::dias_validade(dias_it == produto.end() ? Json() : *dias_it);

  // Only letters and digits count, so "AB-12" counts as 4 toward the limit.
  if (texto::comprimento(texto::so_letras_digitos(cod)) > COD_LOTE_MAX) {
    throw ErroValidacao(fmt::format("Codigo '{}' excede {} digitos do lote.", cod, COD_LOTE_MAX));
  }
  const double por_caixa = real(produto, "qtd_conv");
  // Written as !(x > 0) so that NaN, 0 and negatives are all refused. A missing field reads as 0
  // through real().
  if (!(por_caixa > 0)) throw ErroValidacao("Produto sem 'Qtd. por Caixa' (B1_CONV). Cadastre e sincronize.");
  const std::string unid = texto::aparar(unidade);
  const std::string est = texto::aparar(estufa);
  if (unid.empty()) throw ErroValidacao("Unidade de producao nao definida (Configuracoes).");
  if (est.empty()) throw ErroValidacao("Selecione a estufa.");
  const std::string operador = lote::normalizar_operador(oper_cod);

  // The lot depends on the code, the date, the validity days and whether the product is tracked.
  // The readable lot below is derived from it.
  const std::string lote17 = lote::montar_lote_qr(cod, fabricacao, dias, rastreado);
  Json rec{{"op", lote::op_produto(cod)},
           {"cod", cod},
           {"desc", campo(produto, "desc")},
           {"qtd_2um", formatos::_fmt_qtd(por_caixa)},
           {"um2", "UN"},
           {"unid", unid},
           {"estufa", est},
           {"ano", static_cast<int>(fabricacao.year())},
           {"dtfab", yyyymmdd(fabricacao)},
           {"lote17", lote17},
           {"lote_legivel", lote::lote_legivel_de17(lote17)},
           {"rastreado", rastreado},
           {"operador_cod", operador},
           {"operador_nome", oper_nome},
           {"serial", SERIAL_PREVIA},
           {"qr_payload", ""}};
  // Filled after the record exists, because qr_de reads its fields from the record itself.
  rec["qr_payload"] = qr_de(rec, SERIAL_PREVIA);
  return rec;
}

Json dados_com_serial(const Json& rec, const std::string& serial) {
  // Only the serial and the payload change; qr_de still reads the other fields from the unchanged
  // original.
  Json novo = rec;
  novo["serial"] = serial;
  novo["qr_payload"] = qr_de(rec, serial);
  return novo;
}

std::pair<Json, int> _coletar_etiqueta(Api& api, const Json& arg) {
  // Reloads the configuration on every preview and print, so a changed setting applies at once.
  const Config cfg = api._reload_cfg();
  // No product chosen is the operator's omission, not a catalogue fault: it is answered before the catalogue checks.
  const std::string cod = campo_aparado(arg, "cod");
  if (cod.empty()) throw ErroValidacao("Escolha um produto.", "cod");
  // Runs only after a product was chosen; it may refuse the request when the catalogue does not
  // pass its check.
  catalogo::_validar_catalogo_pa(cfg);

  const auto produto = cache::get_produto(cod);
  if (!produto) throw ErroValidacao(fmt::format("Produto '{}' nao esta no cache. Sincronize.", cod), "cod");

  const auto fabricacao = catalogo::_parse_dt(campo(arg, "dtfab"));
  // Compared as sys_days, so today is accepted and tomorrow refused.
  if (std::chrono::sys_days(fabricacao) > std::chrono::sys_days(hoje())) {
    throw ErroValidacao("A data de fabricacao nao pode ser futura.", "dtfab");
  }
  // With MAX_DIAS_ATRAS at 366, a date 366 days back passes and one 367 days back is refused.
  if (dias_atras(fabricacao) > MAX_DIAS_ATRAS) {
    throw ErroValidacao("A data de fabricacao e antiga demais (mais de um ano).", "dtfab");
  }
  const int n = quantidade_etiquetas(arg);

  const std::string unidade = texto::aparar(config::texto(cfg, "unidade_fixa"));
  if (unidade.empty()) throw ErroValidacao("Defina a unidade de producao nas Configuracoes.", "unidade");
  const std::string estufa = campo_aparado(arg, "estufa");
  if (estufa.empty()) throw ErroValidacao("Selecione a estufa.", "estufa");
  const std::string oper = campo_aparado(arg, "oper_cod");
  if (oper.empty()) throw ErroValidacao("Selecione o preparador.", "oper_cod");
  const auto preparador = cache::get_preparador(oper);
  // A preparer missing from the cache is not an error; the label simply carries an empty name.
  const std::string oper_nome = preparador ? campo_aparado(*preparador, "desc") : "";

  try {
    return {montar_dados_etiqueta(*produto, unidade, estufa, fabricacao, oper, oper_nome), n};
  } catch (const ErroValidacao& e) {
    // Errors from the record builder are pointed at the product field, whichever rule failed.
    throw ErroValidacao(e.what(), "cod");
  }
}

Json _resumo_etiqueta(const Json& rec) {
  const std::string unid = campo(rec, "unid");
  // An empty unit skips the cache lookup, and unid_nome is then empty.
  const auto unidade = unid.empty() ? std::nullopt : cache::get_unidade(unid);
  return Json{{"cod", campo(rec, "cod")},
              {"desc", campo(rec, "desc")},
              {"qtd_2um", campo(rec, "qtd_2um")},
              {"unid", unid},
              {"unid_nome", unidade ? campo(*unidade, "desc") : ""},
              {"estufa", campo(rec, "estufa")},
              {"estufa_nome", catalogo::_estufa_label(campo(rec, "estufa"))},
              {"operador_cod", campo(rec, "operador_cod")},
              {"operador_nome", campo(rec, "operador_nome")},
              {"lote_legivel", campo(rec, "lote_legivel")},
              {"dtfab_br", formatos::_data_br(campo(rec, "dtfab"))}};
}

std::string _png_data_url(const grafico::Imagem1& img) {
  const grafico::Bytes png = grafico::png_bytes(img);
  // The PNG bytes are base64-encoded behind a data-URL prefix, so the page can show the preview
  // without a file.
  return "data:image/png;base64," + codificacao::base64(png);
}

bool _imprimir_fila(Api& api, const std::string& printer, std::shared_ptr<FilaEtiquetas> fila, Config cfg,
                    const std::string& descricao, diario::Entrega entrega) {
  return api._rodar_impressao(
      [printer, fila = std::move(fila), cfg = std::move(cfg), entrega = std::move(entrega)] {
        auto& registro = trabalhos::registro();
        registro.iniciar(entrega.trabalho);
        Ganchos g;
        g.criado = [&entrega](const std::vector<Json>& bloco, int job) { diario::_criado(entrega, bloco, job); };
        g.entregue = [&entrega](const std::vector<Json>& bloco, int job) { diario::_entregues(entrega, bloco, job); };
        g.terminou = [&entrega](const std::vector<Json>& recs, const std::string& situacao, const std::string& motivo) {
          diario::_terminadas(entrega, recs, situacao, motivo);
        };
        // The operator's stop, checked by the printing code between its steps.
        g.parar = [&] { return registro.parada_pedida(entrega.trabalho); };
        g.todas_enviadas = [&] { registro.enviado(entrega.trabalho); };
        Balanco b;
        try {
          // Each label is rendered as it is taken, with the same renderer the preview uses.
          b = imprimir_trabalho(printer, *fila, cfg, label::render_label_image, g);
        } catch (const std::exception& e) {
          // The spooler's own words stay in the log; the page and the notice get the operator's sentence.
          const std::string msg = printing::mensagem_falha(printer, e);
          diagnostics::erro_com_detalhes(fmt::format("trabalho de etiqueta recusado em '{}'", printer), e);
          // On a refusal the journal is closed, the job is marked refused with the operator's
          // sentence, and that same sentence is rethrown to the worker.
          diario::_fechar(entrega, false);
          registro.recusar(entrega.trabalho, msg);
          throw printing::ErroImpressao(msg);
        }
        // The platform's stop signal, not the operator's: it marks the job as interrupted by
        // shutdown.
        const bool interrompido = plataforma::parada_pedida();
        diario::_fechar(entrega, interrompido);
        registro.concluir(entrega.trabalho, b.parado, interrompido);
        // Labels that failed make the job throw with the balance's reason, except when shutdown
        // interrupted it.
        if (b.falharam > 0 && !interrompido) throw printing::ErroImpressao(b.motivo);
      },
      descricao);
}

bool _imprimir_async(Api& api, const std::string& printer, std::vector<Json> lista, Config cfg,
                     const std::string& descricao, diario::Entrega entrega) {
  auto fila = std::make_shared<FilaEtiquetas>();
  // An empty list is never queued; the caller gets false as if the worker had refused.
  if (lista.empty()) return false;
  // A copy kept because the records are moved into the queue; if the worker refuses, the copy is
  // what gets journalled as failed.
  const std::vector<Json> registros = lista;
  try {
    // The journal opens with the first record and the total count; each record's row is written as
    // it joins the queue.
    diario::_abrir(entrega, lista.front(), static_cast<int>(lista.size()));
    for (auto& r : lista) fila->adicionar(std::move(r), [&entrega](const Json& x) { diario::_antes(entrega, x); });
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("impressao: diario", e);
    diario::_fechar(entrega, false);
    return false;
  }
  // Closed at once because the list is complete; the worker stops after the last record.
  fila->fechar();
  if (_imprimir_fila(api, printer, fila, std::move(cfg), descricao, entrega)) return true;
  // The worker refused: the queue is ended, every record is journalled as failed, and the journal
  // is closed.
  fila->encerrar();
  diario::_terminadas(entrega, registros, cache::situacao::FALHOU, "a fila de impressao estava cheia");
  diario::_fechar(entrega, false);
  return false;
}

}  // namespace etiqueta

void registrar_etiqueta(Api& api) {
  using namespace etiqueta;
  // Each operation is made reachable under the name the page calls it by.
  api.registrar("list_impressoras", list_impressoras);
  api.registrar("testar_impressao", testar_impressao);
  api.registrar("preparar_etiqueta", preparar_etiqueta);
  api.registrar("imprimir_etiqueta", imprimir_etiqueta);
  api.registrar("estado_impressora", estado_impressora);
  api.registrar("estado_impressao", estado_impressao);
  api.registrar("parar_impressao", parar_impressao);
}
