// Catalogue synchronisation: every list read item by item into a catalogue held apart, checked whole, and written in
// one transaction at the end; optional steps tolerated, a stop honoured until the write begins.
#include "erp/services.hpp"

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "erp/api_client.hpp"

namespace services {

namespace {

using Tabela = cache::CatalogoRecebido::Tabela;

// Varieties are kept as items until written (a few hundred at most): more than this is not a variety list.
constexpr std::size_t MAX_VARIEDADES = 20000;
// Items read between two progress reports.
constexpr std::size_t ITENS_POR_AVISO = 500;

// Reports progress to the caller and to the log, and tells whether the operator stopped the sync.
class Passos {
 public:
  explicit Passos(const Acompanhamento& a) : a_(a) {}
  void operator()(const std::string& texto) const {
    LOG->info("[sync] {}", texto);
    if (a_.texto) a_.texto(texto);
  }
  void recebendo(const std::string& recurso, std::size_t bytes, std::size_t itens) const {
    if (a_.recebendo) a_.recebendo(recurso, bytes, itens);
  }
  bool parado() const { return a_.parado && a_.parado(); }
  void checar() const {
    if (parado()) throw SincronizacaoInterrompida("Sincronizacao interrompida; o catalogo anterior foi mantido.");
  }

 private:
  const Acompanhamento& a_;
};

// Runs an optional step; a failure is logged as a WARNING and reported with `texto_falha`, and the sync goes on.
// A stop is not a failure of the step: it ends the sync.
template <typename Passo>
void opcional(const Passos& texto, const char* recurso, const char* texto_falha, Passo passo) {
  try {
    passo();
  } catch (const SincronizacaoInterrompida&) {
    throw;
  } catch (const ApiInterrompida&) {
    texto.checar();
    throw;
  } catch (const std::exception& e) {
    texto.checar();
    LOG->warn("[sync] {} indisponivel (recurso novo?): {}", recurso, e.what());
    texto(texto_falha);
  }
}

std::vector<std::string> textos(const Json& lista) {
  std::vector<std::string> r;
  if (!lista.is_array()) return r;
  for (const auto& v : lista) r.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  return r;
}

// Reads one catalogue list into `novo`. A list with no items where the station has rows is refused: an ERP that
// lost a table must not empty the station.
Json ler_tabela(ApiClient& api, cache::CatalogoRecebido& novo, Tabela t, const ApiClient::Parametros& extra,
                const Passos& passos) {
  const std::string recurso = cache::nome_tabela(t);
  novo.iniciar(t);
  Json resto;
  try {
    resto = api.ler_itens(recurso, extra, [&](Json&& item) {
      novo.adicionar(t, item);
      const std::size_t n = novo.recebidos(t);
      if (n % ITENS_POR_AVISO == 0) {
        passos.checar();
        passos.recebendo(recurso, 0, n);
      }
    });
  } catch (...) {
    novo.descartar(t);
    passos.checar();  // a transfer cut by a stop reads as the stop
    throw;
  }
  const std::size_t n = novo.recebidos(t);
  if (n == 0) {
    const std::size_t guardados = cache::linhas_no_catalogo(t);
    if (guardados > 0) {
      novo.descartar(t);
      throw ErroCatalogo(fmt::format("O ERP devolveu a lista de {} vazia; os {} itens da estacao foram mantidos.",
                                     recurso, guardados));
    }
  }
  passos.recebendo(recurso, 0, n);
  return resto;
}

// Varieties of the configured unit; the catalogue of another unit is cleared first, so its greenhouse links can
// never filter this unit's greenhouses.
void sincronizar_variedades(ApiClient& api, cache::CatalogoRecebido& novo, const std::string& unidade,
                            const Passos& texto) {
  if (unidade.empty()) {
    LOG->warn("[sync] unidade_fixa em branco: variedades nao sincronizadas");
    texto("Variedades: unidade de producao nao configurada (siga; todas as estufas aparecem).");
    return;
  }
  const std::string anterior = texto::aparar(cache::get_meta("variedades_uni", ""));
  if (!anterior.empty() && anterior != unidade) {
    LOG->info("[sync] unidade mudou: limpando cadastro de variedades");
    novo.limpar_variedades();
  }
  opcional(texto, "variedades", "Variedades: indisponivel (siga; todas as estufas aparecem).", [&] {
    texto("Baixando variedades (ZA7/ZA8/ZA6)...");
    Json itens = Json::array();
    const Json resto = api.ler_itens("variedades", {{"unid", unidade}}, [&](Json&& item) {
      if (itens.size() >= MAX_VARIEDADES) throw ErroCatalogo("Lista de variedades grande demais.");
      itens.push_back(std::move(item));
    });
    const Json grupos = resto.is_object() ? resto.value("grupos_manuais", Json()) : Json();
    if (!grupos.is_null() && !grupos.is_array()) throw ErroCatalogo("grupos_manuais nao e uma lista.");
    if (itens.empty() && anterior == unidade && !cache::list_variedades_cache().empty())
      throw ErroCatalogo("O ERP devolveu a lista de variedades vazia; as variedades da estacao foram mantidas.");
    const std::size_t n = itens.size();
    novo.variedades(std::move(itens), textos(grupos), unidade);
    texto(fmt::format("Variedades: {}", n));
  });
}

// The optional lists: a failure keeps the stored table.
void opcional_tabela(ApiClient& api, cache::CatalogoRecebido& novo, Tabela t, const Passos& texto, const char* baixando,
                     const char* contagem, const char* falha) {
  opcional(texto, cache::nome_tabela(t), falha, [&] {
    texto(baixando);
    ler_tabela(api, novo, t, {}, texto);
    texto(fmt::format(fmt::runtime(contagem), novo.recebidos(t)));
  });
}

}  // namespace

std::string tipo_normalizado(std::string_view tipo) { return texto::maiusculas(texto::aparar(tipo)); }

std::string tipo_configurado(const Config& cfg) {
  const std::string tipo = tipo_normalizado(config::texto(cfg, "tipo_pa"));
  return tipo.empty() ? "PA" : tipo;
}

Json sincronizar(const Config& cfg, const Progresso& progresso) {
  Acompanhamento a;
  a.texto = progresso;
  return sincronizar(cfg, a);
}

Json sincronizar(const Config& cfg, const Acompanhamento& acompanhamento) {
  const Passos texto(acompanhamento);
  cache::init();
  const auto api = criar_api_client(cfg);  // a fresh client: every sync logs in anew
  std::string recurso_atual;
  api->andamento = [&](std::size_t bytes) {
    texto.recebendo(recurso_atual, bytes, 0);
    return !texto.parado();
  };
  const std::string tipo = tipo_configurado(cfg);
  cache::CatalogoRecebido novo;

  texto(fmt::format("Baixando produtos (Tipo {})...", tipo));
  recurso_atual = "produtos";
  const Json resto = ler_tabela(*api, novo, Tabela::produtos, {{"tipo", config::texto(cfg, "tipo_pa")}}, texto);
  if (resto.is_object()) {
    if (resto.contains("diag") && !resto["diag"].is_null())
      LOG->info("API produtos diag -> {}", resto["diag"].dump(-1, ' ', false, Json::error_handler_t::replace));
    if (resto.contains("aviso") && resto["aviso"].is_string() &&
        !texto::aparar(resto["aviso"].get<std::string>()).empty())
      LOG->warn("API produtos: {}", resto["aviso"].get<std::string>());
  }
  novo.meta("tipo_produtos", tipo);
  texto(fmt::format("Produtos: {}", novo.recebidos(Tabela::produtos)));

  texto("Baixando unidades de producao (ZA3)...");
  recurso_atual = "unidades";
  ler_tabela(*api, novo, Tabela::unidades, {}, texto);
  texto(fmt::format("Unidades: {}", novo.recebidos(Tabela::unidades)));

  texto("Baixando estufas (ZA4)...");
  recurso_atual = "estufas";
  ler_tabela(*api, novo, Tabela::estufas, {}, texto);
  texto(fmt::format("Estufas: {}", novo.recebidos(Tabela::estufas)));

  recurso_atual = "preparadores";
  opcional_tabela(*api, novo, Tabela::preparadores, texto, "Baixando preparadores (ZA5)...", "Preparadores: {}",
                  "Preparadores: indisponivel (verifique o TVETIQ).");
  recurso_atual = "armazens";
  opcional_tabela(*api, novo, Tabela::armazens, texto, "Baixando armazens (NNR)...", "Armazens: {}",
                  "Armazens: indisponivel (siga; verifique o TVETIQ).");
  recurso_atual = "variedades";
  sincronizar_variedades(*api, novo, texto::aparar(config::texto(cfg, "unidade_fixa")), texto);

  // From here on a stop is no longer possible: the catalogue is written whole or not at all.
  if (acompanhamento.comecar_gravacao && !acompanhamento.comecar_gravacao()) texto.checar();
  texto.checar();
  novo.gravar();
  texto("Sincronizacao concluida.");
  return cache::counts();
}

}  // namespace services
