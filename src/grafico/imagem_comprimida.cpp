// Page pictures compressed once: grey detection, PNG row filters, zlib at a fast level, and the PNG file around it.
#include "grafico/imagem_comprimida.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace grafico {
namespace {

constexpr int NIVEL = Z_BEST_SPEED;                // page pictures are mostly flat: the fast level loses little
constexpr std::size_t MAX_IDAT = 256 * 1024;       // bytes of image data per PNG chunk
constexpr std::size_t MAX_LINHAS_DE_EXECUCAO = 4;  // threads compressing the pages of one document
constexpr std::uint8_t FILTRO_NENHUM = 0, FILTRO_SUB = 1, FILTRO_UP = 2;

std::uint32_t peso(std::uint8_t v) { return v < 128 ? v : 256u - v; }  // |v| read as a signed byte

// The row filtered the way that leaves the smallest sum of bytes read as signed values (the usual PNG heuristic),
// among none, Sub (left neighbour) and Up (the row above; none on the first row). `saida` has 1 + n bytes.
void filtrar(const std::uint8_t* linha, const std::uint8_t* acima, std::size_t n, std::size_t bpp, std::uint8_t* saida) {
  std::uint32_t nenhum = 0, sub = 0, up = 0;
  for (std::size_t i = 0; i < n; ++i) nenhum += peso(linha[i]);
  for (std::size_t i = 0; i < bpp; ++i) sub += peso(linha[i]);
  for (std::size_t i = bpp; i < n; ++i) sub += peso(static_cast<std::uint8_t>(linha[i] - linha[i - bpp]));
  if (acima)
    for (std::size_t i = 0; i < n; ++i) up += peso(static_cast<std::uint8_t>(linha[i] - acima[i]));
  std::uint8_t* d = saida + 1;
  if (acima && up <= sub && up <= nenhum) {
    saida[0] = FILTRO_UP;
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(linha[i] - acima[i]);
  } else if (sub < nenhum) {
    saida[0] = FILTRO_SUB;
    std::memcpy(d, linha, bpp);
    for (std::size_t i = bpp; i < n; ++i) d[i] = static_cast<std::uint8_t>(linha[i] - linha[i - bpp]);
  } else {
    saida[0] = FILTRO_NENHUM;
    std::memcpy(d, linha, n);
  }
}

class Deflate {
 public:
  Deflate() {
    if (deflateInit(&z_, NIVEL) != Z_OK) throw ErroImagem("Falha ao comprimir imagem: zlib sem memoria");
  }
  ~Deflate() { deflateEnd(&z_); }
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;

  // Appends the compressed form of `n` bytes to `saida`; `fim` closes the stream.
  void escrever(const std::uint8_t* dados, std::size_t n, bool fim, Bytes& saida) {
    z_.next_in = const_cast<Bytef*>(dados);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      if (saida.size() == usado_) saida.resize(std::max<std::size_t>(saida.size() * 2, 64 * 1024));
      z_.next_out = saida.data() + usado_;
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(saida.size() - usado_, 1u << 30));
      const uInt antes = z_.avail_out;
      const int r = deflate(&z_, fim ? Z_FINISH : Z_NO_FLUSH);
      usado_ += antes - z_.avail_out;
      if (r == Z_STREAM_END) break;
      if (r != Z_OK && r != Z_BUF_ERROR) throw ErroImagem(std::string("Falha ao comprimir imagem: ") + (z_.msg ? z_.msg : "zlib"));
      if (!fim && z_.avail_in == 0 && z_.avail_out > 0) break;
    }
    if (fim) saida.resize(usado_);
  }

 private:
  z_stream z_{};
  std::size_t usado_ = 0;
};

// The picture compressed with `saida` channels. From RGB to grey (saida 1) the rows are taken one channel at a time
// while checking that the other two match: nothing, at the first pixel that is not grey.
std::optional<ImagemComprimida> comprimir_como(const std::uint8_t* pixels, int largura, int altura, int canais, int saida) {
  const std::size_t w = static_cast<std::size_t>(largura), n = w * saida;
  ImagemComprimida r{largura, altura, saida, {}};
  std::vector<std::uint8_t> atual(n), anterior(n), filtrada(n + 1);
  Deflate z;
  for (int y = 0; y < altura; ++y) {
    const std::uint8_t* origem = pixels + w * canais * y;
    if (canais == 3 && saida == 1) {
      std::uint8_t diferenca = 0;
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = origem + x * 3;
        atual[x] = p[0];
        diferenca |= static_cast<std::uint8_t>((p[0] ^ p[1]) | (p[1] ^ p[2]));
      }
      if (diferenca != 0) return std::nullopt;
    } else {
      std::memcpy(atual.data(), origem, n);
    }
    filtrar(atual.data(), y > 0 ? anterior.data() : nullptr, n, static_cast<std::size_t>(saida), filtrada.data());
    z.escrever(filtrada.data(), filtrada.size(), y == altura - 1, r.dados);
    std::swap(atual, anterior);
  }
  return r;
}

void u32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void bloco(Bytes& png, const char tipo[4], const std::uint8_t* dados, std::size_t n) {
  u32(png, static_cast<std::uint32_t>(n));
  const std::size_t inicio = png.size();
  png.insert(png.end(), tipo, tipo + 4);
  png.insert(png.end(), dados, dados + n);
  u32(png, static_cast<std::uint32_t>(crc32(0L, png.data() + inicio, static_cast<uInt>(n + 4))));
}

}  // namespace

ImagemComprimida comprimir(const std::uint8_t* pixels, std::size_t tamanho, int largura, int altura, int canais) {
  if (largura <= 0 || altura <= 0 || (canais != 1 && canais != 3) || !pixels ||
      tamanho < static_cast<std::size_t>(largura) * altura * canais) {
    throw ErroImagem("Imagem invalida para comprimir (" + std::to_string(largura) + "x" + std::to_string(altura) +
                     ", " + std::to_string(canais) + " canais)");
  }
  if (auto cinza = comprimir_como(pixels, largura, altura, canais, 1)) return std::move(*cinza);
  return std::move(*comprimir_como(pixels, largura, altura, canais, 3));
}

ImagemComprimida comprimir(const ImagemRGB& img) {
  return comprimir(img.dados().data(), img.dados().size(), img.largura(), img.altura(), 3);
}

std::vector<ImagemComprimida> comprimir(const std::vector<ImagemRGB>& paginas) {
  std::vector<ImagemComprimida> r(paginas.size());
  std::vector<std::exception_ptr> erros(paginas.size());
  std::atomic<std::size_t> proxima{0};
  const auto trabalhar = [&] {
    for (std::size_t i; (i = proxima.fetch_add(1)) < paginas.size();) {
      try {
        r[i] = comprimir(paginas[i]);
      } catch (...) {
        erros[i] = std::current_exception();
      }
    }
  };
  const std::size_t ajudantes =
      std::min<std::size_t>({MAX_LINHAS_DE_EXECUCAO, std::max(1u, std::thread::hardware_concurrency()), paginas.size()});
  std::vector<std::thread> linhas;
  try {
    for (std::size_t k = 1; k < ajudantes; ++k) linhas.emplace_back(trabalhar);
  } catch (const std::system_error&) {
    // No thread to spare: the pages left are done on this one.
  }
  trabalhar();
  for (std::thread& t : linhas) t.join();
  for (const std::exception_ptr& e : erros)
    if (e) std::rethrow_exception(e);
  return r;
}

Bytes png_bytes(const ImagemComprimida& img) {
  if (img.largura <= 0 || img.altura <= 0 || img.dados.empty() || (img.canais != 1 && img.canais != 3))
    throw ErroImagem("Imagem comprimida vazia nao pode ser gravada em PNG");
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.reserve(img.dados.size() + img.dados.size() / MAX_IDAT * 12 + 64);
  Bytes ihdr;
  u32(ihdr, static_cast<std::uint32_t>(img.largura));
  u32(ihdr, static_cast<std::uint32_t>(img.altura));
  // 8 bits, colour type 0 (grey) or 2 (RGB), deflate, adaptive filtering, no interlace.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(img.canais == 1 ? 0 : 2), 0, 0, 0});
  bloco(png, "IHDR", ihdr.data(), ihdr.size());
  for (std::size_t i = 0; i < img.dados.size(); i += MAX_IDAT)
    bloco(png, "IDAT", img.dados.data() + i, std::min(MAX_IDAT, img.dados.size() - i));
  bloco(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace grafico
