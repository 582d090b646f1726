#!/usr/bin/env bash
# The real program, installed as the updater installs it, under Wine: scripts/empacotar builds the installer from
# the Windows build, which installs silently with the updater's switches into a private Wine prefix. The installed
# etiqueta.exe then serves the interface (token and Host checked), refuses a second copy, and goes through the
# browser tests (the same ones the Linux program passes) against the Linux ERP simulator and a private cupsd, label
# jobs reaching the cupsd's socket queue through the Windows spooler. Last, the uninstaller removes it.
# Usage: tests/windows/instalado_teste.sh BUILD_WINDOWS BUILD_LINUX [browser test files...]
set -uo pipefail
RAIZ="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_WIN="$(cd "${1:?pasta do build do Windows}" && pwd)"
BUILD_LINUX="$(cd "${2:?pasta do build do Linux (simulador do ERP)}" && pwd)"
shift 2

# shellcheck source=tests/windows/comum.sh
source "$RAIZ/tests/windows/comum.sh"
ms() { date +%s%3N; }

INSTALADOR="$(bash "$RAIZ/scripts/empacotar" "$BUILD_WIN" "$TEMP/saida" | tail -n 1)"
confere "instalador gerado" test -f "$INSTALADOR"
echo "instalador: $(stat -c %s "$INSTALADOR") bytes"

timeout 300 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait >/dev/null 2>&1 || true
# The fonts the drawings name, as a station would have them (Wine ships none of them).
cp -n /usr/share/fonts/truetype/dejavu/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
PASTA="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/TolvaneEtiqueta"
EXE="$PASTA/etiqueta.exe"

# 1. Silent install with the updater's own switches (read from its code). On Windows 7 the installer runs the
# program's check of the WebView2 runtime, which Wine lacks: the install says so with its own exit code and the
# program's reason is in the data folder. On Windows 10 the same install ends with 0.
mapfile -t CHAVES < <(sed -n 's/.*args = {\(.*\)};/\1/p' "$RAIZ/src/atualizacao/atualizador.cpp" | tr -d '" ' | tr , '\n')
DADOS="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/TolvaneEtiqueta"
timeout 60 wine winecfg -v win7 >/dev/null 2>&1
timeout 180 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
codigo=$?
confere "Windows 7 sem o runtime: a verificacao do programa falha e a instalacao diz 91 (deu $codigo)" test "$codigo" -eq 91
confere "o motivo fica em logs/startup-fatal.log" test -s "$DADOS/logs/startup-fatal.log"
timeout 30 wineserver -k >/dev/null 2>&1
timeout 60 wine winecfg -v win10 >/dev/null 2>&1
timeout 180 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
codigo=$?
confere "instalacao silenciosa com ${CHAVES[*]} termina com 0 (deu $codigo)" test "$codigo" -eq 0
for f in etiqueta.exe libqrencode.dll libzbar-0.dll WebView2Loader.dll logo_label.png install-id.txt ui/index.html; do
  confere "instalado: $f" test -f "$PASTA/$f"
done
# The installer starts the program at its end; with no WebView2 runtime under Wine it waits on a dialog: end it.
sleep 3
timeout 30 wineserver -k >/dev/null 2>&1
timeout 30 wineserver --wait >/dev/null 2>&1 || true

# 2. The installed program without a window: serves the interface, checks token and Host.
TOKEN="$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
SAIDA="$TEMP/programa.txt"
inicio=$(ms)
ETIQUETA_PORTA=0 ETIQUETA_TOKEN="$TOKEN" timeout 120 wine "$EXE" --sem-janela >"$SAIDA" 2>"$TEMP/programa.err" &
programa=$!
url=""
for _ in $(seq 1 240); do
  url="$(sed -n 's|.*Interface: \(http://127.0.0.1:[0-9]*\)/.*|\1|p' "$SAIDA" | head -n 1)"
  [ -n "$url" ] && break
  sleep 0.25
done
confere "programa instalado anuncia a interface" test -n "$url"
contexto="$(curl -s -m 20 -X POST -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d '{}' "$url/api/get_contexto")"
echo "inicio ate get_contexto responder: $(( $(ms) - inicio )) ms"
confere "get_contexto responde ok" grep -q '"ok":true' <<<"$contexto"
confere "sem token: 401" test "$(curl -s -o /dev/null -w '%{http_code}' -m 10 -X POST -d '{}' "$url/api/get_contexto")" = 401
confere "Host estranho: 403" test "$(curl -s -o /dev/null -w '%{http_code}' -m 10 -H 'Host: exemplo.com' \
  -H "Authorization: Bearer $TOKEN" -X POST -d '{}' "$url/api/get_contexto")" = 403

# 3. A second copy is refused with the message that says why, and the first one keeps serving.
segunda="$(ETIQUETA_PORTA=0 timeout 60 wine "$EXE" --sem-janela 2>&1)"
confere "segunda copia recusada" grep -q "O aplicativo ja esta aberto" <<<"$segunda"
confere "a primeira continua servindo" grep -q '"ok":true' <<<"$(curl -s -m 20 -X POST -H "Authorization: Bearer $TOKEN" \
  -H 'Content-Type: application/json' -d '{}' "$url/api/get_contexto")"
kill "$programa" 2>/dev/null
timeout 30 wineserver -k >/dev/null 2>&1
timeout 30 wineserver --wait >/dev/null 2>&1 || true

# 4. The browser tests against the installed program (its own Wine server starts inside their loopback-only
# network, where the browser and the simulator are). A stop that misses its deadline is reported with where the
# program's threads stood, named from the unstripped build.
ETIQUETA_EXE="$EXE" ETIQUETA_EXE_SIMBOLOS="$BUILD_WIN/etiqueta.exe" timeout 1200 "$RAIZ/tests/interface/rodar" "$BUILD_LINUX" "$@" >"$TEMP/navegador.txt" 2>&1
codigo=$?
grep -E '^# (tests|pass|fail|skipped)' "$TEMP/navegador.txt"
[ "$codigo" -eq 0 ] || grep -E -A60 '^not ok' "$TEMP/navegador.txt" | head -n 240; [ -z "${ETIQUETA_SAIDA_NAVEGADOR:-}" ] || cp "$TEMP/navegador.txt" "$ETIQUETA_SAIDA_NAVEGADOR"
confere "testes do navegador contra o programa instalado" test "$codigo" -eq 0
timeout 30 wineserver -k >/dev/null 2>&1

# 5. Silent uninstall removes the program.
timeout 120 wine "$PASTA/desinstalar.exe" /S >/dev/null 2>&1
timeout 120 wineserver --wait >/dev/null 2>&1
confere "desinstalado: etiqueta.exe removido" test ! -e "$EXE"

echo "$passou passed, $falhas failed"
[ "$falhas" -eq 0 ]
