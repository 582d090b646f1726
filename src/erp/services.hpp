// Catalogue synchronisation: pulls the ERP catalogue into the local store, required steps first, optional ones softly.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/config.hpp"

namespace services {

using Json = nlohmann::ordered_json;

// Receives each progress text of a sync (every text is also logged as the INFO record "[sync] <texto>").
using Progresso = std::function<void(const std::string& texto)>;

// What a sync reports while it runs, and how it is stopped. Every member may be empty.
struct Acompanhamento {
  Progresso texto;
  // The list being read: bytes of its answer received so far, or (bytes 0) the items read so far.
  std::function<void(const std::string& recurso, std::size_t bytes, std::size_t itens)> recebendo;
  // True once the operator stopped the sync: the transfer in progress is cut and nothing is written.
  std::function<bool()> parado;
  // Called once, just before the catalogue is written; false means the sync was stopped at that moment. After it
  // returns true the write runs to its end.
  std::function<bool()> comecar_gravacao;
};

// A catalogue list the station refuses to take (an empty list where the station has rows, a list too large).
class ErroCatalogo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operator stopped the sync; nothing was written.
class SincronizacaoInterrompida : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one sync with `cfg` and a fresh ERP client (a new login), and returns the catalogue counts of the store.
// Every list is read item by item into a catalogue held apart and written in one transaction at the end, so a sync
// that fails or is stopped leaves the stored catalogue whole. Products, units and greenhouses are required: their
// failure is raised (ApiError, ErroCatalogo, std::invalid_argument for a value of the wrong kind, a store error).
// Preparers, warehouses and varieties fail softly (WARNING, the stored table kept, go on).
Json sincronizar(const Config& cfg, const Acompanhamento& acompanhamento);
Json sincronizar(const Config& cfg, const Progresso& progresso = {});

// A product type as the catalogue is loaded, stored and checked with it: trimmed and upper-cased with Unicode rules
// ("pá" -> "PÁ").
std::string tipo_normalizado(std::string_view tipo);
// The configured product type `tipo_pa`, normalised; "PA" when blank.
std::string tipo_configurado(const Config& cfg);

}  // namespace services
