// Ed25519 written out: field arithmetic modulo 2^255-19, extended Edwards points, scalars modulo L, sign/verify.
#include "atualizacao/ed25519.hpp"

#include <cstring>
#include <stdexcept>

#include "plataforma/cripto.hpp"

namespace ed25519 {
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------------------------------------------
// Field elements: five 51-bit limbs, value = sum v[i] * 2^(51 i). Outputs of mul, sq, sub and carry have limbs below
// 2^52; add does not carry, so its output (below 2^53) only ever feeds mul, sq or the first operand of sub.
// ---------------------------------------------------------------------------------------------------------------
struct Fe {
  u64 v[5];
};

constexpr u64 MASCARA51 = (u64{1} << 51) - 1;
// 4p, limb by limb: added before a subtraction so no limb goes negative.
constexpr u64 QUATRO_P0 = 0x1fffffffffffb4;
constexpr u64 QUATRO_PN = 0x1ffffffffffffc;

constexpr Fe fe_de(u64 n) { return Fe{{n, 0, 0, 0, 0}}; }

inline void fe_carry(Fe& h) {
  u64 c;
  c = h.v[0] >> 51; h.v[0] &= MASCARA51; h.v[1] += c;
  c = h.v[1] >> 51; h.v[1] &= MASCARA51; h.v[2] += c;
  c = h.v[2] >> 51; h.v[2] &= MASCARA51; h.v[3] += c;
  c = h.v[3] >> 51; h.v[3] &= MASCARA51; h.v[4] += c;
  c = h.v[4] >> 51; h.v[4] &= MASCARA51; h.v[0] += c * 19;
}

inline Fe fe_add(const Fe& f, const Fe& g) {
  return Fe{{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
}

inline Fe fe_sub(const Fe& f, const Fe& g) {
  Fe h{{f.v[0] + QUATRO_P0 - g.v[0], f.v[1] + QUATRO_PN - g.v[1], f.v[2] + QUATRO_PN - g.v[2],
        f.v[3] + QUATRO_PN - g.v[3], f.v[4] + QUATRO_PN - g.v[4]}};
  fe_carry(h);
  return h;
}

inline Fe fe_neg(const Fe& f) { return fe_sub(fe_de(0), f); }

// Folds five 128-bit column sums back to limbs below 2^52.
inline Fe fe_dobrar_colunas(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe h;
  r1 += static_cast<u64>(r0 >> 51); h.v[0] = static_cast<u64>(r0) & MASCARA51;
  r2 += static_cast<u64>(r1 >> 51); h.v[1] = static_cast<u64>(r1) & MASCARA51;
  r3 += static_cast<u64>(r2 >> 51); h.v[2] = static_cast<u64>(r2) & MASCARA51;
  r4 += static_cast<u64>(r3 >> 51); h.v[3] = static_cast<u64>(r3) & MASCARA51;
  u128 topo = (r4 >> 51) * 19;
  h.v[4] = static_cast<u64>(r4) & MASCARA51;
  topo += h.v[0];
  h.v[0] = static_cast<u64>(topo) & MASCARA51;
  h.v[1] += static_cast<u64>(topo >> 51);
  return h;
}

inline Fe fe_mul(const Fe& f, const Fe& g) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const u64 g1_19 = g1 * 19, g2_19 = g2 * 19, g3_19 = g3 * 19, g4_19 = g4 * 19;
  u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  return fe_dobrar_colunas(r0, r1, r2, r3, r4);
}

inline Fe fe_sq(const Fe& f) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 f0_2 = f0 * 2, f1_2 = f1 * 2, f3_19 = f3 * 19, f4_19 = f4 * 19;
  u128 r0 = (u128)f0 * f0 + (u128)f1_2 * f4_19 + (u128)(f2 * 2) * f3_19;
  u128 r1 = (u128)f0_2 * f1 + (u128)(f2 * 2) * f4_19 + (u128)f3 * f3_19;
  u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)(f3 * 2) * f4_19;
  u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4 * f4_19;
  u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
  return fe_dobrar_colunas(r0, r1, r2, r3, r4);
}

inline Fe fe_sq_n(Fe f, int n) {
  for (int i = 0; i < n; ++i) f = fe_sq(f);
  return f;
}

// z^(2^250 - 1) and z^11: the common head of the inversion and square-root exponent chains.
void fe_cadeia(const Fe& z, Fe& z2_250_0, Fe& z11) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_n(z2, 2), z);
  z11 = fe_mul(z9, z2);
  const Fe z2_5_0 = fe_mul(fe_sq(z11), z9);
  const Fe z2_10_0 = fe_mul(fe_sq_n(z2_5_0, 5), z2_5_0);
  const Fe z2_20_0 = fe_mul(fe_sq_n(z2_10_0, 10), z2_10_0);
  const Fe z2_40_0 = fe_mul(fe_sq_n(z2_20_0, 20), z2_20_0);
  const Fe z2_50_0 = fe_mul(fe_sq_n(z2_40_0, 10), z2_10_0);
  const Fe z2_100_0 = fe_mul(fe_sq_n(z2_50_0, 50), z2_50_0);
  const Fe z2_200_0 = fe_mul(fe_sq_n(z2_100_0, 100), z2_100_0);
  z2_250_0 = fe_mul(fe_sq_n(z2_200_0, 50), z2_50_0);
}

// z^(p-2) = 1/z (0 for z = 0).
Fe fe_inverso(const Fe& z) {
  Fe z2_250_0, z11;
  fe_cadeia(z, z2_250_0, z11);
  return fe_mul(fe_sq_n(z2_250_0, 5), z11);
}

// z^((p-5)/8) = z^(2^252 - 3), the exponent of the square-root candidate.
Fe fe_pow22523(const Fe& z) {
  Fe z2_250_0, z11;
  fe_cadeia(z, z2_250_0, z11);
  return fe_mul(fe_sq_n(z2_250_0, 2), z);
}

// Canonical 32-byte little-endian form (fully reduced below p; bit 255 clear).
void fe_bytes(std::uint8_t s[32], const Fe& f) {
  Fe t = f;
  fe_carry(t);
  fe_carry(t);
  // Now t < 2^255 + small; q = 1 exactly when t >= p.
  u64 q = (t.v[0] + 19) >> 51;
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;
  t.v[0] += 19 * q;
  u64 c;
  c = t.v[0] >> 51; t.v[0] &= MASCARA51; t.v[1] += c;
  c = t.v[1] >> 51; t.v[1] &= MASCARA51; t.v[2] += c;
  c = t.v[2] >> 51; t.v[2] &= MASCARA51; t.v[3] += c;
  c = t.v[3] >> 51; t.v[3] &= MASCARA51; t.v[4] += c;
  t.v[4] &= MASCARA51;
  const u64 w0 = t.v[0] | (t.v[1] << 51);
  const u64 w1 = (t.v[1] >> 13) | (t.v[2] << 38);
  const u64 w2 = (t.v[2] >> 26) | (t.v[3] << 25);
  const u64 w3 = (t.v[3] >> 39) | (t.v[4] << 12);
  const u64 w[4] = {w0, w1, w2, w3};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) s[8 * i + b] = static_cast<std::uint8_t>(w[i] >> (8 * b));
}

inline u64 carregar64(const std::uint8_t* p) {
  u64 r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

// Reads 255 bits (bit 255 ignored); the value may be p or more and is then taken modulo p by the arithmetic.
Fe fe_de_bytes(const std::uint8_t s[32]) {
  const u64 w0 = carregar64(s), w1 = carregar64(s + 8), w2 = carregar64(s + 16), w3 = carregar64(s + 24);
  return Fe{{w0 & MASCARA51, ((w0 >> 51) | (w1 << 13)) & MASCARA51, ((w1 >> 38) | (w2 << 26)) & MASCARA51,
             ((w2 >> 25) | (w3 << 39)) & MASCARA51, (w3 >> 12) & MASCARA51}};
}

bool fe_igual(const Fe& f, const Fe& g) {
  std::uint8_t a[32], b[32];
  fe_bytes(a, f);
  fe_bytes(b, g);
  return std::memcmp(a, b, 32) == 0;
}

bool fe_zero(const Fe& f) { return fe_igual(f, fe_de(0)); }

int fe_impar(const Fe& f) {
  std::uint8_t s[32];
  fe_bytes(s, f);
  return s[0] & 1;
}

// f = g when mascara is all ones, unchanged when it is zero; no branch on the mask.
inline void fe_cmov(Fe& f, const Fe& g, u64 mascara) {
  for (int i = 0; i < 5; ++i) f.v[i] ^= mascara & (f.v[i] ^ g.v[i]);
}

// Square-and-multiply with a public exponent; only for constants made once.
Fe fe_pot(const Fe& base, const std::uint8_t expoente[32]) {
  Fe r = fe_de(1);
  for (int i = 255; i >= 0; --i) {
    r = fe_sq(r);
    if ((expoente[i / 8] >> (i % 8)) & 1) r = fe_mul(r, base);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------------------------
// Points. Extended (X:Y:Z:T) with x = X/Z, y = Y/Z, xy = T/Z; "completo" is the intermediate (E,F,G,H) of the
// formulas, from which X = EF, Y = GH, Z = FG and T = EH; cached forms hold what an addition needs of its operand.
// ---------------------------------------------------------------------------------------------------------------
struct Ponto {
  Fe X, Y, Z, T;
};
struct Completo {
  Fe E, F, G, H;
};
struct Cache {  // (Y+X, Y-X, 2Z, 2dT) of a projective point
  Fe ymaisx, ymenosx, z2, t2d;
};
struct Afim {  // (y+x, y-x, 2dxy) of a point with Z = 1
  Fe ymaisx, ymenosx, xy2d;
};

constexpr int JANELA_B = 8;  // odd multiples up to 127B in the verification table
constexpr int JANELA_A = 5;  // odd multiples up to 15A

struct Constantes {
  Fe d, d2, raiz_m1;
  Ponto base;
  Afim base_impares[1 << (JANELA_B - 2)];  // B, 3B, 5B, ... for the variable-time double multiplication
  Afim base_nibbles[16];                    // 0B .. 15B for the constant-time multiplication
};
const Constantes& K();

Ponto neutro() { return Ponto{fe_de(0), fe_de(1), fe_de(1), fe_de(0)}; }

inline Ponto para_ponto(const Completo& c) {
  return Ponto{fe_mul(c.E, c.F), fe_mul(c.G, c.H), fe_mul(c.F, c.G), fe_mul(c.E, c.H)};
}
// Without T, for a point that is only doubled next.
inline Ponto para_projetivo(const Completo& c) {
  return Ponto{fe_mul(c.E, c.F), fe_mul(c.G, c.H), fe_mul(c.F, c.G), Fe{}};
}

// 2P; reads X, Y, Z only.
inline Completo dobrar(const Ponto& p) {
  const Fe a = fe_sq(p.X);
  const Fe b = fe_sq(p.Y);
  const Fe zz = fe_sq(p.Z);
  const Fe c = fe_add(zz, zz);
  const Fe h = fe_add(a, b);
  const Fe e = fe_sub(h, fe_sq(fe_add(p.X, p.Y)));
  const Fe g = fe_sub(a, b);
  return Completo{e, fe_add(c, g), g, h};
}

Cache para_cache(const Ponto& p, const Fe& d2) {
  return Cache{fe_add(p.Y, p.X), fe_sub(p.Y, p.X), fe_add(p.Z, p.Z), fe_mul(p.T, d2)};
}

// P + Q (negativo: P - Q). The formula is complete on this curve: it also doubles and adds the neutral element.
inline Completo somar(const Ponto& p, const Cache& q, bool negativo = false) {
  const Fe a = fe_mul(fe_sub(p.Y, p.X), negativo ? q.ymaisx : q.ymenosx);
  const Fe b = fe_mul(fe_add(p.Y, p.X), negativo ? q.ymenosx : q.ymaisx);
  const Fe c = fe_mul(p.T, q.t2d);
  const Fe d = fe_mul(p.Z, q.z2);
  const Fe e = fe_sub(b, a);
  const Fe h = fe_add(b, a);
  return negativo ? Completo{e, fe_add(d, c), fe_sub(d, c), h} : Completo{e, fe_sub(d, c), fe_add(d, c), h};
}

inline Completo somar_afim(const Ponto& p, const Afim& q, bool negativo = false) {
  const Fe a = fe_mul(fe_sub(p.Y, p.X), negativo ? q.ymaisx : q.ymenosx);
  const Fe b = fe_mul(fe_add(p.Y, p.X), negativo ? q.ymenosx : q.ymaisx);
  const Fe c = fe_mul(p.T, q.xy2d);
  const Fe d = fe_add(p.Z, p.Z);
  const Fe e = fe_sub(b, a);
  const Fe h = fe_add(b, a);
  return negativo ? Completo{e, fe_add(d, c), fe_sub(d, c), h} : Completo{e, fe_sub(d, c), fe_add(d, c), h};
}

Afim para_afim(const Ponto& p, const Fe& d2) {
  const Fe zi = fe_inverso(p.Z);
  const Fe x = fe_mul(p.X, zi), y = fe_mul(p.Y, zi);
  return Afim{fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), d2)};
}

Ponto negar(const Ponto& p) { return Ponto{fe_neg(p.X), p.Y, p.Z, fe_neg(p.T)}; }

// X1·Z2 = X2·Z1 and Y1·Z2 = Y2·Z1.
bool iguais(const Ponto& p, const Ponto& q) {
  return fe_igual(fe_mul(p.X, q.Z), fe_mul(q.X, p.Z)) && fe_igual(fe_mul(p.Y, q.Z), fe_mul(q.Y, p.Z));
}

void codificar(std::uint8_t s[32], const Ponto& p) {
  const Fe zi = fe_inverso(p.Z);
  fe_bytes(s, fe_mul(p.Y, zi));
  s[31] |= static_cast<std::uint8_t>(fe_impar(fe_mul(p.X, zi)) << 7);
}

// Decodes 32 bytes; false when y is not below p, when x² = (y²-1)/(dy²+1) has no root, or when x = 0 with sign 1.
bool decodificar(Ponto& p, const std::uint8_t s[32], const Constantes& k) {
  const int sinal = s[31] >> 7;
  const Fe y = fe_de_bytes(s);
  std::uint8_t canonico[32];
  fe_bytes(canonico, y);
  std::uint8_t recebido[32];
  std::memcpy(recebido, s, 32);
  recebido[31] &= 0x7f;
  if (std::memcmp(canonico, recebido, 32) != 0) return false;

  const Fe yy = fe_sq(y);
  const Fe u = fe_sub(yy, fe_de(1));
  const Fe v = fe_add(fe_mul(yy, k.d), fe_de(1));
  const Fe v3 = fe_mul(fe_sq(v), v);
  const Fe v7 = fe_mul(fe_sq(v3), v);
  Fe x = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));
  const Fe vxx = fe_mul(v, fe_sq(x));
  if (!fe_igual(vxx, u)) {
    if (!fe_igual(vxx, fe_neg(u))) return false;
    x = fe_mul(x, k.raiz_m1);
  }
  if (fe_zero(x) && sinal == 1) return false;
  if (fe_impar(x) != sinal) x = fe_neg(x);
  p = Ponto{x, y, fe_de(1), fe_mul(x, y)};
  return true;
}

bool neutro_projetivo(const Ponto& p) { return fe_zero(p.X) && fe_igual(p.Y, p.Z); }

const Constantes& K() {
  static const Constantes k = [] {
    Constantes c{};
    c.d = fe_mul(fe_neg(fe_de(121665)), fe_inverso(fe_de(121666)));
    c.d2 = fe_add(c.d, c.d);
    fe_carry(c.d2);
    // sqrt(-1) = 2^((p-1)/4); (p-1)/4 = 2^253 - 5.
    std::uint8_t expoente[32];
    std::memset(expoente, 0xff, sizeof expoente);
    expoente[0] = 0xfb;
    expoente[31] = 0x1f;
    c.raiz_m1 = fe_pot(fe_de(2), expoente);
    // B: y = 4/5, even x.
    std::uint8_t by[32];
    fe_bytes(by, fe_mul(fe_de(4), fe_inverso(fe_de(5))));
    decodificar(c.base, by, c);

    const Cache dois_b = para_cache(para_ponto(dobrar(c.base)), c.d2);
    Ponto atual = c.base;
    for (auto& entrada : c.base_impares) {
      entrada = para_afim(atual, c.d2);
      atual = para_ponto(somar(atual, dois_b));
    }
    Ponto multiplo = neutro();
    const Cache b = para_cache(c.base, c.d2);
    for (auto& entrada : c.base_nibbles) {
      entrada = para_afim(multiplo, c.d2);
      multiplo = para_ponto(somar(multiplo, b));
    }
    return c;
  }();
  return k;
}

// ---------------------------------------------------------------------------------------------------------------
// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, as four little-endian 64-bit words.
// ---------------------------------------------------------------------------------------------------------------
constexpr u64 ORDEM[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};

struct Escalar {
  u64 w[4];
};

// rem - L when rem >= L, else rem; no branch (the value may be secret).
inline void subtrair_ordem_se_cabe(u64 rem[4]) {
  u64 dif[4];
  u64 emprestimo = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = (u128)rem[i] - ORDEM[i] - emprestimo;
    dif[i] = static_cast<u64>(t);
    emprestimo = static_cast<u64>(t >> 64) & 1;
  }
  const u64 manter = u64{0} - emprestimo;  // all ones when rem < L
  for (int i = 0; i < 4; ++i) rem[i] = (rem[i] & manter) | (dif[i] & ~manter);
}

// x mod L for a 512-bit little-endian number, by binary long division in constant time. The top 252 bits are
// already below L; the remaining 260 bits enter one at a time.
Escalar reduzir512(const u64 x[8]) {
  u64 rem[4];
  for (int i = 0; i < 4; ++i) rem[i] = (x[4 + i] >> 4) | (i < 3 ? x[5 + i] << 60 : 0);
  for (int bit = 259; bit >= 0; --bit) {
    const u64 entra = (x[bit / 64] >> (bit % 64)) & 1;
    rem[3] = (rem[3] << 1) | (rem[2] >> 63);
    rem[2] = (rem[2] << 1) | (rem[1] >> 63);
    rem[1] = (rem[1] << 1) | (rem[0] >> 63);
    rem[0] = (rem[0] << 1) | entra;
    subtrair_ordem_se_cabe(rem);
  }
  return Escalar{{rem[0], rem[1], rem[2], rem[3]}};
}

Escalar reduzir_hash(const std::uint8_t h[64]) {
  u64 x[8];
  for (int i = 0; i < 8; ++i) x[i] = carregar64(h + 8 * i);
  return reduzir512(x);
}

Escalar escalar_de_bytes(const std::uint8_t s[32]) {
  return Escalar{{carregar64(s), carregar64(s + 8), carregar64(s + 16), carregar64(s + 24)}};
}

void escalar_bytes(std::uint8_t s[32], const Escalar& e) {
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 8; ++b) s[8 * i + b] = static_cast<std::uint8_t>(e.w[i] >> (8 * b));
}

bool menor_que_ordem(const Escalar& s) {
  for (int i = 3; i >= 0; --i) {
    if (s.w[i] != ORDEM[i]) return s.w[i] < ORDEM[i];
  }
  return false;
}

// (r + k·a) mod L, in constant time.
Escalar mul_soma_mod(const Escalar& k, const Escalar& a, const Escalar& r) {
  u64 produto[8] = {};
  for (int i = 0; i < 4; ++i) {
    u64 vai = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = (u128)k.w[i] * a.w[j] + produto[i + j] + vai;
      produto[i + j] = static_cast<u64>(t);
      vai = static_cast<u64>(t >> 64);
    }
    produto[i + 4] = vai;
  }
  Escalar s = reduzir512(produto);
  u64 vai = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = (u128)s.w[i] + r.w[i] + vai;
    s.w[i] = static_cast<u64>(t);
    vai = static_cast<u64>(t >> 64);
  }
  subtrair_ordem_se_cabe(s.w);  // both terms were below L, so one subtraction suffices
  plataforma::apagar_segredo(produto, sizeof produto);
  return s;
}

// Width-w non-adjacent form of a scalar below 2^256: odd digits in (-2^(w-1), 2^(w-1)) with at least w-1 zeros
// between them. Variable time: only for public scalars.
void naf(std::int8_t digitos[257], const Escalar& e, int w) {
  u64 k[5] = {e.w[0], e.w[1], e.w[2], e.w[3], 0};
  std::memset(digitos, 0, 257);
  const int modulo = 1 << w;
  for (int pos = 0; pos < 257; ++pos) {
    if (k[0] & 1) {
      int d = static_cast<int>(k[0] & (modulo - 1));
      if (d >= modulo / 2) d -= modulo;
      digitos[pos] = static_cast<std::int8_t>(d);
      // k -= d, with d small and signed.
      u64 vai = d > 0 ? static_cast<u64>(d) : 0, soma = d < 0 ? static_cast<u64>(-d) : 0;
      for (int i = 0; i < 5 && (vai || soma); ++i) {
        const u64 antes = k[i];
        if (vai) {
          k[i] = antes - vai;
          vai = antes < vai ? 1 : 0;
        } else {
          k[i] = antes + soma;
          soma = k[i] < antes ? 1 : 0;
        }
      }
    }
    for (int i = 0; i < 4; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
    k[4] >>= 1;
  }
}

// [a]P + [b]B for public scalars: one shared chain of doublings over both width-w forms.
Ponto dupla_mult(const Escalar& a, const Ponto& p, const Escalar& b) {
  const Constantes& k = K();
  std::int8_t na[257], nb[257];
  naf(na, a, JANELA_A);
  naf(nb, b, JANELA_B);

  Cache impares_p[1 << (JANELA_A - 2)];
  const Cache dois_p = para_cache(para_ponto(dobrar(p)), k.d2);
  Ponto atual = p;
  for (auto& entrada : impares_p) {
    entrada = para_cache(atual, k.d2);
    atual = para_ponto(somar(atual, dois_p));
  }

  int i = 256;
  while (i >= 0 && na[i] == 0 && nb[i] == 0) --i;
  Ponto r = neutro();
  for (; i >= 0; --i) {
    Completo c = dobrar(r);
    if (na[i] != 0) {
      c = somar(para_ponto(c), impares_p[(na[i] < 0 ? -na[i] : na[i]) / 2], na[i] < 0);
    }
    if (nb[i] != 0) {
      c = somar_afim(para_ponto(c), k.base_impares[(nb[i] < 0 ? -nb[i] : nb[i]) / 2], nb[i] < 0);
    }
    r = para_ponto(c);
  }
  return r;
}

// [e]B in constant time: fixed 4-bit windows, each table entry read through a mask, no branch on the scalar.
Ponto mult_base(const Escalar& e) {
  const Constantes& k = K();
  Ponto r = neutro();
  for (int janela = 63; janela >= 0; --janela) {
    for (int d = 0; d < 4; ++d) r = para_ponto(dobrar(r));
    const u64 indice = (e.w[janela / 16] >> (4 * (janela % 16))) & 15;
    Afim escolhido = k.base_nibbles[0];
    for (u64 j = 1; j < 16; ++j) {
      const u64 mascara = u64{0} - (((j ^ indice) - 1) >> 63);
      fe_cmov(escolhido.ymaisx, k.base_nibbles[j].ymaisx, mascara);
      fe_cmov(escolhido.ymenosx, k.base_nibbles[j].ymenosx, mascara);
      fe_cmov(escolhido.xy2d, k.base_nibbles[j].xy2d, mascara);
    }
    r = para_ponto(somar_afim(r, escolhido));
  }
  return r;
}

// ---------------------------------------------------------------------------------------------------------------
// SHA-512 over up to three parts, and the expanded secret key.
// ---------------------------------------------------------------------------------------------------------------
void sha512(std::uint8_t saida[64], Bytes a, Bytes b = {}, Bytes c = {}) {
  plataforma::Resumo512 h = plataforma::sha512({a, b, c});
  std::memcpy(saida, h.data(), h.size());
  plataforma::apagar_segredo(h.data(), h.size());
}

struct ChaveExpandida {
  Escalar a;
  std::uint8_t prefixo[32];
  ChavePublica publica;
  ~ChaveExpandida() { plataforma::apagar_segredo(this, sizeof *this); }
};

void expandir(ChaveExpandida& ch, Bytes semente) {
  if (semente.size() != TAMANHO_SEMENTE) throw std::invalid_argument("a semente Ed25519 deve ter 32 bytes");
  std::uint8_t h[64];
  sha512(h, semente);
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  ch.a = escalar_de_bytes(h);
  std::memcpy(ch.prefixo, h + 32, 32);
  plataforma::apagar_segredo(h, sizeof h);
  codificar(ch.publica.data(), mult_base(ch.a));
}

}  // namespace

bool verificar(Bytes chave, Bytes mensagem, Bytes assinatura) noexcept {
  try {
    if (chave.size() != TAMANHO_CHAVE || assinatura.size() != TAMANHO_ASSINATURA) return false;
    const Constantes& k = K();
    Ponto a, r;
    if (!decodificar(a, chave.data(), k) || !decodificar(r, assinatura.data(), k)) return false;
    // Small order: [8]A is the neutral element.
    Ponto oito_a = a;
    for (int i = 0; i < 3; ++i) oito_a = para_ponto(dobrar(oito_a));
    if (neutro_projetivo(oito_a)) return false;
    const Escalar s = escalar_de_bytes(assinatura.data() + 32);
    if (!menor_que_ordem(s)) return false;
    std::uint8_t h[64];
    sha512(h, assinatura.first(32), chave, mensagem);
    const Escalar kk = reduzir_hash(h);
    // [S]B = R + [k]A  <=>  [S]B + [k](-A) = R.
    return iguais(dupla_mult(kk, negar(a), s), r);
  } catch (...) {
    return false;
  }
}

ChavePublica chave_publica(Bytes semente) {
  ChaveExpandida ch;
  expandir(ch, semente);
  return ch.publica;
}

Assinatura assinar(Bytes semente, Bytes mensagem) {
  ChaveExpandida ch;
  expandir(ch, semente);
  std::uint8_t h[64];
  sha512(h, Bytes(ch.prefixo, 32), mensagem);
  Escalar r = reduzir_hash(h);
  Assinatura sig{};
  codificar(sig.data(), mult_base(r));
  sha512(h, Bytes(sig.data(), 32), ch.publica, mensagem);
  const Escalar kk = reduzir_hash(h);
  escalar_bytes(sig.data() + 32, mul_soma_mod(kk, ch.a, r));
  plataforma::apagar_segredo(&r, sizeof r);
  plataforma::apagar_segredo(h, sizeof h);
  return sig;
}

}  // namespace ed25519
