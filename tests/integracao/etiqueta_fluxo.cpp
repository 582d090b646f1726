// The label flow end to end: bridge operations over a real store, the print worker, and a private cupsd whose
// queues hand every job back to the test (ZPL decoded down to the QR codes, PDF pages counted).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zbar.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "bridge/ajustes.hpp"
#include "bridge/api.hpp"
#include "bridge/etiqueta.hpp"
#include "bridge/operacoes.hpp"
#include "cups_fixture.hpp"
#include "grafico/imagem_io.hpp"
#include "impressao/estado_impressora.hpp"
#include "impressao/printing_acompanhamento.hpp"
#include "plataforma/impressao.hpp"

namespace {

using namespace std::chrono;
using namespace zbar;  // the C API lives in this namespace when compiled as C++

// QR payloads found in a grey image (0 = black, 255 = white), one byte per pixel.
std::vector<std::string> ler_qr(int w, int h, const std::vector<std::uint8_t>& cinza) {
  // Each scanner and image made here is destroyed before returning, and only the copied payload
  // strings leave the function.
  zbar_image_scanner_t* leitor = zbar_image_scanner_create();
  // Symbology ZBAR_NONE applies the setting to every symbology, so all are switched off first and
  // only QR is switched back on next; another barcode printed on the label cannot then add a
  // payload.
  zbar_image_scanner_set_config(leitor, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(leitor, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* img = zbar_image_create();
  // "Y800" is zbar's single-channel 8-bit greyscale format, matching one byte per pixel of
  // `cinza`, which must hold exactly w*h bytes.
  zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // The null cleanup handler leaves ownership of the pixels with the caller, so `cinza` has to
  // stay alive for the scan; as a reference parameter it does.
  zbar_image_set_data(img, cinza.data(), cinza.size(), nullptr);
  zbar_scan_image(leitor, img);
  std::vector<std::string> r;
  // Symbols belong to the image, so each payload is copied into a std::string before
  // zbar_image_destroy frees them; the order is whatever zbar reports.
  for (const zbar_symbol_t* s = zbar_image_first_symbol(img); s; s = zbar_symbol_next(s)) {
    r.emplace_back(zbar_symbol_get_data(s));
  }
  zbar_image_destroy(img);
  zbar_image_scanner_destroy(leitor);
  return r;
}

// The QR payload of every label format of a ZPL job, in order, read from its ^GFA graphic field.
std::vector<std::string> qr_dos_formatos(const std::string& zpl) {
  // "^GFA,<total>,<total>,<bytes per row>,<hex>^FS" (read by hand: the hex runs 64,000 characters per label).
  std::vector<std::string> payloads;
  // Each search restarts one past the previous match, so every graphic field of a multi-format job
  // is visited in document order, one payload per label.
  for (auto p = zpl.find("^GFA,"); p != std::string::npos; p = zpl.find("^GFA,", p + 1)) {
    std::size_t pos = p + 5;
    // Reads the decimal number from `pos` up to the next comma and moves `pos` past that comma;
    // three calls walk the total, the repeated total and the bytes per row, leaving `pos` at the
    // first hex digit.
    const auto numero = [&] {
      const auto virgula = zpl.find(',', pos);
      const int n = std::stoi(zpl.substr(pos, virgula - pos));
      pos = virgula + 1;
      return n;
    };
    const int total = numero();
    // The second total repeats the first and is read only to step over it.
    numero();
    const int por_linha = numero();
    // Without a following "^FS" the find gives npos and the substring runs to the end of the job,
    // which the length check below then rejects.
    const std::string hex = zpl.substr(pos, zpl.find("^FS", pos) - pos);
    // Two hex digits per byte: a field whose hex is not exactly 2*total long becomes a placeholder
    // instead of being decoded, so the count of payloads still equals the count of fields.
    if (hex.size() != static_cast<std::size_t>(total) * 2) {
      payloads.push_back("(campo grafico truncado)");
      continue;
    }
    // Each byte holds 8 pixels; for example 100 bytes per row and a total of 80000 give an 800x800
    // image. A row is exactly por_linha bytes, so pixel index i*8+b already lands in the right
    // row.
    const int w = por_linha * 8, h = total / por_linha;
    std::vector<std::uint8_t> cinza(static_cast<std::size_t>(w) * h, 255);
    for (int i = 0; i < total; ++i) {
      const int byte = std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
      for (int b = 0; b < 8; ++b) {
        // The most significant bit is the leftmost pixel; a set bit is a printed dot and becomes
        // black (0), while clear bits keep the white fill.
        if (byte & (0x80 >> b)) cinza[static_cast<std::size_t>(i) * 8 + b] = 0;
      }
    }
    const auto lidos = ler_qr(w, h, cinza);
    // Only the first symbol found counts; a label without a readable QR yields "(ilegivel)", which
    // then fails the 45-character checks in the tests.
    payloads.push_back(lidos.empty() ? "(ilegivel)" : lidos.front());
  }
  return payloads;
}

// Counts matches of `alvo`, stepping one past each hit, so overlapping matches count too; used for
// ZPL format starts, copy commands, PDF page objects and CRLF line ends.
std::size_t ocorrencias(const std::string& texto, const std::string& alvo) {
  std::size_t n = 0;
  for (auto p = texto.find(alvo); p != std::string::npos; p = texto.find(alvo, p + 1)) ++n;
  return n;
}

// Shifts etiqueta::hoje() by `dias` whole days on sys_days and formats it as dd/mm/yyyy, the form
// sent as dtfab; -1 gives yesterday and 1 tomorrow, across month and year ends.
std::string hoje_br(int dias = 0) {
  const year_month_day d{sys_days(etiqueta::hoje()) + days(dias)};
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                     static_cast<int>(d.year()));
}

// Each test gets a fresh temporary folder, config, store and Api, while one private cupsd serves
// the whole suite, so a job one test leaves in a queue can reach the next test's listener; several
// tests drain the listener first for that reason.
class EtiquetaFluxo : public ::testing::Test {
 protected:
  // Built once in SetUpTestSuite and reset in TearDownTestSuite; tests add, remove and switch
  // queues on it.
  static inline std::unique_ptr<teste_cups::Cupsd> cupsd;
  std::filesystem::path pasta;
  std::unique_ptr<Api> api;
  // Guards `avisos`, which the window callback may fill from the print worker while the test
  // thread reads it.
  std::mutex trava_avisos;
  std::vector<std::string> avisos;

  static void SetUpTestSuite() {
    cupsd = std::make_unique<teste_cups::Cupsd>();
    // Zebra_Linha has a ZPL driver model and receives ZPL; Escritorio has none and receives PDF
    // pages. Escritorio is the system default while the config names Zebra_Linha, so the tests
    // show the bridge follows the config.
    cupsd->adicionar_fila("Zebra_Linha", "ZDesigner ZD230-203dpi ZPL");
    cupsd->adicionar_fila("Escritorio");
    cupsd->definir_padrao("Escritorio");
  }
  static void TearDownTestSuite() { cupsd.reset(); }

  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and returns that same buffer, whose text is copied into
    // `pasta`.
    char modelo[] = "/tmp/etiqueta-fluxo-XXXXXX";
    pasta = ::mkdtemp(modelo);
    ::setenv("APPDATA", pasta.c_str(), 1);
    // APPDATA points at the new folder before the test's first config or cache call. Station "G1"
    // is the prefix every serial must carry in the first test.
    configurar({{"unidade_fixa", "01"}, {"printer_name", "Zebra_Linha"}, {"estacao_id", "G1"}, {"print_mode", "auto"}});
    cache::init();
    // Product 299 is valid with 12 per box; 500 has qtd_conv 0, for the refusal about a missing
    // 'Qtd. por Caixa'; 12345678 has eight digits, for the refusal about the lot's 7 digits.
    cache::replace_produtos(Json::array({
        {{"cod", "299"}, {"desc", "ROSA FREEDOM 60CM"}, {"qtd_conv", 12}, {"dias_val", 10}, {"rastro", "L"}},
        {{"cod", "500"}, {"desc", "SEM CONVERSAO"}, {"qtd_conv", 0}},
        {{"cod", "12345678"}, {"desc", "CODIGO LONGO"}, {"qtd_conv", 10}},
    }));
    // Records the product type the catalogue was downloaded with; a case below sets tipo_pa to
    // "ME" so the two disagree.
    cache::set_meta("tipo_produtos", "PA");
    cache::replace_unidades(Json::array({{{"cod", "01"}, {"desc", "Fazenda Sede"}}}));
    // Preparer 7 has a padded name, shown trimmed as "Maria" with the code as "0007"; code 12345
    // is longer than the QR's 4 characters.
    cache::replace_preparadores(Json::array({{{"cod", "7"}, {"desc", " Maria "}, {"coduni", "01"}},
                                             {{"cod", "12345"}, {"desc", "Longo"}, {"coduni", "01"}}}));
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
    // Every notice line the bridge sends to the page is kept, such as the toast of a failed print,
    // so tests can count and compare them.
    api->set_janela([this](const std::string& linha) {
      std::lock_guard<std::mutex> t(trava_avisos);
      avisos.push_back(linha);
    });
  }

  void TearDown() override {
    // Waits for the print worker before destroying the Api and deleting the folder, so no running
    // job still writes into a removed store.
    api->aguardar_impressoes();
    api.reset();
    std::filesystem::remove_all(pasta);
  }

  // Merges `extra` over the saved config and saves all of it, so keys not named keep their values;
  // tests call it mid-test and expect the next bridge call to see the change.
  static void configurar(const Config& extra) {
    Config cfg = config::load();
    for (const auto& [k, v] : extra.items()) cfg[k] = v;
    config::save(cfg);
  }

  // An operator's command on a queue of the private spooler (cupsdisable, cupsreject...); its exit status.
  static int lp(const char* comando, const std::string& fila) {
    // "-h" sends the command to the private spooler rather than the system's.
    return teste_cups::rodar({comando, "-h", cupsd->servidor(), fila});
  }

  // The defaults form a request that passes every check: product 299, today's date, one label,
  // greenhouse 1, preparer 7; `extra` overrides or adds keys.
  static Json pedido(Json extra = Json::object()) {
    Json p{{"cod", "299"}, {"dtfab", hoje_br()}, {"qtd_etq", "1"}, {"estufa", "1"}, {"oper_cod", "7"}};
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
};

// One request for three labels: each label gets a distinct serial with the station prefix, and the
// reply names the lot in its message.
TEST_F(EtiquetaFluxo, TresEtiquetasSaemEmBlocosComUmSerialPorQr) {
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "3"}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const auto seriais = r["seriais"].get<std::vector<std::string>>();
  ASSERT_EQ(seriais.size(), 3u);
  EXPECT_EQ(std::set<std::string>(seriais.begin(), seriais.end()).size(), 3u);
  for (const auto& s : seriais) EXPECT_EQ(s.substr(0, 2), "G1");
  EXPECT_EQ(r["impressas"], 3);
  EXPECT_EQ(r["msg"], fmt::format("Imprimindo 3 etiqueta(s) | item 299 | lote {}", r["lote17"].get<std::string>()));

  // The first label leaves on its own, the other two as the next block: two jobs, in order.
  std::string zpl;
  // The first job holds one ^XA format and the second two; each format asks for a single copy, so
  // three formats mean exactly three labels.
  for (const std::size_t esperado : {1u, 2u}) {
    const auto job = cupsd->ouvinte("Zebra_Linha").proximo_trabalho();
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(ocorrencias(*job, "^XA"), esperado);
    EXPECT_EQ(ocorrencias(*job, "^PQ1,0,0,Y"), esperado);
    zpl += *job;
  }
  // Joining the jobs keeps the payloads in printing order, so index i matches seriais[i].
  const auto payloads = qr_dos_formatos(zpl);
  ASSERT_EQ(payloads.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // A payload is 45 characters: 36 of fixed fields, then the serial from position 36 to the end,
    // which makes it 9 characters.
    ASSERT_EQ(payloads[i].size(), 45u) << payloads[i];
    EXPECT_EQ(payloads[i].substr(36), seriais[i]);
    // Same product, lot, unit, greenhouse "1" carried as "01", preparer "0007": only the serial differs.
    EXPECT_EQ(payloads[i].substr(0, 36), "NP329900000" + r["lote17"].get<std::string>() + "01010007");
  }
  // Once the worker is done, no error notice was sent.
  api->aguardar_impressoes();
  EXPECT_TRUE(avisos.empty()) << avisos.front();
}

// The same request sent to the queue without a ZPL model, with qtd_etq given as a number rather
// than a string.
TEST_F(EtiquetaFluxo, ImpressoraComumRecebeAsImagensComoPaginas) {
  configurar({{"printer_name", "Escritorio"}});
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", 3}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  for (const std::size_t paginas : {1u, 2u}) {
    const auto job = cupsd->ouvinte("Escritorio").proximo_trabalho();
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->rfind("%PDF-", 0), 0u);
    // "/Type /Page" also matches each "/Type /Pages" node, so those are subtracted: a two-page PDF
    // with one Pages node counts 3 minus 1, which is 2.
    EXPECT_EQ(ocorrencias(*job, "/Type /Page") - ocorrencias(*job, "/Type /Pages"), paginas);
    EXPECT_EQ(job->find("^XA"), std::string::npos);
  }
}

TEST_F(EtiquetaFluxo, PreviaMostraResumoEQrComSerialDePrevia) {
  // The padded greenhouse " 1 " comes back trimmed and named "ESTUFA 1"; qtd_2um matches the
  // product's qtd_conv of 12 for the one label asked.
  const Resultado r = api->chamar("preparar_etiqueta", pedido({{"estufa", " 1 "}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json& resumo = r["resumo"];
  EXPECT_EQ(resumo["estufa"], "1");
  EXPECT_EQ(resumo["estufa_nome"], "ESTUFA 1");
  EXPECT_EQ(resumo["unid_nome"], "Fazenda Sede");
  EXPECT_EQ(resumo["operador_cod"], "0007");
  EXPECT_EQ(resumo["operador_nome"], "Maria");
  EXPECT_EQ(resumo["qtd_2um"], "12");
  EXPECT_EQ(resumo["dtfab_br"], hoje_br());

  const std::string url = r["preview_png"];
  const std::string prefixo = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefixo, 0), 0u);
  const std::string b64 = url.substr(prefixo.size());
  // EVP_DecodeBlock writes 3 bytes per 4 characters and counts '=' padding as zero bytes, so a
  // buffer as long as the base64 text is large enough.
  grafico::Bytes png(b64.size());
  const int n =
      EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  // The zero bytes from padding are cut: 10 PNG bytes encode to 16 characters ending "==", decode
  // to 12, and 12 minus 2 gives 10.
  png.resize(static_cast<std::size_t>(n) - std::count(b64.end() - 2, b64.end(), '='));
  const grafico::ImagemRGBA img = grafico::ler_png_rgba(png);
  std::vector<std::uint8_t> cinza(static_cast<std::size_t>(img.largura) * img.altura);
  // Only the first channel of each RGBA pixel is taken as grey, enough for a black and white QR.
  for (std::size_t i = 0; i < cinza.size(); ++i) cinza[i] = img.dados[i * 4];
  const auto qr = ler_qr(img.largura, img.altura, cinza);
  ASSERT_EQ(qr.size(), 1u);
  // The preview QR carries "PREVIEW01" where a real serial would go, so previewing draws no
  // serial.
  EXPECT_EQ(qr[0].substr(36), "PREVIEW01");
  // A preview sends nothing to the printer: no job within 300 ms.
  EXPECT_TRUE(cupsd->ouvinte("Zebra_Linha").nenhum_trabalho(milliseconds(300)));
}

TEST_F(EtiquetaFluxo, RecusasNaOrdemComMensagemECampo) {
  struct Caso {
    const char* operacao;
    Json extra;
    const char* config_chave;
    Json config_valor;
    std::string erro;
    const char* campo;
  };
  // Where a case breaks two rules, the expected message is the one checked first: the catalogue
  // type mismatch before the unknown product, the bad date format before quantity 0, the missing
  // unit before the blank greenhouse, the blank greenhouse before the blank preparer, and the past
  // date before the blank printer. The text "sim" is not taken as confirming a past date, and "
  // 999 " is trimmed in the message.
  const std::vector<Caso> casos = {
      {"preparar_etiqueta",
       {{"cod", "999"}},
       "tipo_pa",
       "ME",
       "O catalogo local foi baixado com Tipo 'PA', mas a configuracao pede 'ME'. Sincronize antes de emitir.",
       "cod"},
      {"imprimir_etiqueta",
       {{"cod", " 999 "}},
       nullptr,
       nullptr,
       "Produto '999' nao esta no cache. Sincronize.",
       "cod"},
      {"preparar_etiqueta", {{"cod", "  "}}, "tipo_pa", "ME", "Escolha um produto.", "cod"},
      {"imprimir_etiqueta", {{"cod", ""}}, nullptr, nullptr, "Escolha um produto.", "cod"},
      {"preparar_etiqueta",
       {{"dtfab", "2026/06/23"}, {"qtd_etq", "0"}},
       nullptr,
       nullptr,
       "Data de fabricacao invalida (use dd/mm/aaaa).",
       "dtfab"},
      {"preparar_etiqueta",
       {{"dtfab", hoje_br(1)}},
       nullptr,
       nullptr,
       "A data de fabricacao nao pode ser futura.",
       "dtfab"},
      {"imprimir_etiqueta", {{"qtd_etq", "0"}}, nullptr, nullptr, "Quantidade de etiquetas invalida.", "qtd_etq"},
      {"imprimir_etiqueta", {{"qtd_etq", "-1"}}, nullptr, nullptr, "Quantidade de etiquetas invalida.", "qtd_etq"},
      {"imprimir_etiqueta", {{"qtd_etq", "2.5"}}, nullptr, nullptr, "Quantidade de etiquetas invalida.", "qtd_etq"},
      {"imprimir_etiqueta", {{"qtd_etq", "abc"}}, nullptr, nullptr, "Quantidade de etiquetas invalida.", "qtd_etq"},
      {"imprimir_etiqueta", {{"qtd_etq", 2.5}}, nullptr, nullptr, "Quantidade de etiquetas invalida.", "qtd_etq"},
      {"preparar_etiqueta",
       {{"qtd_etq", "1001"}},
       nullptr,
       nullptr,
       "No maximo 1000 etiquetas por impressao (um rolo inteiro). Divida em mais de uma impressao.",
       "qtd_etq"},
      {"imprimir_etiqueta",
       {{"qtd_etq", "999999999"}},
       nullptr,
       nullptr,
       "No maximo 1000 etiquetas por impressao (um rolo inteiro). Divida em mais de uma impressao.",
       "qtd_etq"},
      {"imprimir_etiqueta",
       {{"estufa", ""}},
       "unidade_fixa",
       " ",
       "Defina a unidade de producao nas Configuracoes.",
       "unidade"},
      {"imprimir_etiqueta", {{"estufa", "  "}, {"oper_cod", ""}}, nullptr, nullptr, "Selecione a estufa.", "estufa"},
      {"imprimir_etiqueta", {{"oper_cod", ""}}, nullptr, nullptr, "Selecione o preparador.", "oper_cod"},
      {"imprimir_etiqueta",
       {{"cod", "12345678"}},
       nullptr,
       nullptr,
       "Codigo '12345678' excede 7 digitos do lote.",
       "cod"},
      {"imprimir_etiqueta",
       {{"cod", "500"}},
       nullptr,
       nullptr,
       "Produto sem 'Qtd. por Caixa' (B1_CONV). Cadastre e sincronize.",
       "cod"},
      {"imprimir_etiqueta",
       {{"estufa", "123"}},
       nullptr,
       nullptr,
       "Estufa '123' tem 3 caracteres; o QR comporta 2.",
       "cod"},
      {"preparar_etiqueta",
       {{"oper_cod", "12345"}},
       nullptr,
       nullptr,
       "Operador '12345' tem 5 caracteres; o QR comporta 4.",
       "cod"},
      {"imprimir_etiqueta",
       {{"dtfab", hoje_br(-1)}},
       "printer_name",
       "",
       "A data da etiqueta e' anterior a hoje. Confirme na tela antes de imprimir.",
       "dtfab"},
      {"imprimir_etiqueta",
       {{"dtfab", hoje_br(-1)}, {"data_passada_ok", "sim"}},
       nullptr,
       nullptr,
       "A data da etiqueta e' anterior a hoje. Confirme na tela antes de imprimir.",
       "dtfab"},
      {"imprimir_etiqueta", {}, "printer_name", "  ", "Defina a impressora nas Configuracoes.", "impressora"},
  };
  for (const Caso& c : casos) {
    const Config antes = config::load();
    // A case's config change is undone by saving the snapshot taken before it, so later cases see
    // the fixture's config.
    if (c.config_chave) configurar({{c.config_chave, c.config_valor}});
    const Resultado r = api->chamar(c.operacao, pedido(c.extra));
    // The whole reply must equal these three keys, so a refusal carries no serials or other
    // fields.
    EXPECT_EQ(r, (Json{{"ok", false}, {"erro", c.erro}, {"campo", c.campo}})) << c.operacao << " " << c.extra.dump();
    config::save(antes);
  }
  api->aguardar_impressoes();
  // None of the refused requests reached the printer.
  EXPECT_TRUE(cupsd->ouvinte("Zebra_Linha").nenhum_trabalho(milliseconds(500)));
}

TEST_F(EtiquetaFluxo, MesmaImpressaoEmSeguidaSaiUmaVez) {
  auto agora = steady_clock::now();
  // The bridge reads time through this injected clock, so moving `agora` on by one second is
  // exact.
  api->relogio = [&] { return agora; };
  EXPECT_TRUE(api->chamar("imprimir_etiqueta", pedido())["ok"].get<bool>());
  agora += seconds(1);
  // The same request one second later is refused as a repeat, with an empty field.
  EXPECT_EQ(api->chamar("imprimir_etiqueta", pedido()),
            (Json{{"ok", false},
                  {"erro", "Esta etiqueta acabou de ser impressa. Se quiser outra via, espere alguns segundos."},
                  {"campo", ""}}));
  // A different quantity, padded and with leading zeros, is a new request and is read as 4 labels.
  EXPECT_TRUE(api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", " 0004 "}}))["impressas"] == 4);
  // One label, then four (as a block of one and a block of three): five labels, no more.
  auto& ouvinte = cupsd->ouvinte("Zebra_Linha");
  std::size_t formatos = 0;
  // Three jobs: one from the first print, then a block of one and a block of three from the third.
  for (int i = 0; i < 3; ++i) {
    const auto job = ouvinte.proximo_trabalho();
    ASSERT_TRUE(job);
    formatos += ocorrencias(*job, "^XA");
  }
  EXPECT_EQ(formatos, 5u);
  // The refused repeat produced no job.
  EXPECT_TRUE(ouvinte.nenhum_trabalho(milliseconds(500)));
}

TEST_F(EtiquetaFluxo, DataAnteriorConfirmadaImprime) {
  // data_passada_ok as boolean true is accepted as the confirmation for a past date.
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"dtfab", hoje_br(-1)}, {"data_passada_ok", true}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(cupsd->ouvinte("Zebra_Linha").proximo_trabalho().has_value());
}

TEST_F(EtiquetaFluxo, ImpressoraQueSumiuERecusadaAntesDosSeriais) {
  cupsd->adicionar_fila("Temporaria", "ZDesigner ZD230-203dpi ZPL");
  configurar({{"printer_name", "Temporaria"}});
  // The preview succeeds while the queue exists; the queue is removed only after it.
  ASSERT_TRUE(api->chamar("preparar_etiqueta", pedido())["ok"].get<bool>());
  cupsd->remover_fila("Temporaria");
  // The refusal comes at the request with field "impressora", and no notice follows, so no job ran
  // in the worker and none failed there.
  EXPECT_EQ(
      api->chamar("imprimir_etiqueta", pedido()),
      (Json{{"ok", false}, {"erro", "Impressora 'Temporaria' nao encontrada no CUPS."}, {"campo", "impressora"}}));
  api->aguardar_impressoes();
  EXPECT_TRUE(avisos.empty());
}

// The job's state as the page polls it, once it reached its end (or as it stands after `limite`).
Json esperar_fim(Api& api, const std::string& trabalho, seconds limite = seconds(30)) {
  // Polls every 100 ms until "fim" is true or the limit passes, and returns the last state either
  // way, so callers assert on "fase" to catch a timeout.
  Json r;
  const auto fim = steady_clock::now() + limite;
  do {
    r = api.chamar("estado_impressao", {{"trabalho", trabalho}});
    if (r.value("fim", false)) break;
    std::this_thread::sleep_for(milliseconds(100));
  } while (steady_clock::now() < fim);
  return r;
}

TEST_F(EtiquetaFluxo, ResultadoEnviadoComONumeroDoTrabalhoEJornalQueSobreviveAoReinicio) {
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "3"}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const auto seriais = r["seriais"].get<std::vector<std::string>>();
  // The serial summary is "first - last (count)".
  EXPECT_EQ(r["seriais_resumo"], fmt::format("{} - {} (3)", seriais[0], seriais[2]));
  const Json fim = esperar_fim(*api, r["trabalho"]);
  ASSERT_EQ(fim["fase"], "impresso") << fim.dump();
  // Spooled in blocks: the first label alone, then the other two; the journal keeps each label's own job.
  ASSERT_EQ(fim["jobs"].size(), 2u);
  const int primeiro = fim["jobs"][0];
  const int job = fim["jobs"][1];
  // Job ids are positive and rising in spooling order.
  EXPECT_GT(primeiro, 0);
  EXPECT_GT(job, primeiro);
  EXPECT_EQ(fim["msg"], fmt::format("Impressas 3 etiqueta(s) em 'Zebra_Linha', trabalhos {} a {}.", primeiro, job));
  // Both jobs are taken from the listener so they do not reach later tests.
  ASSERT_TRUE(cupsd->ouvinte("Zebra_Linha").proximo_trabalho().has_value());
  ASSERT_TRUE(cupsd->ouvinte("Zebra_Linha").proximo_trabalho().has_value());

  // A new bridge over the same data folder, as after a restart of the program.
  api->aguardar_impressoes();
  api = std::make_unique<Api>();
  operacoes::registrar_todas(*api);
  // The new bridge is prepared as on a program start before any query.
  operacoes::preparar(*api);
  // A search by one serial finds only that label's row, with every field read back from the
  // journal.
  const Resultado achado = api->chamar("buscar_impressas", {{"termo", seriais[1]}});
  ASSERT_EQ(achado["qtd"], 1) << achado.dump();
  const Json& linha = achado["itens"][0];
  EXPECT_EQ(linha["serial"], seriais[1]);
  EXPECT_EQ(linha["lote17"], r["lote17"]);
  EXPECT_EQ(linha["cod"], "299");
  EXPECT_EQ(linha["estufa"], "1");
  EXPECT_EQ(linha["operador_cod"], "0007");
  EXPECT_EQ(linha["operador_nome"], "Maria");
  EXPECT_EQ(linha["impressora"], "Zebra_Linha");
  EXPECT_EQ(linha["job"], job);
  EXPECT_EQ(linha["estacao"], "G1");
  EXPECT_EQ(linha["dtfab_br"], hoje_br());
  EXPECT_EQ(linha["reimpressao"], false);
  EXPECT_EQ(linha["situacao"], "impressa");
  // A search by the lot finds all three labels.
  EXPECT_EQ(api->chamar("buscar_impressas", {{"termo", r["lote17"]}})["qtd"], 3);

  const Resultado csv = api->chamar("exportar_impressas_csv", {{"termo", r["lote17"]}});
  ASSERT_TRUE(csv["ok"].get<bool>()) << csv.dump();
  std::ifstream f(csv["caminho"].get<std::string>(), std::ios::binary);
  const std::string conteudo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The CSV starts with the UTF-8 byte order mark and a semicolon-separated header.
  EXPECT_EQ(conteudo.rfind("\xEF\xBB\xBF"
                           "Data;Hora;Serial;Lote;Lote (QR);",
                           0),
            0u)
      << conteudo;
  // CRLF line ends: the header plus three rows make four.
  EXPECT_EQ(ocorrencias(conteudo, "\r\n"), 4u);
  EXPECT_NE(conteudo.find(fmt::format(";{};", seriais[1])), std::string::npos);
  // The row ends with printer, job id, station, an empty column and the situation.
  EXPECT_NE(conteudo.find(fmt::format(";Zebra_Linha;{};G1;;impressa;\r\n", job)), std::string::npos) << conteudo;
}

TEST_F(EtiquetaFluxo, ReimpressaoSaiComOProprioSerialEFicaMarcada) {
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "2"}}));
  ASSERT_EQ(esperar_fim(*api, r["trabalho"])["fase"], "impresso");
  auto& ouvinte = cupsd->ouvinte("Zebra_Linha");
  ASSERT_TRUE(ouvinte.proximo_trabalho().has_value());  // the first label's block
  const auto original = ouvinte.proximo_trabalho();     // the second's, with the serial reprinted below
  ASSERT_TRUE(original.has_value());
  // The serial of the second label, whose block is `original`.
  const std::string serial = r["seriais"][1];

  // With a supervisor password set, the reprint asks for it; nothing is printed meanwhile.
  configurar({{"senha_relatorios_hash", _senha_hash("1234")}});
  // Without a password the reprint asks for one with field "senha"; a wrong one is refused;
  // neither attempt prints.
  EXPECT_EQ(api->chamar("reimprimir_serial", {{"serial", serial}}),
            (Json{{"ok", false}, {"erro", "Digite a senha do supervisor para reimprimir."}, {"campo", "senha"}}));
  EXPECT_EQ(api->chamar("reimprimir_serial", {{"serial", serial}, {"senha", "4321"}})["erro"], "Senha incorreta.");
  EXPECT_TRUE(ouvinte.nenhum_trabalho(milliseconds(300)));
  const Resultado reimp = api->chamar("reimprimir_serial", {{"serial", serial}, {"senha", "1234"}});
  ASSERT_TRUE(reimp["ok"].get<bool>()) << reimp.dump();
  ASSERT_EQ(esperar_fim(*api, reimp["trabalho"])["fase"], "impresso");
  const auto job = ouvinte.proximo_trabalho();
  ASSERT_TRUE(job.has_value());
  // The very label again: the same QR payload, serial included.
  EXPECT_EQ(qr_dos_formatos(*job), qr_dos_formatos(*original));

  // Two rows now hold this serial; the listing is newest first, so the reprint is at index 0.
  const Resultado linhas = api->chamar("buscar_impressas", {{"termo", serial}});
  ASSERT_EQ(linhas["qtd"], 2) << linhas.dump();
  EXPECT_EQ(linhas["itens"][0]["reimpressao"], true);
  EXPECT_EQ(linhas["itens"][1]["reimpressao"], false);
  // A serial absent from the journal is refused.
  EXPECT_EQ(api->chamar("reimprimir_serial", {{"serial", "G1NAOHA"}, {"senha", "1234"}}),
            (Json{{"ok", false}, {"erro", "Serial 'G1NAOHA' nao esta no diario de etiquetas."}, {"campo", "serial"}}));
}

TEST_F(EtiquetaFluxo, FilaParadaOuRecusandoNaoRecebeNadaEDizOQueFazer) {
  struct Caso {
    const char* parar;
    const char* retomar;
    const char* situacao;
    std::string erro;
  };
  const std::vector<Caso> casos = {
      {"cupsdisable", "cupsenable", "parada",
       "Impressora 'Zebra_Linha' parada (pausada): libere a fila de impressao no sistema e tente de novo."},
      {"cupsreject", "cupsaccept", "recusando",
       "Impressora 'Zebra_Linha' nao esta aceitando trabalhos: libere a fila de impressao no sistema e tente de "
       "novo."},
  };
  // Each case stops the queue one way, checks the printer state, the test call and the refused
  // print, then resumes the queue before the next case.
  for (const auto& c : casos) {
    ASSERT_EQ(lp(c.parar, "Zebra_Linha"), 0);
    const Resultado estado = api->chamar("estado_impressora", {});
    EXPECT_EQ(estado["situacao"], c.situacao) << estado.dump();
    EXPECT_EQ(estado["pode_imprimir"], false);
    EXPECT_EQ(estado["texto"], c.erro);
    EXPECT_EQ(api->chamar("testar_impressao", {})["estado"]["situacao"], c.situacao);
    EXPECT_EQ(api->chamar("imprimir_etiqueta", pedido()),
              (Json{{"ok", false}, {"erro", c.erro}, {"campo", "impressora"}}));
    ASSERT_EQ(lp(c.retomar, "Zebra_Linha"), 0);
  }
  // The refused prints left no job in the queue.
  EXPECT_TRUE(cupsd->ouvinte("Zebra_Linha").nenhum_trabalho(milliseconds(500)));
  const Resultado pronta = api->chamar("estado_impressora", {});
  EXPECT_EQ(pronta["situacao"], "pronta") << pronta.dump();
  EXPECT_EQ(pronta["texto"], "Impressora 'Zebra_Linha' pronta.");
  // A refused print draws no serial and arms no repeated-print guard: the same print goes once the queue is back.
  EXPECT_TRUE(api->chamar("imprimir_etiqueta", pedido())["ok"].get<bool>());
}

TEST_F(EtiquetaFluxo, FilaQueRecusaDepoisDoPedidoViraResultadoRecusadoEmPortugues) {
  // The worker is held busy while the queue starts rejecting, so the job meets the refusal in the worker.
  std::promise<void> liberar, ocupado;
  // The task blocks the worker until `liberar` is set; `ocupado` tells the test the worker has
  // started it, so the print below must wait in line behind it.
  api->_rodar_impressao(
      [&] {
        ocupado.set_value();
        liberar.get_future().wait();
      },
      "trava do teste");
  ocupado.get_future().wait();
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "2"}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // While the worker is blocked, the job is reported as waiting in line.
  EXPECT_EQ(api->chamar("estado_impressao", {{"trabalho", r["trabalho"]}})["fase"], "na_fila");
  // The queue starts rejecting only after the request was accepted, so the refusal is met in the
  // worker and not at the request.
  ASSERT_EQ(lp("cupsreject", "Zebra_Linha"), 0);
  liberar.set_value();
  const Json fim = esperar_fim(*api, r["trabalho"]);
  // The queue accepts again before any assertion, so the shared spooler is left open for later
  // tests; the exit status is not checked.
  lp("cupsaccept", "Zebra_Linha");
  const std::string motivo =
      "Impressora 'Zebra_Linha' nao esta aceitando trabalhos: libere a fila de impressao no sistema e tente de novo.";
  EXPECT_EQ(fim["fase"], "recusado") << fim.dump();
  EXPECT_EQ(fim["msg"], "Nada foi impresso. " + motivo);
  api->aguardar_impressoes();
  ASSERT_EQ(avisos.size(), 1u);
  // Exactly one notice: a toast at the "erro" level with the same reason.
  EXPECT_EQ(avisos[0], "toast(\"Erro de impressao: " + motivo + "\",\"erro\")");
  // Written ahead, the labels are in the journal: as failed, with the reason.
  const Json linhas = api->chamar("buscar_impressas", {{"termo", r["seriais"][0]}});
  ASSERT_EQ(linhas["qtd"], 1) << linhas.dump();
  EXPECT_EQ(linhas["itens"][0]["situacao"], "falhou");
  EXPECT_EQ(linhas["itens"][0]["motivo"], motivo);
  // An unknown job key is refused with field "trabalho".
  EXPECT_EQ(api->chamar("estado_impressao", {{"trabalho", "outro"}}),
            (Json{{"ok", false}, {"erro", "Trabalho de impressao nao encontrado."}, {"campo", "trabalho"}}));
}

// The serials of every label of the jobs a listener received, in order.
std::vector<std::string> seriais_recebidos(const std::vector<std::string>& trabalhos) {
  std::vector<std::string> r;
  for (const auto& zpl : trabalhos) {
    // A 45-character payload gives its serial; placeholders such as "(ilegivel)" are kept as they
    // are, so they make comparisons fail visibly.
    for (const auto& qr : qr_dos_formatos(zpl)) r.push_back(qr.size() == 45 ? qr.substr(36) : qr);
  }
  return r;
}

// Every job the listener receives until none arrives for `calma`.
std::vector<std::string> recolher(teste_cups::OuvinteSocket& ouvinte, milliseconds calma = milliseconds(1500)) {
  std::vector<std::string> r;
  while (auto t = ouvinte.proximo_trabalho(calma)) r.push_back(std::move(*t));
  return r;
}

// The journal rows of one label job.
std::vector<Json> linhas_do_trabalho(Api& api, const std::string& trabalho) {
  std::vector<Json> r;
  // Only the last day's rows are fetched, then filtered by job key, keeping the listing's order.
  const Resultado todas = api.chamar("buscar_impressas", {{"dias", 1}});
  for (const auto& l : todas["itens"]) {
    if (l["trabalho"] == trabalho) r.push_back(l);
  }
  return r;
}

// A printer switched off: the job does not reach it and ends "falhou" with the reason within the delivery deadline,
// on the page, in the journal and as a notice; switched on, the same print comes out whole, byte for byte.
TEST_F(EtiquetaFluxo, ImpressoraDesligadaFalhaNoPrazoELigadaRecebeAsTres) {
  cupsd->adicionar_fila_desligada("Zebra_Desligada");
  // The destructor removes the queue when the test ends, including when an ASSERT returns early,
  // so the shared spooler never keeps it.
  struct Remover {
    ~Remover() { cupsd->remover_fila("Zebra_Desligada"); }
  } remover;
  configurar({{"printer_name", "Zebra_Desligada"}, {"print_mode", "raw"}});
  const auto inicio = steady_clock::now();
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "3"}}));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Polling allows the no-progress deadline plus 30 s, while the check below demands the end
  // within the delivery deadline plus 10 s.
  const Json fim = esperar_fim(*api, r["trabalho"], printing::PRAZO_SEM_PROGRESSO + seconds(30));
  const auto levou = duration_cast<seconds>(steady_clock::now() - inicio);
  const std::string motivo = "a impressora nao recebeu as etiquetas: desligada ou sem conexao";
  EXPECT_EQ(fim["fase"], "falhou") << fim.dump();
  EXPECT_EQ(fim["impressas"], 0);
  EXPECT_EQ(fim["msg"],
            fmt::format("Nada foi impresso: {}. Nao sairam: {}.", motivo, r["seriais_resumo"].get<std::string>()));
  EXPECT_LE(levou, printing::PRAZO_ENTREGA + seconds(10)) << "fim depois do prazo de entrega";
  // All three rows are marked failed with the same reason as the page.
  const auto linhas = linhas_do_trabalho(*api, r["trabalho"]);
  ASSERT_EQ(linhas.size(), 3u);
  for (const auto& l : linhas) {
    EXPECT_EQ(l["situacao"], "falhou") << l.dump();
    EXPECT_EQ(l["motivo"], motivo);
  }
  api->aguardar_impressoes();
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0], "toast(\"Erro de impressao: " + motivo + "\",\"erro\")");

  // Switching the queue on gives its listener, which receives the retry.
  auto& ouvinte = cupsd->ligar_fila("Zebra_Desligada");
  // The retry differs from the first request in its greenhouse.
  const Resultado de_novo = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "3"}, {"estufa", "2"}}));
  ASSERT_TRUE(de_novo["ok"].get<bool>()) << de_novo.dump();
  EXPECT_EQ(esperar_fim(*api, de_novo["trabalho"])["fase"], "impresso");
  const auto recebidos = seriais_recebidos(recolher(ouvinte));
  EXPECT_EQ(recebidos, de_novo["seriais"].get<std::vector<std::string>>()) << "exatamente as tres, em ordem";
  for (const auto& l : linhas_do_trabalho(*api, de_novo["trabalho"])) EXPECT_EQ(l["situacao"], "impressa");
}

// The operator stops a 250-label job after about a second: what the journal, the page and the printer say came out
// agree, the rest is "cancelada" and nothing more arrives later.
TEST_F(EtiquetaFluxo, PararUmTrabalhoGrandeConcordaComOQueSaiu) {
  auto& ouvinte = cupsd->ouvinte("Zebra_Linha");
  recolher(ouvinte, milliseconds(300));  // what earlier tests left with the printer is not this job's
  // The print call runs on another thread so this one can poll and stop it mid-job; the caller
  // picks the 32-character key, so it can poll before the reply arrives.
  auto chamada = std::async(std::launch::async, [&] {
    return api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "250"}, {"trabalho", std::string(32, 'c')}}));
  });
  const std::string chave(32, 'c');
  // Stopped once the first labels came out, about a second in.
  Json estado;
  // Up to 300 polls 20 ms apart, about six seconds, for the first printed label.
  for (int i = 0; i < 300; ++i) {
    estado = api->chamar("estado_impressao", {{"trabalho", chave}});
    if (estado.value("impressas", 0) > 0) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_GT(estado.value("impressas", 0), 0) << estado.dump();
  // About 800 ms more, so the stop lands in the middle of the job.
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_TRUE(api->chamar("parar_impressao", {{"trabalho", chave}})["ok"].get<bool>());
  // The print call still answers ok; the stop shows only in the final state "parado".
  const Resultado r = chamada.get();
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const Json fim = esperar_fim(*api, chave);
  ASSERT_EQ(fim["fase"], "parado") << fim.dump();

  const auto recebidos = seriais_recebidos(recolher(ouvinte, milliseconds(2000)));
  const auto linhas = linhas_do_trabalho(*api, chave);
  std::set<std::string> impressas, outras;
  for (const auto& l : linhas) (l["situacao"] == "impressa" ? impressas : outras).insert(l["serial"]);
  for (const auto& l : linhas) EXPECT_TRUE(l["situacao"] == "impressa" || l["situacao"] == "cancelada") << l.dump();
  // The serials the printer got equal the rows marked printed, and equal sizes mean none arrived
  // twice.
  EXPECT_EQ(std::set<std::string>(recebidos.begin(), recebidos.end()), impressas);
  EXPECT_EQ(recebidos.size(), impressas.size()) << "nenhuma etiqueta saiu duas vezes";
  EXPECT_EQ(fim["impressas"], static_cast<int>(impressas.size()));
  // Fewer than 250 shows the stop cut the job short.
  EXPECT_LT(impressas.size(), 250u);
  EXPECT_EQ(fim["canceladas"], static_cast<int>(outras.size()));
  EXPECT_NE(fim["msg"].get<std::string>().find(fmt::format("{} etiqueta(s) sairam", impressas.size())),
            std::string::npos)
      << fim.dump();
  EXPECT_TRUE(ouvinte.nenhum_trabalho(milliseconds(1500))) << "nada mais chega depois da parada";
}

// The orderly end during a big job: it returns by its deadline with the worker's thread ended; the labels not sent
// are "interrompida", and the next start shows the job with exactly those serials missing.
TEST_F(EtiquetaFluxo, EncerrarNoMeioDoTrabalhoDeixaOTrabalhoExplicado) {
  const std::string chave(32, 'e');
  auto chamada = std::async(std::launch::async, [&] {
    return api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "120"}, {"trabalho", chave}}));
  });
  // Waits up to about six seconds for the first label to be sent.
  for (int i = 0; i < 300 && api->chamar("estado_impressao", {{"trabalho", chave}}).value("enviadas", 0) == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  const auto prazo = steady_clock::now() + seconds(5);
  // Shutdown with a 5 s deadline must report success and return within 200 ms of it.
  EXPECT_TRUE(api->encerrar_impressoes(prazo));
  EXPECT_LE(steady_clock::now(), prazo + milliseconds(200));
  // Waits for the asynchronous print call to return.
  chamada.get();
  recolher(cupsd->ouvinte("Zebra_Linha"));

  // A new bridge reads what the shutdown left, as after a restart.
  api = std::make_unique<Api>();
  operacoes::registrar_todas(*api);
  operacoes::preparar(*api);
  const Resultado lista = api->chamar("trabalhos_interrompidos", {});
  ASSERT_EQ(lista["itens"].size(), 1u) << lista.dump();
  const Json& t = lista["itens"][0];
  EXPECT_EQ(t["trabalho"], chave);
  EXPECT_EQ(t["pedidas"], 120);
  std::vector<std::string> faltam;
  int chegaram = 0;
  for (const auto& l : linhas_do_trabalho(*api, chave)) {
    // Labels that reached the printer count as arrived; every other row must be "interrompida".
    if (l["situacao"] == "impressa" || l["situacao"] == "enviada") {
      ++chegaram;
    } else {
      EXPECT_EQ(l["situacao"], "interrompida") << l.dump();
      faltam.insert(faltam.begin(), l["serial"].get<std::string>());  // the listing is newest first
    }
  }
  EXPECT_EQ(t["chegaram"], chegaram);
  EXPECT_EQ(t["faltam"].get<std::vector<std::string>>(), faltam);
  // Something must be missing, counted either as serials or as labels without one.
  EXPECT_GT(faltam.size() + t["sem_serial"].get<std::size_t>(), 0u);
  // Discarding removes the job from the interrupted list.
  EXPECT_TRUE(api->chamar("descartar_interrompido", {{"trabalho", chave}})["ok"].get<bool>());
  EXPECT_TRUE(api->chamar("trabalhos_interrompidos", {})["itens"].empty());
}

// The program killed at 20 random points of a label job: after each restart every label the printer received is in
// the journal, every row that says it reached the printer did, the interrupted job names exactly the serials that
// did not come out, and "Reimprimir as que faltaram" prints those and only those, marked as reprints.
TEST_F(EtiquetaFluxo, MortoEmQualquerPontoNenhumSerialSomeDoDiario) {
  // A station code of its own: the killed copies draw serials the serial state of this process never saw.
  configurar({{"estacao_id", "K1"}});
  auto& ouvinte = cupsd->ouvinte("Zebra_Linha");
  // Drains jobs left by earlier tests before the rounds start.
  recolher(ouvinte, milliseconds(300));
  // The seed is random per run and printed in every failure trace so a failing run can be
  // repeated.
  const unsigned semente = std::random_device{}();
  std::mt19937 sorteio(semente);
  std::uniform_int_distribution<int> ponto(0, 2500);
  bool reimpresso = false;
  for (int rodada = 0; rodada < 20; ++rodada) {
    // A distinct 32-hex-digit job key per round, zero-padded.
    const std::string chave = fmt::format("{:032x}", 0xabc000 + rodada);
    const int ms = ponto(sorteio);
    SCOPED_TRACE(fmt::format("semente {} rodada {} morto aos {} ms", semente, rodada, ms));
    // Waits for the parent's worker before forking, since fork copies only the calling thread.
    api->aguardar_impressoes();
    const pid_t filho = ::fork();
    // The child builds its own Api, prints 40 labels, waits for them and then pauses until killed;
    // _exit skips the test framework's and static destructors.
    if (filho == 0) {
      Api copia;
      operacoes::registrar_todas(copia);
      copia.chamar("imprimir_etiqueta", pedido({{"qtd_etq", "40"}, {"trabalho", chave}}));
      copia.aguardar_impressoes();
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(filho, 0);
    // The kill comes after 0 to 2500 ms, before, during or after the print.
    std::this_thread::sleep_for(milliseconds(ms));
    ::kill(filho, SIGKILL);
    ::waitpid(filho, nullptr, 0);
    // What the spooler took is still delivered after the kill.
    const auto recebidos = seriais_recebidos(recolher(ouvinte));

    // The parent rebuilds its Api as after a restart, so it reads what the killed child left.
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
    operacoes::preparar(*api);
    std::set<std::string> no_diario, chegaram, faltam;
    for (const auto& l : linhas_do_trabalho(*api, chave)) {
      no_diario.insert(l["serial"]);
      (l["situacao"] == "impressa" || l["situacao"] == "enviada" ? chegaram : faltam).insert(l["serial"]);
    }
    const std::set<std::string> recebidos_set(recebidos.begin(), recebidos.end());
    for (const auto& s : recebidos) EXPECT_TRUE(no_diario.count(s)) << s << " saiu e nao esta no diario";
    // The rows saying a label reached the printer must equal exactly what the printer received.
    EXPECT_EQ(chegaram, recebidos_set);
    const Resultado lista = api->chamar("trabalhos_interrompidos", {});
    std::set<std::string> faltam_na_tela;
    for (const auto& t : lista["itens"]) {
      if (t["trabalho"] != chave) continue;
      for (const auto& s : t["faltam"]) faltam_na_tela.insert(s);
      // The interrupted job's arrived count matches those rows.
      EXPECT_EQ(t["chegaram"].get<std::size_t>(), chegaram.size());
    }
    EXPECT_EQ(faltam_na_tela, faltam);
    // The reprint is tried once, in the first round that left labels missing.
    if (!reimpresso && !faltam.empty()) {
      reimpresso = true;
      const Resultado r = api->chamar("reimprimir_faltantes", {{"trabalho", chave}});
      ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
      EXPECT_EQ(esperar_fim(*api, r["trabalho"])["fase"], "impresso");
      const auto de_novo = seriais_recebidos(recolher(ouvinte));
      // The reprint sends exactly the missing labels, each once, and marks them as reprints.
      EXPECT_EQ(std::set<std::string>(de_novo.begin(), de_novo.end()), faltam);
      EXPECT_EQ(de_novo.size(), faltam.size());
      for (const auto& l : linhas_do_trabalho(*api, r["trabalho"])) EXPECT_EQ(l["reimpressao"], true);
      // A second reprint of the same job is refused.
      EXPECT_FALSE(api->chamar("reimprimir_faltantes", {{"trabalho", chave}})["ok"].get<bool>()) << "so uma vez";
    }
    // Every interrupted job is discarded, so each round starts with an empty list.
    const Resultado restantes = api->chamar("trabalhos_interrompidos", {});
    for (const auto& t : restantes["itens"]) {
      api->chamar("descartar_interrompido", {{"trabalho", t["trabalho"]}});
    }
  }
  // At least one round must have left labels missing.
  EXPECT_TRUE(reimpresso) << "nenhuma rodada deixou etiquetas faltando";
}

TEST_F(EtiquetaFluxo, ListaEVerificacaoDaImpressora) {
  const Resultado lista = api->chamar("list_impressoras", {});
  // The two queues by name, with the system default reported apart.
  EXPECT_EQ(lista, (Json{{"ok", true}, {"nomes", {"Escritorio", "Zebra_Linha"}}, {"padrao", "Escritorio"}}));
  const Resultado teste = api->chamar("testar_impressao", {});
  EXPECT_EQ(teste["msg"], "Impressora 'Zebra_Linha' encontrada.");
  EXPECT_EQ(teste["estado"]["texto"], "Impressora 'Zebra_Linha' pronta.");
  // An unknown name is refused, listing the queues that exist.
  configurar({{"printer_name", "Zebra"}});
  EXPECT_EQ(api->chamar("testar_impressao", {})["erro"],
            "Impressora 'Zebra' nao encontrada. Disponiveis: Escritorio, Zebra_Linha");
  configurar({{"printer_name", ""}});
  // A blank printer name is refused with field "impressora".
  EXPECT_EQ(api->chamar("testar_impressao", {})["campo"], "impressora");
}

// With the spooler stopped the print is refused at once with the operator's words; nothing is drawn or journaled.
// Last of this file: libcups keeps the address a thread first read, so no later test may meet a thread that read
// this one. The address is a port this test holds bound without listening, which no other test's spooler can take.
TEST_F(EtiquetaFluxo, SpoolerForaDoArRecusaEmMenosDeUmSegundo) {
  const int reservada = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free loopback port, which getsockname reads back; with no
  // listen, connections to it are refused at once.
  ASSERT_EQ(::bind(reservada, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t n = sizeof(a);
  ::getsockname(reservada, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string antes = std::getenv("CUPS_SERVER");
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), 1);
  // Passing nullptr makes libcups drop its cached server so the new CUPS_SERVER is read.
  cupsSetServer(nullptr);
  const auto inicio = steady_clock::now();
  const Resultado r = api->chamar("imprimir_etiqueta", pedido({{"qtd_etq", "5"}}));
  // Only the call itself is timed.
  const auto levou = steady_clock::now() - inicio;
  ::setenv("CUPS_SERVER", antes.c_str(), 1);
  // The original server is restored before any assertion can return early.
  cupsSetServer(nullptr);
  EXPECT_EQ(r, (Json{{"ok", false}, {"erro", printing::TEXTO_SEM_SERVICO}, {"campo", "impressora"}}));
  EXPECT_LT(levou, seconds(3)) << "bound generoso; o benchmark impressao_bench mede o tempo";
  // The refusal journaled nothing.
  EXPECT_TRUE(api->chamar("buscar_impressas", {{"dias", 1}})["itens"].empty());
  ::close(reservada);
}

}  // namespace
