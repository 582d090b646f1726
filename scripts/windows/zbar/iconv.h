/* The iconv interface the QR reader's text decoding calls, on Windows' own code-page conversion (no iconv library
   ships with Windows). Only whole-buffer conversions are supported, which is how the reader calls it. */
#ifndef ETIQUETA_ICONV_H
#define ETIQUETA_ICONV_H
#include <stddef.h>
typedef void* iconv_t;
iconv_t iconv_open(const char* para, const char* de);
size_t iconv(iconv_t cd, char** entrada, size_t* resta_entrada, char** saida, size_t* resta_saida);
int iconv_close(iconv_t cd);
#endif
