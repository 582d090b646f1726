// The printer's state in the operator's words, the refusal before a label job, and spooler failures worded in
// Portuguese, over a spooler held in memory.
#include <gtest/gtest.h>

#include <map>

#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"
#include "plataforma/impressao.hpp"
#include "plataforma/regras/estado_windows.hpp"

namespace {

using plataforma::EstadoFila;
using plataforma::SituacaoFila;

// The missing-queue text names the system's spooler.
std::string nao_encontrada(const std::string& fila) {
  // Builds the expected text from plataforma::nome_do_spooler(), so the same expectation holds
  // whatever spooler name the platform reports; the state cases and the spooler-failure test both
  // reuse it.
  return "Impressora '" + fila + "' nao encontrada no " + plataforma::nome_do_spooler() + ".";
}

// One queue whose state the test sets; counts the jobs that reach it.
class SpoolerComEstado : public plataforma::Impressao {
 public:
  // Returned unchanged by estado(); each case stores its state here before calling
  // printing::estado_impressora, so the state under test is whatever was assigned last.
  EstadoFila estado_fila;
  // Incremented by both send paths and returned as the job number, so the first job is 1;
  // FilaParadaOuRecusandoNaoRecebeEtiqueta reads it to prove that a refused label never reached
  // the spooler.
  int trabalhos = 0;
  std::vector<std::string> filas() override { return {"Zebra"}; }
  std::string fila_padrao() override { return "Zebra"; }
  std::string driver(const std::string&) override { return "ZDesigner ZD230-203dpi ZPL"; }
  std::string uri_dispositivo(const std::string&) override { return ""; }
  int enviar_bruto(const std::string&, std::string_view, const std::string&) override { return ++trabalhos; }
  plataforma::TrabalhoPaginas enviar_paginas(const std::string&, const std::vector<plataforma::ImagemPagina>&,
                                             const std::string&) override {
    // The first field takes the next job number, as in enviar_bruto; the other two are fixed at 1.
    return {++trabalhos, 1, 1};
  }
  EstadoFila estado(const std::string&) override { return estado_fila; }
};

class EstadoImpressora : public ::testing::Test {
 protected:
  // Each fixture instance creates its own fake, so every test starts with trabalhos at 0.
  std::shared_ptr<SpoolerComEstado> spooler = std::make_shared<SpoolerComEstado>();
  // Installs the fake through plataforma::definir_impressao before each test; TearDown clears it
  // with nullptr so a later test does not go on using this instance.
  void SetUp() override { plataforma::definir_impressao(spooler); }
  void TearDown() override { plataforma::definir_impressao(nullptr); }
};

TEST_F(EstadoImpressora, SituacaoTextoEPermissao) {
  struct Caso {
    EstadoFila fila;
    const char* situacao;
    bool pode;
    std::string texto;
  };
  // As the cases show, a false first field gives ausente with the missing-queue text, and a false
  // third field with an otherwise idle queue gives recusando. A sixth field set to false gives
  // sem_servico. The reason names decide the rest: paused stops the queue, and an -error reason on
  // an idle queue gives com_problema. offline-report or timed-out-error gives desligada whatever
  // the situation. A -report or -warning about supplies only adds words to a ready text. Reasons
  // with no wording, such as media-needed or vendor-thing-warning, add nothing.
  const std::vector<Caso> casos = {
      {{true, SituacaoFila::ociosa, true, {"none"}, ""}, "pronta", true, "Impressora 'Zebra' pronta."},
      {{true, SituacaoFila::imprimindo, true, {"marker-supply-low-warning"}, ""},
       "imprimindo",
       true,
       "Impressora 'Zebra' imprimindo (fita acabando)."},
      {{true, SituacaoFila::parada, true, {"paused"}, ""},
       "parada",
       false,
       "Impressora 'Zebra' parada (pausada): libere a fila de impressao no sistema e tente de novo."},
      {{true, SituacaoFila::parada, false, {"media-empty-error", "cover-open-report", "media-needed"}, ""},
       "parada",
       false,
       "Impressora 'Zebra' parada (sem etiquetas, tampa aberta): libere a fila de impressao no sistema e tente de "
       "novo."},
      {{true, SituacaoFila::ociosa, false, {"none"}, "Rejecting Jobs"},
       "recusando",
       false,
       "Impressora 'Zebra' nao esta aceitando trabalhos: libere a fila de impressao no sistema e tente de novo."},
      {{false, SituacaoFila::desconhecida, true, {}, ""}, "ausente", false, nao_encontrada("Zebra")},
      {{true, SituacaoFila::desconhecida, true, {}, ""},
       "desconhecida",
       true,
       "Estado da impressora 'Zebra' nao informado pelo sistema."},
      // A device out of reach or with a fault keeps jobs without printing them: refused like a stopped queue.
      {{true, SituacaoFila::ociosa, true, {"offline-report", "vendor-thing-warning"}, ""},
       "desligada",
       false,
       "Impressora 'Zebra' desligada ou sem conexao: ligue a impressora, confira o cabo ou a rede e tente de novo."},
      {{true, SituacaoFila::imprimindo, true, {"timed-out-error"}, ""},
       "desligada",
       false,
       "Impressora 'Zebra' desligada ou sem conexao: ligue a impressora, confira o cabo ou a rede e tente de novo."},
      {{true, SituacaoFila::ociosa, true, {"media-empty-error", "door-open-error"}, ""},
       "com_problema",
       false,
       "Impressora 'Zebra' com problema (sem etiquetas, porta aberta): resolva na impressora e tente de novo."},
      // Warnings and reports of supplies only inform.
      {{true, SituacaoFila::ociosa, true, {"media-empty-report", "media-low-warning"}, ""},
       "pronta",
       true,
       "Impressora 'Zebra' pronta (sem etiquetas, etiquetas acabando)."},
      {{true, SituacaoFila::desconhecida, true, {}, "", false},
       "sem_servico",
       false,
       "O servico de impressao nao responde: confira se ele esta ativo e tente de novo."},
  };
  // The fake is reused across cases, so each pass overwrites estado_fila before asking; texto is
  // streamed into the first two checks to name the failing case.
  for (const auto& c : casos) {
    spooler->estado_fila = c.fila;
    const auto e = printing::estado_impressora("Zebra");
    EXPECT_EQ(e.situacao, c.situacao) << c.texto;
    EXPECT_EQ(e.pode_imprimir, c.pode) << c.texto;
    EXPECT_EQ(e.texto, c.texto);
  }
}

// A Windows queue's bits reach the operator in the same words as a CUPS queue's reasons, and the same refusals.
TEST_F(EstadoImpressora, FilaDoWindowsComAsMesmasPalavras) {
  namespace st = regras_windows::status;
  // TRABALHAR_DESLIGADA is an attribute, not a status bit: the third case passes it in atributos
  // with status 0 and still expects desligada.
  const std::uint32_t desligada_no_uso = regras_windows::atributo::TRABALHAR_DESLIGADA;
  const std::string desligada =
      "Impressora 'Zebra' desligada ou sem conexao: ligue a impressora, confira o cabo ou a rede e tente de novo.";
  struct Caso {
    std::uint32_t status, atributos;
    const char* situacao;
    bool pode;
    std::string texto;
  };
  // status is a bit mask, so PORTA_ABERTA | PAPEL_PRESO gives both causes in one text, etiqueta
  // presa before porta aberta; each expected text matches a wording from the reason-based cases
  // above.
  const std::vector<Caso> casos = {
      {0, 0, "pronta", true, "Impressora 'Zebra' pronta."},
      {st::DESLIGADA, 0, "desligada", false, desligada},
      {0, desligada_no_uso, "desligada", false, desligada},
      {st::PAUSADA, 0, "parada", false,
       "Impressora 'Zebra' parada (pausada): libere a fila de impressao no sistema e tente de novo."},
      {st::SEM_PAPEL, 0, "com_problema", false,
       "Impressora 'Zebra' com problema (sem etiquetas): resolva na impressora e tente de novo."},
      {st::PORTA_ABERTA | st::PAPEL_PRESO, 0, "com_problema", false,
       "Impressora 'Zebra' com problema (etiqueta presa, porta aberta): resolva na impressora e tente de novo."},
      {st::ERRO, 0, "com_problema", false,
       "Impressora 'Zebra' com problema (com erro): resolva na impressora e tente de novo."},
      {st::SENDO_REMOVIDA, 0, "recusando", false,
       "Impressora 'Zebra' nao esta aceitando trabalhos: libere a fila de impressao no sistema e tente de novo."},
  };
  for (const auto& c : casos) {
    // estado_de_status turns the bits and attributes into the same EstadoFila the previous test
    // sets directly, so the rest of the loop checks the same three outputs.
    spooler->estado_fila = regras_windows::estado_de_status(c.status, c.atributos);
    const auto e = printing::estado_impressora("Zebra");
    EXPECT_EQ(e.situacao, c.situacao) << c.texto;
    EXPECT_EQ(e.pode_imprimir, c.pode) << c.texto;
    EXPECT_EQ(e.texto, c.texto);
  }
}

// print_label has to consult the queue state before sending: a paused queue and a queue that does
// not accept jobs both throw ErroImpressao, and trabalhos stays 0, so neither refusal reached
// enviar_bruto.
TEST_F(EstadoImpressora, FilaParadaOuRecusandoNaoRecebeEtiqueta) {
  const Config cfg{{"print_mode", "raw"}};
  spooler->estado_fila = {true, SituacaoFila::parada, true, {"paused"}, ""};
  EXPECT_THROW(printing::print_label("Zebra", "^XA^XZ", {}, cfg), printing::ErroImpressao);
  spooler->estado_fila = {true, SituacaoFila::ociosa, false, {}, ""};
  EXPECT_THROW(printing::print_label("Zebra", "^XA^XZ", {}, cfg), printing::ErroImpressao);
  EXPECT_EQ(spooler->trabalhos, 0);
  spooler->estado_fila = {true, SituacaoFila::ociosa, true, {}, ""};
  // Once the queue is idle and accepting, the label goes out and print_label returns 1, the number
  // this fake's enviar_bruto gives its first job.
  EXPECT_EQ(printing::print_label("Zebra", "^XA^XZ", {}, cfg), 1);
}

TEST(MensagemFalha, SpoolerEmPortuguesComOProximoPasso) {
  using plataforma::ErroSpooler;
  using plataforma::FalhaSpooler;
  // indisponivel and sem_resposta share one wording, and the raw status string given to
  // ErroSpooler never appears in the operator's text.
  const std::pair<FalhaSpooler, std::string> casos[] = {
      {FalhaSpooler::fila_inexistente, nao_encontrada("Zebra")},
      {FalhaSpooler::nao_aceita,
       "Impressora 'Zebra' nao esta aceitando trabalhos: libere a fila de impressao no sistema e tente de novo."},
      {FalhaSpooler::indisponivel, "O servico de impressao nao responde: confira se ele esta ativo e tente de novo."},
      {FalhaSpooler::sem_resposta, "O servico de impressao nao responde: confira se ele esta ativo e tente de novo."},
      {FalhaSpooler::outra,
       "A impressora 'Zebra' recusou o trabalho: confira a impressora e a fila de impressao e tente de novo."},
  };
  for (const auto& [tipo, esperado] : casos) {
    EXPECT_EQ(printing::mensagem_falha("Zebra", ErroSpooler("client-error-not-possible", tipo)), esperado);
  }
  // An ErroImpressao already carries operator text, so mensagem_falha returns its message
  // unchanged.
  EXPECT_EQ(printing::mensagem_falha("Zebra", printing::ErroImpressao("Nenhuma impressora configurada.")),
            "Nenhuma impressora configurada.");
}

}  // namespace
