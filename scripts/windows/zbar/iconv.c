/* iconv over MultiByteToWideChar/WideCharToMultiByte: the input is decoded whole (invalid bytes refused, as the QR
   reader relies on to pick the right character set) and encoded whole into the output. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
  UINT de;
  UINT para;
} conversao;

/* The character sets the reader names, as Windows code pages; 0 when unknown. */
static UINT pagina(const char* nome) {
  static const struct {
    const char* nome;
    UINT pagina;
  } tabela[] = {
      {"UTF-8", CP_UTF8},        {"ISO8859-1", 28591},  {"ISO8859-2", 28592},  {"ISO8859-3", 28593},
      {"ISO8859-4", 28594},      {"ISO8859-5", 28595},  {"ISO8859-6", 28596},  {"ISO8859-7", 28597},
      {"ISO8859-8", 28598},      {"ISO8859-9", 28599},  {"ISO8859-13", 28603}, {"ISO8859-15", 28605},
      {"SJIS", 932},             {"BIG-5", 950},        {"CP437", 437},        {"UTF-16BE", 1201},
  };
  for (size_t i = 0; i < sizeof tabela / sizeof tabela[0]; i++)
    if (_stricmp(nome, tabela[i].nome) == 0) return tabela[i].pagina;
  return 0;
}

iconv_t iconv_open(const char* para, const char* de) {
  const UINT p = pagina(para), d = pagina(de);
  /* Only conversions into UTF-8 are asked for; UTF-16 needs no MultiByteToWideChar and is left out. */
  if (p != CP_UTF8 || d == 0 || d == 1201) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  conversao* c = malloc(sizeof *c);
  if (!c) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  c->de = d;
  c->para = p;
  return c;
}

size_t iconv(iconv_t cd, char** entrada, size_t* resta_entrada, char** saida, size_t* resta_saida) {
  const conversao* c = cd;
  if (!entrada || !*entrada || *resta_entrada == 0) return 0; /* no shift state to reset */
  if (*resta_entrada > INT32_MAX) {
    errno = EINVAL;
    return (size_t)-1;
  }
  const int n = (int)*resta_entrada;
  const DWORD rigor = (c->de == CP_UTF8 || c->de == 932 || c->de == 950) ? MB_ERR_INVALID_CHARS : 0;
  const int largos = MultiByteToWideChar(c->de, rigor, *entrada, n, NULL, 0);
  if (largos <= 0) {
    errno = EILSEQ;
    return (size_t)-1;
  }
  WCHAR* meio = malloc(sizeof(WCHAR) * (size_t)largos);
  if (!meio) {
    errno = ENOMEM;
    return (size_t)-1;
  }
  MultiByteToWideChar(c->de, rigor, *entrada, n, meio, largos);
  const int precisa = WideCharToMultiByte(c->para, 0, meio, largos, NULL, 0, NULL, NULL);
  if (precisa <= 0 || (size_t)precisa > *resta_saida) {
    free(meio);
    errno = precisa <= 0 ? EILSEQ : E2BIG;
    return (size_t)-1;
  }
  WideCharToMultiByte(c->para, 0, meio, largos, *saida, precisa, NULL, NULL);
  free(meio);
  *entrada += n;
  *resta_entrada = 0;
  *saida += precisa;
  *resta_saida -= (size_t)precisa;
  return 0;
}

int iconv_close(iconv_t cd) {
  free(cd);
  return 0;
}
