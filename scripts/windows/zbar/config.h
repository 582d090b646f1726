/* What the QR reader of zbar is built with for Windows: the QR code only, no video, window or image files. */
#define ENABLE_QRCODE 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_ERRNO_H 1
#define ZBAR_VERSION_MAJOR 0
#define ZBAR_VERSION_MINOR 23
#define ZBAR_VERSION_PATCH 92
#define NO_STATS 1
#define ICONV_CONST
