// Catalogue rules shared by the screen flows: greenhouse caption, the date typed by the operator, and the check
// that the stored catalogue was synchronised for the configured product type.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/config.hpp"

namespace catalogo {

// "ESTUFA 07"; a code of zeros only is the grading area, "ESTUFA 000 - CLASSIFICAÇÃO"; "" for a blank code.
std::string _estufa_label(std::string_view cod);

// A calendar date from "23/06/2026" (day and month with one or two digits), "20260623" or "2026-06-23".
// Anything else throws ErroValidacao("Data de fabricacao invalida (use dd/mm/aaaa).", "dtfab").
std::chrono::year_month_day _parse_dt(std::string_view texto);

// Throws ErroValidacao (field "cod") when the catalogue was last loaded with a product type other than
// `tipo_pa` of `cfg`; a catalogue that never recorded its type passes.
void _validar_catalogo_pa(const Config& cfg);

}  // namespace catalogo
