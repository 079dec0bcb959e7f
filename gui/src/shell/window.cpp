#include "gui/src/shell/window.hpp"

#include "client/src/lib/log.hpp"
#include "gui/src/shell/bridge_message.hpp"
#include "gui/src/shell/bridge_script.hpp"
#include "gui/src/shell/drawing.hpp"
#include "gui/src/shell/inbox.hpp"
#include "gui/src/shell/scheme.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <variant>

namespace omvela::shell {
namespace {

constexpr std::string_view kTarget = "omvela::shell";

// A page call waiting for its answer. It lives on the window's thread only, so WebKit's
// references are taken and dropped there whichever thread the backend answers from.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingCall(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

bool is_app_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

std::string folder(const char* base) { return (std::filesystem::path(base) / "omvela").string(); }

}  // namespace

struct Shell::State final : app::Host {
  ShellConfig config;
  std::shared_ptr<Inbox> inbox =
      std::make_shared<Inbox>([this](std::string batch, std::size_t count) { deliver(std::move(batch), count); });
  std::unique_ptr<app::Backend> backend;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  int exit_code = 0;
  bool automation = false;
  std::map<std::uint64_t, std::unique_ptr<PendingCall>> pending;
  std::uint64_t next_call = 0;

  // ---- Host: any thread ----------------------------------------------------------
  // The backend calls these from its own tasks and threads: an event or an answer that
  // cannot be posted is logged and lost, and the backend's work goes on.

  std::expected<void, std::string> emit(std::string_view event, app::Json payload) override {
    try {
      if (!inbox->post_event(event_entry(event, payload))) return std::unexpected("the window is closed");
      return {};
    } catch (const std::exception& e) {
      try {
        return std::unexpected(std::string(e.what()));
      } catch (...) {
      }
    } catch (...) {
    }
    // Not even the reason could be kept: the event is lost all the same.
    return std::unexpected(std::string());
  }

  void exit(int code) override {
    try {
      inbox->post([this, code] {
        exit_code = code;
        if (window) gtk_widget_destroy(window);
      });
    } catch (const std::exception& e) {
      log::error(kTarget, "cannot close the window: {}", e.what());
    }
  }

  // ---- the window's thread -------------------------------------------------------

  // Another start of the app, with the startup id its launcher gave it: with that id the
  // window may take the focus where the desktop guards against windows that steal it.
  void raise(const std::string& startup_id) {
    if (!window) return;
    if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), startup_id.c_str());
    gtk_window_present(GTK_WINDOW(window));
    log::info(kTarget, "another start of the app brought the window to the front");
  }

  // Another start asked for the demo system: it starts as the page's own button starts
  // it, and its units reach the page as any unit does. One that runs already stays.
  void start_demo() {
    if (!backend) return;
    log::info(kTarget, "another start of the app starts the demo system");
    backend->invoke("start_demo", app::Json::object(), [](app::Answer answer) {
      if (!answer) log::warn(kTarget, "{}", answer.error());
    });
  }

  bool showing_app_page() const { return view && is_app_uri(webkit_web_view_get_uri(view)); }

  // The waiting events go to the page in one call, their JSON text a bound argument of a
  // fixed function call, so nothing the backend sends can become script text.
  void deliver(std::string batch, std::size_t count) {
    if (!showing_app_page()) return;
    log::trace(kTarget, "{} events to the page", count);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    webkit_web_view_call_async_javascript_function(view, kDeliverCall.data(), static_cast<gssize>(kDeliverCall.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }

  void reply(WebKitScriptMessageReply* message_reply, JSCContext* js, const app::Answer& answer) {
    const auto text = answer_envelope(answer);
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(message_reply, value);
    g_object_unref(value);
  }

  void on_message(JSCValue* value, WebKitScriptMessageReply* message_reply) {
    JSCContext* js = jsc_value_get_context(value);
    // Only the app's own page, in the window's main frame, may reach the backend.
    if (!showing_app_page()) {
      reply(message_reply, js, std::unexpected("the bridge answers only the app's own page"));
      return;
    }
    if (!jsc_value_is_string(value)) {
      reply(message_reply, js, std::unexpected("malformed bridge message"));
      return;
    }
    char* raw = jsc_value_to_string(value);
    auto message = parse_page_message(raw);
    g_free(raw);
    if (!message) {
      reply(message_reply, js, std::unexpected(message.error()));
      return;
    }
    if (auto* attention = std::get_if<AttentionCall>(&*message)) {
      // Critical and informational both raise the hint; it clears when the window gets focus.
      log::debug(kTarget, "attention requested ({})", attention->kind);
      gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
      reply(message_reply, js, app::Json(nullptr));
      return;
    }
    if (auto* report = std::get_if<PolicyReport>(&*message)) {
      log::warn(kTarget, "content security policy: {}", report->text);
      reply(message_reply, js, app::Json(nullptr));
      return;
    }
    auto& call = std::get<InvokeCall>(*message);
    const auto id = next_call++;
    pending.emplace(id, std::make_unique<PendingCall>(message_reply, js));
    app::AnswerFn answer = [this, inbox = inbox, id](app::Answer result) {
      try {
        inbox->post([this, id, result = std::move(result)] {
          // Each call is answered once; a second answer finds nothing to answer.
          auto node = pending.extract(id);
          if (!node.empty()) reply(node.mapped()->reply, node.mapped()->js, result);
        });
      } catch (const std::exception& e) {
        log::error(kTarget, "answer {} lost: {}", id, e.what());
      }
    };
    log::debug(kTarget, "page calls {}", call.command);
    // The backend's guard (window_loader.cpp) answers a call that throws.
    backend->invoke(call.command, std::move(call.args), std::move(answer));
  }

  // Foreign pages never load: not a link, not a dropped file, not a new window, not a
  // frame inside the page.
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      log::warn(kTarget, "refused to open a new window");
      webkit_policy_decision_ignore(decision);
      return true;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The page has no frames: a document for any frame but the main one never loads,
      // so the bridge's only caller is the app's page in the main frame.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      log::warn(kTarget, "refused a frame for {}", uri ? uri : "(nothing)");
      webkit_policy_decision_ignore(decision);
      return true;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    log::debug(kTarget, "navigation to {}", uri ? uri : "(nothing)");
    if (is_app_uri(uri)) return false;
    log::warn(kTarget, "refused to leave the app for {}", uri ? uri : "(nothing)");
    webkit_policy_decision_ignore(decision);
    return true;
  }

  void build_view() {
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    automation = inspector && *inspector;

    // Local storage and the rest of the page's web data live on disk, so the page's
    // settings survive a restart.
    auto* data = webkit_website_data_manager_new("base-data-directory", folder(g_get_user_data_dir()).c_str(),
                                                 "base-cache-directory", folder(g_get_user_cache_dir()).c_str(),
                                                 nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_app_scheme(context, config);

    auto* content = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r, State* self) {
                       self->on_message(value, r);
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!has_render_node()) {
      log::info(kTarget, "no graphics card: the page is drawn without acceleration");
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    if (automation) {
      // A WebDriver session drives this very view; only while the inspector server is
      // asked for, so an ordinary start has none of it.
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, State* self) {
                         auto* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "omvela");
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, State* s) { return s->view; }), self);
                       }),
                       this);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    const auto& bg = config.window.background;
    const GdkRGBA colour{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
    webkit_web_view_set_background_color(view, &colour);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, State* self) {
                       return self->on_decide_policy(d, t) ? TRUE : FALSE;
                     }),
                     this);
    // Camera, microphone, location, notifications and the rest: the page needs none.
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request) {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, State* self) {
                       if (self->window) gtk_widget_destroy(self->window);
                     }),
                     this);
  }

  void build_window() {
    const auto& w = config.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(w.min_width);
    hints.min_height = static_cast<int>(w.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon_name(GTK_WINDOW(window), config.icon_name.c_str());
    gtk_widget_set_name(window, w.label.c_str());

    // The window's own paint before the page's first frame is the page's colour too.
    auto* css = gtk_css_provider_new();
    const auto& bg = w.background;
    const auto rule = "#" + w.label + " { background-color: rgb(" + std::to_string(bg.red) + "," +
                      std::to_string(bg.green) + "," + std::to_string(bg.blue) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*) {
                       gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, State* self) {
                       self->window = nullptr;
                       gtk_main_quit();
                     }),
                     this);
  }
};

Shell::Shell(ShellConfig config) : state_(std::make_shared<State>()) { state_->config = std::move(config); }

Shell::~Shell() {
  state_->inbox->close();
  if (state_->context) g_object_unref(state_->context);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellConfig config, int& argc, char**& argv) {
  // GTK must not eat the app's own arguments; it gets none of them.
  int no_argc = 0;
  char** no_argv = nullptr;
  if (!gtk_init_check(&no_argc, &no_argv)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display") + (display && *display ? std::string(": ") + display : ""));
  }
  g_set_prgname("omvela");
  g_set_application_name(config.product_name.c_str());
  return std::unique_ptr<Shell>(new Shell(std::move(config)));
}

int Shell::run(const app::BackendFactory& make_backend, const std::vector<std::string>& argv, app::AppDoor* door) {
  auto& s = *state_;
  s.build_view();
  s.build_window();
  if (door) {
    door->on_knock([inbox = s.inbox, &s](const app::Knock& knock) {
      inbox->post([&s, knock] {
        s.raise(knock.startup_id);
        if (knock.demo) s.start_demo();
      });
    });
  }

  // Ctrl-C and a polite kill close the window the ordinary way, so the exit hook runs.
  for (int signal_number : {SIGINT, SIGTERM})
    g_unix_signal_add(signal_number, +[](void* data) {
      auto* self = static_cast<State*>(data);
      if (self->window) gtk_window_close(GTK_WINDOW(self->window));
      return int(G_SOURCE_CONTINUE);
    }, &s);

  // The set-up hook: the backend exists before the page can call it. Without one the
  // factory has said why, and the app ends before the window shows.
  s.backend = make_backend(s, argv);
  if (!s.backend) {
    if (door) door->close();
    return app::kStartFailed;
  }
  webkit_web_view_load_uri(s.view, page_uri(s.config).c_str());
  gtk_widget_show_all(s.window);
  gtk_main();

  // A later start now waits for this app to end instead of asking a closed window.
  if (door) door->close();
  s.inbox->close();
  s.pending.clear();
  s.view = nullptr;
  if (s.backend) {
    s.backend->on_exit();
    s.backend.reset();
  }
  return s.exit_code;
}

}  // namespace omvela::shell
