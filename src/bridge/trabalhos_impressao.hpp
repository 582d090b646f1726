// Label jobs as the page follows them: waiting, printing (labels handed to the spooler and labels the printer has so
// far), sent and waiting for the printer, and how they ended (printed, failed, stopped by the operator, refused),
// with the serials that did not come out. Looked up by the key the print call answered (or the page proposed).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trabalhos {

using Json = nlohmann::ordered_json;

// Finished jobs kept for the page to read (the oldest finished one goes first).
inline constexpr std::size_t TRABALHOS_GUARDADOS = 64;

// na_fila: waiting for the worker; imprimindo: blocks going to the spooler; enviado: all with the spooler, waiting for
// the printer; then one end: impresso, falhou (some did not come out, with the reason), parado (the operator's stop),
// recusado (refused before or while sending, nothing more to follow), interrompido (the program was closing).
enum class Fase { na_fila, imprimindo, enviado, impresso, falhou, parado, recusado, interrompido };

struct Trabalho {
  std::string chave;
  Fase fase = Fase::na_fila;
  int total = 0;      // labels in the job
  int enviadas = 0;   // labels the spooler has accepted so far
  int impressas = 0;  // labels the spooler reports the printer has
  int falharam = 0;
  int canceladas = 0;
  std::vector<std::string> nao_sairam;  // serials that ended without coming out, in label order
  bool parar = false;                   // the operator asked to stop
  std::string motivo;                   // the first failure's reason
  std::vector<int> jobs;                // the spooler's job numbers, in order (0 when the spooler gives none)
  std::string impressora;
  std::string seriais;  // "first - last (count)"
  std::string erro;     // the operator's message when refused
  std::string aviso;    // something to know about a job that was sent (the journal could not be written)
};

// Process-wide table of label jobs; every call is safe from any thread.
class Registro {
 public:
  // A new job waiting for the print worker; returns its key: `proposta` when it is 32 lower-case hexadecimal digits
  // not in use (the page knows its job before the call answers), else a fresh one.
  std::string novo(int total, const std::string& impressora, const std::string& seriais,
                   const std::string& proposta = "");
  // The worker took the job.
  void iniciar(const std::string& chave);
  // The spooler accepted `etiquetas` more labels as job `job`.
  void avancar(const std::string& chave, int etiquetas, int job);
  // Labels reached an end ("impressa", "falhou", "cancelada", "interrompida").
  void terminar(const std::string& chave, const std::vector<std::string>& seriais, const std::string& situacao,
                const std::string& motivo);
  // Every label went to the spooler; the job now waits for the printer.
  void enviado(const std::string& chave);
  // The job ended; its phase follows from its labels' ends (or `parado`, `interrompido`).
  void concluir(const std::string& chave, bool parado = false, bool interrompido = false);
  void recusar(const std::string& chave, const std::string& erro);
  // The operator's stop: false when the job is unknown or already ended.
  bool pedir_parada(const std::string& chave);
  bool parada_pedida(const std::string& chave) const;
  void avisar(const std::string& chave, const std::string& aviso);
  // The serials' summary, once the call has drawn them all (the worker may already be printing the first ones).
  void resumir(const std::string& chave, const std::string& seriais);
  std::optional<Trabalho> consultar(const std::string& chave) const;

 private:
  mutable std::mutex trava_;
  std::deque<Trabalho> itens_;  // in creation order
  Trabalho* achar_sem_trava(const std::string& chave);
  void podar_sem_trava();
};

Registro& registro();

// "T1ABC - T1ABE (3)"; one serial alone as itself; "" for none.
std::string resumo_seriais(const std::vector<std::string>& seriais);

// The job as the page reads it: {trabalho, fase (the Fase's name), fim (an end was reached), total, enviadas,
// impressas, falharam, canceladas, nao_sairam (summary of the serials that did not come out), jobs, impressora,
// seriais, msg} where msg is the sentence to show for that phase.
Json para_json(const Trabalho& t);

}  // namespace trabalhos
