#include "host/window.h"

#include "cat/hamlib.h"
#include "platform/browser.h"
#include "platform/data_dir.h"
#include "server/builtin_files.h"
#include "webview/injected_scripts.h"
#include "webview/web_message.h"

#include <cstdlib>
#include <filesystem>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace tav {

namespace {

constexpr const char* messageChannel = "tavHost";

// Pages call window.chrome.webview.postMessage(value) as in the system's browser
// control; the value goes to the host as JSON text, and only strings count there. Top
// documents only: frames of outside pages get no channel to the host.
constexpr const char* messageShim = R"JS((function () {
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tavHost;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  window.chrome = window.chrome || {};
  window.chrome.webview = window.chrome.webview || {};
  window.chrome.webview.postMessage = function (value) {
    const text = JSON.stringify(value);
    post(text === undefined ? 'null' : text);
  };
})();)JS";

// The web view's own data (local storage of the desktop page and of outside sites,
// cookies, caches) persists in the user's data folder.
std::filesystem::path webviewFolder() {
  auto base = userDataDirectory();
  if (base.empty()) base = std::filesystem::temp_directory_path() / "tav-OS";
  return base / "webview";
}

bool haveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

void tuneInBackground(std::uint64_t hz, const std::string& mode) {
  // Each tune is a task of its own; catLock orders it with every other use of the rig.
  std::thread([hz, mode] {
    std::lock_guard lock(catLock);
    hamlibTune(hz, mode);
  }).detach();
}

void onWebMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string json = text ? text : "";
  g_free(text);
  static const WebMessageEffects effects{openInDefaultBrowser, openInEdge, tuneInBackground};
  webMessageCarryOut(webMessageFromJSON(json), effects);
}

// Links and scripts that ask for a new window open in this one: the window is the
// program's only one.
GtkWidget* onCreateWindow(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr; uri && *uri)
    webkit_web_view_load_uri(view, uri);
  return nullptr;
}

void setIcon(GtkWindow* window) {
  auto png = builtinFile("assets/icon.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

WebKitUserContentManager* contentManager(int port) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::tavHost", G_CALLBACK(onWebMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, messageChannel);
  auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add(messageShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  // Each script checks for itself where it runs (the navigation bar stays out of frames).
  for (const auto& script : injectedScripts(port))
    add(script.source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  return manager;
}

gboolean quitLoop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

} // namespace

std::optional<int> runHostWindow(int port, const sigset_t& stopSignals) {
  if (!haveDisplay() || !gtk_init_check(nullptr, nullptr)) return std::nullopt;

  const auto folder = webviewFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder / "cache", ec);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", folder.c_str(), "base-cache-directory",
                                      (folder / "cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (folder / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  WebKitUserContentManager* content = contentManager(port);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  gtk_window_set_title(GTK_WINDOW(window), "tav-OS");
  gtk_window_set_default_size(GTK_WINDOW(window), 950, 666);
  setIcon(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The window's only child: GTK keeps it the size of the client area through every
  // resize and maximise.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_signal_connect(view, "create", G_CALLBACK(onCreateWindow), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  std::string start = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Tests open a page of their own first; the program itself always opens the desktop.
  if (const char* page = std::getenv("TAVOS_START_PAGE"); page && *page) start = page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());

  // SIGINT and SIGTERM end the loop as closing the window does. The program blocks them
  // for sigwait, but threads of the web engine may not: a handler catches those.
  g_unix_signal_add(SIGINT, quitLoop, nullptr);
  g_unix_signal_add(SIGTERM, quitLoop, nullptr);
  std::thread([stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    g_idle_add(quitLoop, nullptr);
  }).detach();

  gtk_main();

  // Release the web view (and its web processes) before the program ends.
  if (window) gtk_widget_destroy(window); // still there after a stop signal
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}

} // namespace tav
