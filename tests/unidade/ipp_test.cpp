// IPP encoding and decoding: golden request bytes, bounded parsing of broken answers, format choice, TLS demand.
#include <gtest/gtest.h>

#include <random>

#include "grafico/imagem_io.hpp"
#include "impressao/ipp.hpp"

using ipp::Bytes;

namespace {

// The string's characters are copied as raw bytes for text bodies given to the parser.
Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Prints the first differing offset, as golden-byte comparisons should.
void iguais(const Bytes& obtido, const Bytes& esperado) {
  // Given both ranges, std::mismatch stops at the shorter end. When one body is a prefix of the
  // other, the offset reported is the shorter one's size.
  const auto [a, e] = std::mismatch(obtido.begin(), obtido.end(), esperado.begin(), esperado.end());
  if (a != obtido.end() || e != esperado.end()) {
    ADD_FAILURE() << "primeira diferenca no byte " << (a - obtido.begin()) << " (tamanhos " << obtido.size() << " e "
                  << esperado.size() << ")";
  }
}

// One attribute is appended in wire form: the tag byte, the name length as two big-endian bytes,
// the name, then the value length the same way, then the value.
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
  // The request is compared byte for byte, so the attribute order written by msg_get_attrs is part
  // of what is checked.
  Bytes e = {0x02, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(e, 0x47, "attributes-charset", "utf-8");
  attr(e, 0x48, "attributes-natural-language", "pt-BR");
  attr(e, 0x45, "printer-uri", "ipp://10.0.0.5:631/ipp/print");
  attr(e, 0x42, "requesting-user-name", "gerador");
  attr(e, 0x44, "requested-attributes", "document-format-supported");
  // An empty name continues the previous attribute, so these six are further values of
  // requested-attributes.
  for (const char* v : {"printer-uri-supported", "uri-security-supported", "operations-supported", "printer-device-id",
                        "printer-uuid", "printer-make-and-model"})
    attr(e, 0x44, "", v);
  e.push_back(0x03);
  const Bytes obtido = ipp::msg_get_attrs("ipp://10.0.0.5:631/ipp/print", "gerador");
  iguais(obtido, e);
  // The documented opening: 02 00 00 0B 00 00 00 01 01 47 00 12 ...
  EXPECT_EQ(obtido[9], 0x47);
  // Byte 11 is the low byte of the first name's length: 0x12 = 18, the length of
  // "attributes-charset".
  EXPECT_EQ(obtido[11], 0x12);
}

TEST(IppPedidos, PrintJobLevaODocumentoIntacto) {
  // The document contains a NUL and a 0xFF byte, so any text handling of it would show up as a
  // mismatch.
  const Bytes doc = {0x25, 0x50, 0x44, 0x46, 0x00, 0xFF};
  Bytes e = {0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(e, 0x47, "attributes-charset", "utf-8");
  attr(e, 0x48, "attributes-natural-language", "pt-BR");
  attr(e, 0x45, "printer-uri", "ipps://h:631/");
  attr(e, 0x42, "requesting-user-name", "gerador");
  attr(e, 0x42, "job-name", "Relatorio Tolvane");
  attr(e, 0x49, "document-format", "image/urf");
  // A second group tag separates print-scaling from the operation attributes. The document bytes
  // follow the end tag as they are.
  e.push_back(0x02);
  attr(e, 0x44, "print-scaling", "none");
  e.push_back(0x03);
  e.insert(e.end(), doc.begin(), doc.end());
  iguais(ipp::msg_print_job("ipps://h:631/", "gerador", "Relatorio Tolvane", "image/urf", doc), e);
}

// The sample answer has status 0 and a charset, then a second group holding two formats, two
// make-and-model values and one hand-built integer attribute.
Bytes resposta_exemplo() {
  Bytes r = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(r, 0x47, "attributes-charset", "utf-8");
  r.push_back(0x04);
  attr(r, 0x49, "document-format-supported", "application/octet-stream");
  attr(r, 0x49, "", "image/urf");
  attr(r, 0x41, "printer-make-and-model", "  Laser A4  ");
  attr(r, 0x41, "", "segundo modelo");
  // The integer is built by hand: the tag, a name length of 11 for "job-id-test", a value length
  // of 4, then FF FF FF FE. Read as a signed big-endian 32-bit number, that is -2.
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
  // Every prefix of the sample, from empty to whole, must parse without throwing.
  for (std::size_t n = 0; n <= r.size(); ++n) {
    const Bytes cortado(r.begin(), r.begin() + n);
    EXPECT_NO_THROW(ipp::parse_attrs(cortado)) << n;
  }
  EXPECT_TRUE(ipp::parse_attrs(b("abc")).empty());
  // A body shorter than the fixed header has no status, and ipp_status reports -1.
  EXPECT_EQ(ipp::ipp_status(b("abc")), -1);
  // The fixed seed makes the 2000 random bodies, each up to 299 bytes, the same on every run.
  std::mt19937 g(42);
  for (int i = 0; i < 2000; ++i) {
    Bytes lixo(g() % 300);
    for (auto& c : lixo) c = static_cast<std::uint8_t>(g());
    EXPECT_NO_THROW(ipp::parse_attrs(lixo));
  }
  // A value cut short by the end of the body is not taken: the answer ended before it did.
  Bytes curto = {2, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x41, 0x00, 0x01, 'x', 0x00, 0x10, 'a', 'b'};
  // The value length 0x0010 asks for 16 bytes when only 2 remain, so "x" is dropped.
  EXPECT_EQ(ipp::parse_attrs(curto).count("x"), 0u);
  // Invalid UTF-8 is replaced, never passed on.
  Bytes ruim = {2, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x41, 0x00, 0x01, 'x', 0x00, 0x02, 0xC3, 0x28, 0x03};
  // C3 opens a two-byte sequence but 28 is not a continuation byte. C3 alone becomes U+FFFD (EF BF
  // BD) and '(' is kept.
  EXPECT_EQ(ipp::parse_attrs(ruim).at("x")[0], "\xEF\xBF\xBD(");
  // Overlong forms and surrogate halves are not UTF-8 either (they used to pass through unchanged).
  Bytes disfarcado = {2,    0,   0,    0,    0,    0,    0,    1,    0x01, 0x41, 0x00,
                      0x01, 'x', 0x00, 0x06, 0xE0, 0x80, 0xAF, 0xED, 0xA0, 0x80, 0x03};
  std::string seis_trocados;
  for (int i = 0; i < 6; ++i) seis_trocados += "\xEF\xBF\xBD";
  // E0 80 AF is an overlong form and ED A0 80 a surrogate half. Each of the six bytes becomes its
  // own replacement character, hence six.
  EXPECT_EQ(ipp::parse_attrs(disfarcado).at("x")[0], seis_trocados);
}

// An answer as it would be read from the network, given in any pieces: the same status, attributes and verdict as
// the whole body at once.
struct Leitura {
  bool completa;
  int status;
  std::string erro;
  ipp::Atributos atributos;
  // Comparing with the defaulted == means a piecewise read must match the whole read in
  // completeness, status, error text and attributes.
  bool operator==(const Leitura&) const = default;
};

Leitura ler_em_pedacos(const Bytes& r, std::size_t pedaco, std::vector<std::string> guardar = {}, bool todos = true) {
  ipp::LeitorResposta leitor(std::move(guardar), todos);
  for (std::size_t i = 0; i < r.size(); i += pedaco) {
    // Feeding stops as soon as ler refuses a piece. encerrar runs in every case, so the reader
    // always learns that input has ended.
    if (!leitor.ler(r.data() + i, std::min(pedaco, r.size() - i))) break;
  }
  leitor.encerrar();
  return {leitor.completa(), leitor.status(), leitor.erro(), leitor.atributos()};
}

Bytes cabecalho_resposta(std::uint16_t status = 0) {
  // The status goes big-endian into bytes 2 and 3, after the two version bytes, and bytes 4 to 7
  // hold a request id of 1.
  return {0x02, 0x00, static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status), 0, 0, 0, 1, 0x01};
}

// A collection value: begCollection, one member per nesting level down to `niveis`, then as many endCollection.
void colecao(Bytes& r, const std::string& nome, int niveis) {
  // For niveis 3 this writes begin, member, begin, member, begin, the x-dimension member with a
  // four-byte integer, then three end tags.
  attr(r, ipp::_T_COLECAO, nome, "");
  for (int i = 1; i < niveis; ++i) {
    attr(r, ipp::_T_MEMBRO, "", "media-col");
    attr(r, ipp::_T_COLECAO, "", "");
  }
  attr(r, ipp::_T_MEMBRO, "", "x-dimension");
  // The length 4 is passed explicitly because the value contains NUL bytes.
  attr(r, 0x21, "", std::string("\x00\x00\x52\x08", 4));
  for (int i = 0; i < niveis; ++i) attr(r, ipp::_T_FIM_COLECAO, "", "");
}

TEST(IppLeitor, PedacosDeQualquerTamanhoDaoOMesmo) {
  Bytes r = resposta_exemplo();
  // The end tag is removed so the collection can be appended, and it is put back afterwards.
  r.pop_back();
  colecao(r, "media-col-default", 3);
  r.push_back(0x03);
  const Leitura inteira = ler_em_pedacos(r, r.size());
  ASSERT_TRUE(inteira.completa) << inteira.erro;
  // A collection is one empty value; its members are not kept under it.
  EXPECT_EQ(inteira.atributos.at("media-col-default"), std::vector<std::string>{""});
  EXPECT_EQ(inteira.atributos.at("job-id-test"), std::vector<std::string>{"-2"});
  // Pieces of 1, 2, 3, 7 and 64 bytes split tags, lengths and values at every point, and each must
  // give the whole-body result.
  for (std::size_t pedaco : {1, 2, 3, 7, 64}) EXPECT_EQ(ler_em_pedacos(r, pedaco), inteira) << pedaco;
  // Bytes after the end tag are not read.
  Bytes com_sobra = r;
  com_sobra.insert(com_sobra.end(), 5000, 0xEE);
  // 5000 bytes after the end tag neither change the result nor count toward the message limit.
  EXPECT_EQ(ler_em_pedacos(com_sobra, 100), inteira);
}

TEST(IppLeitor, SoGuardaOsAtributosPedidos) {
  const Leitura l = ler_em_pedacos(resposta_exemplo(), 5, {"document-format-supported"}, false);
  ASSERT_TRUE(l.completa);
  EXPECT_EQ(l.atributos, (ipp::Atributos{{"document-format-supported", {"application/octet-stream", "image/urf"}}}));
}

// Every bound is checked as the bytes arrive: just inside it the answer is read, just past it the answer is
// refused with the rule it broke, whatever the size of the pieces.
TEST(IppLeitor, LimitesDaResposta) {
  // Each helper closes the body it builds with the end tag.
  auto com_fim = [](Bytes r) {
    r.push_back(0x03);
    return r;
  };
  // This builds n values of one attribute, with every value after the first carrying an empty
  // name.
  auto valores = [&](std::size_t n, const std::string& valor) {
    Bytes r = cabecalho_resposta();
    attr(r, 0x49, "document-format-supported", valor);
    for (std::size_t i = 1; i < n; ++i) attr(r, 0x49, "", valor);
    return com_fim(r);
  };
  auto atributos = [&](std::size_t n) {
    Bytes r = cabecalho_resposta();
    for (std::size_t i = 0; i < n; ++i) attr(r, 0x44, "a" + std::to_string(i), "");
    return com_fim(r);
  };
  auto aninhada = [&](int niveis) {
    Bytes r = cabecalho_resposta();
    colecao(r, "media-col-default", niveis);
    return com_fim(r);
  };
  // One attribute's name or value length is set to alto:baixo and followed by that many 'v' bytes.
  // The body is therefore consistent, and only the length's size is being tested.
  auto comprimento = [&](std::uint8_t alto, std::uint8_t baixo, bool do_nome) {
    Bytes r = cabecalho_resposta();
    r.insert(r.end(), {0x41, do_nome ? alto : std::uint8_t(0), do_nome ? baixo : std::uint8_t(1), 'x'});
    if (!do_nome) r.insert(r.end(), {alto, baixo});
    r.insert(r.end(), std::size_t(alto) << 8 | baixo, 'v');
    return com_fim(r);
  };
  Bytes grande = cabecalho_resposta();
  // 30000-byte values are added until the body just passes MAX_MENSAGEM, so it crosses the limit
  // by less than one attribute.
  for (std::size_t i = 0; grande.size() <= ipp::MAX_MENSAGEM; ++i) attr(grande, 0x41, "x", std::string(30000, 'v'));
  Bytes membro_solto = cabecalho_resposta();
  attr(membro_solto, ipp::_T_MEMBRO, "", "x-dimension");
  Bytes fim_solto = cabecalho_resposta();
  attr(fim_solto, ipp::_T_COLECAO, "c", "");
  attr(fim_solto, ipp::_T_FIM_COLECAO, "", "");
  attr(fim_solto, ipp::_T_FIM_COLECAO, "", "");
  Bytes grupo_na_colecao = cabecalho_resposta();
  attr(grupo_na_colecao, ipp::_T_COLECAO, "c", "");
  grupo_na_colecao.push_back(0x04);
  Bytes valor_alem_do_fim = cabecalho_resposta();
  // A value length of 0x7FFF with only three bytes left runs past the body.
  valor_alem_do_fim.insert(valor_alem_do_fim.end(), {0x41, 0x00, 0x01, 'x', 0x7F, 0xFF, 'a', 'b', 0x03});

  const std::string formato(200, 'f');
  // One value fewer than the quotient leaves room for the 25-byte attribute name. cabem × 200 + 25
  // fits MAX_GUARDADO, while cabem + 2 values exceed it.
  const std::size_t cabem = ipp::MAX_GUARDADO / formato.size() - 1;
  const struct {
    const char* nome;
    Bytes corpo;
    const char* erro;  // part of the rule broken; empty when the answer is read
  } casos[] = {
      {"valores no limite", valores(ipp::MAX_VALORES, "a"), ""},
      {"valores demais", valores(ipp::MAX_VALORES + 1, "a"), "valores em document-format-supported"},
      {"texto guardado no limite", valores(cabem, formato), ""},
      {"texto guardado demais", valores(cabem + 2, formato), "bytes de atributos"},
      {"atributos no limite", atributos(ipp::MAX_ATRIBUTOS), ""},
      {"atributos demais", atributos(ipp::MAX_ATRIBUTOS + 1), "atributos"},
      {"colecao no limite", aninhada(ipp::MAX_PROFUNDIDADE), ""},
      {"colecao funda demais", aninhada(ipp::MAX_PROFUNDIDADE + 1), "niveis"},
      {"valor no limite", comprimento(0x7F, 0xFF, false), ""},
      {"valor 0xffff", comprimento(0xFF, 0xFF, false), "valor de 65535 bytes"},
      {"nome 0xffff", comprimento(0xFF, 0xFF, true), "nome de 65535 bytes"},
      {"mensagem grande demais", grande, "mais de 1048576 bytes"},
      {"valor alem do fim", valor_alem_do_fim, "cortada"},
      {"sem marca de fim", cabecalho_resposta(), "cortada"},
      {"lixo", b("<html>erro</html>"), "versao"},
      {"membro fora de colecao", com_fim(membro_solto), "membro fora"},
      {"fim de colecao sem inicio", com_fim(fim_solto), "sem inicio"},
      {"grupo dentro de colecao", com_fim(grupo_na_colecao), "colecao sem fim"},
  };
  for (const auto& c : casos) {
    // Each case is read in 16384-byte and 333-byte pieces, and the verdict must not depend on the
    // piece size.
    for (std::size_t pedaco : {std::size_t(1) << 14, std::size_t(333)}) {
      const Leitura l = ler_em_pedacos(c.corpo, pedaco, {"document-format-supported"}, false);
      // completa is expected exactly when erro is empty. Since find("") always succeeds, the text
      // check only constrains the refused cases.
      EXPECT_EQ(l.completa, *c.erro == 0) << c.nome << ": " << l.erro;
      EXPECT_NE(l.erro.find(c.erro), std::string::npos) << c.nome << ": " << l.erro;
      std::size_t guardado = 0;
      for (const auto& [nome, vs] : l.atributos) {
        guardado += nome.size();
        for (const auto& v : vs) guardado += v.size();
      }
      // Even a refused answer must hold no more than MAX_GUARDADO bytes of names and values.
      EXPECT_LE(guardado, ipp::MAX_GUARDADO) << c.nome;
    }
  }
}

// A cut answer is never taken for a whole one: every length must stay inside the body and the end tag must come.
TEST(IppRespostas, SoARespostaInteiraEstaCompleta) {
  Bytes inteira = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
  attr(inteira, 0x47, "attributes-charset", "utf-8");
  inteira.push_back(0x03);
  Bytes sem_fim(inteira.begin(), inteira.end() - 1);
  // Cutting three bytes removes the end tag and the last two bytes of "utf-8", so the stated value
  // length runs past the body.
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
      {"nome mais longo que o corpo",
       {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x47, 0x7F, 0xFF, 'a'},
       false},
      {"oito bytes", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false},
  };
  // A header followed directly by the end tag is complete with no groups. Eight bytes, the header
  // alone, are not.
  for (const auto& c : casos) EXPECT_EQ(ipp::resposta_completa(c.corpo), c.completa) << c.nome;
}

// Lengths are two bytes and each syntax has its own ceiling: a longer value is refused, never cut.
TEST(IppPedidos, ValorAlemDoLimiteERecusadoNuncaCortado) {
  // MAX_NOME bytes of job name are accepted and one more throws IppErro. The name is never
  // shortened to fit.
  const Bytes doc = {'%', 'P', 'D', 'F'};
  EXPECT_NO_THROW(
      ipp::msg_print_job("ipp://h:631/", "gerador", std::string(ipp::MAX_NOME, 'j'), "application/pdf", doc));
  EXPECT_THROW(
      ipp::msg_print_job("ipp://h:631/", "gerador", std::string(ipp::MAX_NOME + 1, 'j'), "application/pdf", doc),
      ipp::IppErro);
  // 70000 characters cannot fit a two-byte length, and MAX_URI characters plus the scheme and host
  // exceed the URI ceiling.
  EXPECT_THROW(ipp::msg_get_attrs("ipp://h:631/" + std::string(70000, 'x'), "gerador"), ipp::IppErro);
  EXPECT_THROW(ipp::msg_get_attrs("ipp://h:631/" + std::string(ipp::MAX_URI, 'x'), "gerador"), ipp::IppErro);
}

// Matching ignores case, surrounding spaces and any parameters after ';'. PDF is preferred over
// URF, PWG raster over PNG, PNG over JPEG and URF over octet-stream. No known format falls back to
// application/pdf.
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
  // Only the HTTP status and the headers are set, and the header names are given in lowercase.
  auto t = [](long http, std::map<std::string, std::string> cab) {
    ipp::Troca x;
    x.http = http;
    x.cabecalhos = std::move(cab);
    return ipp::exige_tls(x);
  };
  // A 426 alone demands TLS. An upgrade header naming TLS counts on a 400 but not on a 200. A
  // redirect counts when its location scheme is https or ipps, in any case.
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
  // URF and PWG raster put all pages in one job, while PNG and JPEG make one job per page.
  // Octet-stream sends the given PDF bytes unchanged as a single job.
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
  paginas[1].linha(0, 0, 20, 12, grafico::Cor{200, 10, 40});    // colour page
  // Deliberately in the other order: what is sent must be the bytes given, not a new compression of the page.
  const std::vector<grafico::ImagemComprimida> comprimidas = {grafico::comprimir(paginas[1]),
                                                              grafico::comprimir(paginas[0])};
  const Bytes pdf = b("%PDF-1.4");
  const auto sozinhas = ipp::trabalhos("image/png", pdf, paginas, 200);
  // Without comprimidas, each PNG job must decode to its own page. With them, job i must be
  // exactly png_bytes of comprimidas[i].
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
        // PNG is lossless, so every decoded pixel must equal the page's colour and the count must
        // stay zero.
        diferentes += !(grafico::Cor{p[0], p[1], p[2]} == paginas[i].cor(x, y));
      }
    EXPECT_EQ(diferentes, 0);
  }
}

TEST(IppImprimir, EnderecoVazioOuEstranho) {
  try {
    // An address of only spaces gets the not-configured message.
    ipp::imprimir("   ", {}, {}, 200);
    FAIL();
  } catch (const ipp::IppErro& e) {
    EXPECT_STREQ(e.what(), "Impressora A4 nao configurada: informe o IP dela em Configuracoes.");
  }
  // An address that cannot name a printer is refused before any connection, in words that say so.
  for (const char* host : {"127.0.0.1:8631:631", "127.0.0.1:8631", "user@10.0.0.1/x", "10.0.0.1/../x", "[]"}) {
    const std::string esperado = std::string("Endereco IPP invalido: '") + host +
                                 "'. Digite so o IP ou o nome da impressora, sem porta nem caminho.";
    const ipp::Sondagem s = ipp::sondar(host);
    EXPECT_FALSE(s.capacidades.has_value()) << host;
    EXPECT_TRUE(s.endereco_invalido) << host;
    EXPECT_EQ(s.erro, esperado);
    try {
      ipp::imprimir(host, {}, {}, 200);
      ADD_FAILURE() << host;
    } catch (const ipp::IppErro& e) {
      EXPECT_EQ(e.what(), esperado);
    }
  }
}

}  // namespace
