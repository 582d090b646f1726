// Journal of box labels: rows written ahead and updated as the spooler reports, the search of the history screen,
// its CSV export, the supervisor's reprint of one label with its own serial, and the interrupted jobs.
#include "bridge/diario.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "base/formatos.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "bridge/ajustes.hpp"
#include "bridge/desbloqueio.hpp"
#include "bridge/etiqueta.hpp"
#include "bridge/historico_bridge.hpp"
#include "bridge/trabalhos_impressao.hpp"
#include "impressao/estado_impressora.hpp"
#include "plataforma/impressao.hpp"

namespace fs = std::filesystem;

namespace diario {

namespace {

// Exports go to base_dir()/relatorios, created on demand by exportar_impressas_csv.
constexpr const char* PASTA_RELATORIOS = "relatorios";
// Written before the header row, as the first bytes of every export file.
constexpr const char* BOM_UTF8 = "\xEF\xBB\xBF";
// Passed as the row limit of cache::buscar_impressas for exports, where the screen search uses
// cache::DIARIO_LIMITE.
constexpr int EXPORTAR_MAX = 500000;  // rows in one export: a year of a busy station

std::string texto_de(const Json& obj, const char* chave) { return valores::texto_de(obj, chave); }

// Local time in the file name, e.g. 20260623_141503 gives Etiquetas_Impressas_20260623_141503.csv;
// two exports within the same second get the same name, and the file is opened with trunc, so the
// later one replaces the earlier.
std::string carimbo_local() { return formatos::agora_local("%Y%m%d_%H%M%S"); }

// Days asked by the screen for a listing without a term: 1 to DIARIO_DIAS, else 7.
int dias_pedidos(const Json& arg) {
  // A missing or non-numeric "dias", or one outside 1..DIARIO_DIAS, gives 7; a fractional value in
  // range is truncated, 2.9 giving 2.
  const auto it = arg.find("dias");
  if (it == arg.end() || !it->is_number()) return 7;
  const double d = it->get<double>();
  return d >= 1 && d <= cache::DIARIO_DIAS ? static_cast<int>(d) : 7;
}

// A stored row with the screen's formats added: data_br, hora and dtfab_br.
Json para_tela(Json linha) {
  // `impresso_em` is cut by fixed positions: "2026-06-23 14:15:03" gives "20260623" to _data_br
  // and hora "14:15:03"; shorter than 10 characters the raw text is kept as data_br, shorter than
  // 19 hora is "". Separators are not checked.
  const std::string quando = texto_de(linha, "impresso_em");
  linha["data_br"] = quando.size() >= 10
                         ? formatos::_data_br(quando.substr(0, 4) + quando.substr(5, 2) + quando.substr(8, 2))
                         : quando;
  linha["hora"] = quando.size() >= 19 ? quando.substr(11, 8) : "";
  linha["dtfab_br"] = formatos::_data_br(texto_de(linha, "dtfab"));
  return linha;
}

// The state asked by the screen's filter: one of the journal's states, else "" (every state).
std::string situacao_pedida(const Json& arg) {
  // Exact match after trimming, case included; an unknown value becomes "", which means no filter
  // rather than an error.
  const std::string s = texto::aparar(texto_de(arg, "situacao"));
  for (const char* v : {cache::situacao::ENVIADA, cache::situacao::IMPRESSA, cache::situacao::FALHOU,
                        cache::situacao::CANCELADA, cache::situacao::INTERROMPIDA, cache::situacao::PENDENTE}) {
    if (s == v) return s;
  }
  return "";
}

// The trimmed term is returned with the rows; the search uses the same day window and state filter
// as the export, capped at DIARIO_LIMITE.
Resultado buscar_impressas(Api&, const Json& arg) {
  const std::string termo = texto::aparar(texto_de(arg, "termo"));
  const Json linhas = cache::buscar_impressas(termo, dias_pedidos(arg), cache::DIARIO_LIMITE, situacao_pedida(arg));
  Json itens = Json::array();
  for (const auto& l : linhas) itens.push_back(para_tela(l));
  return Resultado{{"ok", true}, {"erro", ""}, {"termo", termo}, {"qtd", itens.size()}, {"itens", itens}};
}

Resultado exportar_impressas_csv(Api&, const Json& arg) {
  const std::string termo = texto::aparar(texto_de(arg, "termo"));
  const Json linhas = cache::buscar_impressas(termo, dias_pedidos(arg), EXPORTAR_MAX, situacao_pedida(arg));
  // An empty result is answered as an error and no file or folder is made.
  if (linhas.empty()) return _erro("Nenhuma etiqueta impressa para exportar.");
  fs::path caminho;
  // The whole CSV is built in memory and written in one call; binary mode keeps the line endings
  // exactly as _csv_linha builds them.
  try {
    const fs::path pasta = config::base_dir() / PASTA_RELATORIOS;
    fs::create_directories(pasta);
    caminho = pasta / fmt::format("Etiquetas_Impressas_{}.csv", carimbo_local());
    std::string conteudo = BOM_UTF8;
    conteudo += _csv_linha(_csv_cabecalho());
    for (const auto& l : linhas) conteudo += _csv_linha(_csv_valores(para_tela(l)));
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error(fmt::format("nao foi possivel criar {}", caminho.string()));
    f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
    // The stream is checked again after close, so a failure when the buffered bytes are flushed is
    // reported, not only a failure to open.
    f.close();
    if (!f) throw std::runtime_error(fmt::format("erro de escrita em {}", caminho.string()));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("exportar_impressas_csv", e);
    return _erro(fmt::format("Falha ao gravar o arquivo: {}", e.what()));
  }
  LOG->info("Diario de etiquetas exportado: {} ({} linhas)", caminho.string(), linhas.size());
  return Resultado{{"ok", true}, {"erro", ""}, {"caminho", caminho.string()}, {"linhas", linhas.size()}};
}

constexpr const char* FILA_CHEIA =
    "A fila de impressao esta cheia. Espere as etiquetas em andamento sairem e tente de novo.";

Resultado reimprimir_serial(Api& api, const Json& arg) {
  // Trimmed and uppercased, so "  ab12 " looks up "AB12".
  const std::string serial = texto::maiusculas(texto::aparar(texto_de(arg, "serial")));
  if (serial.empty()) return _erro("Informe o serial da etiqueta.", "serial");
  const Config cfg = api._reload_cfg();
  // A reprint makes a second physical label with a serial already in use: with a supervisor password set, only the
  // supervisor may ask for it.
  const std::string hash = texto::aparar(config::texto(cfg, "senha_relatorios_hash"));
  const std::string senha = texto_de(arg, "senha");
  // With a hash set, an empty password is refused at once; a wrong one waits ESPERA_SENHA_ERRADA_S
  // seconds before the refusal. Without a hash no password is asked.
  if (!hash.empty() && !_senha_confere(senha, hash)) {
    if (senha.empty()) return _erro("Digite a senha do supervisor para reimprimir.", "senha");
    std::this_thread::sleep_for(std::chrono::duration<double>(ESPERA_SENHA_ERRADA_S));
    LOG->warn("Reimpressao recusada: senha do supervisor incorreta (serial={})", serial);
    return _erro("Senha incorreta.", "senha");
  }
  // The row must hold its record as an object in "dados"; that stored record is what is sent to
  // the printer again.
  const auto linha = cache::get_impressa(serial);
  if (!linha || !(*linha)["dados"].is_object()) {
    return _erro(fmt::format("Serial '{}' nao esta no diario de etiquetas.", serial), "serial");
  }
  const std::string printer = texto::aparar(config::texto(cfg, "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  const auto estado = printing::estado_impressora(printer);
  if (!estado.pode_imprimir) return _erro(estado.texto, "impressora");
  // Checked after the printer state: a request that api._repetida reports as a repeat of ["reimp",
  // serial] is refused before any job entry is created.
  if (api._repetida(Json::array({"reimp", serial}))) {
    return _erro("Esta etiqueta acabou de ser impressa. Se quiser outra via, espere alguns segundos.");
  }
  Json rec = (*linha)["dados"];
  // The job entry counts one label; when the queue refuses the print, the entry is marked refused
  // with FILA_CHEIA, so the page polling it sees the reason.
  const std::string chave = trabalhos::registro().novo(1, printer, serial, texto_de(arg, "trabalho"));
  // The station comes from the journal row, not from the current settings, and reimpressao is
  // true.
  const Entrega entrega{chave, printer, texto_de(*linha, "estacao"), true};
  if (!etiqueta::_imprimir_async(api, printer, {rec}, cfg, fmt::format("reimpressao serial={}", serial), entrega)) {
    trabalhos::registro().recusar(chave, FILA_CHEIA);
    return _erro(FILA_CHEIA);
  }
  LOG->warn("Reimpressao de etiqueta autorizada: serial={} item={} lote={}", serial, texto_de(rec, "cod"),
            texto_de(rec, "lote17"));
  return Resultado{
      {"ok", true},        {"erro", ""},
      {"campo", ""},       {"msg", fmt::format("Reimprimindo a etiqueta {} | item {}", serial, texto_de(rec, "cod"))},
      {"trabalho", chave}, {"seriais", Json::array({serial})}};
}

// An interrupted job as the label screen shows it.
Json interrompido_para_tela(const Json& t) {
  // `faltam` must be an array of strings, or nlohmann's get throws. data_br turns "2026-06-23
  // 14:15:03" into "23/06/2026 14:15"; shorter text is passed raw.
  const auto faltam = t["faltam"].get<std::vector<std::string>>();
  Json r{{"trabalho", t["trabalho"]},
         {"criado_em", t["criado_em"]},
         {"impressora", t["impressora"]},
         {"cod", t["cod"]},
         {"descricao", t["descricao"]},
         {"pedidas", t["pedidas"]},
         {"chegaram", t["chegaram"]},
         {"faltam", faltam},
         {"faltam_resumo", trabalhos::resumo_seriais(faltam)},
         {"sem_serial", t["sem_serial"]},
         {"reimpressao", t["reimpressao"]}};
  const std::string quando = texto_de(t, "criado_em");
  r["data_br"] = quando.size() >= 19 ? fmt::format("{}/{}/{} {}", quando.substr(8, 2), quando.substr(5, 2),
                                                   quando.substr(0, 4), quando.substr(11, 5))
                                     : quando;
  return r;
}

Resultado trabalhos_interrompidos(Api&, const Json&) {
  Json itens = Json::array();
  for (const auto& t : cache::trabalhos_interrompidos()) itens.push_back(interrompido_para_tela(t));
  return Resultado{{"ok", true}, {"erro", ""}, {"itens", itens}};
}

const char* const NAO_INTERROMPIDO = "Este trabalho nao esta mais pendente.";

// Prints again, as reprints with their own serials, the labels of an interrupted job that did not come out.
Resultado reimprimir_faltantes(Api& api, const Json& arg) {
  const Config cfg = api._reload_cfg();
  // A locked supervisor unlock throws ErroValidacao here, before the job is looked up.
  desbloqueio::exigir(cfg, arg);
  const std::string chave_antiga = texto::aparar(texto_de(arg, "trabalho"));
  const auto t = cache::trabalho_interrompido(chave_antiga);
  if (!t) return _erro(NAO_INTERROMPIDO, "trabalho");
  const auto faltam = (*t)["faltam"].get<std::vector<std::string>>();
  if (faltam.empty()) return _erro("Nenhuma etiqueta deste trabalho ficou sem sair.", "trabalho");
  const std::string printer = texto::aparar(config::texto(cfg, "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  const auto estado = printing::estado_impressora(printer);
  if (!estado.pode_imprimir) return _erro(estado.texto, "impressora");
  std::vector<Json> registros;
  std::string estacao;
  // Serials no longer in the journal, or without an object "dados", are skipped; the station is
  // taken from the first row found.
  for (const auto& serial : faltam) {
    const auto linha = cache::get_impressa(serial);
    if (!linha || !(*linha)["dados"].is_object()) continue;
    registros.push_back((*linha)["dados"]);
    if (estacao.empty()) estacao = texto_de(*linha, "estacao");
  }
  if (registros.empty()) return _erro(NAO_INTERROMPIDO, "trabalho");
  // Taken first, so that a second press (or another station's page) does not print them twice.
  if (!cache::resolver_interrompido(chave_antiga, "reimpresso")) return _erro(NAO_INTERROMPIDO, "trabalho");
  const int n = static_cast<int>(registros.size());
  // `n` counts the records found, which may be fewer than `faltam`, while the entry and the answer
  // still name every serial in `faltam`.
  const std::string chave = trabalhos::registro().novo(n, printer, trabalhos::resumo_seriais(faltam));
  const Entrega entrega{chave, printer, estacao, true};
  if (!etiqueta::_imprimir_async(api, printer, registros, cfg,
                                 fmt::format("reimpressao de {} etiqueta(s) do trabalho {}", n, chave_antiga),
                                 entrega)) {
    // The old job, already taken as "reimpresso" above, is closed as "interrompido" again and the
    // new entry refused.
    cache::fechar_trabalho(chave_antiga, "interrompido");
    trabalhos::registro().recusar(chave, FILA_CHEIA);
    return _erro(FILA_CHEIA);
  }
  LOG->warn("Reimpressao das etiquetas que faltaram autorizada: trabalho={} seriais={}", chave_antiga,
            trabalhos::resumo_seriais(faltam));
  return Resultado{{"ok", true},        {"erro", ""},
                   {"campo", ""},       {"msg", fmt::format("Reimprimindo {} etiqueta(s) que faltaram", n)},
                   {"trabalho", chave}, {"impressas", n},
                   {"seriais", faltam}, {"seriais_resumo", trabalhos::resumo_seriais(faltam)}};
}

// The unlock is checked first; an unknown or already resolved key gives the same answer as a job
// no longer pending.
Resultado descartar_interrompido(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string chave = texto::aparar(texto_de(arg, "trabalho"));
  if (!cache::resolver_interrompido(chave, "descartado")) return _erro(NAO_INTERROMPIDO, "trabalho");
  LOG->warn("Trabalho de etiquetas interrompido descartado pelo supervisor: {}", chave);
  return Resultado{{"ok", true}, {"erro", ""}, {"msg", "Trabalho interrompido descartado."}};
}

}  // namespace

// Copies the record's fields by key (`desc` is stored as descricao); `dados` keeps the whole
// record as JSON, which reprints later send again. job 0 means not yet numbered by the spooler,
// and the CSV shows it empty.
cache::EtiquetaImpressa _linha_diario(const Json& rec, const Entrega& entrega, int job, const std::string& situacao) {
  cache::EtiquetaImpressa e;
  e.serial = texto_de(rec, "serial");
  e.lote17 = texto_de(rec, "lote17");
  e.lote_legivel = texto_de(rec, "lote_legivel");
  e.cod = texto_de(rec, "cod");
  e.descricao = texto_de(rec, "desc");
  e.dtfab = texto_de(rec, "dtfab");
  e.unid = texto_de(rec, "unid");
  e.estufa = texto_de(rec, "estufa");
  e.operador_cod = texto_de(rec, "operador_cod");
  e.operador_nome = texto_de(rec, "operador_nome");
  e.impressora = entrega.impressora;
  e.job = job;
  e.estacao = entrega.estacao;
  e.reimpressao = entrega.reimpressao;
  e.dados = rec.dump();
  e.situacao = situacao;
  e.trabalho = entrega.trabalho;
  return e;
}

namespace {

// Serials in the order of `registros`.
std::vector<std::string> seriais_de(const std::vector<Json>& registros) {
  std::vector<std::string> r;
  r.reserve(registros.size());
  for (const auto& rec : registros) r.push_back(texto_de(rec, "serial"));
  return r;
}

// Logs the failure and attaches a warning to the job's entry, so the operator sees it with the
// job's result; used where the journal write must not throw.
void aviso_diario(const Entrega& entrega, const std::string& oque, const std::exception& e) {
  diagnostics::erro_com_detalhes(fmt::format("diario de etiquetas nao gravado: {}", oque), e);
  trabalhos::registro().avisar(entrega.trabalho, "O diario de etiquetas nao foi gravado (veja o log).");
}

}  // namespace

// No try: a cache failure reaches the caller, which then does not send the label.
void _antes(const Entrega& entrega, const Json& registro) {
  cache::registrar_impressas({_linha_diario(registro, entrega, 0)});
}

// Also lets a cache failure reach the caller, unlike _fechar.
void _abrir(const Entrega& entrega, const Json& registro, int pedidas) {
  cache::TrabalhoEtiquetas t;
  t.trabalho = entrega.trabalho;
  t.impressora = entrega.impressora;
  t.cod = texto_de(registro, "cod");
  t.descricao = texto_de(registro, "desc");
  t.lote17 = texto_de(registro, "lote17");
  t.pedidas = pedidas;
  t.reimpressao = entrega.reimpressao;
  t.dados = registro.dump();
  cache::abrir_trabalho(t);
}

void _fechar(const Entrega& entrega, bool interrompido) {
  try {
    cache::fechar_trabalho(entrega.trabalho, interrompido ? "interrompido" : "concluido");
  } catch (const std::exception& e) {
    aviso_diario(entrega, fmt::format("fim do trabalho {}", entrega.trabalho), e);
  }
}

// The rows stay "pendente" but gain the spooler job number; a failure propagates.
void _criado(const Entrega& entrega, const std::vector<Json>& registros, int job) {
  cache::marcar_impressas(entrega.trabalho, seriais_de(registros), cache::situacao::PENDENTE, "", job);
}

// Progress is advanced before the journal write, so the job's count moves even when the write
// fails.
void _entregues(const Entrega& entrega, const std::vector<Json>& registros, int job) {
  trabalhos::registro().avancar(entrega.trabalho, static_cast<int>(registros.size()), job);
  try {
    cache::marcar_impressas(entrega.trabalho, seriais_de(registros), cache::situacao::ENVIADA, "", job);
  } catch (const std::exception& e) {
    aviso_diario(entrega, fmt::format("job {} ({} etiqueta(s))", job, registros.size()), e);
  }
}

// As in _entregues, the job's entry is updated first and the journal after, inside its own try.
void _terminadas(const Entrega& entrega, const std::vector<Json>& registros, const std::string& situacao,
                 const std::string& motivo) {
  const auto seriais = seriais_de(registros);
  trabalhos::registro().terminar(entrega.trabalho, seriais, situacao, motivo);
  try {
    cache::marcar_impressas(entrega.trabalho, seriais, situacao, motivo);
  } catch (const std::exception& e) {
    aviso_diario(entrega, fmt::format("{} etiqueta(s) {}", registros.size(), situacao), e);
  }
}

namespace {

// Rows the last run left "pendente" whose spooler job had a number: the spooler says whether it took them. A job
// it still holds without its bytes (or one it forgot) can never print them: it is cancelled and the rows stay
// interrupted.
void conciliar_com_spooler() {
  // Per (printer, job): spooler "concluido" makes the rows "impressa"; "processando" or "pendente"
  // with its bytes makes them "enviada"; still awaiting bytes ("job-incoming") cancels the job;
  // any other phase leaves the rows untouched. Rows not marked stay "pendente" for
  // cache::marcar_interrompidos.
  auto spooler = plataforma::impressao();
  for (const auto& [impressora, job] : cache::pendentes_no_spooler()) {
    const auto e = spooler->estado_trabalho(impressora, job);
    if (!e.responde) return;  // the rest stay interrupted: the spooler cannot tell
    const bool sem_dados = std::find(e.motivos.begin(), e.motivos.end(), "job-incoming") != e.motivos.end();
    using F = plataforma::FaseTrabalho;
    const char* situacao = nullptr;
    if (e.fase == F::concluido) {
      situacao = cache::situacao::IMPRESSA;
    } else if ((e.fase == F::processando || e.fase == F::pendente) && !sem_dados) {
      situacao = cache::situacao::ENVIADA;
    } else if (e.fase == F::processando || e.fase == F::pendente) {
      spooler->cancelar(impressora, job);
    }
    if (situacao) cache::marcar_pendentes_do_job(impressora, job, situacao);
    LOG->info("Trabalho {} em '{}' do ultimo uso: {}", job, impressora, situacao ? situacao : "interrompido");
  }
}

}  // namespace

// Reconciliation runs first so rows the spooler did take are relabelled before the remaining
// pending ones become interrupted; each step has its own try, so a spooler failure does not stop
// the marking.
void _marcar_interrompidos() {
  try {
    conciliar_com_spooler();
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("trabalhos de etiquetas do ultimo uso nao conferidos no spooler", e);
  }
  try {
    if (const int n = cache::marcar_interrompidos(); n > 0) {
      LOG->warn("{} trabalho(s) de etiquetas interrompido(s) na ultima execucao", n);
    }
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("trabalhos de etiquetas interrompidos nao marcados", e);
  }
}

// 17 headings in the order of _csv_valores; a column added to one must be added to the other at
// the same place.
std::vector<std::string> _csv_cabecalho() {
  return {"Data",        "Hora",     "Serial", "Lote",       "Lote (QR)",  "Cod. Produto", "Descricao do Produto",
          "Fabricacao",  "Unidade",  "Estufa", "Preparador", "Impressora", "Trabalho",     "Estacao",
          "Reimpressao", "Situacao", "Motivo"};
}

std::vector<std::string> _csv_valores(const Json& l) {
  // Code and name joined and trimmed: code "12" with an empty name gives "12". Job "0" is written
  // empty, and Reimpressao is "sim" only for a stored boolean true.
  const std::string preparador = texto::aparar(texto_de(l, "operador_cod") + " " + texto_de(l, "operador_nome"));
  const std::string job = texto_de(l, "job");
  const auto r = l.find("reimpressao");
  const bool reimp = r != l.end() && r->is_boolean() && r->get<bool>();
  return {texto_de(l, "data_br"),
          texto_de(l, "hora"),
          texto_de(l, "serial"),
          texto_de(l, "lote_legivel"),
          texto_de(l, "lote17"),
          texto_de(l, "cod"),
          texto_de(l, "descricao"),
          texto_de(l, "dtfab_br"),
          texto_de(l, "unid"),
          texto_de(l, "estufa"),
          preparador,
          texto_de(l, "impressora"),
          job == "0" ? "" : job,
          texto_de(l, "estacao"),
          reimp ? "sim" : "",
          texto_de(l, "situacao"),
          texto_de(l, "motivo")};
}

}  // namespace diario

// The names are the operation keys the page calls; each maps to a function of diario's unnamed
// namespace.
void registrar_diario(Api& api) {
  using namespace diario;
  api.registrar("buscar_impressas", buscar_impressas);
  api.registrar("exportar_impressas_csv", exportar_impressas_csv);
  api.registrar("reimprimir_serial", reimprimir_serial);
  api.registrar("trabalhos_interrompidos", trabalhos_interrompidos);
  api.registrar("reimprimir_faltantes", reimprimir_faltantes);
  api.registrar("descartar_interrompido", descartar_interrompido);
}
