// IPP encoding and decoding: golden request bytes, bounded parsing of broken answers, format choice, TLS demand.
#include <gtest/gtest.h>

#include <random>

#include "grafico/imagem_io.hpp"
#include "impressao/ipp.hpp"

using ipp::Bytes;

namespace {

Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Prints the first differing offset, as golden-byte comparisons should.
void iguais(const Bytes& obtido, const Bytes& esperado) {
  const auto [a, e] = std::mismatch(obtido.begin(), obtido.end(), esperado.begin(), esperado.end());
  if (a != obtido.end() || e != esperado.end()) {
    ADD_FAILURE() << "primeira diferenca no byte " << (a - obtido.begin()) << " (tamanhos " << obtido.size() << " e "
                  << esperado.size() << ")";
  }
}

void attr(Bytes& o, std::uint8_t tag, const std::string& nome, const std::string& valor) {
  o.push_back(tag);
  o.push_back(static_cast<std::uint8_t>(nome.size() >> 8));
  o.push_back(static_cast<std::uint8_t>(nome.size()));
  o.insert(o.end(), nome.begin(), nome.end());
  o.push_back(static_cast<std::uint8_t>(valor.size() >> 8));
  o.push_back(static_cast<std::uint8_t>(valor.size()));
  o.insert(o.end(), valor.begin(), valor.end());
}

TEST(IppPedidos, GetPrinterAttributesByteAByte) {
  Bytes e = {0x02, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(e, 0x47, "attributes-charset", "utf-8");
  attr(e, 0x48, "attributes-natural-language", "pt-BR");
  attr(e, 0x45, "printer-uri", "ipp://10.0.0.5:631/ipp/print");
  attr(e, 0x42, "requesting-user-name", "gerador");
  attr(e, 0x44, "requested-attributes", "document-format-supported");
  for (const char* v : {"printer-uri-supported", "uri-security-supported", "operations-supported", "printer-device-id",
                        "printer-uuid", "printer-make-and-model"})
    attr(e, 0x44, "", v);
  e.push_back(0x03);
  const Bytes obtido = ipp::msg_get_attrs("ipp://10.0.0.5:631/ipp/print", "gerador");
  iguais(obtido, e);
  // The documented opening: 02 00 00 0B 00 00 00 01 01 47 00 12 ...
  EXPECT_EQ(obtido[9], 0x47);
  EXPECT_EQ(obtido[11], 0x12);
}

TEST(IppPedidos, PrintJobLevaODocumentoIntacto) {
  const Bytes doc = {0x25, 0x50, 0x44, 0x46, 0x00, 0xFF};
  Bytes e = {0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(e, 0x47, "attributes-charset", "utf-8");
  attr(e, 0x48, "attributes-natural-language", "pt-BR");
  attr(e, 0x45, "printer-uri", "ipps://h:631/");
  attr(e, 0x42, "requesting-user-name", "gerador");
  attr(e, 0x42, "job-name", "Relatorio Tolvane");
  attr(e, 0x49, "document-format", "image/urf");
  e.push_back(0x02);
  attr(e, 0x44, "print-scaling", "none");
  e.push_back(0x03);
  e.insert(e.end(), doc.begin(), doc.end());
  iguais(ipp::msg_print_job("ipps://h:631/", "gerador", "Relatorio Tolvane", "image/urf", doc), e);
}

Bytes resposta_exemplo() {
  Bytes r = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(r, 0x47, "attributes-charset", "utf-8");
  r.push_back(0x04);
  attr(r, 0x49, "document-format-supported", "application/octet-stream");
  attr(r, 0x49, "", "image/urf");
  attr(r, 0x41, "printer-make-and-model", "  Laser A4  ");
  attr(r, 0x41, "", "segundo modelo");
  Bytes inteiro = {0x21, 0x00, 0x0B};
  for (char c : std::string("job-id-test")) inteiro.push_back(static_cast<std::uint8_t>(c));
  inteiro.insert(inteiro.end(), {0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFE});
  r.insert(r.end(), inteiro.begin(), inteiro.end());
  r.push_back(0x03);
  return r;
}

TEST(IppRespostas, AtributosMultiplosEInteiros) {
  const auto a = ipp::parse_attrs(resposta_exemplo());
  EXPECT_EQ(a.at("document-format-supported"), (std::vector<std::string>{"application/octet-stream", "image/urf"}));
  EXPECT_EQ(a.at("printer-make-and-model").size(), 2u);
  EXPECT_EQ(a.at("job-id-test"), (std::vector<std::string>{"-2"}));
  EXPECT_EQ(ipp::ipp_status(resposta_exemplo()), 0);
}

TEST(IppRespostas, CorposQuebradosNuncaPassamDoFim) {
  const Bytes r = resposta_exemplo();
  for (std::size_t n = 0; n <= r.size(); ++n) {
    const Bytes cortado(r.begin(), r.begin() + n);
    EXPECT_NO_THROW(ipp::parse_attrs(cortado)) << n;
  }
  EXPECT_TRUE(ipp::parse_attrs(b("abc")).empty());
  EXPECT_EQ(ipp::ipp_status(b("abc")), -1);
  std::mt19937 g(42);
  for (int i = 0; i < 2000; ++i) {
    Bytes lixo(g() % 300);
    for (auto& c : lixo) c = static_cast<std::uint8_t>(g());
    EXPECT_NO_THROW(ipp::parse_attrs(lixo));
  }
  // A value cut short by the end of the body is taken as far as it goes.
  Bytes curto = {2, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x41, 0x00, 0x01, 'x', 0x00, 0x10, 'a', 'b'};
  EXPECT_EQ(ipp::parse_attrs(curto).at("x"), (std::vector<std::string>{"ab"}));
  // Invalid UTF-8 is replaced, never passed on.
  Bytes ruim = {2, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x41, 0x00, 0x01, 'x', 0x00, 0x02, 0xC3, 0x28};
  EXPECT_EQ(ipp::parse_attrs(ruim).at("x")[0], "\xEF\xBF\xBD(");
  // Overlong forms and surrogate halves are not UTF-8 either (they used to pass through unchanged).
  Bytes disfarcado = {2, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x41, 0x00, 0x01, 'x', 0x00, 0x06, 0xE0, 0x80, 0xAF, 0xED, 0xA0, 0x80};
  std::string seis_trocados;
  for (int i = 0; i < 6; ++i) seis_trocados += "\xEF\xBF\xBD";
  EXPECT_EQ(ipp::parse_attrs(disfarcado).at("x")[0], seis_trocados);
}

// A cut answer is never taken for a whole one: every length must stay inside the body and the end tag must come.
TEST(IppRespostas, SoARespostaInteiraEstaCompleta) {
  Bytes inteira = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(inteira, 0x47, "attributes-charset", "utf-8");
  inteira.push_back(0x03);
  Bytes sem_fim(inteira.begin(), inteira.end() - 1);
  Bytes valor_cortado(inteira.begin(), inteira.end() - 3);
  const struct {
    const char* nome;
    Bytes corpo;
    bool completa;
  } casos[] = {
      {"inteira", inteira, true},
      {"so o status e o fim", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}, true},
      {"sem a marca de fim", sem_fim, false},
      {"valor cortado", valor_cortado, false},
      {"nome mais longo que o corpo", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x47, 0x7F, 0xFF, 'a'}, false},
      {"oito bytes", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false},
  };
  for (const auto& c : casos) EXPECT_EQ(ipp::resposta_completa(c.corpo), c.completa) << c.nome;
}

// Lengths are two bytes and each syntax has its own ceiling: a longer value is refused, never cut.
TEST(IppPedidos, ValorAlemDoLimiteERecusadoNuncaCortado) {
  const Bytes doc = {'%', 'P', 'D', 'F'};
  EXPECT_NO_THROW(ipp::msg_print_job("ipp://h:631/", "gerador", std::string(ipp::MAX_NOME, 'j'), "application/pdf", doc));
  EXPECT_THROW(ipp::msg_print_job("ipp://h:631/", "gerador", std::string(ipp::MAX_NOME + 1, 'j'), "application/pdf", doc),
               ipp::IppErro);
  EXPECT_THROW(ipp::msg_get_attrs("ipp://h:631/" + std::string(70000, 'x'), "gerador"), ipp::IppErro);
  EXPECT_THROW(ipp::msg_get_attrs("ipp://h:631/" + std::string(ipp::MAX_URI, 'x'), "gerador"), ipp::IppErro);
}

TEST(IppFormato, Escolha) {
  using V = std::vector<std::string>;
  struct Caso {
    V aceitos;
    const char* esperado;
  } casos[] = {
      {{}, "application/pdf"},
      {{"Image/URF", "application/octet-stream"}, "image/urf"},
      {{"image/urf", "application/pdf; charset=x"}, "application/pdf"},
      {{" image/pwg-raster ", "image/png"}, "image/pwg-raster"},
      {{"image/jpeg", "image/png"}, "image/png"},
      {{"application/octet-stream"}, "application/octet-stream"},
      {{"application/vnd.pclm"}, "application/pdf"},
  };
  for (const auto& c : casos) EXPECT_EQ(ipp::mime_escolhido(c.aceitos), c.esperado);
}

TEST(IppTls, QuandoAImpressoraExige) {
  auto t = [](long http, std::map<std::string, std::string> cab) {
    ipp::Troca x;
    x.http = http;
    x.cabecalhos = std::move(cab);
    return ipp::exige_tls(x);
  };
  EXPECT_TRUE(t(426, {}));
  EXPECT_TRUE(t(400, {{"upgrade", "TLS/1.2, HTTP/1.1"}}));
  EXPECT_FALSE(t(200, {{"upgrade", "TLS/1.2"}}));
  EXPECT_TRUE(t(301, {{"location", "HTTPS://impressora/ipp"}}));
  EXPECT_TRUE(t(302, {{"location", "ipps://impressora/ipp"}}));
  EXPECT_FALSE(t(301, {{"location", "http://outra/"}}));
  EXPECT_FALSE(t(404, {}));
}

TEST(IppTrabalhos, UmPorPaginaSoEmImagem) {
  std::vector<grafico::ImagemRGB> paginas;
  paginas.emplace_back(20, 30);
  paginas.emplace_back(20, 30);
  const Bytes pdf = b("%PDF-1.4");
  EXPECT_EQ(ipp::trabalhos("image/urf", pdf, paginas, 200).size(), 1u);
  EXPECT_EQ(ipp::trabalhos("image/pwg-raster", pdf, paginas, 200).size(), 1u);
  EXPECT_EQ(ipp::trabalhos("image/png", pdf, paginas, 200).size(), 2u);
  EXPECT_EQ(ipp::trabalhos("image/jpeg", pdf, paginas, 200).size(), 2u);
  const auto oct = ipp::trabalhos("application/octet-stream", pdf, paginas, 200);
  ASSERT_EQ(oct.size(), 1u);
  EXPECT_EQ(oct[0].second, pdf);
}

// PNG jobs decode to their pages; given the pages as compressed for the PDF, they are those very bytes wrapped.
TEST(IppTrabalhos, PngDasPaginasComprimidasUmaVezSo) {
  std::vector<grafico::ImagemRGB> paginas;
  paginas.emplace_back(21, 13);
  paginas.emplace_back(21, 13);
  paginas[0].preencher(2, 3, 17, 9, grafico::Cor{90, 90, 90});  // grey page
  paginas[1].linha(0, 0, 20, 12, grafico::Cor{200, 10, 40});     // colour page
  // Deliberately in the other order: what is sent must be the bytes given, not a new compression of the page.
  const std::vector<grafico::ImagemComprimida> comprimidas = {grafico::comprimir(paginas[1]),
                                                               grafico::comprimir(paginas[0])};
  const Bytes pdf = b("%PDF-1.4");
  const auto sozinhas = ipp::trabalhos("image/png", pdf, paginas, 200);
  const auto reusadas = ipp::trabalhos("image/png", pdf, paginas, 200, comprimidas);
  ASSERT_EQ(sozinhas.size(), 2u);
  ASSERT_EQ(reusadas.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reusadas[i].first, "image/png");
    EXPECT_EQ(reusadas[i].second, grafico::png_bytes(comprimidas[i]));
    const grafico::ImagemRGBA volta = grafico::ler_png_rgba(sozinhas[i].second);
    ASSERT_EQ(volta.largura, 21);
    ASSERT_EQ(volta.altura, 13);
    int diferentes = 0;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        const std::uint8_t* p = &volta.dados[(static_cast<std::size_t>(y) * 21 + x) * 4];
        diferentes += !(grafico::Cor{p[0], p[1], p[2]} == paginas[i].cor(x, y));
      }
    EXPECT_EQ(diferentes, 0);
  }
}

TEST(IppImprimir, EnderecoVazioOuEstranho) {
  try {
    ipp::imprimir("   ", {}, {}, 200);
    FAIL();
  } catch (const ipp::IppErro& e) {
    EXPECT_STREQ(e.what(), "Impressora A4 nao configurada: informe o IP dela em Configuracoes.");
  }
  EXPECT_THROW(ipp::imprimir("user@10.0.0.1/x", {}, {}, 200), ipp::IppErro);
  EXPECT_FALSE(ipp::sondar("10.0.0.1/../x").has_value());
}

}  // namespace
