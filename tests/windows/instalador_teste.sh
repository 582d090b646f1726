#!/usr/bin/env bash
# The Windows installer under Wine, with a stand-in etiqueta.exe (tests/windows/programa_substituto.cpp) that
# records each start's arguments: scripts/empacotar builds the installer, which run with the updater's switches
# closes the running program, installs silently for the current user, writes a fresh install-id.txt each time,
# registers its uninstaller and starts the program; the uninstaller removes what was installed and leaves the data
# folder. With /ALLUSERS it installs for all users instead, and starts the program through the desktop's session.
# Exits 77 (skipped) when makensis, Wine or the mingw-w64 compiler is missing.
set -uo pipefail
RAIZ="$(cd "$(dirname "$0")/../.." && pwd)"
CXX=x86_64-w64-mingw32-g++-posix
for prog in makensis wine wineserver "$CXX"; do
  command -v "$prog" >/dev/null 2>&1 || { echo "SKIP: $prog ausente"; exit 77; }
done

# The running program's window needs a display: without one the whole test runs under a private Xvfb.
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: sem tela e sem Xvfb"; exit 77; }
  exec "$(dirname "$0")/../../scripts/tela" bash "$0" "$@"
fi

# shellcheck source=tests/windows/comum.sh
source "$RAIZ/tests/windows/comum.sh"
esperar_arquivo() {  # esperar_arquivo ARQUIVO TEXTO SEGUNDOS: true once ARQUIVO holds a line equal to TEXTO
  local fim=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$fim" ]; do
    [ -f "$1" ] && grep -qxF "$2" "$1" && return 0
    sleep 0.5
  done
  return 1
}

# The Windows build folder as scripts/empacotar expects it: the program and a DLL beside it.
BUILD="$TEMP/build-windows"
mkdir -p "$BUILD"
nice -n 15 "$CXX" -O1 -static -mwindows -o "$BUILD/etiqueta.exe" "$RAIZ/tests/windows/programa_substituto.cpp" || exit 1
printf 'dll de teste\n' >"$BUILD/libqrencode.dll"

# Without etiqueta.exe the build of the installer stops with a message naming the missing file.
mkdir -p "$TEMP/vazia"
saida_vazia="$(bash "$RAIZ/scripts/empacotar" "$TEMP/vazia" "$TEMP/saida" 2>&1)"
codigo_vazia=$?
confere "sem etiqueta.exe: falha e diz o que falta" \
  bash -c '[ "$1" -ne 0 ] && grep -q "etiqueta.exe nao existe" <<<"$2"' _ "$codigo_vazia" "$saida_vazia"

INSTALADOR="$(bash "$RAIZ/scripts/empacotar" "$BUILD" "$TEMP/saida" | tail -n 1)"
confere "empacotar grava etiqueta-instalador-<versao>.exe" test -f "$INSTALADOR"
echo "instalador: $(basename "$INSTALADOR") $(stat -c %s "$INSTALADOR") bytes"

timeout 300 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait >/dev/null 2>&1 || true
USUARIO="$(id -un)"
PASTA="$WINEPREFIX/drive_c/users/$USUARIO/AppData/Local/Programs/TolvaneEtiqueta"
TODOS="$WINEPREFIX/drive_c/Program Files/TolvaneEtiqueta"
DADOS="$WINEPREFIX/drive_c/users/$USUARIO/AppData/Roaming/TolvaneEtiqueta"
CHAVE='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvaneEtiqueta'
CHAVE_TODOS='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvaneEtiqueta'
# The updater's switches, as src/atualizacao/atualizador.cpp passes them.
mapfile -t CHAVES < <(sed -n 's/.*args = {\(.*\)};/\1/p' "$RAIZ/src/atualizacao/atualizador.cpp" | tr -d '" ' | tr , '\n')
confere "chaves do atualizador lidas do codigo" test "${CHAVES[*]}" = "/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS"

# 1. First install, as the updater runs it, on Windows 10 (no Windows 7 health check).
timeout 60 wine winecfg -v win10 >/dev/null 2>&1
timeout 120 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
codigo=$?
confere "primeira instalacao termina com 0 (deu $codigo)" test "$codigo" -eq 0
for f in etiqueta.exe libqrencode.dll logo_label.png install-id.txt desinstalar.exe ui/index.html ui/app.js; do
  confere "instalado: $f" test -f "$PASTA/$f"
done
confere "ui/ inteira" diff -r "$RAIZ/ui" "$PASTA/ui"
id1="$(tr -d '\r\n' <"$PASTA/install-id.txt")"
confere "install-id.txt: 32 hexadecimais minusculos ($id1)" bash -c '[[ $1 =~ ^[0-9a-f]{32}$ ]]' _ "$id1"
confere "programa iniciado ao fim, sem argumentos" esperar_arquivo "$PASTA/chamadas.txt" "etiqueta" 30
confere "fora do Windows 7 so o inicio do programa" diff <(printf 'etiqueta\n') "$PASTA/chamadas.txt"
registro="$(timeout 60 wine reg query "$CHAVE" 2>/dev/null | tr -d '\r')"
confere "desinstalador registrado" grep -q 'UninstallString.*desinstalar.exe' <<<"$registro"
VERSAO="$(sed -n 's/^project(etiqueta VERSION \([0-9.]*\).*/\1/p' "$RAIZ/CMakeLists.txt")"
confere "versao registrada ($VERSAO)" grep -q "DisplayVersion.*REG_SZ.*$VERSAO\$" <<<"$registro"
confere "nada para todos os usuarios (Program Files, HKLM)" \
  bash -c '[ ! -e "$1" ] && ! timeout 60 wine reg query "$2" >/dev/null 2>&1' _ "$TODOS" "$CHAVE_TODOS"
MENU="$WINEPREFIX/drive_c/users/$USUARIO/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Etiqueta de Caixa.lnk"
confere "atalho na area de trabalho do usuario" test -f "$WINEPREFIX/drive_c/users/$USUARIO/Desktop/Etiqueta de Caixa.lnk"
confere "atalho no menu Iniciar do usuario" test -f "$MENU"

# 2. Second install over a running program: it is asked to close (its window and mutex go), the files are
# replaced, the id is new and the program is started again.
mkdir -p "$DADOS" && printf '{}\n' >"$DADOS/config.json"
rm -f "$PASTA/chamadas.txt"
timeout 60 wine "$PASTA/etiqueta.exe" --aberto >/dev/null 2>&1 &
aberto=$!
confere "programa aberto antes da segunda instalacao" esperar_arquivo "$PASTA/chamadas.txt" $'etiqueta\t--aberto' 30
sleep 2
inicio=$SECONDS
timeout 120 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
codigo=$?
confere "segunda instalacao termina com 0 (deu $codigo)" test "$codigo" -eq 0
confere "o programa aberto fechou pela janela, antes do prazo de forca ($((SECONDS - inicio)) s)" \
  bash -c '! kill -0 $1 2>/dev/null && [ $2 -lt 15 ]' _ "$aberto" "$((SECONDS - inicio))"
id2="$(tr -d '\r\n' <"$PASTA/install-id.txt")"
confere "install-id.txt novo na segunda instalacao ($id2)" bash -c '[[ $1 =~ ^[0-9a-f]{32}$ && $1 != "$2" ]]' _ "$id2" "$id1"
confere "programa iniciado de novo ao fim" esperar_arquivo "$PASTA/chamadas.txt" "etiqueta" 30
wait "$aberto" 2>/dev/null

# 3. Install over a program that has no window and does not end by itself, on Windows 7: it is ended after the
# 15 s it has to close, and the program's Windows 7 health check runs before the program is started again.
timeout 60 wine winecfg -v win7 >/dev/null 2>&1
rm -f "$PASTA/chamadas.txt"
timeout 90 wine "$PASTA/etiqueta.exe" --sem-janela >/dev/null 2>&1 &
aberto=$!
confere "programa sem janela aberto" esperar_arquivo "$PASTA/chamadas.txt" $'etiqueta\t--sem-janela' 30
sleep 2
inicio=$SECONDS
timeout 120 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
codigo=$?
duracao=$((SECONDS - inicio))
confere "terceira instalacao termina com 0 (deu $codigo)" test "$codigo" -eq 0
confere "o programa sem janela foi encerrado depois do prazo ($duracao s)" \
  bash -c '! kill -0 $1 2>/dev/null && [ $2 -ge 15 ]' _ "$aberto" "$duracao"
confere "programa iniciado de novo ao fim" esperar_arquivo "$PASTA/chamadas.txt" "etiqueta" 30
confere "no Windows 7 o healthcheck roda antes do inicio" \
  bash -c 'diff <(printf "etiqueta\t--sem-janela\netiqueta\t--healthcheck-win7\netiqueta\n") "$1"' _ "$PASTA/chamadas.txt"
wait "$aberto" 2>/dev/null

# 4. Silent uninstall: what was installed goes, the data folder stays (the stand-in's record is removed first, so
# that the installation folder can go too).
rm -f "$PASTA/chamadas.txt"
# The uninstaller copies itself to a temporary folder and goes on from there: wait for every Wine process to end.
timeout 120 wine "$PASTA/desinstalar.exe" /S >/dev/null 2>&1
codigo=$?
timeout 120 wineserver --wait >/dev/null 2>&1
confere "desinstalacao termina com 0 (deu $codigo)" test "$codigo" -eq 0
for f in etiqueta.exe libqrencode.dll logo_label.png install-id.txt ui; do
  confere "removido: $f" test ! -e "$PASTA/$f"
done
confere "atalho do menu Iniciar removido" test ! -e "$MENU"
confere "pasta de instalacao removida" test ! -e "$PASTA"
confere "registro do desinstalador removido" bash -c '! timeout 60 wine reg query "$1" >/dev/null 2>&1' _ "$CHAVE"
confere "pasta de dados mantida" test -f "$DADOS/config.json"

# 5. For all users (/ALLUSERS): Program Files and HKLM, the program started through the desktop's session (never
# by the installer itself, which runs elevated); a later silent install without the switch keeps that kind.
timeout 60 wine winecfg -v win10 >/dev/null 2>&1
timeout 120 wine "$INSTALADOR" /SILENT /SUPPRESSMSGBOXES /ALLUSERS >/dev/null 2>&1
codigo=$?
confere "instalacao para todos termina com 0 (deu $codigo)" test "$codigo" -eq 0
confere "para todos: em Program Files" test -f "$TODOS/etiqueta.exe"
confere "para todos: desinstalador em HKLM" grep -q 'desinstalar.exe' <<<"$(timeout 60 wine reg query "$CHAVE_TODOS" 2>/dev/null)"
confere "para todos: atalho publico" test -f "$WINEPREFIX/drive_c/users/Public/Desktop/Etiqueta de Caixa.lnk"
confere "para todos: o programa e aberto pela sessao do usuario" esperar_arquivo "$TODOS/chamadas.txt" $'etiqueta\t--abrir-na-sessao' 30
rm -f "$TODOS/chamadas.txt"
timeout 120 wine "$INSTALADOR" "${CHAVES[@]}" >/dev/null 2>&1
confere "atualizacao de uma copia para todos fica em Program Files" \
  bash -c '[ -f "$1/install-id.txt" ] && [ ! -e "$2" ]' _ "$TODOS" "$PASTA"
confere "e abre o programa pela sessao do usuario" esperar_arquivo "$TODOS/chamadas.txt" $'etiqueta\t--abrir-na-sessao' 30
rm -f "$TODOS/chamadas.txt"
timeout 120 wine "$TODOS/desinstalar.exe" /S >/dev/null 2>&1
timeout 120 wineserver --wait >/dev/null 2>&1
confere "para todos: desinstalado (pasta e HKLM)" \
  bash -c '[ ! -e "$1" ] && ! timeout 60 wine reg query "$2" >/dev/null 2>&1' _ "$TODOS" "$CHAVE_TODOS"

echo "$passou passed, $falhas failed"
[ "$falhas" -eq 0 ]
