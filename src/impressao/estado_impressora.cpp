// Printer state for the operator: the spooler's state and reasons in Portuguese, the check before a label job and
// the wording of a job the spooler refused.
#include "impressao/estado_impressora.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/diagnostics.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"

namespace printing {

namespace {

// Spooler reason keywords (without their "-error", "-warning" or "-report" suffix) and the operator's words.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> MOTIVOS = {{
    {"other", "com erro"},
    {"paused", "pausada"},
    {"offline", "desligada ou sem conexao"},
    {"shutdown", "desligada"},
    {"timed-out", "sem resposta"},
    {"connecting-to-device", "tentando conectar"},
    {"media-empty", "sem etiquetas"},
    {"media-needed", "sem etiquetas"},
    {"media-low", "etiquetas acabando"},
    {"media-jam", "etiqueta presa"},
    {"cover-open", "tampa aberta"},
    {"door-open", "porta aberta"},
    {"interlock-open", "tampa aberta"},
    {"marker-supply-empty", "sem fita"},
    {"marker-supply-low", "fita acabando"},
    {"marker-waste-full", "recipiente de residuos cheio"},
    {"toner-empty", "sem toner"},
    {"toner-low", "toner acabando"},
    {"output-area-full", "saida cheia"},
    {"input-tray-missing", "bandeja ausente"},
    {"stopped-partly", "parcialmente parada"},
    {"stopping", "parando"},
    {"cups-missing-filter", "sem filtro para este formato"},
}};

// Reasons that carry nothing for the operator.
constexpr std::array<std::string_view, 3> MOTIVOS_MUDOS = {"none", "cups-waiting-for-job-completed",
                                                           "cups-insecure-filter"};

// Only a keyword longer than the suffix loses it, and at most one suffix goes: "media-empty-error"
// gives "media-empty", while a bare "-error" comes back unchanged.
std::string sem_sufixo(std::string_view p) {
  for (const std::string_view s : {"-error", "-warning", "-report"}) {
    if (p.size() > s.size() && p.substr(p.size() - s.size()) == s) return std::string(p.substr(0, p.size() - s.size()));
  }
  return std::string(p);
}

// An empty list adds nothing; otherwise the reasons follow in parentheses after a leading space,
// as " (pausada, tampa aberta)", so callers can append it straight after a word.
std::string lista_motivos(const std::vector<std::string>& motivos) {
  return motivos.empty() ? std::string() : fmt::format(" ({})", fmt::join(motivos, ", "));
}

// The texts for a printer that cannot print end with the operator's next step; the stopped and
// refusing ones point at the system's print queue.
std::string texto_parada(const std::string& printer, const std::vector<std::string>& motivos) {
  return fmt::format("Impressora '{}' parada{}: libere a fila de impressao no sistema e tente de novo.", printer,
                     lista_motivos(motivos));
}

std::string texto_recusando(const std::string& printer, const std::vector<std::string>& motivos) {
  return fmt::format(
      "Impressora '{}' nao esta aceitando trabalhos{}: libere a fila de impressao no sistema e tente de novo.", printer,
      lista_motivos(motivos));
}

// The spooler is named by the platform layer, so the same text fits each platform's print service.
std::string texto_ausente(const std::string& printer) {
  return fmt::format("Impressora '{}' nao encontrada no {}.", printer, plataforma::nome_do_spooler());
}

std::string texto_desligada(const std::string& printer) {
  return fmt::format(
      "Impressora '{}' desligada ou sem conexao: ligue a impressora, confira o cabo ou a rede e tente de novo.",
      printer);
}

std::string texto_com_problema(const std::string& printer, const std::vector<std::string>& motivos) {
  return fmt::format("Impressora '{}' com problema{}: resolva na impressora e tente de novo.", printer,
                     lista_motivos(motivos));
}

// Reasons (without suffix) that mean the device is out of reach: the queue keeps jobs but nothing comes out.
constexpr std::array<std::string_view, 3> MOTIVOS_DESLIGADA = {"offline", "shutdown", "timed-out"};
// Device faults that stop printing until someone acts at the printer, when the spooler reports them as errors.
constexpr std::array<std::string_view, 10> FALHAS_DO_DISPOSITIVO = {
    "media-empty",    "media-needed",        "media-jam",   "cover-open",       "door-open",
    "interlock-open", "marker-supply-empty", "toner-empty", "output-area-full", "other"};

// Works for any container whose elements compare with a string_view, such as the constexpr arrays
// above.
bool contem(const auto& lista, std::string_view v) { return std::find(lista.begin(), lista.end(), v) != lista.end(); }

// The suffix does not matter here: "offline-report" counts as much as "offline-error", since the
// raw keywords are stripped before the lookup.
bool desligada(const std::vector<std::string>& palavras) {
  return std::any_of(palavras.begin(), palavras.end(),
                     [](const std::string& p) { return contem(MOTIVOS_DESLIGADA, sem_sufixo(p)); });
}

// "-error" marks a fault that stops the device; "-warning" and "-report" only inform.
bool falha_do_dispositivo(const std::vector<std::string>& palavras) {
  // Needs both the "-error" suffix and a listed fault: "media-jam-error" counts,
  // "media-jam-warning" and "media-low-error" do not.
  return std::any_of(palavras.begin(), palavras.end(), [](const std::string& p) {
    const std::string_view v = p;
    return v.size() > 6 && v.substr(v.size() - 6) == "-error" && contem(FALHAS_DO_DISPOSITIVO, sem_sufixo(p));
  });
}

}  // namespace

// The mute list is matched against the raw keyword before stripping, so "none" is silenced but
// "none-report" is not. An unknown keyword comes back stripped, as "foo-warning" gives "foo".
std::string motivo_pt(std::string_view palavra) {
  if (std::find(MOTIVOS_MUDOS.begin(), MOTIVOS_MUDOS.end(), palavra) != MOTIVOS_MUDOS.end()) return "";
  const std::string base = sem_sufixo(palavra);
  for (const auto& [chave, texto] : MOTIVOS) {
    if (base == chave) return std::string(texto);
  }
  return base;
}

// A spooler call that throws is logged and the default-constructed queue state then goes through
// the same checks below.
EstadoImpressora estado_impressora(const std::string& printer) {
  EstadoImpressora e;
  e.impressora = printer;
  plataforma::EstadoFila fila;
  try {
    fila = plataforma::impressao()->estado(printer);
  } catch (const std::exception& ex) {
    LOG->warn("estado da impressora '{}' indisponivel: {}", printer, ex.what());
  }
  // Reasons are translated in the spooler's order and repeats are dropped after translation:
  // "media-empty" and "media-needed" both become "sem etiquetas" and appear once.
  for (const auto& m : fila.motivos) {
    const std::string t = motivo_pt(m);
    if (!t.empty() && std::find(e.motivos.begin(), e.motivos.end(), t) == e.motivos.end()) e.motivos.push_back(t);
  }
  e.aceitando = fila.aceitando;
  using S = plataforma::SituacaoFila;
  // The first matching case wins, so a stopped queue that also reports "offline" is shown as
  // "parada", and a queue that is not accepting is never checked for device faults.
  if (!fila.responde) {
    e.situacao = "sem_servico";
    e.pode_imprimir = false;
    e.texto = TEXTO_SEM_SERVICO;
  } else if (!fila.existe) {
    e.situacao = "ausente";
    e.pode_imprimir = false;
    e.texto = texto_ausente(printer);
  } else if (fila.situacao == S::parada) {
    e.situacao = "parada";
    e.pode_imprimir = false;
    e.texto = texto_parada(printer, e.motivos);
  } else if (!fila.aceitando) {
    e.situacao = "recusando";
    e.pode_imprimir = false;
    e.texto = texto_recusando(printer, e.motivos);
  } else if (desligada(fila.motivos)) {
    e.situacao = "desligada";
    e.pode_imprimir = false;
    e.texto = texto_desligada(printer);
  } else if (falha_do_dispositivo(fila.motivos)) {
    e.situacao = "com_problema";
    e.pode_imprimir = false;
    e.texto = texto_com_problema(printer, e.motivos);
  } else if (fila.situacao == S::desconhecida) {
    e.texto = fmt::format("Estado da impressora '{}' nao informado pelo sistema.", printer);
  } else {
    // Only reasons that stop nothing can reach this branch, giving for example "Impressora 'X'
    // pronta (etiquetas acabando)."
    e.situacao = fila.situacao == S::imprimindo ? "imprimindo" : "pronta";
    e.texto = fmt::format("Impressora '{}' {}{}.", printer, e.situacao, lista_motivos(e.motivos));
  }
  return e;
}

// Runs the same state reading as the screen, so the text thrown is the one the operator would see
// for that printer.
void checar_impressora(const std::string& printer) {
  const EstadoImpressora e = estado_impressora(printer);
  if (e.pode_imprimir) return;
  LOG->warn("Impressao recusada antes do envio: '{}' situacao={} motivos=[{}]", printer, e.situacao,
            fmt::join(e.motivos, ", "));
  throw ErroImpressao(e.texto);
}

// Exceptions that are not spooler failures keep their own message; spooler failures get the same
// texts the state check uses, with an empty reason list for a queue that does not accept jobs.
std::string mensagem_falha(const std::string& printer, const std::exception& e) {
  const auto* spooler = dynamic_cast<const plataforma::ErroSpooler*>(&e);
  if (!spooler) return e.what();
  using F = plataforma::FalhaSpooler;
  switch (spooler->tipo()) {
    case F::fila_inexistente:
      return texto_ausente(printer);
    case F::nao_aceita:
      return texto_recusando(printer, {});
    case F::indisponivel:
    case F::sem_resposta:
      return TEXTO_SEM_SERVICO;
    case F::interrompida:
      return "Impressao interrompida.";
    // This case leaves the switch and falls through to the generic refusal text below.
    case F::outra:
      break;
  }
  return fmt::format(
      "A impressora '{}' recusou o trabalho: confira a impressora e a fila de impressao e tente de novo.", printer);
}

}  // namespace printing
