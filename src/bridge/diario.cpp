// Journal of printed box labels: rows written after the spooler accepted a job, the search of the history screen,
// its CSV export and the supervisor's reprint of one label with its own serial.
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
#include "bridge/etiqueta.hpp"
#include "bridge/historico_bridge.hpp"
#include "bridge/trabalhos_impressao.hpp"
#include "impressao/estado_impressora.hpp"

namespace fs = std::filesystem;

namespace diario {

namespace {

constexpr const char* PASTA_RELATORIOS = "relatorios";
constexpr const char* BOM_UTF8 = "\xEF\xBB\xBF";
constexpr int EXPORTAR_MAX = 500000;  // rows in one export: a year of a busy station

std::string texto_de(const Json& obj, const char* chave) { return valores::texto_de(obj, chave); }

std::string carimbo_local() { return formatos::agora_local("%Y%m%d_%H%M%S"); }

// Days asked by the screen for a listing without a term: 1 to DIARIO_DIAS, else 7.
int dias_pedidos(const Json& arg) {
  const auto it = arg.find("dias");
  if (it == arg.end() || !it->is_number()) return 7;
  const double d = it->get<double>();
  return d >= 1 && d <= cache::DIARIO_DIAS ? static_cast<int>(d) : 7;
}

// A stored row with the screen's formats added: data_br, hora and dtfab_br.
Json para_tela(Json linha) {
  const std::string quando = texto_de(linha, "impresso_em");
  linha["data_br"] = quando.size() >= 10
                         ? formatos::_data_br(quando.substr(0, 4) + quando.substr(5, 2) + quando.substr(8, 2))
                         : quando;
  linha["hora"] = quando.size() >= 19 ? quando.substr(11, 8) : "";
  linha["dtfab_br"] = formatos::_data_br(texto_de(linha, "dtfab"));
  return linha;
}

Resultado buscar_impressas(Api&, const Json& arg) {
  const std::string termo = texto::aparar(texto_de(arg, "termo"));
  const Json linhas = cache::buscar_impressas(termo, dias_pedidos(arg));
  Json itens = Json::array();
  for (const auto& l : linhas) itens.push_back(para_tela(l));
  return Resultado{{"ok", true}, {"erro", ""}, {"termo", termo}, {"qtd", itens.size()}, {"itens", itens}};
}

Resultado exportar_impressas_csv(Api&, const Json& arg) {
  const std::string termo = texto::aparar(texto_de(arg, "termo"));
  const Json linhas = cache::buscar_impressas(termo, dias_pedidos(arg), EXPORTAR_MAX);
  if (linhas.empty()) return _erro("Nenhuma etiqueta impressa para exportar.");
  fs::path caminho;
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
  const std::string serial = texto::maiusculas(texto::aparar(texto_de(arg, "serial")));
  if (serial.empty()) return _erro("Informe o serial da etiqueta.", "serial");
  const Config cfg = api._reload_cfg();
  // A reprint makes a second physical label with a serial already in use: with a supervisor password set, only the
  // supervisor may ask for it.
  const std::string hash = texto::aparar(config::texto(cfg, "senha_relatorios_hash"));
  const std::string senha = texto_de(arg, "senha");
  if (!hash.empty() && !_senha_confere(senha, hash)) {
    if (senha.empty()) return _erro("Digite a senha do supervisor para reimprimir.", "senha");
    std::this_thread::sleep_for(std::chrono::duration<double>(ESPERA_SENHA_ERRADA_S));
    LOG->warn("Reimpressao recusada: senha do supervisor incorreta (serial={})", serial);
    return _erro("Senha incorreta.", "senha");
  }
  const auto linha = cache::get_impressa(serial);
  if (!linha || !(*linha)["dados"].is_object()) {
    return _erro(fmt::format("Serial '{}' nao esta no diario de etiquetas.", serial), "serial");
  }
  const std::string printer = texto::aparar(config::texto(cfg, "printer_name"));
  if (printer.empty()) return _erro("Defina a impressora nas Configuracoes.", "impressora");
  const auto estado = printing::estado_impressora(printer);
  if (!estado.pode_imprimir) return _erro(estado.texto, "impressora");
  if (api._repetida(Json::array({"reimp", serial}))) {
    return _erro("Esta etiqueta acabou de ser impressa. Se quiser outra via, espere alguns segundos.");
  }
  Json rec = (*linha)["dados"];
  const std::string chave = trabalhos::registro().novo(1, printer, serial);
  if (!etiqueta::_imprimir_async(api, printer, {rec}, cfg, fmt::format("reimpressao serial={}", serial),
                                 Entrega{chave, printer, texto_de(*linha, "estacao"), true})) {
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

}  // namespace

cache::EtiquetaImpressa _linha_diario(const Json& rec, const Entrega& entrega, int job) {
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
  return e;
}

void _entregues(const Entrega& entrega, const std::vector<Json>& registros, int job) {
  trabalhos::registro().avancar(entrega.trabalho, static_cast<int>(registros.size()), job);
  try {
    std::vector<cache::EtiquetaImpressa> linhas;
    linhas.reserve(registros.size());
    for (const auto& rec : registros) linhas.push_back(_linha_diario(rec, entrega, job));
    cache::registrar_impressas(linhas);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes(
        fmt::format("diario de etiquetas nao gravado: job {} ({} etiqueta(s))", job, registros.size()), e);
    trabalhos::registro().avisar(entrega.trabalho, "O diario de etiquetas nao foi gravado (veja o log).");
  }
}

std::vector<std::string> _csv_cabecalho() {
  return {"Data",       "Hora",    "Serial", "Lote",       "Lote (QR)",  "Cod. Produto", "Descricao do Produto",
          "Fabricacao", "Unidade", "Estufa", "Preparador", "Impressora", "Trabalho",     "Estacao",
          "Reimpressao"};
}

std::vector<std::string> _csv_valores(const Json& l) {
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
          reimp ? "sim" : ""};
}

}  // namespace diario

void registrar_diario(Api& api) {
  using namespace diario;
  api.registrar("buscar_impressas", buscar_impressas);
  api.registrar("exportar_impressas_csv", exportar_impressas_csv);
  api.registrar("reimprimir_serial", reimprimir_serial);
}
