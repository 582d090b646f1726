// Box-label flow behind the label screen: label records, preview, printing with fresh serials, printer checks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api.hpp"
#include "bridge/diario.hpp"
#include "bridge/envio_etiquetas.hpp"
#include "base/config.hpp"
#include "grafico/canvas.hpp"

namespace etiqueta {

inline constexpr const char* SERIAL_PREVIA = "PREVIEW01";
// Most labels one print may ask for: a full roll of 100 x 40 mm labels. More is surely a typing slip, and would hold
// the printer (and the serials) for many minutes.
inline constexpr int ETIQUETAS_MAX = 1000;

// Label record of a catalogue product and the operator's choices (field order as drawn and logged). Throws
// ErroValidacao with the failing rule's message and no field (the caller points at the product).
Json montar_dados_etiqueta(const Json& produto, const std::string& unidade, const std::string& estufa,
                           std::chrono::year_month_day fabricacao, const std::string& oper_cod,
                           const std::string& oper_nome);

// A copy of `rec` carrying `serial` and the QR payload rebuilt for it; `rec` itself is unchanged.
Json dados_com_serial(const Json& rec, const std::string& serial);

// Reads and checks a preview or print request; (record, number of labels). Throws ErroValidacao(msg, campo).
std::pair<Json, int> _coletar_etiqueta(Api& api, const Json& arg);

// Summary shown beside the preview.
Json _resumo_etiqueta(const Json& rec);

// "data:image/png;base64,..." of the image.
std::string _png_data_url(const grafico::Imagem1& img);

// A print job of the records in `lista` (already complete) with the configuration copy `cfg`, sent to `printer` on
// the print worker in blocks; returns at once. The job reports to the job table under `entrega.trabalho` (sent with
// its job numbers, or refused with the operator's sentence) and writes the journal of the labels the spooler
// accepted. False when the worker did not take the job.
bool _imprimir_async(Api& api, const std::string& printer, std::vector<Json> lista, Config cfg,
                     const std::string& descricao, diario::Entrega entrega);

// The same for records still being added to `fila` by the caller, who closes it when done (in blocks, see
// imprimir_em_blocos). False when the worker did not take the job.
bool _imprimir_fila(Api& api, const std::string& printer, std::shared_ptr<FilaEtiquetas> fila, Config cfg,
                    const std::string& descricao, diario::Entrega entrega);

// Today's local date.
std::chrono::year_month_day hoje();

}  // namespace etiqueta
