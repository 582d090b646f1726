#!/usr/bin/env bash
# What the built Windows program and installer declare to Windows, read back from the files: the program is a
# GUI-subsystem executable (no console window beside the interface) whose embedded manifest asks for no elevation
# (asInvoker), declares per-monitor-v2 DPI awareness with the system-aware fallback, the supported Windows versions
# and common controls 6; the installer asks for user-level rights (its manifest says asInvoker, not
# requireAdministrator). Usage: tests/windows/estatico_teste.sh BUILD_WINDOWS
set -uo pipefail
RAIZ="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:?pasta do build do Windows}" && pwd)"
for prog in x86_64-w64-mingw32-objdump wrestool makensis; do
  command -v "$prog" >/dev/null 2>&1 || { echo "FALHOU: $prog ausente (scripts/windows/dependencias)"; exit 1; }
done
TEMP="$(mktemp -d)"
trap 'rm -rf "$TEMP"' EXIT
falhas=0 passou=0
confere() {  # confere DESCRICAO COMANDO...
  local d="$1"; shift
  if "$@"; then passou=$((passou + 1)); echo "ok   $d"; else falhas=$((falhas + 1)); echo "FALHOU $d"; fi
}
tem() { grep -qF -- "$2" "$1"; }  # tem ARQUIVO TEXTO

EXE="$BUILD/etiqueta.exe"
subsistema="$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^Subsystem[[:space:]]*//p')"
confere "etiqueta.exe: subsistema GUI ($subsistema)" grep -q '^00000002.*Windows GUI' <<<"$subsistema"

# The manifest Windows reads: resource type 24 (RT_MANIFEST), id 1.
MAN="$TEMP/etiqueta.manifest"
wrestool -x --raw --type=24 --name=1 "$EXE" >"$MAN" 2>/dev/null
confere "etiqueta.exe: manifesto embutido (recurso 24/1)" test -s "$MAN"
confere "manifesto: asInvoker" tem "$MAN" 'requestedExecutionLevel level="asInvoker"'
confere "manifesto: DPI por monitor v2 (Windows 10)" tem "$MAN" '>PerMonitorV2, PerMonitor</dpiAwareness>'
confere "manifesto: true/pm (por monitor no 8.1, do sistema no 7)" tem "$MAN" '>true/pm</dpiAware>'
for guid in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  confere "manifesto: supportedOS {$guid}" tem "$MAN" "<supportedOS Id=\"{$guid}\"/>"
done
confere "manifesto: controles comuns 6" tem "$MAN" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'

# The installer as scripts/empacotar builds it: user level, so the updater starts it without an elevation prompt.
INSTALADOR="$(bash "$RAIZ/scripts/empacotar" "$BUILD" "$TEMP/saida" | tail -n 1)"
wrestool -x --raw --type=24 --name=1 "$INSTALADOR" >"$TEMP/instalador.manifest" 2>/dev/null
confere "instalador: pede nivel de usuario (asInvoker)" tem "$TEMP/instalador.manifest" 'level="asInvoker"'
confere "instalador: nao pede administrador" bash -c '! grep -q requireAdministrator "$1"' _ "$TEMP/instalador.manifest"

echo "$passou passed, $falhas failed"
[ "$falhas" -eq 0 ]
