// Label and page delivery decisions over a spooler held in memory: mode resolution, checks and their messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>

#include "plataforma/impressao.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing.hpp"

namespace {

// Spooler in memory: queues with their drivers and device addresses; records every job.
class SpoolerMemoria : public plataforma::Impressao {
 public:
  std::map<std::string, std::pair<std::string, std::string>> filas_;  // name -> (driver, device URI)
  std::vector<std::pair<std::string, std::string>> brutos;           // (queue, bytes)
  std::vector<std::pair<std::string, std::vector<plataforma::ImagemPagina>>> paginas;

  bool mudo = false;  // connected, but no answer in time

  // As the system's spooler: a call cut short (no answer, or a stop asked of this thread) lists nothing.
  std::vector<std::string> filas() override {
    std::vector<std::string> n;
    if (mudo || plataforma::parada_pedida()) return n;
    for (const auto& [nome, _] : filas_) n.push_back(nome);
    return n;
  }
  plataforma::EstadoFila estado(const std::string&) override {
    plataforma::EstadoFila e;
    e.responde = !mudo && !plataforma::parada_pedida();
    return e;
  }
  std::string fila_padrao() override { return ""; }
  std::string driver(const std::string& f) override { return filas_.count(f) ? filas_[f].first : ""; }
  std::string uri_dispositivo(const std::string& f) override { return filas_.count(f) ? filas_[f].second : ""; }
  int enviar_bruto(const std::string& f, std::string_view b, const std::string&) override {
    brutos.emplace_back(f, std::string(b));
    return static_cast<int>(brutos.size());
  }
  plataforma::TrabalhoPaginas enviar_paginas(const std::string& f, const std::vector<plataforma::ImagemPagina>& p,
                                             const std::string&) override {
    paginas.emplace_back(f, p);
    return {static_cast<int>(paginas.size()), 1, 1};
  }
};

class Printing : public ::testing::Test {
 protected:
  std::shared_ptr<SpoolerMemoria> spooler = std::make_shared<SpoolerMemoria>();

  void SetUp() override {
    const auto pasta = std::filesystem::temp_directory_path() / ("printing-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    ::setenv("APPDATA", pasta.c_str(), 1);
    spooler->filas_ = {{"Etiquetas", {"ZDesigner ZD230-203dpi ZPL", "usb://Zebra/ZD230"}},
                       {"Microsoft Print to PDF", {"Microsoft Print To PDF", ""}},
                       {"Zebra_Sala", {"Generic", "socket://user:segredo@10.1.2.3:9100"}}};
    plataforma::definir_impressao(spooler);
  }
  void TearDown() override { plataforma::definir_impressao(nullptr); }

  static Config cfg_modo(const char* modo) { return Config{{"print_mode", modo}}; }
};

TEST_F(Printing, ModoConfigurado) {
  const std::pair<const char*, const char*> casos[] = {
      {"RAW", "raw"}, {"Raw", "raw"}, {"image", "image"}, {" Image ", "image"},
      {"zpl", "auto"}, {"", "auto"}, {"auto", "auto"},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(printing::_modo_configurado(cfg_modo(valor)), esperado) << valor;
  EXPECT_EQ(printing::_modo_configurado(Config::object()), "auto");
  EXPECT_EQ(printing::_modo_configurado(Config{{"print_mode", 7}}), "auto");
}

TEST_F(Printing, AutoEscolhePeloNomeOuDriver) {
  EXPECT_EQ(printing::_resolve_mode("Etiquetas", cfg_modo("auto")), "raw");        // by driver
  EXPECT_EQ(printing::_resolve_mode("Zebra_Sala", cfg_modo("auto")), "raw");       // by name
  EXPECT_EQ(printing::_resolve_mode("Microsoft Print to PDF", cfg_modo("")), "image");
  EXPECT_EQ(printing::_resolve_mode("Microsoft Print to PDF", cfg_modo("raw")), "raw");
  EXPECT_EQ(printing::_resolve_mode("Etiquetas", cfg_modo("image")), "image");
  EXPECT_FALSE(printing::_texto_zebra("HP LaserJet", ""));
  EXPECT_TRUE(printing::_texto_zebra("Expedicao", "Zebra ZT410"));
}

TEST_F(Printing, ModoImagemMandaAsEtiquetasComoPaginasNuncaZpl) {
  grafico::Imagem1 etiqueta(16, 8);
  etiqueta.set(0, 0, true);
  const auto job = printing::print_label("Etiquetas", "^XA^XZ", {etiqueta, etiqueta}, cfg_modo("image"));
  EXPECT_EQ(job, 1);  // the page job's number, for the journal
  EXPECT_TRUE(spooler->brutos.empty());
  ASSERT_EQ(spooler->paginas.size(), 1u);
  const auto& pags = spooler->paginas[0].second;
  ASSERT_EQ(pags.size(), 2u);
  EXPECT_EQ(pags[0].largura, 16);
  EXPECT_EQ(pags[0].canais, 1);
  EXPECT_EQ(pags[0].pixels[0], 0);    // ink is black
  EXPECT_EQ(pags[0].pixels[1], 255);  // paper is white
}

TEST_F(Printing, ModoBrutoMandaOZplInalterado) {
  const std::string zpl = "^XA\n^CI28\n^FDCoração^FS\n^XZ";
  const auto job = printing::print_label("Etiquetas", zpl, {}, cfg_modo("auto"));
  ASSERT_TRUE(job.has_value());
  ASSERT_EQ(spooler->brutos.size(), 1u);
  EXPECT_EQ(spooler->brutos[0].second, zpl);
  EXPECT_TRUE(spooler->paginas.empty());
}

TEST_F(Printing, RecusasComAMensagemDoOperador) {
  const auto mensagem = [](auto&& fn) {
    try {
      fn();
    } catch (const printing::ErroImpressao& e) {
      return std::string(e.what());
    }
    return std::string("(nenhuma falha)");
  };
  const grafico::ImagemRGB pagina(4, 4);
  EXPECT_EQ(mensagem([&] { printing::print_label("", "^XA^XZ", {}, cfg_modo("raw")); }),
            "Nenhuma impressora configurada.");
  EXPECT_EQ(mensagem([&] { printing::print_label("etiquetas", "^XA^XZ", {}, cfg_modo("raw")); }),
            std::string("Impressora 'etiquetas' nao encontrada no ") + plataforma::nome_do_spooler() + ".");
  EXPECT_EQ(mensagem([&] { printing::send_pages_gdi("", {}); }),
            "Impressora A4 nao configurada. Escolha uma em Configuracoes.");
  EXPECT_EQ(mensagem([&] { printing::send_pages_gdi("Sumiu", {}); }), "Nada para imprimir.");
  EXPECT_EQ(mensagem([&] { printing::send_pages_gdi("Sumiu", {pagina}); }),
            std::string("Impressora 'Sumiu' nao encontrada no ") + plataforma::nome_do_spooler() + ".");
  EXPECT_TRUE(spooler->brutos.empty());
  EXPECT_TRUE(spooler->paginas.empty());
}

// A listing cut short names no printer: a spooler that did not answer is said to be silent, and a stop asked while
// the checks ran is an interrupted send (the job's labels end "interrompida"), never a printer not found.
TEST_F(Printing, ChecagemCortadaNaoViraImpressoraAusente) {
  const grafico::ImagemRGB pagina(4, 4);
  spooler->mudo = true;
  for (const auto& enviar : std::vector<std::function<void()>>{
           [&] { printing::print_label("Etiquetas", "^XA^XZ", {}, cfg_modo("raw")); },
           [&] { printing::send_pages_gdi("Microsoft Print to PDF", {pagina}); }}) {
    try {
      enviar();
      ADD_FAILURE() << "enviou sem resposta do spooler";
    } catch (const printing::ErroImpressao& e) {
      EXPECT_STREQ(e.what(), printing::TEXTO_SEM_SERVICO);
    }
  }

  spooler->mudo = false;
  std::atomic<bool> parar{true};
  const plataforma::ParadaNaThread parada(&parar);
  try {
    printing::print_label("Etiquetas", "^XA^XZ", {}, cfg_modo("raw"));
    ADD_FAILURE() << "enviou depois da parada";
  } catch (const plataforma::ErroSpooler& e) {
    EXPECT_EQ(e.tipo(), plataforma::FalhaSpooler::interrompida) << e.what();
  }
  EXPECT_TRUE(spooler->brutos.empty());
  EXPECT_TRUE(spooler->paginas.empty());
}

TEST_F(Printing, PaginasDeRelatorioSaoRgbNaResolucaoDaPagina) {
  grafico::ImagemRGB pagina(3, 2, grafico::Cor{10, 20, 30});
  printing::imprimir_paginas("Microsoft Print to PDF", {pagina}, "Relatorio Tolvane - Producao");
  ASSERT_EQ(spooler->paginas.size(), 1u);
  const auto& p = spooler->paginas[0].second.at(0);
  EXPECT_EQ(p.canais, 3);
  EXPECT_DOUBLE_EQ(p.dpi, printing::DPI_PAGINA);
  EXPECT_EQ(p.pixels, pagina.dados());
}

TEST_F(Printing, HostDaImpressoraPeloEnderecoDoDispositivo) {
  EXPECT_EQ(printing::printer_host("Zebra_Sala"), "10.1.2.3");
  EXPECT_EQ(printing::printer_host("Etiquetas"), "Zebra");  // usb://Zebra/ZD230: the URL's host part
  EXPECT_EQ(printing::printer_host("Microsoft Print to PDF"), "");
  EXPECT_EQ(printing::printer_host(""), "");
}

}  // namespace
