// A label printer's state as the spooler reports it, in the operator's words, and the check run before a job.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace printing {

// The spooler cannot be reached or does not answer in time: no job can go to it.
inline constexpr const char* TEXTO_SEM_SERVICO =
    "O servico de impressao nao responde: confira se ele esta ativo e tente de novo.";

// What the station can tell the operator about a printer before printing.
struct EstadoImpressora {
  std::string impressora;
  // "pronta", "imprimindo", "parada", "recusando" (not accepting jobs), "desligada" (the device is off or out of
  // reach), "com_problema" (a fault at the device: no labels, jam, cover open), "ausente" (no such queue),
  // "sem_servico" (the spooler does not answer) or "desconhecida" (the spooler did not say).
  std::string situacao = "desconhecida";
  bool aceitando = true;
  // False for every situation but "pronta", "imprimindo" and "desconhecida": a job sent now would not print.
  bool pode_imprimir = true;
  // The spooler's reasons in Portuguese ("pausada", "sem etiquetas", "tampa aberta"...), in its order, no repeats.
  std::vector<std::string> motivos;
  // One line for the screen; for a printer that cannot print it also says what to do.
  std::string texto;
};

// Reads the queue's state from the spooler. Never throws: an unreachable spooler gives "desconhecida".
EstadoImpressora estado_impressora(const std::string& printer);

// Portuguese text of one spooler reason keyword ("media-empty-error" -> "sem etiquetas"); the keyword itself when
// unknown; "" for reasons that say nothing to an operator ("none").
std::string motivo_pt(std::string_view palavra);

// Throws ErroImpressao with the state's text when the queue is stopped, rejects jobs or does not exist. A state the
// spooler cannot give lets the job go on (the spooler itself then answers).
void checar_impressora(const std::string& printer);

// The operator's message for a failed label job: spooler failures in Portuguese with the next step (the spooler's
// own words go to the log only); the program's own failures keep their message.
std::string mensagem_falha(const std::string& printer, const std::exception& e);

}  // namespace printing
