// Report aggregation: period validation, the Brazilian number format and the production and preparer reports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace relatorios {

using Json = nlohmann::ordered_json;

// Stem sizes (cm) that get a column of their own.
inline constexpr std::array<int, 3> TAMANHOS{40, 50, 60};
// Product groups that enter a report (the roses group of the ERP).
inline const std::vector<std::string> GRUPOS_RELATORIO{"0017"};
// Preparer codes that do not count as a preparer ("0000" is the conveyor's default preparer).
inline const std::array<std::string, 2> OPER_IGNORADOS{"", "0000"};
// Longest report period, both ends included.
inline constexpr int MAX_DIAS = 92;

// Outcome of validar_periodo: on success `de`/`ate` as YYYYMMDD and empty `erro`/`campo`; on failure the reverse.
struct Periodo {
  std::string de;
  std::string ate;
  std::string erro;
  std::string campo;
};

// Checks a period typed as YYYY-MM-DD (surrounding blanks allowed). `hoje` defaults to the local date.
Periodo validar_periodo(const std::string& de, const std::string& ate,
                        std::optional<std::chrono::year_month_day> hoje = std::nullopt);

// Display text of a number, Brazilian style: "-" for null, 1.234.567 for whole values, 1.234,6 otherwise; a value
// that is not a number comes back as its own text.
std::string formatar(const Json& valor);

// Whole stems of a history value: rounded half to even; missing, empty or unreadable values count 0.
std::int64_t hastes_de(const Json& valor);

// Subgroup of a variety name: upper-cased, "ROSA " dropped, every spray rose is "SPRAY", empty gives "?".
std::string subgrupo(const std::string& variedade);

// Greenhouse label: "ESTUFA 7" for code 07; any code that is not only digits gives "ESTUFA ?".
std::string rotulo_estufa(const std::string& codigo);

// Lookups supplied by the caller; each is asked once per history row, so it must be cheap.
using BuscaVariedade = std::function<std::string(const std::string& produto, const std::string& descricao)>;
using BuscaGrupo = std::function<std::string(const std::string& produto)>;
using BuscaPreparador = std::function<std::string(const std::string& codigo)>;

// Rows left out because their product is outside the report groups.
struct ForaDoGrupo {
  std::int64_t linhas = 0;
  std::int64_t hastes = 0;
};

struct Filtradas {
  std::vector<const Json*> linhas;  // point into the rows given to so_grupo
  ForaDoGrupo fora;
};

// Keeps the rows whose product group (asked of `grupo`, trimmed) is one of `grupos`; counts the others.
Filtradas so_grupo(const Json& linhas, const BuscaGrupo& grupo,
                   const std::vector<std::string>& grupos = GRUPOS_RELATORIO);

// Products hidden on this workstation; when not given, the reports read them afresh from the local store.
using Ocultos = std::optional<std::set<std::string>>;

// Production report: stems per (greenhouse, subgroup) pivoted by stem size. Result {colunas, linhas, total, notas}.
Json producao(const Json& linhas, const BuscaVariedade& variedade, const BuscaGrupo& grupo = nullptr,
              const Ocultos& ocultos = std::nullopt);

// Preparer report: stems, working days, mean and sample deviation per preparer. Result as producao plus
// `excluidas` {linhas, hastes}: the rows without a usable preparer.
Json preparador(const Json& linhas, const BuscaPreparador& nome, const BuscaGrupo& grupo = nullptr,
                const Ocultos& ocultos = std::nullopt);

}  // namespace relatorios
