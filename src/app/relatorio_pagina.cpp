// relatorio_pagina: to be written.
