// The Linux desktop: GTK 3 windows holding a WebKitGTK view, a GtkStatusIcon in the tray,
// and the GTK main loop as the event loop.

#include "platform/system.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop/gtk/page_glue.hpp"
#include "shell/navigation.hpp"
#include "shell/origin.hpp"
#include "shell/post_queue.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <optional>
#include <utility>

namespace halvoro::desktop::gtk {
namespace {

using namespace shell;

constexpr const char* LOCAL_HOST = "localhost";
constexpr const char* MESSAGE_HANDLER = "halvoro";

// Straight RGBA as a pixbuf; GdkPixbuf takes non-premultiplied alpha as it is.
Result<GdkPixbuf*> pixbuf_from(const Icon& icon) {
    const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) {
        return fail("the icon is not straight RGBA of its size");
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) {
        return fail("the icon could not be made into an image");
    }
    return pixbuf;
}

class GtkDesktop;

class GtkDesktopWindow final : public DesktopWindow {
public:
    GtkDesktopWindow(GtkDesktop& desktop, std::string label)
        : desktop_(desktop), label_(std::move(label)) {}
    ~GtkDesktopWindow() override { (void)destroy(); }

    Status build(const WindowConfig& config, const Icon& icon, WebKitWebContext* context,
                 const std::string& start_uri);

    Result<bool> is_visible() override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        return gtk_widget_get_visible(window_) != FALSE;
    }
    Status show() override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        gtk_widget_show(window_);
        // Moved in once the window is mapped: moved into a window that is still unmapped, a
        // composited view stays blank.
        if (offscreen_ != nullptr) {
            GtkWidget* view = GTK_WIDGET(view_);
            g_object_ref(view);
            gtk_container_remove(GTK_CONTAINER(offscreen_), view);
            gtk_container_add(GTK_CONTAINER(window_), view);
            g_object_unref(view);
            gtk_widget_destroy(std::exchange(offscreen_, nullptr));
        }
        return ok();
    }
    Status hide() override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        gtk_widget_hide(window_);
        return ok();
    }
    Status set_focus() override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        gtk_window_present(GTK_WINDOW(window_));
        return ok();
    }
    Result<std::string> title() override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        const char* text = gtk_window_get_title(GTK_WINDOW(window_));
        return std::string(text != nullptr ? text : "");
    }
    Status set_size(int width, int height) override {
        if (window_ == nullptr) {
            return fail("the window is gone");
        }
        gtk_window_resize(GTK_WINDOW(window_), width, height);
        return ok();
    }
    Status destroy() override {
        if (window_ == nullptr) {
            return ok();
        }
        // No signal may reach this object once the shell has dropped it.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(content_, this);
        if (view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(view_, this);
        }
        webkit_user_content_manager_unregister_script_message_handler(content_, MESSAGE_HANDLER);
        g_object_unref(content_);
        content_ = nullptr;
        GtkWidget* window = std::exchange(window_, nullptr);
        view_ = nullptr;
        if (offscreen_ != nullptr) {
            gtk_widget_destroy(std::exchange(offscreen_, nullptr));
        }
        gtk_widget_destroy(window);
        return ok();
    }
    // One delivery path: the page's receive function, never a second channel beside it.
    void post_to_page(std::string text) override {
        if (view_ == nullptr) {
            return;
        }
        const std::string script = receive_script(text);
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    void open_outside(const char* uri);

    GtkDesktop& desktop_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    GtkWidget* offscreen_ = nullptr; // holds the view until the window is first shown
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

class GtkDesktop final : public Desktop {
public:
    explicit GtkDesktop(std::string scheme) : scheme_(std::move(scheme)) {}
    ~GtkDesktop() override {
        if (tray_icon_ != nullptr) {
            g_signal_handlers_disconnect_by_data(tray_icon_, this);
            g_object_unref(tray_icon_);
        }
        if (tray_menu_ != nullptr) {
            gtk_widget_destroy(tray_menu_);
            g_object_unref(tray_menu_);
        }
        if (context_ != nullptr) {
            g_object_unref(context_);
        }
    }

    Status start() {
        context_ = webkit_web_context_new();
        // Pages of the scheme are the program's own: local, secure, and allowed to load their
        // module scripts in CORS mode.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_local(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
        webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), &GtkDesktop::on_request,
                                               this, nullptr);
        return ok();
    }

    int run(DesktopEvents& events) override {
        std::optional<int> quit_first;
        {
            std::lock_guard lock(mutex_);
            if (status_) {
                ended_ = true;
                quit_first = status_;
            }
        }
        if (quit_first) {
            posted_.end();
            return *quit_first;
        }
        events_ = &events;
        // Idle sources run in the order they were added: ready() before any posted work.
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* desktop = static_cast<GtkDesktop*>(self);
                desktop->events_->ready();
                return G_SOURCE_REMOVE;
            },
            this);
        posted_.open([this] { g_idle_add(&GtkDesktop::drain, this); });
        gtk_main();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        posted_.end();
        // A wake-up still pending in the main context must not reach this desktop once it is
        // gone; the queue adds none after end().
        while (g_idle_remove_by_data(this)) {
        }
        std::lock_guard lock(mutex_);
        return status_.value_or(0);
    }

    void post(std::function<void()> work) override { posted_.post(std::move(work)); }

    bool quit(int status) override {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return false;
        }
        if (!status_) {
            status_ = status;
            // Invoked at once on the loop thread, queued from any other.
            g_main_context_invoke(
                nullptr,
                [](gpointer) -> gboolean {
                    if (gtk_main_level() > 0) {
                        gtk_main_quit();
                    }
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
        return true;
    }

    std::string local_origin() override { return scheme_ + "://" + LOCAL_HOST; }

    Result<std::string> resource_dir() override { return platform::executable_dir(); }

    Result<std::unique_ptr<DesktopWindow>> create_window(const WindowConfig& config,
                                                         const Icon& icon) override {
        auto window = std::make_unique<GtkDesktopWindow>(*this, config.label);
        const std::string uri = local_origin() + "/" + config.url;
        if (auto status = window->build(config, icon, context_, uri); !status) {
            return fail(status.error());
        }
        return std::unique_ptr<DesktopWindow>(std::move(window));
    }

    Status create_tray(const TrayDescription& tray) override;

    DesktopEvents& events() { return *events_; }

private:
    static gboolean drain(gpointer self);
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_menu_item(GtkMenuItem* item, gpointer self);

    std::string scheme_;
    WebKitWebContext* context_ = nullptr;
    DesktopEvents* events_ = nullptr;
    GObject* tray_icon_ = nullptr;
    GtkWidget* tray_menu_ = nullptr;
    bool menu_on_left_click_ = false;

    PostQueue posted_;
    // Guards whether a quit was asked (its status) and whether the loop has ended, which
    // quit() reads and writes from any thread and the loop asks before each posted job.
    std::mutex mutex_;
    bool ended_ = false;
    std::optional<int> status_;
};

Status GtkDesktopWindow::build(const WindowConfig& config, const Icon& icon,
                               WebKitWebContext* context, const std::string& start_uri) {
    auto pixbuf = pixbuf_from(icon);
    if (!pixbuf) {
        return fail(pixbuf.error());
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = config.min_width.value_or(0);
        hints.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    if (config.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_icon(window, *pixbuf);
    g_object_unref(*pixbuf);

    content_ = webkit_user_content_manager_new();
    // Connected before the name is registered, so no early message is missed.
    const std::string signal = std::string("script-message-received::") + MESSAGE_HANDLER;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkDesktopWindow::on_script_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(content_, MESSAGE_HANDLER)) {
        return fail("the page's message handler could not be registered");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    view_ = WEBKIT_WEB_VIEW(view);
    gtk_widget_show(view);
    if (config.visible) {
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show(window_);
    } else {
        // WebKit runs no animation frames for a view that is not mapped, and the page shows
        // the window from one; until the first show the view lives in an offscreen window of
        // the same size, where it loads and draws as if on screen.
        offscreen_ = gtk_offscreen_window_new();
        gtk_widget_set_size_request(offscreen_, config.width, config.height);
        gtk_container_add(GTK_CONTAINER(offscreen_), view);
        gtk_widget_show(offscreen_);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkDesktopWindow::on_delete), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkDesktopWindow::on_decide_policy), this);
    webkit_web_view_load_uri(view_, start_uri.c_str());
    return ok();
}

gboolean GtkDesktopWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkDesktopWindow*>(self);
    // When the close goes ahead the shell has destroyed this window (and this object) already;
    // either way GTK must not destroy it again.
    const std::string label = window->label_;
    (void)window->desktop_.events().close_requested(label);
    return TRUE;
}

void GtkDesktopWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer self) {
    auto* window = static_cast<GtkDesktopWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value) || window->view_ == nullptr) {
        return; // the bridge speaks texts only
    }
    char* text = jsc_value_to_string(value);
    // Checked at every call: the view may have navigated away from the program's own page.
    const char* uri = webkit_web_view_get_uri(window->view_);
    const auto page = shell::origin_of_url(uri != nullptr ? uri : "");
    // A page without an origin gets an empty one, which the shell never takes for its own.
    const std::string origin = page ? page->text() : "";
    const std::string label = window->label_;
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    window->desktop_.events().page_message(label, origin, message);
}

gboolean GtkDesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE; // responses: WebKit's own decision
    }
    auto* window = static_cast<GtkDesktopWindow*>(self);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto rule =
        shell::navigation_for(uri != nullptr ? uri : "", window->desktop_.local_origin());
    // The window never leaves the program's page and never opens a second one.
    if (rule == shell::Navigation::stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (rule == shell::Navigation::open_outside) {
        window->open_outside(uri);
    }
    return TRUE;
}

void GtkDesktopWindow::open_outside(const char* uri) {
    GError* error = nullptr;
    // A failure leaves the page as it is: there is nothing better to show.
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri, GDK_CURRENT_TIME, &error)) {
        g_error_free(error);
    }
}

gboolean GtkDesktop::drain(gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    desktop->posted_.run_pending([desktop] {
        std::lock_guard lock(desktop->mutex_);
        return desktop->status_.has_value();
    });
    return G_SOURCE_REMOVE;
}

void GtkDesktop::on_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const bool local = uri != nullptr && g_uri_get_host(uri) != nullptr &&
                       g_ascii_strcasecmp(g_uri_get_host(uri), LOCAL_HOST) == 0;
    // The path as written in the address, still percent-encoded: the page lookup decodes it.
    const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
    if (uri != nullptr) {
        g_uri_unref(uri);
    }
    std::optional<Asset> asset;
    if (local && desktop->events_ != nullptr) {
        asset = desktop->events_->asset(path);
    }
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file at %s",
                                    webkit_uri_scheme_request_get_uri(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The page's module script is fetched in CORS mode, which a custom scheme answers itself.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                desktop->local_origin().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// GtkStatusIcon is deprecated, but it is the GTK 3 tray icon that reports left clicks as well
// as opening a menu; the indicator libraries cannot report a left click.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Status GtkDesktop::create_tray(const TrayDescription& tray) {
    if (tray_icon_ != nullptr) {
        return fail("the tray icon exists already");
    }
    auto pixbuf = pixbuf_from(tray.icon);
    if (!pixbuf) {
        return fail(pixbuf.error());
    }
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : tray.menu.entries) {
        GtkWidget* widget = nullptr;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            gtk_widget_set_sensitive(widget, item->enabled ? TRUE : FALSE);
            g_object_set_data_full(G_OBJECT(widget), "halvoro-id", g_strdup(item->id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(&GtkDesktop::on_menu_item), this);
        } else {
            widget = gtk_separator_menu_item_new();
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    menu_on_left_click_ = tray.menu_on_left_click;

    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(*pixbuf);
    g_object_unref(*pixbuf);
    gtk_status_icon_set_tooltip_text(icon, tray.tooltip.c_str());
    gtk_status_icon_set_title(icon, tray.tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&GtkDesktop::on_tray_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&GtkDesktop::on_tray_button), this);
    gtk_status_icon_set_visible(icon, TRUE);
    tray_icon_ = G_OBJECT(icon);
    return ok();
}

gboolean GtkDesktop::on_tray_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    if (const auto click = tray_click(event->type, event->button)) {
        desktop->events_->tray_icon_event(*click);
    }
    if (opens_tray_menu(event->type, event->button, desktop->menu_on_left_click_)) {
        gtk_menu_popup(GTK_MENU(desktop->tray_menu_), nullptr, nullptr,
                       gtk_status_icon_position_menu, icon, event->button, event->time);
    }
    // Handled here: GtkStatusIcon's own activate and popup-menu signals stay unused.
    return TRUE;
}

#pragma GCC diagnostic pop

void GtkDesktop::on_menu_item(GtkMenuItem* item, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvoro-id"));
    if (id != nullptr) {
        desktop->events_->menu_event(id);
    }
}

} // namespace
} // namespace halvoro::desktop::gtk

namespace halvoro::shell {

Result<std::unique_ptr<Desktop>> make_desktop(std::string_view asset_scheme) {
    static const bool initialised = [] {
        // Number and text formatting stay those of the C locale whatever the user's locale is.
        gtk_disable_setlocale();
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!initialised) {
        return fail("no display to open the window on (is DISPLAY set?)");
    }
    auto desktop = std::make_unique<desktop::gtk::GtkDesktop>(std::string(asset_scheme));
    if (auto status = desktop->start(); !status) {
        return fail(status.error());
    }
    return std::unique_ptr<Desktop>(std::move(desktop));
}

} // namespace halvoro::shell
