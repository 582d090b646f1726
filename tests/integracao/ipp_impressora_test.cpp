// The IPP client against a real ippeveprinter (documents read back and decoded) and a raw fake printer for the
// answers a real one never gives (426, 401/403, redirects, short bodies, IPP refusals, dropped connections).
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "impressao/ipp.hpp"
#include "ipp_fixture.hpp"

using teste::ImpressoraFalsa;

namespace {

// Builds n RGB pages of 331 by 468 pixels, packed three bytes per pixel with no row padding; each
// page has a 50-row band that starts 30 rows lower than the previous one (page 1 covers rows 70 to
// 119), so the pages differ and a swapped page would show.
std::vector<grafico::ImagemRGB> paginas(int n) {
  std::vector<grafico::ImagemRGB> v;
  for (int i = 0; i < n; ++i) {
    grafico::ImagemRGB p(331, 468);
    auto& d = p.dados();
    for (int y = 40 + i * 30; y < 90 + i * 30; ++y)
      for (int x = 30; x < 300; ++x) d[(y * 331 + x) * 3 + (x % 3)] = static_cast<std::uint8_t>(x * y);
    v.push_back(std::move(p));
  }
  return v;
}

// Reads a whole file into bytes for comparison with what was sent.
ipp::Bytes ler(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return ipp::Bytes(std::istreambuf_iterator<char>(f), {});
}

class IppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dados_ = std::filesystem::temp_directory_path() / ("ipp-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dados_);
    // APPDATA points at a per-process folder that TearDown removes.
    setenv("APPDATA", dados_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dados_); }
  std::filesystem::path dados_;
  const ipp::Bytes pdf_ = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', '%', 'E', 'O', 'F', '\n'};
};

TEST_F(IppTest, SondaEImprimePdfQuandoOferecido) {
  teste::ImpressoraIpp impressora("image/urf,image/pwg-raster,application/pdf", "ComPdf");
  const auto caps = ipp::sondar("127.0.0.1", impressora.porta()).capacidades;
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->caminho, "/ipp/print");
  EXPECT_NE(caps->modelo.find("Laser Teste A4"), std::string::npos) << caps->modelo;
  // Two pages still make one job: the PDF bytes go as a single document.
  const auto r = ipp::imprimir("127.0.0.1", pdf_, paginas(2), 200, impressora.porta(), "Relatorio teste");
  EXPECT_EQ(r.formato, "application/pdf");
  EXPECT_EQ(r.trabalhos, 1);
  const auto docs = impressora.documentos();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].extension(), ".pdf");
  // The spooled file equals the input byte for byte, so the PDF was sent as given rather than
  // rasterized.
  EXPECT_EQ(ler(docs[0]), pdf_);
}

TEST_F(IppTest, SoUrfRecebeUrfComOsMesmosPixels) {
  teste::ImpressoraIpp impressora("image/urf,application/octet-stream", "SoUrf");
  const auto pags = paginas(3);
  const auto r = ipp::imprimir("127.0.0.1", pdf_, pags, 200, impressora.porta(), "Relatorio teste");
  // With no PDF offered, the pages are rendered to URF and still sent as one job.
  EXPECT_EQ(r.formato, "image/urf");
  EXPECT_EQ(r.trabalhos, 1);
  const auto docs = impressora.documentos();
  ASSERT_EQ(docs.size(), 1u);
  const int fd = ::open(docs[0].c_str(), O_RDONLY);
  cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  ASSERT_NE(ras, nullptr);
  cups_page_header2_t h;
  std::size_t n = 0;
  std::vector<std::uint8_t> linha;
  while (cupsRasterReadHeader2(ras, &h)) {
    // Checked before pags[n] is read, so an extra page fails the test instead of reading past the
    // vector.
    ASSERT_LT(n, pags.size());
    ASSERT_EQ(h.cupsWidth, 331u);
    linha.resize(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      ASSERT_EQ(cupsRasterReadPixels(ras, linha.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
      // Row y of the decoded page is compared with the source at y * cupsBytesPerLine, which lines
      // up only when a row is 331 * 3 = 993 bytes, the same packing paginas uses.
      ASSERT_EQ(0, std::memcmp(linha.data(), pags[n].dados().data() + y * h.cupsBytesPerLine, h.cupsBytesPerLine));
    }
    ++n;
  }
  cupsRasterClose(ras);
  ::close(fd);
  EXPECT_EQ(n, 3u);
}

// Deadlines of a few seconds: every answer here comes at once.
const ipp::Prazos CURTOS{std::chrono::seconds(3), std::chrono::seconds(3), std::chrono::seconds(3),
                         std::chrono::seconds(3)};

// Turns an IppErro into its message and a normal return into "(sem falha)"; any other exception
// propagates to the test.
std::string falha(const std::function<void()>& f) {
  try {
    f();
  } catch (const ipp::IppErro& e) {
    return e.what();
  }
  return "(sem falha)";
}

TEST_F(IppTest, MensagensDeFalha) {
  const std::string ok_attrs = ImpressoraFalsa::ipp(0);
  struct Caso {
    const char* nome;
    std::function<std::optional<std::string>(int, const std::string&)> responder;
    std::string esperado;
  } casos[] = {
      {"426 sem TLS possivel",
       [](int, const std::string&) { return ImpressoraFalsa::http(426, "", "Upgrade: TLS/1.2\r\n"); },
       "A impressora exige conexao segura (IPPS) e recusou."},
      {"401", [](int, const std::string&) { return ImpressoraFalsa::http(401, ""); },
       "A impressora recusou o acesso (HTTP 401): pede usuario/senha ou bloqueia este computador."},
      {"403", [](int, const std::string&) { return ImpressoraFalsa::http(403, ""); },
       "A impressora recusou o acesso (HTTP 403): pede usuario/senha ou bloqueia este computador."},
      {"redirecionamento para https",
       [](int, const std::string&) { return ImpressoraFalsa::http(301, "", "Location: https://x/ipp\r\n"); },
       "A impressora respondeu HTTP 301. Confira o endereco."},
      {"corpo de 3 bytes", [](int, const std::string&) { return ImpressoraFalsa::http(200, "abc"); },
       "A impressora respondeu, mas com uma mensagem invalida. Confira se o relatorio saiu antes de imprimir de "
       "novo."},
      {"recusa IPP", [](int, const std::string&) { return ImpressoraFalsa::http(200, ImpressoraFalsa::ipp(0x040A)); },
       "A impressora recusou o trabalho (IPP 0x040a). O formato pode nao ser aceito."},
  };
  // A fresh fake printer for each case, so no answer or count carries over between cases.
  for (const auto& c : casos) {
    ImpressoraFalsa falsa(c.responder);
    EXPECT_EQ(falha([&] { ipp::imprimir("127.0.0.1", pdf_, paginas(1), 200, falsa.porta(), "t", "gerador", CURTOS); }),
              c.esperado)
        << c.nome;
  }
}

TEST_F(IppTest, Http426TentaTlsComUriIpps) {
  ImpressoraFalsa falsa([](int, const std::string&) { return ImpressoraFalsa::http(426, ""); });
  // The message is not checked here, only that a TLS handshake reached the fake, which counts
  // connections whose first byte is 0x16.
  falha([&] { ipp::imprimir("127.0.0.1", pdf_, paginas(1), 200, falsa.porta(), "t", "gerador", CURTOS); });
  EXPECT_GT(falsa.tentativas_tls(), 0);
}

TEST_F(IppTest, Http404NaoVaiParaTlsEPassaAoOutroCaminho) {
  std::vector<std::string> caminhos;
  ImpressoraFalsa falsa([&](int, const std::string& pedido) -> std::optional<std::string> {
    // The path is taken from index 5 up to the next space, which fits a request line beginning
    // with "POST ": "POST /ipp/print HTTP/1.1" gives "/ipp/print". The responder runs on the
    // fake's thread, and caminhos is read only after imprimir returns.
    caminhos.push_back(pedido.substr(5, pedido.find(' ', 5) - 5));
    if (caminhos.back() == "/ipp/print") return ImpressoraFalsa::http(404, "");
    return ImpressoraFalsa::http(200, ImpressoraFalsa::ipp(0));
  });
  const auto r = ipp::imprimir("127.0.0.1", pdf_, paginas(1), 200, falsa.porta(), "t", "gerador", CURTOS);
  EXPECT_EQ(r.trabalhos, 1);
  EXPECT_EQ(falsa.tentativas_tls(), 0);
  ASSERT_GE(caminhos.size(), 2u);
  // After the 404 on /ipp/print the last attempt went to the root path, and over plain HTTP.
  EXPECT_EQ(caminhos.back(), "/");
}

TEST_F(IppTest, ConexaoCaiDepoisDeDuasPaginasPng) {
  // The probe offers PNG; the third page job leaves, and the printer closes the connection without an answer.
  int trabalhos_aceitos = 0;
  ImpressoraFalsa falsa([&](int, const std::string& pedido) -> std::optional<std::string> {
    // Only the probe asks for requested-attributes, so this branch answers the probe and the rest
    // answer Print-Jobs.
    if (pedido.find("requested-attributes") != std::string::npos) {
      std::string r = ImpressoraFalsa::ipp(0);
      // Drops the end tag so an attribute group can follow; the message is ended again below.
      r.pop_back();
      const std::string nome = "document-format-supported", valor = "image/png";
      r += '\x04';
      r += '\x49';
      r += static_cast<char>(0);
      r += static_cast<char>(nome.size());
      r += nome;
      r += static_cast<char>(0);
      r += static_cast<char>(valor.size());
      r += valor;
      r += '\x03';
      return ImpressoraFalsa::http(200, r);
    }
    // From the third job on, nullopt makes the fake close the connection without answering.
    if (trabalhos_aceitos >= 2) return std::nullopt;
    ++trabalhos_aceitos;
    return ImpressoraFalsa::http(200, ImpressoraFalsa::ipp(0));
  });
  // Four pages in PNG go as one job per page, so the message reports the two jobs already
  // accepted.
  EXPECT_EQ(falha([&] { ipp::imprimir("127.0.0.1", pdf_, paginas(4), 200, falsa.porta(), "t", "gerador", CURTOS); }),
            "A impressora recebeu o trabalho e fechou a conexao sem responder. Confira se o relatorio saiu antes de "
            "imprimir de novo. (2 pagina(s)/trabalho(s) ja tinham sido aceitos.)");
}

// A Print-Job whose body reached the printer is never sent again, on the other transport or path, when no whole
// answer came back: a slow printer would print the report twice.
TEST_F(IppTest, TrabalhoQueSaiuSemRespostaNaoEReenviado) {
  // Passing capabilities skips the probe, so the single request counted below is the Print-Job
  // itself.
  const ipp::Capacidades pdf_em_ipp_print{{"application/pdf"}, "/ipp/print", false, "", ""};
  struct Caso {
    const char* nome;
    std::optional<std::string> resposta;
  } casos[] = {
      {"sem resposta", std::nullopt},
      {"resposta cortada",
       ImpressoraFalsa::http(200, std::string("\x02\x00\x00\x00\x00\x00\x00\x01\x01\x47\x00\x12", 12))},
  };
  for (const auto& c : casos) {
    // Every connection gets the same outcome, so any resend would also be counted by pedidos.
    ImpressoraFalsa falsa([&](int, const std::string&) { return c.resposta; });
    EXPECT_NE(falha([&] {
                ipp::imprimir("127.0.0.1", pdf_, paginas(1), 200, falsa.porta(), "t", "gerador", CURTOS,
                              pdf_em_ipp_print);
              }),
              "(sem falha)")
        << c.nome;
    // One request only: the job was not retried on another path.
    EXPECT_EQ(falsa.pedidos(), 1) << c.nome;
    // No TLS attempt either: the job was not resent over the other transport.
    EXPECT_EQ(falsa.tentativas_tls(), 0) << c.nome;
  }
}

TEST_F(IppTest, PortaFechadaENomeInexistente) {
  // porta_livre closes its socket after reading the port, so nothing is expected to listen there.
  const int porta = teste::porta_livre();
  EXPECT_EQ(falha([&] { ipp::imprimir("127.0.0.1", pdf_, paginas(1), 200, porta, "t", "gerador", CURTOS); }),
            "Nao foi possivel falar com a impressora (rede/porta " + std::to_string(porta) +
                "). Confira o IP em Configuracoes.");
  // The .invalid top-level domain is reserved and never resolves, so nothing can answer the probe.
  const ipp::Sondagem s = ipp::sondar("impressora-que-nao-existe.invalid", 631, CURTOS);
  EXPECT_FALSE(s.capacidades.has_value());
  EXPECT_EQ(s.erro,
            "Nada respondeu IPP em impressora-que-nao-existe.invalid:631. Confira o IP e se a impressora esta "
            "ligada na rede.");
}

}  // namespace
