// Spooler jobs followed to their end over a spooler held in memory and a clock the test moves: done, cancelled by
// the system, aborted with the reason, a job the device never receives within the delivery deadline (and the rest
// with it), no progress at all, and the operator's stop that lets a job being sent finish.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "impressao/printing_acompanhamento.hpp"
#include "plataforma/impressao.hpp"

namespace {

using namespace std::chrono;
using plataforma::EstadoTrabalho;
using plataforma::FaseTrabalho;
using printing::Desfecho;

class SpoolerDeTrabalhos : public plataforma::Impressao {
 public:
  std::map<int, EstadoTrabalho> estados;
  std::set<int> cancelados;
  std::vector<std::string> filas() override { return {"Zebra"}; }
  std::string fila_padrao() override { return "Zebra"; }
  std::string driver(const std::string&) override { return ""; }
  std::string uri_dispositivo(const std::string&) override { return ""; }
  int enviar_bruto(const std::string&, std::string_view, const std::string&) override { return 0; }
  plataforma::TrabalhoPaginas enviar_paginas(const std::string&, const std::vector<plataforma::ImagemPagina>&,
                                             const std::string&) override {
    return {};
  }
  EstadoTrabalho estado_trabalho(const std::string&, int job) override { return estados[job]; }
  bool cancelar(const std::string&, int job) override {
    cancelados.insert(job);
    estados[job].fase = FaseTrabalho::cancelado;
    return true;
  }
};

class Acompanhamento : public ::testing::Test {
 protected:
  std::shared_ptr<SpoolerDeTrabalhos> spooler = std::make_shared<SpoolerDeTrabalhos>();
  steady_clock::time_point agora{};
  void SetUp() override { plataforma::definir_impressao(spooler); }
  void TearDown() override { plataforma::definir_impressao(nullptr); }
  printing::Acompanhamento novo() {
    return printing::Acompanhamento("Zebra", [this] { return agora; });
  }
  void fase(int job, FaseTrabalho f, std::vector<std::string> motivos = {}) {
    spooler->estados[job] = EstadoTrabalho{f, std::move(motivos), "", true};
  }
};

TEST_F(Acompanhamento, FinsQueOSpoolerRelata) {
  auto a = novo();
  for (int j : {1, 2, 3, 4}) a.incluir(j);
  fase(1, FaseTrabalho::concluido);
  fase(2, FaseTrabalho::cancelado);
  fase(3, FaseTrabalho::abortado, {"job-aborted-by-system", "media-empty-error"});
  fase(4, FaseTrabalho::processando);
  const auto fins = a.consultar();
  ASSERT_EQ(fins.size(), 3u);
  EXPECT_EQ(fins[0].desfecho, Desfecho::impresso);
  EXPECT_EQ(fins[1].desfecho, Desfecho::falhou);
  EXPECT_EQ(fins[1].motivo, "o trabalho foi cancelado no sistema");
  EXPECT_EQ(fins[2].motivo, "a impressora nao recebeu as etiquetas: sem etiquetas");
  EXPECT_FALSE(a.terminado());
  // A spooler that keeps no history forgets a job once the device has it.
  fase(4, FaseTrabalho::desconhecida);
  EXPECT_EQ(a.consultar().at(0).desfecho, Desfecho::impresso);
  EXPECT_TRUE(a.terminado());
  EXPECT_TRUE(spooler->cancelados.empty());
}

TEST_F(Acompanhamento, DispositivoQueNaoRecebeFalhaNoPrazoELevaORestoJunto) {
  struct Caso {
    std::vector<std::string> motivos;
    seconds prazo;
  };
  const Caso casos[] = {{{}, printing::PRAZO_ENTREGA},
                        {{"connecting-to-device"}, printing::PRAZO_SEM_CONEXAO},
                        {{"offline-report"}, printing::PRAZO_SEM_CONEXAO}};
  for (const auto& c : casos) {
    spooler->estados.clear();
    spooler->cancelados.clear();
    auto a = novo();
    a.incluir(7);
    a.incluir(8);
    fase(7, FaseTrabalho::processando, c.motivos);
    fase(8, FaseTrabalho::pendente);
    EXPECT_TRUE(a.consultar().empty());
    agora += c.prazo - seconds(1);
    EXPECT_TRUE(a.consultar().empty()) << "antes do prazo";
    agora += seconds(1);
    const auto fins = a.consultar();
    ASSERT_EQ(fins.size(), 2u);
    for (const auto& f : fins) {
      EXPECT_EQ(f.desfecho, Desfecho::falhou);
      EXPECT_EQ(f.motivo, "a impressora nao recebeu as etiquetas: desligada ou sem conexao");
    }
    EXPECT_EQ(spooler->cancelados, (std::set<int>{7, 8}));
    EXPECT_TRUE(a.terminado());
  }
}

TEST_F(Acompanhamento, SemProgressoNenhumFalhaNoPrazoMaior) {
  auto a = novo();
  a.incluir(5);
  fase(5, FaseTrabalho::pendente);  // behind other jobs, or a queue that does not move
  agora += printing::PRAZO_SEM_PROGRESSO - seconds(1);
  EXPECT_TRUE(a.consultar().empty());
  agora += seconds(1);
  const auto fins = a.consultar();
  ASSERT_EQ(fins.size(), 1u);
  EXPECT_EQ(fins[0].desfecho, Desfecho::falhou);
  EXPECT_EQ(spooler->cancelados, std::set<int>{5});
}

TEST_F(Acompanhamento, PararCancelaSoOQueAindaNaoEstaSendoEnviado) {
  auto a = novo();
  for (int j : {1, 2, 3}) a.incluir(j);
  fase(1, FaseTrabalho::concluido);
  fase(2, FaseTrabalho::processando);
  fase(3, FaseTrabalho::pendente);
  const auto fins = a.cancelar_pendentes();
  ASSERT_EQ(fins.size(), 2u);
  EXPECT_EQ(fins[0].desfecho, Desfecho::impresso);
  EXPECT_EQ(fins[1].job, 3);
  EXPECT_EQ(fins[1].desfecho, Desfecho::cancelado);
  EXPECT_EQ(spooler->cancelados, std::set<int>{3});
  fase(2, FaseTrabalho::concluido);
  EXPECT_EQ(a.consultar().at(0).desfecho, Desfecho::impresso);
  EXPECT_TRUE(a.terminado());
}

}  // namespace
