// The emulated FT232H as a USB device for a virtual machine: serves the
// scenario's device to QEMU's usb-redir over a Unix socket, so that a guest's
// real host controller driver, usbfs, ftdi_sio and udev meet the same chip
// model as every other face.
//
//   ft232h_usbredir USB_SOCKET
//       serves the scenario of the environment (FT232H_EMU_SCENARIO, as for
//       every face), plugged in from the start; FT232H_EMU_USB_UNPLUG may
//       name where it is pulled out, in the form a case file gives it
//   ft232h_usbredir USB_SOCKET CONTROL_SOCKET CASE_FILE
//       serves a batch of named cases, one after the other, in one boot of
//       the guest. CASE_FILE has one case a line: NAME, a tab, where the
//       device is pulled out ("-" for never, "request=0xRR[/VALUE][:K]" at
//       the K-th vendor request RR, "out=K" at the K-th bulk OUT), a tab,
//       the scenario text (items separated by ';'), and optionally a tab
//       and how the answers go while the case is current ("answers=whole",
//       "answers=split" in two halves a moment apart, "answers=cut" the
//       first half only). The guest asks for each case's device on the
//       control channel (case_channel.h).
//   ft232h_usbredir USB_SOCKET CONTROL_SOCKET
//       serves the scenario of the environment, plugged in from the start,
//       and answers "requests" on the control channel: a second device of
//       a bench (a console cable beside the adapter a batch serves).
//
// The server listens until QEMU has connected and serves until QEMU goes
// (exit status 0). A scenario this face cannot honour is refused before
// anything is served, with a message naming the item, and exit status 64;
// a peer that breaks the usbredir protocol ends the server with a message
// and exit status 1. At every exit (SIGTERM, SIGINT and SIGHUP included)
// the faults of every case served that never took effect are said and the
// socket files are removed; an exit with such faults has status 64, while
// an end by a signal stays that signal's.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_channel.h"
#include "clock.h"
#include "emulator_environment.h"
#include "face.h"
#include "ftdi_usb_device.h"
#include "scenario.h"
#include "usbredir_device.h"

namespace {

// The socket files this process made, removed at exit.
std::vector<std::string> &socket_files()
{
    static auto *files = new std::vector<std::string>();
    return *files;
}

void remove_socket_files()
{
    for (const std::string &path : socket_files()) {
        ::unlink(path.c_str());
    }
}

// The peer's device channel once connected: what the faults are asked of.
emu::usbredir_device *g_usb = nullptr;

std::vector<std::string> faults_without_effect()
{
    return g_usb != nullptr ? g_usb->faults_without_effect() : std::vector<std::string>();
}

[[noreturn]] void refuse(const std::string &message)
{
    emu::refuse_run(emu::usbredir_face().face, message);
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "ft232h-emu usbredir: %s: %s\n", message.c_str(), std::strerror(errno));
    std::exit(1);
}

void admit(const emu::scenario &board, const std::string &where)
{
    emu::refuse_what_face_cannot_do(emu::usbredir_face(), board, where);
}

std::vector<emu::served_case> read_cases(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        refuse("cannot read the case file '" + path + "'");
    }
    std::vector<emu::served_case> cases;
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || first == 0) {
            refuse(where + "a case is NAME, a tab, the unplug point, a tab and the scenario");
        }
        const std::size_t third = line.find('\t', second + 1);
        emu::served_case c;
        c.name = line.substr(0, first);
        const std::string unplug = line.substr(first + 1, second - first - 1);
        if (!emu::parse_unplug_point(unplug, c.unplug)) {
            refuse(where + "unplug point \"" + unplug + "\" is not -, request=0xRR[/VALUE][:K] or out=K");
        }
        std::string error;
        if (third != std::string::npos && !emu::parse_answer_delivery(line.substr(third + 1), c.answers)) {
            refuse(where + "\"" + line.substr(third + 1) + "\" is not answers=whole, answers=split or answers=cut");
        }
        if (!emu::parse_scenario(line.substr(second + 1, third == std::string::npos ? third : third - second - 1),
                                 c.board, error)) {
            refuse(where + "scenario: " + error);
        }
        admit(c.board, where + "case " + c.name + ": ");
        cases.push_back(std::move(c));
    }
    return cases;
}

// Listens on `path`; the name appears only once the socket listens, so a
// client that finds it can connect at once.
int listen_on(const std::string &path)
{
    const std::string building = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (building.size() >= sizeof(address.sun_path)) {
        refuse("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, building.c_str(), building.size() + 1);
    ::unlink(building.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        fail("cannot listen on " + path);
    }
    socket_files().push_back(building);
    if (::listen(fd, 1) != 0 || ::rename(building.c_str(), path.c_str()) != 0) {
        fail("cannot listen on " + path);
    }
    socket_files().back() = path;
    return fd;
}

int accept_on(int &listener)
{
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        fail("accept");
    }
    ::close(listener);
    listener = -1;
    return fd;
}

std::unique_ptr<emu::ftdi_usb_device> board_device(const emu::scenario &board, emu::clock &time)
{
    if (board.devices.empty()) {
        return nullptr;
    }
    // Address and port are the guest's to give; these only fill the model.
    return std::make_unique<emu::ftdi_usb_device>(emu::make_interfaces(board.devices.front(), time), 2, 1);
}

// The sooner of two poll timeouts, -1 meaning none.
int earliest(int a, int b)
{
    if (a < 0) {
        return b;
    }
    return b < 0 || a < b ? a : b;
}

// Signals that end the server: blocked, and taken in the poll loop, so
// that they end it through the same exit as everything else.
int take_signals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    if (::sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
        fail("sigprocmask");
    }
    const int fd = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        fail("signalfd");
    }
    return fd;
}

// Ends the process as the signal would have, after the exit handlers ran.
[[noreturn]] void end_by_signal(int signal)
{
    emu::say_faults_without_effect(faults_without_effect());
    remove_socket_files();
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

// Refuses what the environment sets that a batch does not take: each case
// of the case file gives its own scenario and unplug point.
void refuse_environment_in_batch()
{
    for (const char *name :
         {emu::scenario_variable, emu::scenario_file_variable, emu::clock_variable, emu::usb_unplug_variable,
          emu::trace_variable, emu::transfer_counts_variable, emu::host_record_variable}) {
        if (emu::environment_value(name) != nullptr) {
            refuse(std::string(name) + " is refused with a case file: each case gives its own scenario");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s USB_SOCKET [CONTROL_SOCKET [CASE_FILE]]\n", argv[0]);
        return emu::refusal_status;
    }
    const bool batch = argc == 4;
    emu::real_clock time;

    std::unique_ptr<emu::case_channel> channel;
    const emu::case_channel::device_maker make_device = [&time](const emu::scenario &board) {
        return board_device(board, time);
    };
    emu::scenario single;
    emu::unplug_point single_unplug;
    if (batch) {
        refuse_environment_in_batch();
        channel = std::make_unique<emu::case_channel>(read_cases(argv[3]), make_device);
        emu::end_run_on_faults_without_effect(faults_without_effect);
    } else {
        if (argc == 3) {
            channel = std::make_unique<emu::case_channel>(std::vector<emu::served_case>(), make_device);
        }
        single = emu::start_face(emu::usbredir_face(), faults_without_effect);
        const char *unplug = emu::environment_value(emu::usb_unplug_variable);
        if (unplug != nullptr && !emu::parse_unplug_point(unplug, single_unplug)) {
            refuse(std::string(emu::usb_unplug_variable) + " \"" + unplug +
                   "\" is not -, request=0xRR[/VALUE][:K] or out=K");
        }
    }

    const int signals = take_signals();
    std::atexit(remove_socket_files);
    int usb_listener = listen_on(argv[1]);
    int control_listener = argc >= 3 ? listen_on(argv[2]) : -1;
    std::unique_ptr<emu::usbredir_device> usb;

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signals, POLLIN, 0});
        if (usb_listener >= 0) {
            fds.push_back({usb_listener, POLLIN, 0});
        }
        if (control_listener >= 0) {
            fds.push_back({control_listener, POLLIN, 0});
        }
        if (usb) {
            fds.push_back({usb->socket(), static_cast<short>(POLLIN | (usb->has_output() ? POLLOUT : 0)), 0});
        }
        if (channel && channel->fd >= 0) {
            fds.push_back({channel->fd, static_cast<short>(POLLIN | (channel->has_output() ? POLLOUT : 0)), 0});
        }
        const int timeout = earliest(usb ? usb->wait_ms() : -1, channel ? channel->wait_ms() : -1);
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            fail("poll");
        }
        for (const pollfd &p : fds) {
            if (p.revents == 0) {
                continue;
            }
            if (p.fd == signals) {
                signalfd_siginfo info{};
                if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    end_by_signal(static_cast<int>(info.ssi_signo));
                }
            } else if (p.fd == usb_listener) {
                usb = std::make_unique<emu::usbredir_device>(accept_on(usb_listener));
                g_usb = usb.get();
                if (!batch) {
                    usb->plug(board_device(single, time), single_unplug);
                }
            } else if (p.fd == control_listener) {
                channel->fd = accept_on(control_listener);
            } else if (usb && p.fd == usb->socket()) {
                const emu::usbredir_device::peer_state state = usb->receive();
                if (state == emu::usbredir_device::peer_state::broke_protocol) {
                    std::fprintf(stderr, "ft232h-emu usbredir: the peer broke the usbredir protocol: %s\n",
                                 usb->protocol_error().c_str());
                    std::exit(1);
                }
                if (state == emu::usbredir_device::peer_state::gone) {
                    std::exit(0);
                }
            } else if (channel && p.fd == channel->fd && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (!channel->receive(usb.get())) {
                    ::close(channel->fd);
                    channel->fd = -1;
                }
            }
        }
        if (usb) {
            usb->serve_pending();
            if (channel) {
                channel->settle(usb.get());
            }
            if (!usb->send()) {
                std::exit(0);
            }
        }
        if (channel && channel->fd >= 0 && !channel->send()) {
            fail("control channel");
        }
    }
}
