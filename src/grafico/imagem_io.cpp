// Picture files: PNG and JPEG encoding to memory, PNG writing to a file and PNG reading as RGBA.
#include "grafico/imagem_io.hpp"

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>

namespace grafico {
namespace {

// Checked only by the path overload of ler_png_rgba, against the file size before anything is
// read; the Bytes overload accepts any length.
constexpr std::uintmax_t MAX_PNG_LIDO = 64u << 20;  // a picture file larger than this is refused

// libpng reports errors through this callback, which must not return: keep the text and jump back.
void png_falhou(png_structp png, png_const_charp msg) {
  // The error pointer is the caller's `erro` string given to png_create_write_struct, so the
  // message reaches escrever_png's caller.
  if (auto* erro = static_cast<std::string*>(png_get_error_ptr(png))) *erro = msg ? msg : "erro do libpng";
  // Lands in the setjmp of escrever_png, which frees the structs and returns false.
  png_longjmp(png, 1);
}
void png_aviso(png_structp, png_const_charp) {}
// Output is memory: libpng hands over each piece it produces and it is appended to the Bytes
// registered by png_set_write_fn.
void png_escrever(png_structp png, png_bytep d, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), d, d + n);
}
void png_descarregar(png_structp) {}

// One PNG from prepared rows. Kept free of C++ objects with destructors between setjmp and the end, as longjmp
// requires. Returns false with `erro` filled.
bool escrever_png(Bytes& out, int w, int h, int profundidade, int tipo, png_bytep* linhas, std::string& erro) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &erro, png_falhou, png_aviso);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the first pass; a nonzero return means png_falhou jumped back from a later
  // libpng call.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_escrever, png_descarregar);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), profundidade, tipo,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, linhas);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Builds h row pointers spaced `passo` bytes apart into `dados`, which is taken as non-const
// because libpng's row type is non-const.
Bytes png_de_linhas(int w, int h, int profundidade, int tipo, std::vector<std::uint8_t>& dados, std::size_t passo) {
  if (w <= 0 || h <= 0) throw ErroImagem("Imagem vazia nao pode ser gravada em PNG");
  std::vector<png_bytep> linhas(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) linhas[y] = dados.data() + passo * y;
  Bytes out;
  std::string erro;
  if (!escrever_png(out, w, h, profundidade, tipo, linhas.data(), erro)) throw ErroImagem("Falha ao gerar PNG: " + erro);
  return out;
}

void gravar(const Bytes& b, const std::filesystem::path& caminho) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  // The flush is checked too, so a failed write surfaces as ErroImagem rather than being lost when
  // the stream closes.
  if (!f || !f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size())) || !f.flush())
    throw ErroImagem("Falha ao gravar " + caminho.string());
}

struct ErroJpeg {
  jpeg_error_mgr pub;
  std::jmp_buf salto;
  char msg[JMSG_LENGTH_MAX];
};
// libjpeg's default error handler ends the process; jump back to the caller instead.
void jpeg_falhou(j_common_ptr c) {
  // Valid because `pub` is the first member of ErroJpeg and c->err was set to point at it.
  auto* e = reinterpret_cast<ErroJpeg*>(c->err);
  (*c->err->format_message)(c, e->msg);
  std::longjmp(e->salto, 1);
}

// Baseline JPEG into a buffer that libjpeg allocates; same setjmp discipline as the PNG writer.
bool escrever_jpeg(const std::uint8_t* rgb, int w, int h, int qualidade, unsigned char** buf, unsigned long* tam,
                   char* msg) {
  jpeg_compress_struct c;
  ErroJpeg e;
  c.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = jpeg_falhou;
  e.msg[0] = 0;
  // After a longjmp from jpeg_falhou, the compressor is destroyed and libjpeg's formatted message
  // is copied to the caller's `msg`.
  if (setjmp(e.salto)) {
    jpeg_destroy_compress(&c);
    std::snprintf(msg, JMSG_LENGTH_MAX, "%s", e.msg);
    return false;
  }
  jpeg_create_compress(&c);
  // libjpeg allocates and grows *buf itself; jpeg_bytes frees it whether or not compression
  // succeeded.
  jpeg_mem_dest(&c, buf, tam);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour fields must be filled first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, qualidade, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Row start is next_scanline * w * 3 bytes: for w 100, row 2 begins at byte 600.
    JSAMPROW linha = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(c.next_scanline) * w * 3);
    jpeg_write_scanlines(&c, &linha, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

Bytes png_bytes(const Imagem1& img) {
  // 1-bit grey: bit set = white, most significant bit = leftmost dot.
  const int w = img.largura(), h = img.altura();
  // Dots packed 8 per byte, rounded up: a width of 10 needs 2 bytes per row.
  const std::size_t passo = (static_cast<std::size_t>(w) + 7) / 8;
  // max(h, 0) keeps a negative height from turning into a huge size; png_de_linhas then rejects
  // it.
  std::vector<std::uint8_t> dados(passo * std::max(h, 0), 0);
  const auto& d = img.dots();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!d[static_cast<std::size_t>(y) * w + x]) dados[passo * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return png_de_linhas(w, h, 1, PNG_COLOR_TYPE_GRAY, dados, passo);
}

Bytes png_bytes(const ImagemRGB& img) {
  // Copied because png_de_linhas needs writable bytes.
  std::vector<std::uint8_t> dados = img.dados();
  return png_de_linhas(img.largura(), img.altura(), 8, PNG_COLOR_TYPE_RGB, dados, static_cast<std::size_t>(img.largura()) * 3);
}

Bytes png_bytes(const ImagemRGBA& img) {
  // Exactly largura * altura * 4 bytes are required; a negative side counts as 0 here and is
  // rejected later by png_de_linhas.
  if (img.dados.size() != static_cast<std::size_t>(std::max(img.largura, 0)) * std::max(img.altura, 0) * 4)
    throw ErroImagem("Imagem RGBA com tamanho inconsistente");
  std::vector<std::uint8_t> dados = img.dados;
  return png_de_linhas(img.largura, img.altura, 8, PNG_COLOR_TYPE_RGBA, dados, static_cast<std::size_t>(img.largura) * 4);
}

void salvar_png(const Imagem1& img, const std::filesystem::path& caminho) { gravar(png_bytes(img), caminho); }
void salvar_png(const ImagemRGB& img, const std::filesystem::path& caminho) { gravar(png_bytes(img), caminho); }

Bytes jpeg_bytes(const ImagemRGB& img, int qualidade) {
  if (img.largura() <= 0 || img.altura() <= 0) throw ErroImagem("Imagem vazia nao pode ser gravada em JPEG");
  unsigned char* buf = nullptr;
  unsigned long tam = 0;
  char msg[JMSG_LENGTH_MAX] = {};
  // Out-of-range quality is clamped: 0 becomes 1, 150 becomes 100.
  const bool ok = escrever_jpeg(img.dados().data(), img.largura(), img.altura(), std::clamp(qualidade, 1, 100), &buf, &tam, msg);
  Bytes out;
  if (ok && buf) out.assign(buf, buf + tam);
  // Always freed, also when escrever_jpeg failed after libjpeg had allocated.
  std::free(buf);
  if (!ok) throw ErroImagem(std::string("Falha ao gerar JPEG: ") + msg);
  return out;
}

ImagemRGBA ler_png_rgba(const Bytes& png) {
  // libpng's simplified reader converts every colour type, depth and transparency to 8-bit RGBA.
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&im, png.data(), png.size()))
    throw ErroImagem(std::string("PNG invalido: ") + im.message);
  // The output format is chosen between begin and finish; PNG_IMAGE_SIZE below depends on it,
  // giving width * height * 4 bytes.
  im.format = PNG_FORMAT_RGBA;
  ImagemRGBA r;
  r.largura = static_cast<int>(im.width);
  r.altura = static_cast<int>(im.height);
  r.dados.resize(PNG_IMAGE_SIZE(im));
  // Row stride 0 lets libpng derive it from width and format; no colour map is wanted.
  if (!png_image_finish_read(&im, nullptr, r.dados.data(), 0, nullptr)) {
    const std::string msg = im.message;
    png_image_free(&im);
    throw ErroImagem("PNG invalido: " + msg);
  }
  return r;
}

ImagemRGBA ler_png_rgba(const std::filesystem::path& caminho) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable file without throwing, so its message
  // can name the path.
  const auto tam = std::filesystem::file_size(caminho, ec);
  if (ec) throw ErroImagem(caminho.string() + ": " + ec.message());
  if (tam > MAX_PNG_LIDO) throw ErroImagem(caminho.string() + ": arquivo grande demais");
  std::ifstream f(caminho, std::ios::binary);
  Bytes b(tam);
  if (!f || !f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(tam)))
    throw ErroImagem("Falha ao ler " + caminho.string());
  return ler_png_rgba(b);
}

}  // namespace grafico
