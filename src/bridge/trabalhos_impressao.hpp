// Label jobs as the page follows them: waiting, printing (labels handed to the spooler so far), sent with the
// spooler's job numbers, or refused with the operator's message. Looked up by the key the print call answered.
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

enum class Fase { na_fila, imprimindo, enviado, recusado };

struct Trabalho {
  std::string chave;
  Fase fase = Fase::na_fila;
  int total = 0;          // labels in the job
  int enviadas = 0;       // labels the spooler has accepted so far
  std::vector<int> jobs;  // the spooler's job numbers, in order (0 when the spooler gives none)
  std::string impressora;
  std::string seriais;  // "first - last (count)"
  std::string erro;     // the operator's message when refused
  std::string aviso;    // something to know about a job that was sent (the journal could not be written)
};

// Process-wide table of label jobs; every call is safe from any thread.
class Registro {
 public:
  // A new job waiting for the print worker; returns its key.
  std::string novo(int total, const std::string& impressora, const std::string& seriais);
  // The worker took the job.
  void iniciar(const std::string& chave);
  // The spooler accepted `etiquetas` more labels as job `job`.
  void avancar(const std::string& chave, int etiquetas, int job);
  void concluir(const std::string& chave);
  void recusar(const std::string& chave, const std::string& erro);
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

// The job as the page reads it: {trabalho, fase ("na_fila", "imprimindo", "enviado", "recusado"), total, enviadas,
// jobs, impressora, seriais, msg} where msg is the sentence to show for that phase.
Json para_json(const Trabalho& t);

}  // namespace trabalhos
