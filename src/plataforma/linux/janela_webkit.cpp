// WebKitGTK window host, splash and error dialog on Linux: built as the window module, loaded at run time by the
// window seam (janela_modulo.cpp) and reached only through the table at the end of this file.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>

#include "plataforma/janela.hpp"
#include "plataforma/janela_modulo.hpp"
#include "plataforma/regras/origem.hpp"

namespace plataforma {
namespace {

// Created by splash_mostrar and cleared only by fechar_splash_no_laco, so a null splash means none
// is on screen.
GtkWidget* splash = nullptr;
GtkWidget* splash_rotulo = nullptr;
// Set once by splash_fechar; after that splash_mostrar and splash_texto do nothing, so a closed
// splash cannot come back.
std::atomic<bool> splash_fechado{false};
// Written by executar_janela before the first page loads, so that decidir checks that first
// navigation against the right origin.
std::string origem_permitida;

// Drains pending events without blocking, so the splash and the error dialog paint even before
// gtk_main runs.
void processar_eventos() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Runs on the main loop through g_idle_add; G_SOURCE_REMOVE makes it run once.
gboolean fechar_splash_no_laco(gpointer) {
  if (splash) {
    gtk_widget_destroy(splash);
    splash = nullptr;
    splash_rotulo = nullptr;
  }
  return G_SOURCE_REMOVE;
}

// A null URI counts as outside the origin and is refused.
bool mesma_origem(const char* uri) {
  return uri && regras::na_origem(std::string_view(uri), std::string_view(origem_permitida));
}

// Navigation away from the loopback interface (links, redirects, new windows) is refused.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo, gpointer) {
  // Responses keep WebKit's default handling (FALSE); only navigation and new-window decisions go
  // on to the navigation cast below.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decisao);
  WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* pedido = webkit_navigation_action_get_request(acao);
  // A new window is refused whatever its URI; any other navigation is refused only when it leaves
  // the allowed origin.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !mesma_origem(webkit_uri_request_get_uri(pedido))) {
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  return FALSE;
}

// Used both as an idle callback and as the SIGTERM/SIGINT handler; either way it ends gtk_main
// once.
gboolean parar_laco(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

const char* motor_janela() { return "webkitgtk"; }

bool tem_tela() {
  // The display check and toolkit start run once; a failed gtk_init_check stays false for the rest
  // of the process.
  static const bool ok = [] {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    // Numbers are written and read with a decimal point everywhere in the program: the toolkit must not switch
    // the process to the user's locale.
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return ok;
}

void mostrar_erro(const std::string& msg, const std::string& titulo) {
  std::fprintf(stderr, "%s\n\n%s\n", titulo.c_str(), msg.c_str());
  std::fflush(stderr);
  if (!tem_tela()) return;
  // The message goes through "%s", so a percent sign in it prints as written.
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", msg.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  // Blocks in a nested loop until the user presses OK or closes the dialog.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  // Lets the destroyed dialog leave the screen before returning, even when no main loop is
  // running.
  processar_eventos();
}

void splash_mostrar(const std::string& imagem) {
  // At most one splash, and none after splash_fechar.
  if (!tem_tela() || splash || splash_fechado) return;
  splash = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_position(GTK_WINDOW(splash), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(splash), 420, 220);
  GtkWidget* caixa = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(caixa), 24);
  if (!imagem.empty()) gtk_box_pack_start(GTK_BOX(caixa), gtk_image_new_from_file(imagem.c_str()), TRUE, TRUE, 0);
  splash_rotulo = gtk_label_new("Iniciando...");
  gtk_box_pack_start(GTK_BOX(caixa), splash_rotulo, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(splash), caixa);
  gtk_widget_show_all(splash);
  processar_eventos();
}

void splash_texto(const std::string& msg) {
  if (!splash || splash_fechado) return;
  gtk_label_set_text(GTK_LABEL(splash_rotulo), msg.c_str());
  processar_eventos();
}

void splash_fechar() {
  // Only the first call queues the removal; it happens the next time the main loop or
  // processar_eventos iterates.
  if (splash_fechado.exchange(true)) return;
  g_idle_add(fechar_splash_no_laco, nullptr);
}

void executar_janela(const OpcoesJanela& o, const std::function<void()>& ao_criar) {
  // The DMA-BUF renderer paints nothing on displays without GPU buffers (virtual machines, Xvfb); this interface
  // is plain HTML and draws well in software. A value set by the user still wins.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  origem_permitida = o.origem;
  GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(janela), o.titulo.c_str());
  gtk_window_set_default_size(GTK_WINDOW(janela), o.largura, o.altura);
  GdkGeometry minimo{};
  minimo.min_width = o.largura_min;
  minimo.min_height = o.altura_min;
  gtk_window_set_geometry_hints(GTK_WINDOW(janela), nullptr, &minimo, GDK_HINT_MIN_SIZE);
  GdkRGBA fundo;
  // The same colour paints the view and, through the CSS rule, the window around it.
  gdk_rgba_parse(&fundo, o.fundo.c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string regra = "window { background-color: " + o.fundo + "; }";
  gtk_css_provider_load_from_data(css, regra.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_web_view_set_background_color(web, &fundo);
  WebKitSettings* ajustes = webkit_web_view_get_settings(web);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  g_signal_connect(web, "decide-policy", G_CALLBACK(decidir), nullptr);
  gtk_container_add(GTK_CONTAINER(janela), GTK_WIDGET(web));
  // Closing the window ends gtk_main, which is how executar_janela returns.
  g_signal_connect(janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // Stop signals end the loop through GLib instead of killing the process, so executar_janela
  // still returns.
  g_unix_signal_add(SIGTERM, parar_laco, nullptr);
  g_unix_signal_add(SIGINT, parar_laco, nullptr);
  if (o.maximizada) gtk_window_maximize(GTK_WINDOW(janela));
  webkit_web_view_load_uri(web, o.url.c_str());
  gtk_widget_show_all(janela);
  // Called after the window is shown but before the loop starts processing events.
  if (ao_criar) ao_criar();
  gtk_main();
}

// Queues parar_laco on the main loop instead of quitting directly, so it can be called from a
// thread other than the loop's.
void parar() { g_idle_add(parar_laco, nullptr); }

// The field order must match JanelaModulo; the loader rejects the table when versao differs from
// its own JANELA_MODULO_VERSAO.
const JanelaModulo TABELA{
    JANELA_MODULO_VERSAO, motor_janela,  tem_tela,        mostrar_erro, splash_mostrar,
    splash_texto,         splash_fechar, executar_janela, parar,
};

}  // namespace
}  // namespace plataforma

// The only exported symbol: C linkage and default visibility let the loader's dlsym find it by its
// plain name.
extern "C" __attribute__((visibility("default"))) const plataforma::JanelaModulo* etiqueta_janela_modulo() {
  return &plataforma::TABELA;
}
