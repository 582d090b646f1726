// The error dialog of the WebKitGTK build lives with the window host (janela_webkit.cpp).
