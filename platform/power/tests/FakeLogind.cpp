// A stand-in for logind on a private test bus: owns logind's name, hands out
// "sleep" inhibitors as pipe ends (keeping the other end to see when they are
// let go), and emits PrepareForSleep when the test asks it to. The test
// drives and inspects it over the bus with gdbus:
//   test.FakeLogind.Emit(b)    emits PrepareForSleep(b) from logind's name
//   test.FakeLogind.Status()   "calls=N held=N what=W mode=M caller=C"
// Prints "ready" once it owns the name; ends when the bus goes away.
#include "tests/support/BusServiceLoop.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct State {
    unsigned calls = 0;
    std::vector<int> heldEnds; // our ends of the pipes whose other ends we gave out
    std::string what, mode, caller;
};

unsigned stillHeld(State& state)
{
    std::vector<int> open;
    for (int fd : state.heldEnds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
            close(fd);
            continue;
        }
        open.push_back(fd);
    }
    state.heldEnds = open;
    return unsigned(open.size());
}

int inhibit(sd_bus_message* call, void* data, sd_bus_error* error)
{
    auto* state = static_cast<State*>(data);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (r < 0)
        return r;
    ++state->calls;
    state->what = what;
    state->mode = mode;
    state->caller = sd_bus_message_get_sender(call) ? sd_bus_message_get_sender(call) : "";
    if (std::strcmp(what, "sleep") != 0 || std::strcmp(mode, "delay") != 0)
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "only sleep delay locks here");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        return -errno;
    r = sd_bus_reply_method_return(call, "h", ends[1]); // the message keeps its own copy
    close(ends[1]);
    state->heldEnds.push_back(ends[0]);
    return r;
}

int emit(sd_bus_message* call, void*, sd_bus_error*)
{
    int sleeping = 0;
    int r = sd_bus_message_read(call, "b", &sleeping);
    if (r < 0)
        return r;
    r = sd_bus_emit_signal(sd_bus_message_get_bus(call), "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "PrepareForSleep", "b", sleeping);
    if (r < 0)
        return r;
    return sd_bus_reply_method_return(call, "");
}

int status(sd_bus_message* call, void* data, sd_bus_error*)
{
    auto* state = static_cast<State*>(data);
    const std::string text = "calls=" + std::to_string(state->calls) + " held=" + std::to_string(stillHeld(*state)) +
                             " what=" + state->what + " mode=" + state->mode + " caller=" + state->caller;
    return sd_bus_reply_method_return(call, "s", text.c_str());
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Emit", "b", "", emit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Status", "", "s", status, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main()
{
    State state;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     kManager, &state);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "test.FakeLogind", kControl, &state);
    return testsupport::serveBusName(bus, r, "org.freedesktop.login1", "fake logind");
}
