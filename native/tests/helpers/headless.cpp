/*
 * Implements a desktop without a screen for tests. run() makes its calling thread the loop thread,
 * calls ready, then sleeps on changed_ until posted work sets woken_ or quit sets a status,
 * handing queued work to posted_ in order. Helper methods called from a test thread post closures
 * that call the DesktopEvents given to run(). Window handles write into WindowRecords in windows_,
 * and every record, the log and the replies are guarded by one mutex, so a test can read them from
 * its own thread. Waiting helpers use time limits.
 */
#include "helpers/headless.hpp"

#include <string_view>

namespace halvoro::shell {

// A handle holds only its label and always reaches its record in desktop_.windows_ under the
// desktop's mutex, so a destroyed window's record stays readable.
class HeadlessDesktop::Window final : public DesktopWindow {
public:
    Window(HeadlessDesktop& desktop, std::string label)
        : desktop_(desktop), label_(std::move(label)) {}

    // Visibility, show, hide and focus fail with the injected text once fail_window_ops is set;
    // title, set_size, destroy and post_to_page ignore it.
    Result<bool> is_visible() override {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.window_failure_) {
            return fail(*desktop_.window_failure_);
        }
        return record().visible;
    }
    Status show() override {
        return change("show", [](WindowRecord& w) { w.visible = true; });
    }
    Status hide() override {
        return change("hide", [](WindowRecord& w) { w.visible = false; });
    }
    Status set_focus() override {
        return change("focus", [](WindowRecord& w) { ++w.focus_count; });
    }
    Result<std::string> title() override {
        std::lock_guard lock(desktop_.mutex_);
        return record().config.title;
    }
    Status set_size(int width, int height) override {
        std::lock_guard lock(desktop_.mutex_);
        record().width = width;
        record().height = height;
        return ok();
    }
    Status destroy() override {
        std::lock_guard lock(desktop_.mutex_);
        record().destroyed = true;
        record().visible = false;
        desktop_.log_.push_back("destroy " + label_);
        desktop_.changed_.notify_all();
        return ok();
    }
    // Messages are recorded from any thread, but one post from a thread other than the loop thread
    // clears replies_on_loop_ for good, so a test can detect replies sent off the loop.
    void post_to_page(std::string text) override {
        std::lock_guard lock(desktop_.mutex_);
        if (std::this_thread::get_id() != desktop_.loop_thread_) {
            desktop_.replies_on_loop_ = false;
        }
        record().to_page.push_back(std::move(text));
        desktop_.changed_.notify_all();
    }

private:
    // operator[] would insert an empty record for a missing label; every caller holds mutex_.
    WindowRecord& record() { return desktop_.windows_[label_]; }
    // The injected failure is checked before apply, so a failed operation changes neither the
    // record nor the log. Success logs entries such as "show main".
    template <class F> Status change(const char* what, F apply) {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.window_failure_) {
            return fail(*desktop_.window_failure_);
        }
        apply(record());
        desktop_.log_.push_back(std::string(what) + " " + label_);
        return ok();
    }

    HeadlessDesktop& desktop_;
    std::string label_;
};

HeadlessDesktop::HeadlessDesktop(std::string resource_dir, std::string local_origin)
    : resource_dir_(std::move(resource_dir)), local_origin_(std::move(local_origin)) {}

int HeadlessDesktop::run(DesktopEvents& events) {
    {
        std::lock_guard lock(mutex_);
        loop_thread_ = std::this_thread::get_id();
        events_ = &events;
        running_ = true;
    }
    events.ready();
    // The wake-up callback takes mutex_ itself, which is why mutex_ is never held around calls
    // into posted_.
    posted_.open([this] {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    });
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A quit status wins over pending work: once it is set, the loop leaves without
            // starting another batch.
            changed_.wait(lock, [&] { return quit_status_ || woken_; });
            if (quit_status_) {
                break;
            }
            woken_ = false;
        }
        // The stop predicate quit_asked locks mutex_ on its own, so the lock is released before
        // this call.
        posted_.run_pending([this] { return quit_asked(); });
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_ = true;
        // Clearing events_ here makes fetch return nullopt once the loop is over.
        events_ = nullptr;
    }
    posted_.end();
    std::lock_guard lock(mutex_);
    // exit_status_ is set last, after posted_.end(), so wait_exit returns only after the loop has
    // fully wound down.
    exit_status_ = *quit_status_;
    changed_.notify_all();
    return *exit_status_;
}

bool HeadlessDesktop::quit_asked() {
    std::lock_guard lock(mutex_);
    return quit_status_.has_value();
}

void HeadlessDesktop::post(std::function<void()> work) {
    posted_.post(std::move(work));
}

// The first status wins. Later calls still return true and notify, but they change and log
// nothing.
bool HeadlessDesktop::quit(int status) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return false; // as on every desktop: the caller ends the process itself
    }
    if (!quit_status_) {
        quit_status_ = status;
        log_.push_back("quit " + std::to_string(status));
    }
    changed_.notify_all();
    return true;
}

std::string HeadlessDesktop::local_origin() {
    return local_origin_;
}

Result<std::string> HeadlessDesktop::resource_dir() {
    std::lock_guard lock(mutex_);
    if (resource_failure_) {
        return fail(*resource_failure_);
    }
    return resource_dir_;
}

Result<std::unique_ptr<DesktopWindow>> HeadlessDesktop::create_window(const WindowConfig& config,
                                                                      const Icon&) {
    std::lock_guard lock(mutex_);
    // Creating a label again replaces config, visibility and size but keeps destroyed, focus_count
    // and to_page from the earlier record. The icon is ignored.
    WindowRecord& record = windows_[config.label];
    record.config = config;
    record.visible = config.visible;
    record.width = config.width;
    record.height = config.height;
    return std::unique_ptr<DesktopWindow>(std::make_unique<Window>(*this, config.label));
}

Status HeadlessDesktop::create_tray(const TrayDescription& tray) {
    std::lock_guard lock(mutex_);
    if (tray_failure_) {
        return fail(*tray_failure_);
    }
    tray_ = tray;
    log_.push_back("tray");
    return ok();
}

// The closure uses events_ on the loop, so these helpers need run() to have started.
void HeadlessDesktop::deliver_call(std::string label, std::string origin, std::string text) {
    post([this, label = std::move(label), origin = std::move(origin), text = std::move(text)] {
        events_->page_message(label, origin, text);
    });
}

void HeadlessDesktop::tray_event(TrayIconEvent event) {
    post([this, event] { events_->tray_icon_event(event); });
}

void HeadlessDesktop::left_click() {
    tray_event({TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::down});
    tray_event({TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::up});
}

void HeadlessDesktop::choose_menu_item(std::string id) {
    post([this, id = std::move(id)] { events_->menu_event(id); });
}

void HeadlessDesktop::request_close(std::string label) {
    post([this, label = std::move(label)] {
        const bool closed = events_->close_requested(label);
        std::lock_guard lock(mutex_);
        // Results are appended on the loop in posting order, so index i answers the i-th
        // request_close.
        close_results_.push_back(closed);
        changed_.notify_all();
    });
}

std::optional<Asset> HeadlessDesktop::fetch(std::string_view path) {
    DesktopEvents* events = nullptr;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    // The asset call runs outside mutex_, so the handler can use desktop methods that lock it.
    return events ? events->asset(path) : std::nullopt;
}

bool HeadlessDesktop::sync() {
    // done is shared because the closure may run after sync has timed out and returned. The result
    // is false when the loop ended before the closure ran.
    auto done = std::make_shared<bool>(false);
    post([this, done] {
        std::lock_guard lock(mutex_);
        *done = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return *done || ended_; }) &&
           *done;
}

std::optional<Json> HeadlessDesktop::wait_reply(const Json& id, std::chrono::milliseconds limit) {
    std::optional<Json> found;
    const auto search = [&] {
        for (const auto& [label, window] : windows_) {
            for (const std::string& text : window.to_page) {
                // Parsing has exceptions off, so text that is not JSON becomes a discarded value
                // and is skipped. The search runs again, under the lock, on each notify, and
                // returns the first match in label order.
                Json message = Json::parse(std::string_view(text), nullptr, false);
                if (message.is_object() && message.contains("id") && message["id"] == id) {
                    found = std::move(message);
                    return true;
                }
            }
        }
        return false;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, search);
    return found;
}

std::optional<int> HeadlessDesktop::wait_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return exit_status_.has_value(); });
    return exit_status_;
}

// Returns a copy, so the test reads a snapshot that later loop work cannot change.
std::optional<HeadlessDesktop::WindowRecord> HeadlessDesktop::window(const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<TrayDescription> HeadlessDesktop::tray() {
    std::lock_guard lock(mutex_);
    return tray_;
}

std::vector<bool> HeadlessDesktop::close_results() {
    std::lock_guard lock(mutex_);
    return close_results_;
}

std::vector<std::string> HeadlessDesktop::log() {
    std::lock_guard lock(mutex_);
    return log_;
}

bool HeadlessDesktop::replies_on_loop_thread() {
    std::lock_guard lock(mutex_);
    return replies_on_loop_;
}

std::thread::id HeadlessDesktop::loop_thread() {
    std::lock_guard lock(mutex_);
    return loop_thread_;
}

// Injected failures stay set for the rest of this desktop's life, since nothing here clears them.
void HeadlessDesktop::fail_tray(std::string text) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(text);
}

void HeadlessDesktop::fail_window_ops(std::string text) {
    std::lock_guard lock(mutex_);
    window_failure_ = std::move(text);
}

void HeadlessDesktop::fail_resource_dir(std::string text) {
    std::lock_guard lock(mutex_);
    resource_failure_ = std::move(text);
}

} // namespace halvoro::shell
