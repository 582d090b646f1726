#!/usr/bin/env bash
# Builds the IPP answer parser with libFuzzer and AddressSanitizer (clang) and fuzzes it for a bounded time.
# Usage: rodar_fuzz.sh SOURCE_DIR BUILD_DIR [seconds]
set -euo pipefail
FONTES="$1"; BUILD="$2"; SEGUNDOS="${3:-20}"
# 77: the test runner's "skipped" code (SKIP_RETURN_CODE), so a machine without the tool shows a skip, not a pass.
if ! command -v clang++ >/dev/null; then echo "clang++ ausente: fuzzing nao executado"; exit 77; fi
SAIDA="$BUILD/fuzz"; mkdir -p "$SAIDA/corpus"
# Each file through the compiler cache when there is one (it caches single-file compiles): an unchanged parser is
# not compiled again on the next run.
CACHE=()
if command -v ccache >/dev/null; then CACHE=(ccache); fi
OPCOES=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$FONTES/src")
OBJETOS=()
for f in tests/fuzz/ipp_fuzz.cpp src/impressao/ipp_codec.cpp src/base/codificacao.cpp src/base/texto.cpp; do
  o="$SAIDA/$(basename "$f" .cpp).o"
  "${CACHE[@]}" clang++ "${OPCOES[@]}" -c "$FONTES/$f" -o "$o"
  OBJETOS+=("$o")
done
clang++ "${OPCOES[@]}" "${OBJETOS[@]}" -lutf8proc -lcrypto -o "$SAIDA/ipp_fuzz"
# A valid answer as seed, so mutations start from real structure (its first byte chooses the size of the pieces).
printf '\x07\x02\x00\x00\x00\x00\x00\x00\x01\x01\x47\x00\x12attributes-charset\x00\x05utf-8\x04\x49\x00\x19document-format-supported\x00\x09image/urf\x49\x00\x00\x00\x0fapplication/pdf\x21\x00\x06job-id\x00\x04\x00\x00\x00\x07\x03' > "$SAIDA/corpus/semente"
"$SAIDA/ipp_fuzz" -max_total_time="$SEGUNDOS" -max_len=4096 -rss_limit_mb=1024 "$SAIDA/corpus" 2>&1 | tail -5
