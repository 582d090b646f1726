# Windows build (cross-built with mingw-w64, see cmake/mingw-w64.cmake and scripts/testar_windows): the modules that
# build for Windows today, with the Windows implementations of the seams in src/plataforma/windows, and their unit
# tests, which run under Wine (label `windows`). Libraries come from the prefix that scripts/windows/bibliotecas fills.
set(P ${ETIQUETA_MINGW_PREFIXO})
if(NOT P OR NOT EXISTS "${P}/.completo")
  message(FATAL_ERROR "ETIQUETA_MINGW_PREFIXO must name the prefix built by scripts/windows/bibliotecas")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${P})

set(ZLIB_USE_STATIC_LIBS ON)  # zlib inside the program, no zlib1.dll beside it
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(CURL REQUIRED CONFIG)

add_library(win_sqlite3 STATIC IMPORTED)
set_target_properties(win_sqlite3 PROPERTIES IMPORTED_LOCATION ${P}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include)
add_library(SQLite::SQLite3 ALIAS win_sqlite3)
add_library(win_json INTERFACE)
target_include_directories(win_json INTERFACE ${P}/include)
add_library(nlohmann_json::nlohmann_json ALIAS win_json)
add_library(win_utf8proc STATIC IMPORTED)
set_target_properties(win_utf8proc PROPERTIES IMPORTED_LOCATION ${P}/lib/libutf8proc.a
  INTERFACE_INCLUDE_DIRECTORIES ${P}/include INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
add_library(PkgConfig::UTF8PROC ALIAS win_utf8proc)
# LGPL: linked through its import library; libqrencode.dll is copied beside every program that uses it.
add_library(win_qrencode SHARED IMPORTED)
set_target_properties(win_qrencode PROPERTIES IMPORTED_IMPLIB ${P}/lib/libqrencode.dll.a
  IMPORTED_LOCATION ${P}/bin/libqrencode.dll INTERFACE_INCLUDE_DIRECTORIES ${P}/include)
add_library(PkgConfig::QRENCODE ALIAS win_qrencode)
# LGPL as well: the QR reader that checks every label, libzbar-0.dll beside the program.
add_library(win_zbar SHARED IMPORTED)
set_target_properties(win_zbar PROPERTIES IMPORTED_IMPLIB ${P}/lib/libzbar.dll.a
  IMPORTED_LOCATION ${P}/bin/libzbar-0.dll INTERFACE_INCLUDE_DIRECTORIES ${P}/include)
add_library(win_httplib INTERFACE)
target_include_directories(win_httplib INTERFACE ${P}/include)
target_link_libraries(win_httplib INTERFACE ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS win_httplib)
# The PDF writer's library, static: its exported link line names zlib and libjpeg bare, so they are given here as
# the prefix's targets.
find_package(qpdf REQUIRED)
set_target_properties(qpdf::libqpdf PROPERTIES INTERFACE_LINK_LIBRARIES "JPEG::JPEG;ZLIB::ZLIB;atomic")

set(ETIQUETA_RAIZ_FONTES "${CMAKE_SOURCE_DIR}")
include(cmake/modulo.cmake)
configure_file(src/base/implantacao.hpp.in ${CMAKE_BINARY_DIR}/gerado/implantacao.hpp @ONLY)

set(PW src/plataforma/windows)
add_library(etiqueta_sistema STATIC ${PW}/aleatorio.cpp ${PW}/arquivos.cpp ${PW}/processo.cpp ${PW}/sistema.cpp
  ${PW}/fontes.cpp)
target_include_directories(etiqueta_sistema PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(etiqueta_sistema PUBLIC Threads::Threads bcrypt shell32 ole32 oleaut32 uuid advapi32)

add_subdirectory(src/base)

add_library(etiqueta_regras_plataforma STATIC src/plataforma/regras/preflight.cpp src/plataforma/regras/portas.cpp
  src/plataforma/regras/escala.cpp src/plataforma/regras/estado_windows.cpp)
target_include_directories(etiqueta_regras_plataforma PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(etiqueta_regras_plataforma PUBLIC fmt::fmt etiqueta_base_pura)

add_library(etiqueta_plataforma STATIC ${PW}/protecao.cpp ${PW}/instancia.cpp ${PW}/soquete.cpp ${PW}/falhas.cpp
  ${PW}/cripto.cpp)
target_include_directories(etiqueta_plataforma PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/gerado)
target_link_libraries(etiqueta_plataforma PUBLIC etiqueta_sistema etiqueta_regras_plataforma etiqueta_base_pura
  fmt::fmt crypt32 ws2_32)

# The spooler seam on its own, as on Linux: WinSpool for queues and raw jobs, GDI for page jobs.
add_library(etiqueta_plataforma_impressao STATIC ${PW}/impressao.cpp)
target_link_libraries(etiqueta_plataforma_impressao PUBLIC etiqueta_plataforma winspool gdi32)

add_subdirectory(src/grafico)
foreach(m armazenamento erp filas etiqueta impressao estoque apontamento relatorios atualizacao bridge host)
  add_subdirectory(src/${m})
endforeach()

# The window seam: the WebView2 host, loaded at run time from WebView2Loader.dll beside the program, the splash and
# the error dialog. The SDK's header needs the stand-in for the header name mingw-w64 spells differently.
add_library(etiqueta_janela STATIC ${PW}/janela.cpp ${PW}/preflight_leitores.cpp)
target_include_directories(etiqueta_janela PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(etiqueta_janela SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/${PW}/sdk_mingw
  ${CMAKE_SOURCE_DIR}/third_party/webview2/include)
target_compile_definitions(etiqueta_janela PRIVATE UNICODE _UNICODE)
target_link_libraries(etiqueta_janela PUBLIC etiqueta_sistema Threads::Threads ole32 user32 gdi32 version advapi32)

# The program, with the DLLs it loads beside it.
set(ETIQUETA_DLLS_WINDOWS ${P}/bin/libqrencode.dll ${P}/bin/libzbar-0.dll
  ${CMAKE_SOURCE_DIR}/third_party/webview2/x64/WebView2Loader.dll)
add_subdirectory(src)

# Unit tests under Wine. Each runs with a timeout, so a test that waits on something Wine lacks fails instead of
# hanging; WINEDEBUG keeps Wine's own messages out of the output.
if(ETIQUETA_TESTES)
  enable_testing()
  set(TU ${CMAKE_SOURCE_DIR}/tests/unidade)
  set(ETIQUETA_AMBIENTE_WINE "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=" "ETIQUETA_SOB_WINE=1")
  # The unit tests that run on Windows, linked once into one program: every tests/unidade/*_test.cpp (a new one
  # lands here by itself) except those that cannot run there, plus the Windows-only tests. ctest still runs one
  # process per source file, selecting that file's tests by name, so files stay as apart as they were.
  # Not built for Windows: fork (cache_test), Linux-only seams and peers (arquivos, falhas, processo, origem, ipp,
  # raster, relatorio_pagina).
  set(SEM_WINDOWS arquivos_test cache_test falhas_test ipp_test processo_test raster_test relatorio_pagina_test
    origem_test)
  # Files whose main takes the process locale from the environment (principal_locale.cpp on Linux).
  set(COM_LOCALE numeros_test pdf_test lote_test formatos_test unidades_test apontamento_test relatorios_test)
  file(GLOB ARQUIVOS_UNIDADE CONFIGURE_DEPENDS ${TU}/*_test.cpp)
  set(FONTES_WINDOWS ${TU}/regras_impressao_windows.cpp ${TU}/manifesto.cpp ${TU}/atualizador.cpp
    ${CMAKE_SOURCE_DIR}/tests/windows/plataforma_windows_test.cpp)
  foreach(arquivo ${ARQUIVOS_UNIDADE})
    get_filename_component(nome ${arquivo} NAME_WE)
    if(NOT nome IN_LIST SEM_WINDOWS)
      list(APPEND FONTES_WINDOWS ${arquivo})
    endif()
  endforeach()
  add_executable(unidade_windows ${FONTES_WINDOWS} ${CMAKE_SOURCE_DIR}/tests/windows/principal_unidade.cpp)
  target_link_libraries(unidade_windows PRIVATE etiqueta_base etiqueta_regras_plataforma etiqueta_armazenamento
    etiqueta_filas etiqueta_grafico etiqueta_etiqueta etiqueta_impressao etiqueta_estoque etiqueta_apontamento
    etiqueta_relatorios etiqueta_atualizacao etiqueta_plataforma etiqueta_ponte etiqueta_bridge etiqueta_janela
    win_zbar GTest::gtest GTest::gmock)
  # The shared tests' fixtures use a few POSIX calls: given on Windows by a header of their own.
  target_compile_options(unidade_windows PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/windows/posix_testes.hpp)
  target_compile_definitions(unidade_windows PRIVATE ETIQUETA_FONTES="${CMAKE_SOURCE_DIR}"
    ETIQUETA_BUILD="${CMAKE_BINARY_DIR}")
  # DLLs the tests load (the LGPL QR encoder and reader) beside the program, where Windows looks first.
  add_custom_command(TARGET unidade_windows POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${P}/bin/libqrencode.dll ${P}/bin/libzbar-0.dll
            $<TARGET_FILE_DIR:unidade_windows>)
  # grafico_test draws with DejaVu: scripts/testar_windows copies the fonts into the prefix's %WINDIR%\Fonts.
  foreach(arquivo ${FONTES_WINDOWS})
    get_filename_component(nome ${arquivo} NAME_WE)
    file(READ ${arquivo} texto)
    string(REGEX MATCHALL "TEST(_F)?\\([ \n]*[A-Za-z0-9_]+,[ \n]*[A-Za-z0-9_]+[ \n]*\\)" declaracoes "${texto}")
    set(filtro "")
    foreach(d ${declaracoes})
      string(REGEX REPLACE "TEST(_F)?\\([ \n]*([A-Za-z0-9_]+),[ \n]*([A-Za-z0-9_]+)[ \n]*\\)" "\\2.\\3" caso "${d}")
      string(APPEND filtro ":${caso}")
    endforeach()
    if(filtro STREQUAL "")
      message(FATAL_ERROR "${arquivo}: nenhum TEST ou TEST_F encontrado para o programa de testes do Windows")
    endif()
    string(SUBSTRING "${filtro}" 1 -1 filtro)
    set(argumentos --gtest_filter=${filtro})
    if(nome IN_LIST COM_LOCALE)
      list(APPEND argumentos --locale-do-ambiente)
    endif()
    add_test(NAME windows.${nome} COMMAND unidade_windows ${argumentos})
    set_tests_properties(windows.${nome} PROPERTIES LABELS windows TIMEOUT 180 ENVIRONMENT "${ETIQUETA_AMBIENTE_WINE}")
  endforeach()
  # The Windows spooler check: real queues only under its Linux driver, tests/integracao/spooler_windows.cpp (a
  # private cupsd seen through Wine's CUPS bridge); alone every case would skip, so it is no test of this layer.
  add_executable(spooler_windows_teste ${CMAKE_SOURCE_DIR}/tests/windows/spooler_windows_teste.cpp)
  target_link_libraries(spooler_windows_teste PRIVATE etiqueta_plataforma_impressao GTest::gtest_main GTest::gmock)
  target_compile_options(spooler_windows_teste PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/windows/posix_testes.hpp)
  target_compile_definitions(spooler_windows_teste PRIVATE ETIQUETA_FONTES="${CMAKE_SOURCE_DIR}"
    ETIQUETA_BUILD="${CMAKE_BINARY_DIR}")
  # The window seam without a WebView2 runtime (as under Wine): window-less engine, scripts refused, and the
  # window-less wait ended by a stop asked from another thread. A program of its own (no GoogleTest).
  add_executable(janela_teste ${CMAKE_SOURCE_DIR}/tests/windows/janela_teste.cpp)
  target_link_libraries(janela_teste PRIVATE etiqueta_janela)
  add_test(NAME windows.janela_teste COMMAND janela_teste)
  set_tests_properties(windows.janela_teste PROPERTIES LABELS windows TIMEOUT 120 ENVIRONMENT "${ETIQUETA_AMBIENTE_WINE}")
  # The main window beside a stand-in loader (tests/windows/webview2_falso.cpp built as WebView2Loader.dll), both in
  # janela_tela/ of the build folder: it needs a desktop, so tests/windows/janela_tela_teste.sh runs it (under Xvfb),
  # not ctest.
  add_library(webview2_falso SHARED ${CMAKE_SOURCE_DIR}/tests/windows/webview2_falso.cpp)
  target_include_directories(webview2_falso SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/${PW}/sdk_mingw
    ${CMAKE_SOURCE_DIR}/third_party/webview2/include)
  target_link_libraries(webview2_falso PRIVATE ole32 uuid)
  set_target_properties(webview2_falso PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/janela_tela ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/janela_tela/lib)
  add_executable(janela_tela_teste ${CMAKE_SOURCE_DIR}/tests/windows/janela_tela_teste.cpp)
  target_link_libraries(janela_tela_teste PRIVATE etiqueta_janela)
  set_target_properties(janela_tela_teste PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/janela_tela)
  add_dependencies(janela_tela_teste webview2_falso)
  # What the vendored loader does with the runtime versions a Windows 7 station can have: stand-in runtimes
  # (EmbeddedBrowserWebView.dll with a version resource, tests/windows/runtime_falso) in runtime-<version>\EBWebView\x64
  # beside the test (both in the build folder), the loader beside it as beside the program. A program of its own (no GoogleTest).
  add_executable(runtime_win7_teste ${CMAKE_SOURCE_DIR}/tests/windows/runtime_win7_teste.cpp)
  target_include_directories(runtime_win7_teste SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/${PW}/sdk_mingw
    ${CMAKE_SOURCE_DIR}/third_party/webview2/include)
  target_link_libraries(runtime_win7_teste PRIVATE ole32 uuid)
  add_custom_command(TARGET runtime_win7_teste POST_BUILD COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${CMAKE_SOURCE_DIR}/third_party/webview2/x64/WebView2Loader.dll $<TARGET_FILE_DIR:runtime_win7_teste>)
  foreach(v 109.0.1518.140 86.0.616.0 85.0.0.0 1.0.0.0)
    string(REPLACE "." "_" alvo "runtime_falso_${v}")
    string(REPLACE "." "," numeros "${v}")
    add_library(${alvo} SHARED ${CMAKE_SOURCE_DIR}/tests/windows/runtime_falso/runtime_falso.cpp
      ${CMAKE_SOURCE_DIR}/tests/windows/runtime_falso/runtime_falso.rc)
    target_compile_definitions(${alvo} PRIVATE ETIQUETA_VERSAO_RUNTIME=${v} "ETIQUETA_VERSAO_NUMEROS=${numeros}")
    set_target_properties(${alvo} PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/runtime-${v}/EBWebView/x64
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/runtime_falso/${v})
    add_dependencies(runtime_win7_teste ${alvo})
  endforeach()
  add_test(NAME windows.runtime_win7_teste COMMAND runtime_win7_teste)
  set_tests_properties(windows.runtime_win7_teste PROPERTIES LABELS windows TIMEOUT 120
    ENVIRONMENT "${ETIQUETA_AMBIENTE_WINE}")
endif()
