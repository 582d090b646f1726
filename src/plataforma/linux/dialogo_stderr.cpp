// The error dialog of the window-less build lives with the stand-ins (janela_nula.cpp).
