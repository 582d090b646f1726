// Bridge operations of the history screen: this machine's records in the ERP history, deletion in the ERP
// (online only) and the stem export as a spreadsheet CSV.
#include "bridge/historico_bridge.hpp"

#include "bridge/diario.hpp"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "base/formatos.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "bridge/desbloqueio.hpp"
#include "erp/api_client.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int DIAS_PADRAO = 7;
constexpr const char* PASTA_RELATORIOS = "relatorios";
constexpr const char* BOM_UTF8 = "\xEF\xBB\xBF";

// A field as trimmed text (numbers in their JSON form, missing or null as "").
std::string texto_de(const Json& obj, const char* chave) {
  return texto::aparar(valores::texto_de(obj, chave));
}

using valores::real_de;

// Whole part (toward zero) of a field; missing, null or empty counts 0; anything else that is not a number throws.
long long parte_inteira(const Json& obj, const char* chave) {
  if (!obj.is_object()) return 0;
  const auto it = obj.find(chave);
  if (it == obj.end() || it->is_null() || (it->is_string() && texto::aparar(it->get<std::string>()).empty())) return 0;
  const auto d = real_de(*it);
  if (!d || std::fabs(*d) > 9e15) throw std::invalid_argument(fmt::format("valor nao numerico em {}: {}", chave, it->dump()));
  return static_cast<long long>(std::trunc(*d));
}

std::string vazio_se_zero(long long v) { return v == 0 ? std::string() : std::to_string(v); }

// Window in days asked by the screen: a positive whole number, else 7.
int dias_pedidos(const Json& arg) {
  const auto it = arg.find("dias");
  if (it == arg.end()) return DIAS_PADRAO;
  const auto d = real_de(*it);
  if (!d || *d < 1 || *d > 100000) return DIAS_PADRAO;
  return static_cast<int>(*d);
}

std::string carimbo_local() { return formatos::agora_local("%Y%m%d_%H%M%S"); }

// Preparer names by code, read once for a whole listing.
std::map<std::string, std::string> nomes_preparadores() {
  std::map<std::string, std::string> r;
  for (const auto& p : cache::list_preparadores("")) r[texto_de(p, "cod")] = texto_de(p, "desc");
  return r;
}

Resultado list_historico(Api& api, const Json& arg) {
  const int dias = dias_pedidos(arg);
  Json itens, resposta;
  try {
    const Config cfg = api._reload_cfg();
    std::tie(itens, resposta) = api._api()->historico(texto::aparar(config::texto(cfg, "unidade_fixa")), dias);
  } catch (const ApiBusinessError& e) {
    return _erro(fmt::format("Protheus recusou a consulta: {}", e.what()));
  } catch (const ApiError& e) {
    LOG->warn("Historico nao lido: {}", e.what());
    return _erro(fmt::format("Sem conexao para ler o historico: {}", palavras_para_operador(e)));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("list_historico", e);
    return _erro(fmt::format("Falha ao ler o historico: {}", e.what()));
  }
  try {
    // The ERP's own window decides which receipts are old enough to go (never fewer than 90 days are kept).
    Json janela = resposta.is_object() && resposta.contains("dias") && !resposta["dias"].is_null() ? resposta["dias"]
                                                                                                 : Json(dias);
    cache::podar_apont_enviados(janela);
    if (!itens.is_array()) itens = Json::array();
    Json meus = _filtrar_historico(itens, cache::refs_apont_enviados(), nomes_preparadores());
    const std::string janela_txt = janela.is_string() ? janela.get<std::string>() : janela.dump();
    LOG->info("Historico: {} linha(s) na unidade, {} desta maquina (janela {} dias)", itens.size(), meus.size(),
              janela_txt);
    const long long hastes = _soma_hastes(meus);
    const std::size_t qtd = meus.size();
    return Resultado{{"ok", true}, {"erro", ""}, {"itens", std::move(meus)}, {"dias", janela},
                     {"qtd", qtd},  {"hastes", hastes}};
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("list_historico", e);
    return _erro(fmt::format("Falha ao ler o historico: {}", e.what()));
  }
}

// Deleting a record in the ERP is the supervisor's decision.
Resultado excluir_apontamento(Api& api, const Json& arg) {
  desbloqueio::exigir(api._reload_cfg(), arg);
  const std::string ref = texto_de(arg, "ref");
  if (ref.empty()) return _erro("Apontamento sem referencia (nao da para apagar).");
  Json resposta;
  try {
    resposta = api._api(true)->excluir_apontamento(ref);
  } catch (const ApiBusinessError& e) {
    return _erro(fmt::format("Protheus recusou a exclusao: {}", e.what()));
  } catch (const ApiError& e) {
    LOG->warn("Exclusao nao feita ref={}: {}", ref, e.what());
    return _erro(fmt::format("Sem conexao: a exclusao NAO foi feita. Tente de novo quando a rede voltar. ({})",
                             palavras_para_operador(e)));
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("excluir_apontamento", e);
    return _erro(fmt::format("Falha ao excluir: {}", e.what()));
  }
  // The deletion is done in the ERP; a receipt left behind only names a record the history no longer lists.
  try {
    cache::remover_apont_enviado(ref);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("excluir_apontamento: recibo nao removido ref=" + ref, e);
  }
  const bool ja = resposta.is_object() && valores::verdadeiro(resposta.value("ja_excluido", Json(false)));
  LOG->info("Supervisor: apontamento excluido ref={} ja_excluido={}", ref, ja);
  std::string msg = texto_de(resposta, "mensagem");
  if (msg.empty()) msg = "Apontamento excluido.";
  return Resultado{{"ok", true}, {"erro", ""}, {"ref", ref}, {"msg", msg}, {"ja_excluido", ja}};
}

// Writes the CSV of `itens` into the data folder's relatorios/; returns the path.
fs::path gravar_csv(const Json& itens) {
  const fs::path pasta = config::base_dir() / PASTA_RELATORIOS;
  fs::create_directories(pasta);
  const fs::path caminho = pasta / fmt::format("Apontamentos_Hastes_{}.csv", carimbo_local());
  std::string conteudo = BOM_UTF8;
  std::array<std::string, 13> titulos;
  for (std::size_t i = 0; i < CSV_COLS.size(); ++i) titulos[i] = CSV_COLS[i];
  conteudo += _csv_linha(titulos);
  std::map<std::string, Json> produtos;  // one store read per product, not per row
  for (const auto& it : itens) {
    const std::string cod = texto_de(it, "produto");
    auto p = produtos.find(cod);
    if (p == produtos.end()) {
      const auto lido = cache::get_produto(cod);
      p = produtos.emplace(cod, lido ? *lido : Json()).first;
    }
    conteudo += _csv_linha(_linha_csv(it, p->second));
  }
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error(fmt::format("nao foi possivel criar {}", caminho.string()));
  f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
  f.close();
  if (!f) throw std::runtime_error(fmt::format("erro de escrita em {}", caminho.string()));
  return caminho;
}

Resultado exportar_hastes_csv(Api&, const Json& arg) {
  const Json itens = arg.value("itens", Json::array());
  if (!itens.is_array() || itens.empty()) return _erro("Nao ha apontamento no periodo para exportar.");
  fs::path caminho;
  try {
    caminho = gravar_csv(itens);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("exportar_hastes_csv", e);
    return _erro(fmt::format("Falha ao gravar o arquivo: {}", e.what()));
  }
  LOG->info("Relatorio de hastes exportado: {} ({} linhas)", caminho.string(), itens.size());
  return Resultado{{"ok", true},
                   {"erro", ""},
                   {"caminho", caminho.string()},
                   {"linhas", itens.size()},
                   {"hastes", _soma_hastes(itens)}};
}

}  // namespace

Json _filtrar_historico(const Json& itens, const std::set<std::string>& recibos,
                        const std::map<std::string, std::string>& nomes) {
  Json meus = Json::array();
  for (const auto& it : itens) {
    if (!it.is_object() || !recibos.count(texto_de(it, "ref"))) continue;
    Json linha = it;
    const auto nome = nomes.find(texto_de(it, "operador"));
    linha["operador_nome"] = nome == nomes.end() ? std::string() : nome->second;
    linha["data_br"] = formatos::_data_br(texto_de(it, "data"));
    meus.push_back(std::move(linha));
  }
  return meus;
}

long long _soma_hastes(const Json& itens) {
  double soma = 0;
  for (const auto& it : itens) {
    if (!it.is_object()) continue;
    const auto h = it.find("hastes");
    if (h == it.end() || h->is_null()) continue;
    if (const auto d = real_de(*h)) soma += *d;
  }
  return static_cast<long long>(std::nearbyint(soma));
}

std::array<std::string, 13> _linha_csv(const Json& it, const Json& prod) {
  const bool tem_prod = prod.is_object() && !prod.empty();
  std::string data = texto_de(it, "data_br");
  if (data.empty()) data = formatos::_data_br(texto_de(it, "data"));
  const long long conv = tem_prod ? parte_inteira(prod, "qtd_conv") : 0;
  const long long maco = tem_prod ? parte_inteira(prod, "qtd_maco") : 0;
  const std::string operador =
      texto::aparar(texto_de(it, "operador") + " " + texto_de(it, "operador_nome"));
  const Json macos = formatos::_dec_br(it.value("macos", Json()));
  return {data,
          tem_prod ? texto_de(prod, "grupo") : std::string(),
          std::string(),
          texto_de(it, "produto"),
          texto_de(it, "descricao"),
          vazio_se_zero(conv),
          vazio_se_zero(parte_inteira(it, "tam_haste")),
          vazio_se_zero(maco * conv),
          texto_de(it, "hora"),
          texto_de(it, "estufa"),
          operador,
          macos.is_string() ? macos.get<std::string>() : macos.dump(),
          std::to_string(parte_inteira(it, "hastes"))};
}

// A plain number (digits, one optional leading minus, one decimal separator): a spreadsheet reads it as a number,
// never as a formula, so it keeps its minus sign.
bool numero_simples(std::string_view c) {
  if (c.starts_with('-')) c.remove_prefix(1);
  bool digito = false, separador = false;
  for (const char ch : c) {
    if (ch >= '0' && ch <= '9') {
      digito = true;
    } else if ((ch == ',' || ch == '.') && !separador && digito) {
      separador = true;
    } else {
      return false;
    }
  }
  return digito && !c.ends_with(',') && !c.ends_with('.');
}

std::string _csv_celula(std::string_view c) {
  // A cell that starts like a formula would run as one in the office's spreadsheet (=HYPERLINK, @SUM, +cmd): the
  // leading apostrophe makes it text, shown as written.
  if (!c.empty() && std::string_view("=+-@\t\r").find(c.front()) != std::string_view::npos && !numero_simples(c))
    return "'" + std::string(c);
  return std::string(c);
}

std::string _csv_linha(std::span<const std::string> campos) {
  std::string linha;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (i) linha += ';';
    const std::string c = _csv_celula(campos[i]);
    if (c.find_first_of(";\"\r\n") == std::string::npos) {
      linha += c;
      continue;
    }
    linha += '"';
    for (char ch : c) {
      if (ch == '"') linha += '"';
      linha += ch;
    }
    linha += '"';
  }
  return linha + "\r\n";
}

void registrar_historico(Api& api) {
  api.registrar("list_historico", list_historico);
  api.registrar("excluir_apontamento", excluir_apontamento);
  api.registrar("exportar_hastes_csv", exportar_hastes_csv);
  registrar_diario(api);
}
