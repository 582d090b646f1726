// Catalogue synchronisation: pulls the ERP catalogue into the local store, required steps first, optional ones softly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/config.hpp"

namespace services {

using Json = nlohmann::ordered_json;

// Receives each progress text of a sync (every text is also logged as the INFO record "[sync] <texto>").
using Progresso = std::function<void(const std::string& texto)>;

// Runs one sync with `cfg` and a fresh ERP client (a new login), and returns the catalogue counts of the store.
// Products, units and greenhouses are required: their failure is raised (ApiError, a store error) and ends the
// sync, keeping the tables already replaced. Preparers, warehouses and varieties fail softly (WARNING, go on).
Json sincronizar(const Config& cfg, const Progresso& progresso = {});

// A product type as the catalogue is loaded, stored and checked with it: trimmed and upper-cased with Unicode rules
// ("pá" -> "PÁ").
std::string tipo_normalizado(std::string_view tipo);
// The configured product type `tipo_pa`, normalised; "PA" when blank.
std::string tipo_configurado(const Config& cfg);

}  // namespace services
