# One static library per concern. Headers are included from src/ with their folder ("base/config.hpp"), so an
# include line shows which module it reaches into.
set(ETIQUETA_GERADO ${CMAKE_BINARY_DIR}/gerado)

function(modulo NOME)
  cmake_parse_arguments(M "" "" "FONTES;LIGA" ${ARGN})
  add_library(${NOME} STATIC ${M_FONTES})
  target_include_directories(${NOME} PUBLIC ${CMAKE_SOURCE_DIR}/src ${ETIQUETA_GERADO})
  target_link_libraries(${NOME} PUBLIC ${M_LIGA})
endfunction()
