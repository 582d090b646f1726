// Lot codes, week-day codes, readable lot, label serials and the 45-character QR payload.
#include "etiqueta/lote.hpp"

#include <cmath>
#include <ctime>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "armazenamento/cache.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "plataforma/sistema.hpp"

namespace lote {
namespace {

using namespace std::chrono;

constexpr int SEQUENCIA_MAX = SERIAIS_POR_SEGUNDO - 1;  // last sequence digit of a second, "Z"
constexpr std::size_t SERIAL_SEGUNDOS_LEN = 6;
constexpr std::uint32_t ESTACAO_MODULO = 36 * 36;

// Weekday number with Sunday = 1.
int dia_semana(Data d) { return static_cast<int>(weekday{sys_days{d}}.c_encoding()) + 1; }

std::string segmento_produto(std::string_view cod) {
  const std::string seg = cod_segmento(cod);
  const std::size_t n = texto::comprimento(seg);
  if (n > COD_LOTE_LEN)
    throw ErroValidacao(fmt::format("Codigo '{}' tem {} digitos; o lote so comporta {}.", seg, n, COD_LOTE_LEN));
  return texto::zeros_esquerda(seg, COD_LOTE_LEN);
}

std::string ano4(Data d) { return fmt::format("{:04d}", static_cast<int>(d.year())); }

// Upper-cased letters and digits that must fit `largura`; the message names the value, its length and the width.
template <class Msg>
std::string campo_fixo(std::string_view valor, std::size_t largura, std::string_view vazio, Msg&& mensagem) {
  const std::string c = texto::codigo_limpo(valor);
  if (c.empty()) return std::string(vazio);
  const std::size_t n = texto::comprimento(c);
  if (n > largura) throw ErroValidacao(mensagem(c, n));
  return texto::zeros_esquerda(c, largura);
}

}  // namespace

std::string cod_segmento(std::string_view cod) { return texto::so_letras_digitos(cod); }

std::string week_day_code_rel(Data d, int ano_ref) {
  const Data jan1{year{ano_ref}, January, day{1}};
  const int j = dia_semana(jan1);
  const long n = (sys_days{d} - sys_days{jan1}).count();
  // Floor division keeps the rule whole for any date; lots only ever use dates from 1 January on.
  const long q = n + j - 1;
  const long semana = (q >= 0 ? q / 7 : -((-q + 6) / 7)) + 1;
  return fmt::format("{:02d}{}", semana, dia_semana(d));
}

std::string week_day_code(Data d) { return week_day_code_rel(d, static_cast<int>(d.year())); }

Data validade_date(Data fab, int dias) { return Data{sys_days{fab} + days{dias}}; }

int dias_validade(const nlohmann::ordered_json& valor) {
  // Shelf life from the product record; a negative or unreadable value means no shelf life.
  const double v = valores::real_de(valor).value_or(0);
  if (v <= 0) return 0;
  return v > 1e6 ? 1'000'000 : static_cast<int>(v);
}

std::string montar_lote(std::string_view cod, Data fab, int dias) {
  const std::string seg = segmento_produto(cod);
  return ano4(fab) + week_day_code(fab) + week_day_code_rel(validade_date(fab, dias), static_cast<int>(fab.year())) +
         seg;
}

std::string lote_sem_rastro(std::string_view cod, Data fab) {
  const std::string seg = segmento_produto(cod);
  return ano4(fab) + week_day_code(fab) + "000" + seg;
}

std::string montar_lote_qr(std::string_view cod, Data fab, int dias, bool /*rastreado*/) {
  // The validity travels with every product that has a shelf life: the ERP reads it from the lot whatever the
  // product's lot control says at printing time.
  return dias > 0 ? montar_lote(cod, fab, dias) : lote_sem_rastro(cod, fab);
}

std::string lote_legivel_de17(std::string_view lote) {
  const std::string s = texto::so_letras_digitos(lote);
  if (texto::comprimento(s) < 17) return s;
  return texto::fatia(s, 0, 4) + " | " + texto::fatia(s, 4, 3) + " | " + texto::fatia(s, 7, 3) + " | " +
         texto::fatia(s, 10, 7);
}

bool produto_rastreado(const nlohmann::ordered_json& produto) {
  if (!produto.is_object()) return false;
  const auto it = produto.find("rastro");
  if (it == produto.end() || !it->is_string()) return false;
  const std::string r = texto::maiusculas(texto::aparar(it->get<std::string>()));
  return r == "L" || r == "S";
}

// ---- Station code and serials -------------------------------------------------------------------------------------

std::string base36(std::uint64_t n, std::size_t largura) {
  std::string r;
  for (; n > 0; n /= 36) r.insert(r.begin(), SERIAL_ALFABETO[n % 36]);
  if (r.size() < largura) r.insert(0, largura - r.size(), '0');
  return r.substr(r.size() - largura);
}

std::string _estacao_de_nome(std::string_view nome) {
  std::string n = texto::maiusculas(nome);
  if (n.empty()) n = "ESTACAO";
  std::uint32_t h = 0;
  for (const char32_t cp : texto::codigos(n)) h = (h * 31 + static_cast<std::uint32_t>(cp)) % ESTACAO_MODULO;
  return std::string{SERIAL_ALFABETO[h / 36], SERIAL_ALFABETO[h % 36]};
}

std::string _estacao_auto_id() {
  static const std::string codigo = [] { return _estacao_de_nome(plataforma::nome_maquina()); }();
  return codigo;
}

bool estacao_derivada(const Config& cfg) { return texto::codigo_limpo(config::texto(cfg, "estacao_id")).empty(); }

std::string _estacao_serial(const Config& cfg) {
  const std::string c = texto::codigo_limpo(config::texto(cfg, "estacao_id"));
  if (c.empty()) {
    const std::string codigo = _estacao_auto_id();
    // Other stations cannot be seen from here: any two stations without a configured code may derive the same
    // one from their names, and then print the same serials. Said once per process.
    static std::once_flag aviso;
    std::call_once(aviso, [&] {
      LOG->warn(
          "Codigo de estacao {} derivado do nome da maquina: outra estacao sem codigo configurado pode chegar "
          "ao mesmo codigo e repetir seriais. Defina a estacao (2 letras/numeros) nas Configuracoes.",
          codigo);
    });
    return codigo;
  }
  return texto::zeros_esquerda(texto::fatia(c, 0, 2), 2);
}

GeradorSerial::GeradorSerial(system_clock::time_point epoca, Relogio relogio, Esperar esperar, RegistroSerial registro)
    : epoca_(epoca), relogio_(std::move(relogio)), esperar_(std::move(esperar)), registro_(std::move(registro)) {}

std::int64_t GeradorSerial::segundo_sem_trava() {
  return floor<seconds>(relogio_() - epoca_).count();
}

std::string GeradorSerial::proximo(const std::string& estacao) {
  std::lock_guard<std::mutex> g(trava_);
  if (!lido_) {
    if (registro_.ler) {
      ultimo_ = guardado_ = registro_.ler();
      // The stored second counts as begun in the clock second of the same number: a restart within it waits for
      // the next one instead of issuing a second batch of 36 in one second.
      if (ultimo_) segundo_relogio_ = ultimo_->segundo;
    }
    lido_ = true;
  }
  MarcaSerial novo;
  std::int64_t relogio = 0;
  for (;;) {
    relogio = segundo_sem_trava();
    // A clock before the epoch has no second count of its own: count from second 0 and never wait.
    const std::int64_t s = std::max<std::int64_t>(relogio, 0);
    if (!ultimo_ || s > ultimo_->segundo) {
      novo = {s, 0};
      break;
    }
    // The clock is at or behind the last serial: continue after it.
    if (ultimo_->sequencia < SEQUENCIA_MAX) {
      novo = {ultimo_->segundo, ultimo_->sequencia + 1};
      break;
    }
    if (relogio < 0 || segundo_relogio_ != relogio) {
      novo = {ultimo_->segundo + 1, 0};
      break;
    }
    // 36 serials in this clock second: wait, still holding the lock, so that waiting callers queue behind this one.
    esperar_(ESPERA_SERIAL);
  }
  if (registro_.gravar && (!guardado_ || novo > *guardado_)) {
    const MarcaSerial marca{novo.segundo, SEQUENCIA_MAX};
    registro_.gravar(marca);  // may throw: nothing above has changed the generator yet
    guardado_ = marca;
  }
  if (!ultimo_ || novo.segundo != ultimo_->segundo) segundo_relogio_ = relogio;
  ultimo_ = novo;
  return estacao + base36(static_cast<std::uint64_t>(novo.segundo), SERIAL_SEGUNDOS_LEN) +
         SERIAL_ALFABETO[static_cast<std::size_t>(novo.sequencia)];
}

system_clock::time_point serial_epoch() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;  // local time, daylight saving as the zone says
  return system_clock::from_time_t(std::mktime(&t));
}

std::string novo_serial(const Config& cfg) {
  static GeradorSerial gerador(
      serial_epoch(), [] { return system_clock::now(); }, [](milliseconds ms) { std::this_thread::sleep_for(ms); },
      RegistroSerial{[]() -> std::optional<MarcaSerial> {
                       const auto m = cache::marca_serial();
                       if (!m) return std::nullopt;
                       return MarcaSerial{m->first, m->second};
                     },
                     [](const MarcaSerial& m) { cache::guardar_marca_serial(m.segundo, m.sequencia); }});
  return gerador.proximo(_estacao_serial(cfg));
}

// ---- OP segment, field normalisers and QR payload ------------------------------------------------------------------

std::string op_produto(std::string_view cod) {
  const std::string c = texto::codigo_limpo(cod);
  if (c.empty()) return std::string(SEM_OP);
  const std::size_t n = texto::comprimento(c);
  if (n > COD_LOTE_LEN)
    throw ErroValidacao(fmt::format("Codigo '{}' tem {} digitos; o QR so comporta {}.", c, n, COD_LOTE_LEN));
  std::string r = std::string(OP_PROD_PREFIX) + SERIAL_ALFABETO[n] + c;
  const std::size_t len = texto::comprimento(r);
  if (len < OP_LEN) r.append(OP_LEN - len, '0');
  return r;
}

std::string produto_de_op(std::string_view op) {
  const std::string c = texto::codigo_limpo(op);
  if (texto::comprimento(c) != OP_LEN || c[0] != OP_PROD_PREFIX[0]) return "";
  const std::string d = texto::fatia(c, 1, 1);
  const auto l = d.size() == 1 ? SERIAL_ALFABETO.find(d[0]) : std::string_view::npos;
  if (l == std::string_view::npos || l < 1 || l > COD_LOTE_LEN) return "";
  return texto::fatia(c, 2, l);
}

std::string normalizar_op(std::string_view op) {
  return campo_fixo(op, OP_LEN, SEM_OP, [](const std::string& c, std::size_t n) {
    return fmt::format("OP '{}' tem {} caracteres; o QR comporta {}.", c, n, OP_LEN);
  });
}

std::string normalizar_ue(std::string_view valor, std::string_view campo) {
  return campo_fixo(valor, UE_LEN, "00", [&](const std::string& c, std::size_t n) {
    return fmt::format("{} '{}' tem {} caracteres; o QR comporta {}.", campo, c, n, UE_LEN);
  });
}

std::string normalizar_operador(std::string_view cod) {
  return campo_fixo(cod, OPERADOR_LEN, "0000", [](const std::string& c, std::size_t n) {
    return fmt::format("Operador '{}' tem {} caracteres; o QR comporta {}.", c, n, OPERADOR_LEN);
  });
}

std::string normalizar_tipo(std::string_view tipo, std::string_view op) {
  const std::string t = texto::maiusculas(texto::aparar(tipo));
  if (t.empty()) return normalizar_op(op) != SEM_OP ? "M" : "N";
  const std::string c = texto::fatia(t, 0, 1);
  if (c != "N" && c != "M") throw ErroValidacao(fmt::format("Tipo de etiqueta invalido: {}", c));
  return c;
}

std::string montar_qr(const std::map<std::string, std::string>& campos) {
  auto valor = [&](const char* k) {
    const auto it = campos.find(k);
    return it == campos.end() ? std::string() : it->second;
  };
  std::map<std::string, std::string> v = campos;
  v["TIPO"] = normalizar_tipo(valor("TIPO"), valor("OP"));
  v["OP"] = normalizar_op(valor("OP"));
  v["OPERADOR"] = normalizar_operador(valor("OPERADOR"));
  if (campos.count("UNID")) v["UNID"] = normalizar_ue(valor("UNID"), "Unidade");
  if (campos.count("ESTUFA")) v["ESTUFA"] = normalizar_ue(valor("ESTUFA"), "Estufa");

  // Placeholders are field names of letters and underscores in braces; one without a field stays as it is.
  static const std::regex marcador(R"(\{([A-Za-z_]+)\})");
  const std::string modelo(QR_MODELO_UNIFICADO);
  std::string qr;
  auto ultimo = modelo.cbegin();
  for (std::sregex_iterator it(modelo.begin(), modelo.end(), marcador), fim; it != fim; ++it) {
    qr.append(ultimo, (*it)[0].first);
    const auto f = v.find((*it)[1].str());
    qr += f == v.end() ? (*it)[0].str() : texto::aparar(f->second);
    ultimo = (*it)[0].second;
  }
  qr.append(ultimo, modelo.cend());
  const std::size_t n = texto::comprimento(qr);
  if (n != QR_LEN)
    throw ErroValidacao(fmt::format("QR unificado saiu com {} caracteres (esperado {}): '{}'", n, QR_LEN, qr));
  return qr;
}

}  // namespace lote
