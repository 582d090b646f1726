// Catalogue synchronisation: the ERP reads in order, each table replaced on its own, tolerated optional steps.
#include "erp/services.hpp"

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_apont.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "erp/api_client.hpp"

namespace services {

namespace {

// Reports one progress text: to the caller and to the log.
class Passos {
 public:
  explicit Passos(const Progresso& progresso) : progresso_(progresso) {}
  void operator()(const std::string& texto) const {
    LOG->info("[sync] {}", texto);
    if (progresso_) progresso_(texto);
  }

 private:
  const Progresso& progresso_;
};

// Runs an optional step; a failure is logged as a WARNING and reported with `texto_falha`, and the sync goes on.
template <typename Passo>
void opcional(const Passos& texto, const char* recurso, const char* texto_falha, Passo passo) {
  try {
    passo();
  } catch (const std::exception& e) {
    LOG->warn("[sync] {} indisponivel (recurso novo?): {}", recurso, e.what());
    texto(texto_falha);
  }
}

std::vector<std::string> textos(const Json& lista) {
  std::vector<std::string> r;
  for (const auto& v : lista) r.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  return r;
}

// Varieties of the configured unit; the catalogue of another unit is cleared first, so its greenhouse links can
// never filter this unit's greenhouses.
void sincronizar_variedades(ApiClient& api, const std::string& unidade, const Passos& texto) {
  if (unidade.empty()) {
    LOG->warn("[sync] unidade_fixa em branco: variedades nao sincronizadas");
    texto("Variedades: unidade de producao nao configurada (siga; todas as estufas aparecem).");
    return;
  }
  const std::string anterior = texto::aparar(cache::get_meta("variedades_uni", ""));
  if (!anterior.empty() && anterior != unidade) {
    LOG->info("[sync] unidade mudou: limpando cadastro de variedades");
    cache::limpar_variedades();
  }
  opcional(texto, "variedades", "Variedades: indisponivel (siga; todas as estufas aparecem).", [&] {
    texto("Baixando variedades (ZA7/ZA8/ZA6)...");
    const auto [itens, grupos] = api.variedades(unidade);
    cache::replace_variedades(itens, unidade);
    cache::set_grupos_manuais(textos(grupos));
    texto(fmt::format("Variedades: {}", itens.size()));
  });
}

}  // namespace

std::string tipo_normalizado(std::string_view tipo) { return texto::maiusculas(texto::aparar(tipo)); }

std::string tipo_configurado(const Config& cfg) {
  const std::string tipo = tipo_normalizado(config::texto(cfg, "tipo_pa"));
  return tipo.empty() ? "PA" : tipo;
}

Json sincronizar(const Config& cfg, const Progresso& progresso) {
  const Passos texto(progresso);
  cache::init();
  const auto api = criar_api_client(cfg);  // a fresh client: every sync logs in anew
  const std::string tipo = tipo_configurado(cfg);

  texto(fmt::format("Baixando produtos (Tipo {})...", tipo));
  const Json produtos = api->produtos();
  cache::replace_produtos(produtos);
  cache::set_meta("tipo_produtos", tipo);
  texto(fmt::format("Produtos: {}", produtos.size()));

  texto("Baixando unidades de producao (ZA3)...");
  const Json unidades = api->unidades();
  cache::replace_unidades(unidades);
  texto(fmt::format("Unidades: {}", unidades.size()));

  texto("Baixando estufas (ZA4)...");
  const Json estufas = api->estufas();
  cache::replace_estufas(estufas);
  texto(fmt::format("Estufas: {}", estufas.size()));

  opcional(texto, "preparadores", "Preparadores: indisponivel (verifique o TVETIQ).", [&] {
    texto("Baixando preparadores (ZA5)...");
    const Json itens = api->preparadores();
    cache::replace_preparadores(itens);
    texto(fmt::format("Preparadores: {}", itens.size()));
  });
  opcional(texto, "armazens", "Armazens: indisponivel (siga; verifique o TVETIQ).", [&] {
    texto("Baixando armazens (NNR)...");
    const Json itens = api->armazens();
    cache::replace_armazens(itens);
    texto(fmt::format("Armazens: {}", itens.size()));
  });
  sincronizar_variedades(*api, texto::aparar(config::texto(cfg, "unidade_fixa")), texto);

  texto("Sincronizacao concluida.");
  return cache::counts();
}

}  // namespace services
