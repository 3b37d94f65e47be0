/*
 * Runs the desktop window: a GTK application whose one window holds a WebKit view. The view loads
 * bundled assets from a custom URI scheme and sends commands through a script message handler.
 * Each command message is captured on the main thread into a Job, run on a worker pool through the
 * CommandHandler, and answered back on the main loop. Scripts for the page, from channel messages
 * or application events, pass through enqueue to the main loop. They are dropped once the window
 * has closed or the document counter has moved on. Navigation is kept to the bundled origin, and
 * closing or SIGINT/SIGTERM call the shutdown hook.
 */
#include "desktop/host/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit/webkit.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/fatal.h"
#include "core/base/product.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "desktop/host/app_menu.h"
#include "desktop/host/bridge_script.h"
#include "desktop/host/content_policy.h"

namespace tonvik::host {
namespace {

// The default page size in pixels; on_activate adds the menu bar's height to the height.
constexpr int kWidth = 1180;
constexpr int kHeight = 800;
// The smallest size the web view accepts.
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 680;
// The most worker threads the command pool starts; further requests wait in the pool's queue.
constexpr int kCommandThreads = 8;

// What native threads know about the page: which document is current and
// whether the window still exists. Deliveries carry the document they were
// meant for and are dropped when another one has replaced it.
struct PageLink {
  // Bumped on every committed load and whenever the web process ends. A delivery tagged with an
  // older value is dropped.
  std::atomic<std::uint64_t> document{0};
  // Set once, when the window is destroyed. After that, no delivery is queued or run.
  std::atomic<bool> closed{false};
  WebKitWebView* view = nullptr;  // main thread only
};

struct Host {
  const AppOptions* options = nullptr;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  // Shared, so channel and event senders held by other threads keep the link alive independently
  // of Host.
  std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
  // The command worker pool created in run_app.
  GThreadPool* commands = nullptr;
  std::mutex asset_mutex;
  // Decompressed assets keyed by path, built on first request and kept while the Host lives.
  // Guarded by asset_mutex.
  std::map<std::string_view, std::shared_ptr<GBytes>> asset_cache;
};

// ---- deliveries to the page (any thread -> main loop) ----

struct Delivery {
  std::shared_ptr<PageLink> link;
  std::optional<std::uint64_t> document;  // none: whatever page is current
  std::string script;
};

// Runs on the main loop. The checks are repeated because the window may have closed or the
// document changed while the delivery waited in the queue. The script's result and errors are
// ignored.
gboolean run_delivery(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  PageLink& link = *d->link;
  if (!link.closed.load() && link.view && (!d->document || *d->document == link.document.load())) {
    webkit_web_view_evaluate_javascript(link.view, d->script.data(), static_cast<gssize>(d->script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// The idle source's destroy function, so the Delivery is freed whether or not run_delivery
// evaluated it.
void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

// Only enqueues: callers may hold the feed's lock.
bool enqueue(const std::shared_ptr<PageLink>& link, std::optional<std::uint64_t> document, std::string script) {
  // This early check skips queueing work that run_delivery would drop anyway. Returning false
  // tells the sender its page is gone.
  if (link->closed.load() || (document && *document != link->document.load())) return false;
  auto* d = new Delivery{link, document, std::move(script)};
  // g_idle_add_full may be called from any thread and hands the delivery to the default main
  // context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_delivery, d, free_delivery);
  return true;
}

// ---- commands: captured on the main thread, run on a worker, answered on the main thread ----

struct Job {
  const CommandHandler* handle;  // outlives the window: a body may still run after it
  std::string message;
  shell::Caller caller;
  // A reference is taken in on_script_message and released in send_reply.
  WebKitScriptMessageReply* reply;
  // Held with a reference so send_reply can build the answer string in the page's JavaScript
  // context.
  JSCContext* context;
  // Filled by the worker thread and read by send_reply on the main thread.
  std::string answer;
};

std::string error_envelope(std::string_view message) {
  std::string s = "{\"err\":";
  json::append_escaped(s, message);
  s += "}";
  return s;
}

// Every malformed shape gets the same message. An args value that is present, not null and not an
// object is passed to the handler as it is.
std::string run_command(const CommandHandler& handle, const shell::Caller& caller, const std::string& message) {
  std::string parse_error;
  auto request = json::parse(message, &parse_error);
  if (!request || !request->is_object()) return error_envelope("malformed command request");
  const auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) return error_envelope("malformed command request");
  json::Value args = json::Value::object();
  if (const auto a = request->find("args"); a != request->end() && !a->is_null()) args = *a;
  auto answer = handle(caller, cmd->get_ref<const std::string&>(), args);
  if (!answer) return error_envelope(answer.error());
  return "{\"ok\":" + *answer + "}";
}

// Answers the page with the envelope as a JavaScript string, then drops the reply and context
// references and frees the job. It normally runs from the main loop, and is also called directly
// on the main thread when the pool refuses the job.
gboolean send_reply(gpointer data) {
  auto* job = static_cast<Job*>(data);
  JSCValue* value = jsc_value_new_string(job->context, job->answer.c_str());
  webkit_script_message_reply_return_value(job->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->context);
  delete job;
  return G_SOURCE_REMOVE;
}

void command_worker(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  // Names the worker thread so it is recognisable in debuggers and process listings.
  pthread_setname_np(pthread_self(), "command");
  // Exceptions are caught here so a throwing body still answers the page instead of leaving the
  // reply pending.
  try {
    job->answer = run_command(*job->handle, job->caller, job->message);
  } catch (const std::exception& e) {
    job->answer = error_envelope(std::string("Command failed: ") + e.what());
  } catch (...) {
    job->answer = error_envelope("Command failed");
  }
  // The reply goes back through the main loop, so the WebKit objects are touched only on the main
  // thread.
  g_idle_add(send_reply, job);
}

// Runs on the main thread when the message arrives, so the url and the document number belong to
// the page that sent the command.
shell::Caller capture_caller(Host& host) {
  shell::Caller caller;
  caller.label = "main";
  const char* uri = host.link->view ? webkit_web_view_get_uri(host.link->view) : nullptr;
  if (uri) {
    caller.url = std::string(uri);
  } else {
    caller.url.reset();
  }
  const std::uint64_t document = host.link->document.load();
  std::shared_ptr<PageLink> link = host.link;
  // The channel sender is tagged with the document captured now, so enqueue refuses messages sent
  // after the page reloads.
  caller.channels = [link, document](std::uint64_t id, const std::string& json_text) {
    return enqueue(link, document, channel_delivery(id, json_text));
  };
  return caller;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // A non-string message is refused at once with a script error rather than a JSON envelope.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed command request");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  // The reply and the context get references because the job outlives this handler; send_reply
  // releases them.
  auto* job = new Job{&host.options->handle, text ? text : "", capture_caller(host),
                      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                      {}};
  g_free(text);
  GError* error = nullptr;
  // If the pool cannot take the job, it is answered at once on this thread with an error envelope.
  if (!g_thread_pool_push(host.commands, job, &error)) {
    job->answer = error_envelope(std::string("Command failed: ") + (error ? error->message : "no worker"));
    g_clear_error(&error);
    send_reply(job);
  }
  // TRUE tells WebKit the message is handled and the reply will come, now or later.
  return TRUE;
}

// ---- the bundled origin ----

bool in_bundled_origin(const char* uri) {
  // A URI counts only with the bundled scheme and host, no explicit port and no userinfo. A URI
  // that cannot be parsed counts as outside.
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && kScheme == scheme && kHost == host && g_uri_get_port(parsed) == -1 &&
                  g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ok;
}

std::shared_ptr<GBytes> asset_bytes(Host& host, const Asset& asset) {
  std::lock_guard lock(host.asset_mutex);
  // operator[] inserts an empty slot on first lookup. A failed decompression leaves it empty, so
  // the next request tries again.
  auto& slot = host.asset_cache[asset.path];
  if (!slot) {
    auto text = decompress(asset);
    if (!text) return nullptr;
    auto* copy = new std::string(std::move(*text));
    // The GBytes owns the decompressed string and deletes it in its free function. The shared_ptr
    // drops the GBytes reference once the cache and every holder let go.
    slot.reset(g_bytes_new_with_free_func(copy->data(), copy->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, copy),
               g_bytes_unref);
  }
  return slot;
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Every response, including a 404, carries the content security policy, nosniff and no-store
  // headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Requests outside the bundled origin, unknown paths and assets that fail to decompress all get
// the same 404.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = nullptr;
  if (in_bundled_origin(uri)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = find_asset(host.options->assets, path ? path : "");
  }
  std::shared_ptr<GBytes> bytes = asset ? asset_bytes(host, *asset) : nullptr;
  if (!bytes) {
    // 9 is the length of "Not found".
    GBytes* body = g_bytes_new_static("Not found", 9);
    respond(request, 404, "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
    return;
  }
  respond(request, 200, std::string(asset->content_type).c_str(), bytes.get());
}

// New-window requests are always refused, and navigations are refused unless they stay in the
// bundled origin. Every other decision is left to WebKit by returning FALSE.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!in_bundled_origin(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning TRUE suppresses the context menu entirely.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) { return TRUE; }

// Returning no widget means no new web view is created for a page's request to open one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // A new document: channels of the previous one are dead.
  if (event == WEBKIT_LOAD_COMMITTED) host.link->document.fetch_add(1);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  // A terminated web process also ends the current document, so deliveries aimed at it are
  // dropped.
  static_cast<Host*>(data)->link->document.fetch_add(1);
}

// ---- window, menu, shutdown ----

gboolean on_close_request(GtkWindow*, gpointer data) {
  // The shutdown hook is called here on the close request and again from on_destroy.
  static_cast<Host*>(data)->options->shutdown();
  return FALSE;  // let it close
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // closed is set before the view pointer is cleared, so other threads stop queueing deliveries
  // first.
  host.link->closed.store(true);
  host.link->view = nullptr;
  host.window = nullptr;
  host.options->shutdown();
}

void on_about(GSimpleAction*, GVariant*, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const std::string title(product::kWindowTitle);
  const std::string version(product::kVersion);
  gtk_show_about_dialog(host.window, "program-name", title.c_str(), "version", version.c_str(), nullptr);
}

// Closing the window leads on to destroy and shutdown. With no window left, the application quits
// directly.
void close_window(Host& host) {
  if (host.window) {
    gtk_window_close(host.window);
  } else {
    g_application_quit(G_APPLICATION(host.app));
  }
}

void on_quit(GSimpleAction*, GVariant*, gpointer data) { close_window(*static_cast<Host*>(data)); }

gboolean on_terminate_signal(gpointer data) {
  close_window(*static_cast<Host*>(data));
  // G_SOURCE_CONTINUE keeps the signal watch, so a later signal closes or quits again.
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication* app, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  const GActionEntry actions[] = {
      {"about", on_about, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
  };
  // Both actions receive the Host as their user data.
  g_action_map_add_action_entries(G_ACTION_MAP(app), actions, G_N_ELEMENTS(actions), &host);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), branding::kQuitAction, quit_accels);
  GMenuModel* menu = branding::app_menu(product::kWindowTitle);
  gtk_application_set_menubar(GTK_APPLICATION(app), menu);
  g_object_unref(menu);
}

WebKitWebView* build_web_view(Host& host) {
  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  // Developer tools are turned on only in builds without NDEBUG.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source(bridge_script());
  // The bridge script is injected into the top frame before any of the page's own scripts run.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!host.options->extra_user_script.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(host.options->extra_user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
  const std::string handler(kMessageHandler);
  // Registering with a reply lets the page await an answer. The matching signal is the detailed
  // one named after the handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &host);

  // An ephemeral network session keeps no cookies or cache on disk.
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager",
                                            content, "network-session", session, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(session);

  WebKitWebContext* context = webkit_web_view_get_context(view);
  const std::string scheme(kScheme);
  // The scheme is registered once per process. Later views share the handler and the first Host
  // passed as its data.
  static bool registered = false;  // once per web context
  if (!registered) {
    registered = true;
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &host);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &host);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &host);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
  return view;
}

void on_activate(GApplication* app, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // A second activation only brings the existing window to the front.
  if (host.window) {
    gtk_window_present(host.window);
    return;
  }
  GtkWidget* window = gtk_application_window_new(GTK_APPLICATION(app));
  host.window = GTK_WINDOW(window);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(host.window, std::string(product::kWindowTitle).c_str());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), &host);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &host);

  WebKitWebView* view = build_web_view(host);
  host.link->view = view;
  // The sizes are the page's: the menu bar comes on top of them. The window
  // makes its menu bar when it is realized, so it is measured after that.
  gtk_widget_set_size_request(GTK_WIDGET(view), kMinWidth, kMinHeight);
  gtk_window_set_child(host.window, GTK_WIDGET(view));
  gtk_widget_realize(window);
  int window_min = 0;
  int view_min = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, kWidth, &window_min, nullptr, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(view), GTK_ORIENTATION_VERTICAL, kWidth, &view_min, nullptr, nullptr, nullptr);
  // Example: with a window minimum of 710 and a view minimum of 680, the default height becomes
  // 800 + 30 = 830.
  gtk_window_set_default_size(host.window, kWidth, kHeight + (window_min - view_min));
  gtk_window_present(host.window);

  std::shared_ptr<PageLink> link = host.link;
  // setup receives an event sender with no document tag, so application events reach whatever page
  // is current, even after reloads.
  host.options->setup([link](std::string_view event, const std::string& payload_json) {
    enqueue(link, std::nullopt, event_delivery(event, payload_json));
  });
  // The start page loads only after setup, so the event sender already exists when the page begins
  // running.
  webkit_web_view_load_uri(view, std::string(kStartPage).c_str());
}

}  // namespace

int run_app(const AppOptions& options) {
  g_set_prgname("tonvik-test-generator");
  g_set_application_name(std::string(product::kWindowTitle).c_str());
  if (!gtk_init_check()) {
    const char* display = std::getenv("DISPLAY");
    // Without a display the process ends with this message, followed by the DISPLAY value when one
    // is set.
    fatal(std::string("Tonvik Test startup failed: cannot open display") +
          (display && *display ? std::string(" ") + display : std::string()));
  }
  Host host;
  host.options = &options;
  GError* error = nullptr;
  // The pool is not exclusive: threads start as jobs arrive, up to kCommandThreads.
  host.commands = g_thread_pool_new(command_worker, &host, kCommandThreads, FALSE, &error);
  if (!host.commands) {
    fatal(std::string("Tonvik Test startup failed: ") + (error ? error->message : "no command threads"));
  }
  // G_APPLICATION_NON_UNIQUE lets several instances run side by side.
  host.app = gtk_application_new(std::string(product::kBundleId).c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(host.app, "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(host.app, "activate", G_CALLBACK(on_activate), &host);
  // These handlers run on the main loop, so they may close the window directly.
  g_unix_signal_add(SIGINT, on_terminate_signal, &host);
  g_unix_signal_add(SIGTERM, on_terminate_signal, &host);
  const int status = g_application_run(G_APPLICATION(host.app), 0, nullptr);
  // The shutdown has stopped every test. Queued commands are dropped; a body
  // still running (an update check waiting for a slow server) is not awaited:
  // it ends with the process, and its reply is never delivered.
  g_thread_pool_free(host.commands, TRUE, FALSE);
  g_object_unref(host.app);
  return status;
}

}  // namespace tonvik::host
