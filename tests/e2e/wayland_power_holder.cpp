// Holds the output-power control of every output of the Wayland compositor it connects
// to (WAYLAND_DISPLAY), as an idle daemon or a shell does, until it is ended. wlroots
// gives each output's control to one client at a time: a second client asking for it is
// answered with failed. Prints "holding N" once it holds N outputs, then the compositor's
// mode events.
#include "wlr-output-power-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Globals {
    zwlr_output_power_manager_v1* manager = nullptr;
    std::vector<wl_output*> outputs;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, zwlr_output_power_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_output_power_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_output_interface.name) == 0)
        globals->outputs.push_back(static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1)));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void onMode(void*, zwlr_output_power_v1*, uint32_t mode)
{
    std::printf("mode %u\n", mode);
    std::fflush(stdout);
}

void onFailed(void*, zwlr_output_power_v1*)
{
    std::printf("failed\n");
    std::fflush(stdout);
}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
const zwlr_output_power_v1_listener kPowerListener{onMode, onFailed};

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.manager == nullptr) {
        std::fprintf(stderr, "the compositor offers no output power control\n");
        return 1;
    }
    for (wl_output* output : globals.outputs) {
        zwlr_output_power_v1* power = zwlr_output_power_manager_v1_get_output_power(globals.manager, output);
        zwlr_output_power_v1_add_listener(power, &kPowerListener, nullptr);
    }
    wl_display_roundtrip(display);
    std::printf("holding %zu\n", globals.outputs.size());
    std::fflush(stdout);
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
