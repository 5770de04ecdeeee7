#include "app/context.hpp"

#include "app/setup.hpp"
#include "build_settings.hpp"

#include <iterator>

namespace halvoro::app {

shell::Context generate_context(const EmbeddedAssets& assets) {
    shell::Context context;
    context.product_name = std::string(PRODUCT_NAME);
    context.version = std::string(APP_VERSION);
    context.identifier = std::string(APP_IDENTIFIER);
    context.asset_scheme = std::string(ASSET_SCHEME);
    context.dev_url = "http://localhost:5173";

    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(PRODUCT_NAME);
    main.width = 960;
    main.height = 720;
    main.min_width = 360;
    main.min_height = 520;
    main.center = true;
    main.visible = false; // the page shows it once it knows which screen to show
    main.resizable = true;
    context.windows = {main};

    context.plugins["updater"] = {
        {"endpoints", shell::Json::array({std::string(build::UPDATE_ENDPOINT)})},
        {"pubkey", std::string(build::UPDATE_PUBKEY)},
        {"windows", {{"installMode", "passive"}}},
    };

    // The page's one grant: the core queries, showing a window and the updater, only for the
    // window "main" of the local page. Hide, close and resize exist but are not granted.
    context.capabilities = {{"main-window",
                             {"main"},
                             true,
                             {"core:default", "core:window:allow-show", "updater:default"}}};
    context.permission_sets = {
        {"core:default",
         {"shell.app.name", "shell.app.version", "shell.window.is_visible", "shell.window.title"}},
        {"core:window:allow-show", {"shell.window.show"}},
        {"updater:default",
         {"shell.updater.check", "shell.updater.download", "shell.updater.download_and_install",
          "shell.updater.install"}},
    };

    context.default_window_icon.width = 32;
    context.default_window_icon.height = 32;
    context.default_window_icon.rgba.assign(std::begin(DEFAULT_WINDOW_ICON_RGBA),
                                            std::end(DEFAULT_WINDOW_ICON_RGBA));

    context.package = {std::string(PRODUCT_NAME), std::string(APP_VERSION), "", "", "quillon"};

    context.assets = [&assets](std::string_view path) { return serve_asset(assets, path); };
    context.stored_assets = [&assets](std::string_view path) { return stored_asset(assets, path); };
    return context;
}

} // namespace halvoro::app
