// Windows print rules that run everywhere: page scaling, printer port to host (with a fake registry) and a queue's
// state from its Status and Attributes bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plataforma/regras/escala.hpp"
#include "plataforma/regras/estado_windows.hpp"
#include "plataforma/regras/portas.hpp"

using regras_windows::Retangulo;

TEST(EscalaPagina, ExemplosDeAreaImprimivel) {
  struct Caso {
    int pw, ph, w, h;
    Retangulo esperado;
  };
  const Caso casos[] = {
      {4760, 6800, 2480, 3508, {0, 33, 4760, 6733}},  // A4 page at 300 dpi on a larger area
      {4961, 7016, 800, 320, {0, 2516, 4961, 1984}},  // label on an A4 PDF writer: fills the width
      {800, 320, 800, 320, {0, 0, 800, 320}},         // label printer set to the label size: dot for dot
      {800, 320, 1600, 640, {0, 0, 800, 320}},        // shrinking
      {1000, 320, 800, 320, {100, 0, 800, 320}},      // height-limited, centred horizontally
      {0, 0, 800, 320, {0, 0, 1, 1}},                 // an unreadable area counts as 1 x 1
      {7, 7, 3, 1, {0, 2, 7, 2}},                     // whole part of 7/3 = 2.33
  };
  for (const Caso& c : casos) {
    const Retangulo r = regras_windows::escalar_pagina(c.pw, c.ph, c.w, c.h);
    EXPECT_EQ(r, c.esperado) << c.w << "x" << c.h << " em " << c.pw << "x" << c.ph << " deu " << r.esquerda << ","
                             << r.topo << " " << r.largura << "x" << r.altura;
  }
}

TEST(EstadoWindows, BitsDeStatusEAtributos) {
  namespace st = regras_windows::status;
  using S = plataforma::SituacaoFila;
  using M = std::vector<std::string>;
  struct Caso {
    std::uint32_t status, atributos;
    S situacao;
    bool aceitando;
    M motivos;
  };
  const Caso casos[] = {
      {0, 0, S::ociosa, true, {}},
      {st::PAUSADA, 0, S::parada, true, {"paused"}},
      {st::IMPRIMINDO, 0, S::imprimindo, true, {}},
      {st::ES_ATIVA, 0, S::imprimindo, true, {}},
      {st::PAUSADA | st::IMPRIMINDO, 0, S::parada, true, {"paused"}},  // paused wins over a job still going out
      {st::SENDO_REMOVIDA, 0, S::ociosa, false, {}},
      {st::SEM_PAPEL | st::ERRO, 0, S::ociosa, true, {"media-empty-error", "other-error"}},
      {st::PAPEL_PRESO | st::PORTA_ABERTA, 0, S::ociosa, true, {"media-jam-error", "door-open-error"}},
      {st::SEM_TONER | st::TONER_BAIXO | st::SAIDA_CHEIA,
       0,
       S::ociosa,
       true,
       {"toner-empty-error", "toner-low-warning", "output-area-full-error"}},
      // Offline told three ways is one reason; so is an error with a call for the operator.
      {st::DESLIGADA | st::INDISPONIVEL,
       regras_windows::atributo::TRABALHAR_DESLIGADA,
       S::ociosa,
       true,
       {"offline-report"}},
      {st::ERRO | st::INTERVENCAO | st::PROBLEMA_PAPEL, 0, S::ociosa, true, {"media-needed-error", "other-error"}},
      {0, regras_windows::atributo::TRABALHAR_DESLIGADA, S::ociosa, true, {"offline-report"}},
      {0, 0x4 /* PRINTER_ATTRIBUTE_DEFAULT */, S::ociosa, true, {}},
  };
  for (const Caso& c : casos) {
    const auto e = regras_windows::estado_de_status(c.status, c.atributos);
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status << " atributos 0x" << c.atributos);
    EXPECT_TRUE(e.existe);
    EXPECT_EQ(e.situacao, c.situacao);
    EXPECT_EQ(e.aceitando, c.aceitando);
    EXPECT_EQ(e.motivos, c.motivos);
  }
}

TEST(EstadoWindows, BitsDoTrabalho) {
  namespace tb = regras_windows::trabalho;
  using F = plataforma::FaseTrabalho;
  using M = std::vector<std::string>;
  struct Caso {
    bool existe;
    std::uint32_t status;
    F fase;
    M motivos;
  };
  const Caso casos[] = {
      {false, 0, F::desconhecida, {}},  // gone from the queue: the device has it
      {true, 0, F::pendente, {}},
      {true, tb::SPOOLING, F::pendente, {}},
      {true, tb::PAUSADO, F::pendente, {"job-paused"}},
      {true, tb::IMPRIMINDO, F::processando, {}},
      {true, tb::IMPRIMINDO | tb::DESLIGADA, F::processando, {"offline-report"}},
      {true, tb::SEM_PAPEL | tb::INTERVENCAO, F::processando, {"media-empty-error", "other-error"}},
      {true, tb::ERRO | tb::BLOQUEADO, F::processando, {"other-error"}},
      {true, tb::IMPRESSO, F::concluido, {}},
      {true, tb::COMPLETO | tb::IMPRIMINDO, F::concluido, {}},
      {true, tb::APAGANDO | tb::IMPRIMINDO, F::cancelado, {}},
      {true, tb::APAGADO, F::cancelado, {}},
  };
  for (const Caso& c : casos) {
    const auto e = regras_windows::estado_de_trabalho(c.existe, c.status);
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status << " existe " << c.existe);
    EXPECT_EQ(e.fase, c.fase);
    EXPECT_EQ(e.motivos, c.motivos);
  }
}

TEST(HostDeUrl, PartesDoEndereco) {
  const std::pair<const char*, const char*> casos[] = {
      {"ipp://10.0.0.5:631/ipp/print", "10.0.0.5"},
      {"  http://impressora.local/x?y=1  ", "impressora.local"},
      {"http://[fe80::1]:3911/wsd/dev", "fe80::1"},
      {"http://[fe80::1", ""},
      {"socket://127.0.0.1:9100/?snmp=false", "127.0.0.1"},
      {"socket://192.168.0.9?x", "192.168.0.9"},
      {"10.0.0.5", ""},
      {"", ""},
  };
  for (const auto& [url, host] : casos) EXPECT_EQ(regras_windows::host_de_url(url), host) << url;
}

TEST(HostDaPorta, NomeDePortaTcpIpNaoConsultaORegistro) {
  int consultas = 0;
  const regras_windows::ConsultaPorta conta = [&](const std::string&) {
    ++consultas;
    return regras_windows::ValoresPorta{};
  };
  EXPECT_EQ(regras_windows::host_da_porta("IP_10.1.2.3", conta), "10.1.2.3");
  EXPECT_EQ(regras_windows::host_da_porta(" 10.1.2.3 ", conta), "10.1.2.3");
  EXPECT_EQ(regras_windows::host_da_porta("999.0.0.1", conta), "999.0.0.1");
  EXPECT_EQ(consultas, 0);
  EXPECT_EQ(regras_windows::host_da_porta("", conta), "");
  EXPECT_EQ(regras_windows::host_da_porta("USB001", conta), "");
  EXPECT_EQ(regras_windows::host_da_porta("1.2.3", conta), "");
  EXPECT_EQ(regras_windows::host_da_porta("1.2.3.4.5", conta), "");
  EXPECT_EQ(regras_windows::host_da_porta("ip_1.2.3.4", conta), "");
  EXPECT_EQ(consultas, 4);
}

TEST(HostDaPorta, OrdemDosValoresDaPorta) {
  const std::pair<regras_windows::ValoresPorta, const char*> casos[] = {
      {{{"HostName", " zebra1 "}, {"IPAddress", "10.0.0.2"}}, "zebra1"},
      {{{"HostName", "  "}, {"IPAddress", "10.0.0.2"}}, "10.0.0.2"},
      {{{"LocationInformation", "http://10.0.0.7:5357/abc"}}, "10.0.0.7"},
      {{{"IPAddress", ""}, {"LocationInformation", "sem-url"}}, ""},
  };
  for (const auto& [valores, host] : casos) {
    const auto v = valores;
    EXPECT_EQ(regras_windows::host_da_porta("WSD-1", [&](const std::string&) { return v; }), host);
  }
}

// Registry held in memory: key -> (value name -> data); a key listed in `subchaves` can be enumerated.
struct RegistroFalso {
  std::map<std::string, std::map<std::string, std::string>> chaves;
  std::map<std::string, std::vector<std::string>> subchaves;
  std::vector<std::string> lidas;

  regras_windows::LeitorRegistro leitor() {
    return {[this](const std::string& c) -> std::optional<std::vector<std::string>> {
              const auto it = subchaves.find(c);
              if (it == subchaves.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::string& c, const std::string& n) -> std::optional<std::string> {
              lidas.push_back(c + "|" + n);
              const auto k = chaves.find(c);
              if (k == chaves.end()) return std::nullopt;
              const auto v = k->second.find(n);
              if (v == k->second.end()) return std::nullopt;
              return v->second;
            }};
  }
};

const std::string MON = std::string(regras_windows::CHAVE_MONITORES) + "\\";

TEST(RegistroPorta, MonitorPosteriorSubstituiValor) {
  RegistroFalso reg;
  reg.subchaves[regras_windows::CHAVE_MONITORES] = {"Standard TCP/IP Port", "Outro Monitor", "Vazio"};
  reg.chaves[MON + "Standard TCP/IP Port\\Ports\\P1"] = {{"HostName", "antigo"}, {"IPAddress", "10.0.0.1"}};
  reg.chaves[MON + "Outro Monitor\\Ports\\P1"] = {{"HostName", "novo"}};
  const auto v = regras_windows::_reg_porta("P1", reg.leitor());
  EXPECT_EQ(v.at("HostName"), "novo");
  EXPECT_EQ(v.at("IPAddress"), "10.0.0.1");
  EXPECT_EQ(v.count("LocationInformation"), 0u);
}

TEST(RegistroPorta, PortaWsdResolvePelaLocalizacaoDoDispositivo) {
  RegistroFalso reg;
  reg.subchaves[regras_windows::CHAVE_MONITORES] = {"WSD Port"};
  reg.chaves[MON + "WSD Port\\Ports\\WSD-9"] = {{"Printer UUID", " {1234-abcd} "}};
  reg.chaves[std::string(regras_windows::CHAVE_WSD) + "1234-abcd"] = {
      {"LocationInformation", "http://[fe80::1]:3911/0f1e"}};
  const auto consulta = [&](const std::string& p) { return regras_windows::_reg_porta(p, reg.leitor()); };
  EXPECT_EQ(regras_windows::host_da_porta("WSD-9", consulta), "fe80::1");
}

TEST(RegistroPorta, UuidNaoEConsultadoQuandoHaHost) {
  RegistroFalso reg;
  reg.subchaves[regras_windows::CHAVE_MONITORES] = {"M"};
  reg.chaves[MON + "M\\Ports\\P"] = {{"IPAddress", "10.9.9.9"}, {"Printer UUID", "{u}"}};
  const auto v = regras_windows::_reg_porta("P", reg.leitor());
  EXPECT_EQ(v.count("LocationInformation"), 0u);
  for (const auto& lida : reg.lidas) EXPECT_EQ(lida.find(regras_windows::CHAVE_WSD), std::string::npos) << lida;
}

TEST(RegistroPorta, SemChaveDeMonitoresNadaEncontrado) {
  RegistroFalso reg;
  EXPECT_TRUE(regras_windows::_reg_porta("P", reg.leitor()).empty());
  EXPECT_TRUE(reg.lidas.empty());
}
