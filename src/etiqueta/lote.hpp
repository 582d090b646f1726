// Lot codes, week-day codes, readable lot, label serials and the 45-character QR payload.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/config.hpp"
#include "base/erros.hpp"

namespace lote {

using Data = std::chrono::year_month_day;

inline constexpr std::size_t COD_LOTE_LEN = 7;
inline constexpr std::size_t OP_LEN = 10;
inline constexpr std::size_t OPERADOR_LEN = 4;
inline constexpr std::size_t UE_LEN = 2;
inline constexpr std::size_t SERIAL_LEN = 9;
inline constexpr std::size_t QR_LEN = 45;
inline constexpr std::string_view SEM_OP = "0000000000";
inline constexpr std::string_view OP_PROD_PREFIX = "P";
inline constexpr std::string_view SERIAL_ALFABETO = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view QR_MODELO_UNIFICADO = "{TIPO}{OP}{LOTE}{UNID}{ESTUFA}{OPERADOR}{SERIAL}";
inline constexpr int SERIAIS_POR_SEGUNDO = 36;
inline constexpr std::chrono::milliseconds ESPERA_SERIAL{50};

// Every failure of these rules is an ErroValidacao with the operator's message and an empty field; the caller
// attaches the field it belongs to.

// Letters and digits of a product code, case kept.
std::string cod_segmento(std::string_view cod);

// "WWD": week (at least two digits; Sunday-to-Saturday weeks, week 1 holds 1 January of the reference year) and
// weekday (Sunday = 1). The reference year is the date's own year, or `ano_ref`.
std::string week_day_code(Data d);
std::string week_day_code_rel(Data d, int ano_ref);

// Manufacturing date plus the shelf-life days.
Data validade_date(Data fab, int dias);
// Shelf-life days of a product field: a number, a numeric text, or null/"" (0). Anything else counts as 0.
int dias_validade(const nlohmann::ordered_json& valor);

// Lots: year + manufacturing code + validity code ("000" without shelf life) + product segment padded to 7.
std::string montar_lote(std::string_view cod, Data fab, int dias);
std::string lote_sem_rastro(std::string_view cod, Data fab);
// The lot carried in the QR payload: with validity whenever the product has a shelf life; `rastreado` is ignored.
std::string montar_lote_qr(std::string_view cod, Data fab, int dias, bool rastreado = false);
// "2026 | 263 | 276 | 0000299"; fewer than 17 letters and digits come back unchanged (filtered).
std::string lote_legivel_de17(std::string_view lote);
// True when the product record is an object whose `rastro`, trimmed and upper-cased, is "L" or "S".
bool produto_rastreado(const nlohmann::ordered_json& produto);

// Base-36 text of n with `SERIAL_ALFABETO` digits, left-padded to `largura`, keeping only its last `largura` digits.
std::string base36(std::uint64_t n, std::size_t largura);
// Two-character station code from `estacao_id`, or from the host name when it has no letters or digits.
std::string _estacao_serial(const Config& cfg);
// Station code derived from the host name, computed once per process.
std::string _estacao_auto_id();
// True when `estacao_id` holds no letter or digit, so the station code is the one derived from the host name.
bool estacao_derivada(const Config& cfg);
// The derivation itself: hash of the upper-cased name mod 1296 as two base-36 digits ("ESTACAO" when empty).
std::string _estacao_de_nome(std::string_view nome);

// The highest (second, sequence) the generator may have issued. Kept outside the process so that a restart, or a
// clock set back, never issues a serial at or below it.
struct MarcaSerial {
  std::int64_t segundo = 0;
  int sequencia = 0;
  auto operator<=>(const MarcaSerial&) const = default;
};

// Where the mark lives. `ler` answers the stored mark (nothing on a fresh station); `gravar` keeps a higher mark
// durably before any serial under it is handed out, and throws when it cannot.
struct RegistroSerial {
  std::function<std::optional<MarcaSerial>()> ler;
  std::function<void(const MarcaSerial&)> gravar;
};

// Serial generator: at most 36 serials per second of the clock; the 37th request in a second waits (holding the
// lock) for the next one. Serials only ever go up: after the stored mark (read once, at the first serial) and after
// every serial issued, whatever the clock says. A clock behind the last serial issued continues from the second
// after it, still at most 36 a second. Before the first serial of a second the whole second is kept as the mark,
// so the register is written at most once a second. One process-wide instance serves `novo_serial`, kept in the
// local store; tests build their own with a fake clock.
class GeradorSerial {
 public:
  using Relogio = std::function<std::chrono::system_clock::time_point()>;
  using Esperar = std::function<void(std::chrono::milliseconds)>;
  GeradorSerial(std::chrono::system_clock::time_point epoca, Relogio relogio, Esperar esperar,
                RegistroSerial registro = {});
  // Station code + 6 base-36 digits of the serial's second + one base-36 sequence digit.
  // A clock that reads before the epoch never blocks: the count starts at second 0 and, when a second's 36
  // serials are used, moves on to the next second number at once, so serials stay distinct.
  // Throws what the register's `gravar` throws; the generator's state is then unchanged.
  std::string proximo(const std::string& estacao);

 private:
  std::mutex trava_;
  std::chrono::system_clock::time_point epoca_;
  Relogio relogio_;
  Esperar esperar_;
  RegistroSerial registro_;
  bool lido_ = false;
  std::optional<MarcaSerial> ultimo_;            // last serial issued (or the stored mark)
  std::optional<std::int64_t> segundo_relogio_;  // clock second in which the current serial second began
  std::optional<MarcaSerial> guardado_;          // mark known to be stored
  std::int64_t segundo_sem_trava();
};

// Midnight at the start of 1 January 2024, local time.
std::chrono::system_clock::time_point serial_epoch();
// A new serial for this station, from the process-wide generator, its mark kept in the local store.
std::string novo_serial(const Config& cfg);

// OP segment: "P" + length digit + the exact code, right-padded with "0" to 10; `SEM_OP` for an empty code.
std::string op_produto(std::string_view cod);
// The product code carried by an OP segment, or "".
std::string produto_de_op(std::string_view op);
std::string normalizar_op(std::string_view op);
// `campo` is "Unidade" or "Estufa" (used in the message).
std::string normalizar_ue(std::string_view valor, std::string_view campo);
std::string normalizar_operador(std::string_view cod);
std::string normalizar_tipo(std::string_view tipo, std::string_view op);

// Fills `QR_MODELO_UNIFICADO` from upper-case field names (TIPO, OP, LOTE, UNID, ESTUFA, OPERADOR, SERIAL; others
// are ignored). The result must have 45 characters.
std::string montar_qr(const std::map<std::string, std::string>& campos);

}  // namespace lote
