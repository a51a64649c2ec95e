// The reference for the program's start-up: the least a GTK program with one
// WebKitGTK view does before the user sees it. It shows a window holding a
// view of a small page and prints "first frame" once the page has loaded and
// the window has painted, then ends. The start-up benchmark starts it the
// same way it starts the program and times both from the exec.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

bool loaded = false;

void after_paint(GdkFrameClock* clock, gpointer) {
    if (!loaded) return;
    std::printf("first frame\n");
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(after_paint), nullptr);
    gtk_main_quit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    loaded = true;
    // The next paint after the load shows the page.
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

void realized(GtkWidget* window, gpointer) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
    g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    g_signal_connect(window, "realize", G_CALLBACK(realized), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><h1>Hello</h1><p>One view.</p></body></html>", nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
