// The usbredir face as QEMU's usb-redir meets it: a peer of ours, on
// libusbredirparser's guest side, connects to the device server and checks
// what it announces, how it answers control requests, bulk OUT and bulk IN
// (held until the chip sends a packet), cancels and an unplug point; and the
// scenario items the face cannot honour are refused before anything is
// served, each named, with exit status 64.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <usbredirparser.h>

#include "clock.h"
#include "ftdi_usb_device.h"
#include "scenario.h"
#include "support/child_process.h"

extern char **environ;

namespace {

using test_support::child_command;
using test_support::child_run;

// A folder for one case's sockets and logs. A Unix socket's path holds at
// most 107 bytes, so the folders are not in the build tree, whose depth is
// the checkout's, but in one short temporary folder of this process.
std::string scratch(const std::string &name)
{
    static const test_support::temporary_directory root("usbredir-face");
    std::string dir = root.path() + "/" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// The server as a background process, given an environment of its own.
class server_process {
  public:
    server_process(const std::vector<std::string> &arguments, const std::map<std::string, std::string> &environment,
                   const std::string &log)
    {
        std::vector<std::string> all = {"timeout", "-s", "KILL", "50", USBREDIR_SERVER};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "FT232H_EMU_", 11) != 0) {
                env.push_back(*e);
            }
        }
        for (const auto &[name, value] : environment) {
            env.push_back(name + "=" + value);
        }
        std::vector<char *> envp;
        for (std::string &e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // A server whose peer has gone ends by itself: it is given a few
    // seconds to, so that a SIGTERM never lands in its exit, where the
    // sanitized build's leak check can stall on a signal until the time
    // limit's KILL.
    ~server_process()
    {
        if (pid_ <= 0) {
            return;
        }
        for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            ::usleep(10 * 1000);
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    // Sends the server `signal` (none: waits for it to end on its own) and
    // returns its exit status, 128 + N for a signal N (timeout's KILL
    // after 50 s included).
    int finish(int signal = 0)
    {
        if (signal != 0) {
            ::kill(pid_, signal);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The server's resident memory in KiB (the child of the `timeout` that
    // runs it); -1 when it cannot be read.
    long resident_kib() const
    {
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t server = -1;
        if (!(children >> server)) {
            return -1;
        }
        std::ifstream status("/proc/" + std::to_string(server) + "/status");
        std::string word;
        while (status >> word) {
            long kib = -1;
            if (word == "VmRSS:" && status >> kib) {
                return kib;
            }
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
};

int connect_to(const std::string &path)
{
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
}

struct control_reply {
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> data;
};

struct bulk_reply {
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> data;
};

// QEMU's side of the protocol, as far as these tests need it.
class redir_host {
  public:
    explicit redir_host(int fd) : fd_(fd)
    {
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->read_func = [](void *p, std::uint8_t *data, int count) -> int {
            ssize_t got = ::recv(self(p).fd_, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
            return got > 0 ? static_cast<int>(got) : (got == 0 ? -1 : (errno == EAGAIN ? 0 : -1));
        };
        parser_->write_func = [](void *p, std::uint8_t *data, int count) -> int {
            return static_cast<int>(::send(self(p).fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL));
        };
        parser_->log_func = [](void *, int, const char *) {};
        parser_->interface_info_func = [](void *p, usb_redir_interface_info_header *h) { self(p).interfaces = *h; };
        parser_->ep_info_func = [](void *p, usb_redir_ep_info_header *h) { self(p).endpoints = *h; };
        parser_->device_connect_func = [](void *p, usb_redir_device_connect_header *h) {
            self(p).connected = true;
            self(p).connect = *h;
        };
        parser_->device_disconnect_func = [](void *p) {
            self(p).connected = false;
            ++self(p).disconnects;
        };
        parser_->control_packet_func = [](void *p, std::uint64_t id, usb_redir_control_packet_header *h,
                                          std::uint8_t *data, int length) {
            control_reply &r = self(p).controls[id];
            r.status = h->status;
            r.data.assign(data, data + length);
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->bulk_packet_func = [](void *p, std::uint64_t id, usb_redir_bulk_packet_header *h, std::uint8_t *data,
                                       int length) {
            bulk_reply &r = self(p).bulks[id];
            r.status = h->status;
            r.data.assign(data, data + length);
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->configuration_status_func = [](void *p, std::uint64_t id, usb_redir_configuration_status_header *h) {
            self(p).settings[id] = {usb_redir_configuration_status, h->status, 0, h->configuration};
        };
        parser_->alt_setting_status_func = [](void *p, std::uint64_t id, usb_redir_alt_setting_status_header *h) {
            self(p).settings[id] = {usb_redir_alt_setting_status, h->status, h->interface, h->alt};
        };
        // Every answer to what the device has no endpoint for, as the type
        // of its packet, its status and its endpoint (or endpoint mask).
        parser_->iso_stream_status_func = [](void *p, std::uint64_t id, usb_redir_iso_stream_status_header *h) {
            self(p).statuses[id] = {usb_redir_iso_stream_status, h->status, h->endpoint};
        };
        parser_->interrupt_receiving_status_func = [](void *p, std::uint64_t id,
                                                      usb_redir_interrupt_receiving_status_header *h) {
            self(p).statuses[id] = {usb_redir_interrupt_receiving_status, h->status, h->endpoint};
        };
        parser_->bulk_streams_status_func = [](void *p, std::uint64_t id, usb_redir_bulk_streams_status_header *h) {
            self(p).statuses[id] = {usb_redir_bulk_streams_status, h->status, h->endpoints};
        };
        parser_->bulk_receiving_status_func = [](void *p, std::uint64_t id, usb_redir_bulk_receiving_status_header *h) {
            self(p).statuses[id] = {usb_redir_bulk_receiving_status, h->status, h->endpoint};
        };
        parser_->iso_packet_func = [](void *p, std::uint64_t id, usb_redir_iso_packet_header *h, std::uint8_t *data,
                                      int) {
            self(p).statuses[id] = {usb_redir_iso_packet, h->status, h->endpoint};
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        parser_->interrupt_packet_func = [](void *p, std::uint64_t id, usb_redir_interrupt_packet_header *h,
                                            std::uint8_t *data, int) {
            self(p).statuses[id] = {usb_redir_interrupt_packet, h->status, h->endpoint};
            usbredirparser_free_packet_data(self(p).parser_, data);
        };
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        usbredirparser_init(parser_, "face test", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~redir_host()
    {
        usbredirparser_destroy(parser_);
        ::close(fd_);
    }

    // Exchanges packets until `done` holds or `seconds` pass.
    bool pump_until(const std::function<bool()> &done, double seconds = 5)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            // A server that is gone takes nothing more: what is left unsent
            // stays so.
            while (usbredirparser_has_data_to_write(parser_) > 0) {
                if (usbredirparser_do_write(parser_) != 0) {
                    return done();
                }
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && usbredirparser_do_read(parser_) != 0) {
                return done();
            }
        }
        return true;
    }

    std::uint64_t control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length)
    {
        usb_redir_control_packet_header h{};
        h.endpoint = (type & 0x80) ? 0x80 : 0x00;
        h.requesttype = type;
        h.request = request;
        h.value = value;
        h.index = index;
        h.length = length;
        usbredirparser_send_control_packet(parser_, ++id_, &h, nullptr, 0);
        return id_;
    }
    control_reply control_now(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                              std::uint16_t length)
    {
        std::uint64_t id = control(type, request, value, index, length);
        pump_until([&] { return controls.count(id) > 0; });
        return controls[id];
    }
    std::uint64_t bulk(std::uint8_t endpoint, std::vector<std::uint8_t> out, std::uint32_t in_length = 0)
    {
        usb_redir_bulk_packet_header h{};
        h.endpoint = endpoint;
        std::uint32_t length = endpoint & 0x80 ? in_length : static_cast<std::uint32_t>(out.size());
        h.length = static_cast<std::uint16_t>(length & 0xFFFF);
        h.length_high = static_cast<std::uint16_t>(length >> 16);
        usbredirparser_send_bulk_packet(parser_, ++id_, &h, out.empty() ? nullptr : out.data(),
                                        static_cast<int>(out.size()));
        return id_;
    }
    void cancel(std::uint64_t id) { usbredirparser_send_cancel_data_packet(parser_, id); }
    // A USB port reset, which has no answer of its own.
    void reset() { usbredirparser_send_reset(parser_); }
    std::uint64_t set_configuration(std::uint8_t configuration)
    {
        usb_redir_set_configuration_header h{};
        h.configuration = configuration;
        usbredirparser_send_set_configuration(parser_, ++id_, &h);
        return id_;
    }
    std::uint64_t get_configuration()
    {
        usbredirparser_send_get_configuration(parser_, ++id_);
        return id_;
    }
    std::uint64_t set_alt_setting(std::uint8_t interface, std::uint8_t alt)
    {
        usb_redir_set_alt_setting_header h{};
        h.interface = interface;
        h.alt = alt;
        usbredirparser_send_set_alt_setting(parser_, ++id_, &h);
        return id_;
    }
    std::uint64_t get_alt_setting(std::uint8_t interface)
    {
        usb_redir_get_alt_setting_header h{};
        h.interface = interface;
        usbredirparser_send_get_alt_setting(parser_, ++id_, &h);
        return id_;
    }

    // Writes one packet as it goes on the wire, of any type, around the
    // parser (whose queue is written out first): header, type header, data.
    std::uint64_t send_raw(std::uint32_t type, const std::vector<std::uint8_t> &body)
    {
        while (usbredirparser_has_data_to_write(parser_) > 0 && usbredirparser_do_write(parser_) == 0) {
        }
        usb_redir_header h{};
        h.type = type;
        h.length = static_cast<std::uint32_t>(body.size());
        h.id = ++id_;
        std::vector<std::uint8_t> wire(sizeof h);
        std::memcpy(wire.data(), &h, sizeof h);
        wire.insert(wire.end(), body.begin(), body.end());
        send_bytes(wire);
        return id_;
    }
    // Writes what of `wire` from `offset` the socket takes now, without
    // waiting; the new offset.
    std::size_t send_some(const std::vector<std::uint8_t> &wire, std::size_t offset)
    {
        while (offset < wire.size()) {
            const ssize_t put = ::send(fd_, wire.data() + offset, wire.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put <= 0) {
                break;
            }
            offset += static_cast<std::size_t>(put);
        }
        return offset;
    }
    // Whether the socket takes more within `ms` milliseconds.
    bool writable_within(int ms)
    {
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLOUT) != 0;
    }
    void send_bytes(const std::vector<std::uint8_t> &wire)
    {
        EXPECT_EQ(::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    }

    bool connected = false;
    int disconnects = 0;
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    usb_redir_device_connect_header connect{};
    std::map<std::uint64_t, control_reply> controls;
    std::map<std::uint64_t, bulk_reply> bulks;
    struct status_reply {
        std::uint32_t type = 0;
        std::uint8_t status = 0xFF;
        std::uint32_t endpoint = 0;
        bool operator==(const status_reply &o) const
        {
            return type == o.type && status == o.status && endpoint == o.endpoint;
        }
    };
    std::map<std::uint64_t, status_reply> statuses;
    // Every answer about the configuration or an alternate setting: the
    // type of its packet, its status, the interface (0 for a configuration)
    // and the configuration or alternate setting it reports.
    struct setting_reply {
        std::uint32_t type = 0;
        std::uint8_t status = 0xFF;
        std::uint8_t interface = 0xFF;
        std::uint8_t value = 0xFF;
        bool operator==(const setting_reply &o) const
        {
            return type == o.type && status == o.status && interface == o.interface && value == o.value;
        }
    };
    std::map<std::uint64_t, setting_reply> settings;

  private:
    static redir_host &self(void *p) { return *static_cast<redir_host *>(p); }
    int fd_;
    usbredirparser *parser_;
    std::uint64_t id_ = 0;
};

// The face serving one scenario from the environment, and our host on it,
// once the device is connected.
struct served_device {
    explicit served_device(const std::string &name, const std::string &scenario = "")
        : directory(scratch(name)), socket(directory + "/usb.sock"),
          server({socket}, {{"FT232H_EMU_SCENARIO", scenario}}, directory + "/server.log"), host(connect_to(socket))
    {
        ready = host.pump_until([&] { return host.connected; });
    }
    std::string directory;
    std::string socket;
    server_process server;
    redir_host host;
    bool ready = false;
};

std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

TEST(usbredir_face, announces_the_ft232h_with_its_endpoints)
{
    served_device d("announce");
    ASSERT_TRUE(d.ready) << test_support::read_whole_file(d.directory + "/server.log");
    EXPECT_EQ(d.host.connect.speed, usb_redir_speed_high);
    EXPECT_EQ(d.host.connect.vendor_id, 0x0403);
    EXPECT_EQ(d.host.connect.product_id, 0x6014);
    EXPECT_EQ(d.host.connect.device_version_bcd, 0x0900);
    EXPECT_EQ(d.host.interfaces.interface_count, 1u);
    EXPECT_EQ(d.host.interfaces.interface_class[0], 0xFF);
    // OUT endpoints in slots 0-15, IN endpoints from 16.
    EXPECT_EQ(d.host.endpoints.type[2], usb_redir_type_bulk);
    EXPECT_EQ(d.host.endpoints.type[16 + 1], usb_redir_type_bulk);
    EXPECT_EQ(d.host.endpoints.max_packet_size[2], 512);
    EXPECT_EQ(d.host.endpoints.max_packet_size[16 + 1], 512);
    EXPECT_EQ(d.host.endpoints.type[16 + 2], usb_redir_type_invalid);
}

// Each kind announced with its IDs, speed, interfaces and the bulk endpoints
// of each, in usbredir's slots (OUT 0-15, IN 16-31) with their interface.
struct announce_case {
    const char *name;
    const char *scenario;
    std::uint8_t speed;
    std::uint16_t product_id;
    std::uint16_t bcd_device;
    std::uint16_t packet_size;
    std::uint16_t control_packet_size;
    std::uint32_t interfaces;
};

void PrintTo(const announce_case &c, std::ostream *out)
{
    *out << c.name;
}

class usbredir_announce : public ::testing::TestWithParam<announce_case> {};

TEST_P(usbredir_announce, gives_the_kind_its_interfaces_and_endpoints)
{
    const announce_case &c = GetParam();
    served_device d(std::string("announce-") + c.name, c.scenario);
    ASSERT_TRUE(d.ready) << test_support::read_whole_file(d.directory + "/server.log");
    EXPECT_EQ(d.host.connect.speed, c.speed);
    EXPECT_EQ(d.host.connect.product_id, c.product_id);
    EXPECT_EQ(d.host.connect.device_version_bcd, c.bcd_device);
    ASSERT_EQ(d.host.interfaces.interface_count, c.interfaces);
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Interface i has OUT 2 + 2i (slot 2 + 2i) and IN 0x81 + 2i (slot 17 + 2i).
        const bool bulk = i < 16 ? (i >= 2 && i % 2 == 0 && (i - 2) / 2 < c.interfaces)
                                 : (i >= 17 && i % 2 == 1 && (i - 17) / 2 < c.interfaces);
        const std::uint8_t interface = static_cast<std::uint8_t>(i < 16 ? (i - 2) / 2 : (i - 17) / 2);
        if (i == 0 || i == 16) {
            EXPECT_EQ(d.host.endpoints.type[i], usb_redir_type_control);
            EXPECT_EQ(d.host.endpoints.max_packet_size[i], c.control_packet_size);
        } else if (bulk) {
            EXPECT_EQ(d.host.endpoints.type[i], usb_redir_type_bulk) << "slot " << i;
            EXPECT_EQ(d.host.endpoints.max_packet_size[i], c.packet_size) << "slot " << i;
            EXPECT_EQ(d.host.endpoints.interface[i], interface) << "slot " << i;
        } else {
            EXPECT_EQ(d.host.endpoints.type[i], usb_redir_type_invalid) << "slot " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    usbredir_face, usbredir_announce,
    ::testing::Values(announce_case{"ft232h", "", usb_redir_speed_high, 0x6014, 0x0900, 512, 64, 1},
                      announce_case{"ft232h_full_speed", "device speed=full", usb_redir_speed_full, 0x6014, 0x0900, 64,
                                    64, 1},
                      announce_case{"ft232r", "device chip=ft232r", usb_redir_speed_full, 0x6001, 0x0600, 64, 8, 1},
                      announce_case{"ft2232h", "device chip=ft2232h", usb_redir_speed_high, 0x6010, 0x0700, 512, 64, 2},
                      announce_case{"ft4232h", "device chip=ft4232h", usb_redir_speed_high, 0x6011, 0x0800, 512, 64, 4},
                      announce_case{"ft4232h_full_speed", "device chip=ft4232h speed=full", usb_redir_speed_full,
                                    0x6011, 0x0800, 64, 64, 4}),
    [](const ::testing::TestParamInfo<announce_case> &info) { return info.param.name; });

// An IN request on A that the chip holds (its latency timer at 255 ms) does
// not hold back B's: B answers its probe from its own engine first, while
// A's is still held.
TEST(usbredir_face, an_ft2232h_serves_interface_b_beside_a_held_request_on_a)
{
    served_device d("ft2232h", "device chip=ft2232h");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 255, 1, 0).status, usb_redir_success);
    std::uint64_t status_of_a = d.host.bulk(0x81, {}, 512);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(status_of_a) > 0; }));
    std::uint64_t held_on_a = d.host.bulk(0x81, {}, 512);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 1, 2, 0).status, usb_redir_success);
    EXPECT_EQ(d.host.control_now(0x40, 0x0B, 0x0200, 2, 0).status, usb_redir_success);
    std::uint64_t out = d.host.bulk(0x04, {0xAA, 0x87});
    std::uint64_t in = d.host.bulk(0x83, {}, 512);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(in) > 0; }));
    EXPECT_EQ(d.host.bulks[out].status, usb_redir_success);
    EXPECT_EQ(d.host.bulks[in].data, bytes({0x32, 0x60, 0xFA, 0xAA}));
    EXPECT_EQ(d.host.bulks.count(held_on_a), 0u);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 1, 3, 0).status, usb_redir_stall);
}

TEST(usbredir_face, answers_descriptors_as_the_chip_s_usb_face_does)
{
    const std::string scenario = "device description=\"Bench JTAG 7\" serial=BJ000007";
    served_device d("descriptors", scenario);
    ASSERT_TRUE(d.ready);
    emu::scenario s;
    std::string error;
    ASSERT_TRUE(emu::parse_scenario(scenario, s, error)) << error;
    emu::virtual_clock time;
    emu::ftdi_usb_device model(emu::make_chip(s.devices.front(), time), 2, 1);

    EXPECT_EQ(d.host.control_now(0x80, 0x06, 0x0100, 0, 18).data, model.device_descriptor());
    EXPECT_EQ(d.host.control_now(0x80, 0x06, 0x0200, 0, 255).data, model.configuration_descriptor());
    std::vector<std::uint8_t> serial;
    ASSERT_TRUE(model.string_descriptor(3, serial));
    EXPECT_EQ(d.host.control_now(0x80, 0x06, 0x0303, 0x0409, 255).data, serial);
    // The EEPROM those descriptors come from, word by word.
    const emu::ftdi_eeprom eeprom(s.devices.front().identity);
    std::vector<std::uint8_t> expected, read;
    for (std::size_t address = 0; address < eeprom.size(); ++address) {
        expected.push_back(static_cast<std::uint8_t>(eeprom.words()[address] & 0xFF));
        expected.push_back(static_cast<std::uint8_t>(eeprom.words()[address] >> 8));
        const std::vector<std::uint8_t> word =
            d.host.control_now(0xC0, 0x90, 0, static_cast<std::uint16_t>(address), 2).data;
        read.insert(read.end(), word.begin(), word.end());
    }
    EXPECT_EQ(read, expected);
    // A request the chip does not know stalls.
    EXPECT_EQ(d.host.control_now(0xC0, 0x55, 0, 1, 2).status, usb_redir_stall);
}

// Reads bulk IN packets until `wanted` payload bytes came, as a host
// driver polls; every packet must open with the two status bytes.
std::vector<std::uint8_t> read_payload(redir_host &host, std::size_t wanted, int max_reads = 100)
{
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < max_reads && payload.size() < wanted; ++i) {
        std::uint64_t in = host.bulk(0x81, {}, 512);
        if (!host.pump_until([&] { return host.bulks.count(in) > 0; })) {
            ADD_FAILURE() << "an IN request was never answered";
            break;
        }
        const bulk_reply &r = host.bulks[in];
        EXPECT_EQ(r.status, usb_redir_success);
        EXPECT_GE(r.data.size(), 2u);
        if (r.data.size() < 2) {
            break;
        }
        EXPECT_EQ(r.data[0], 0x32);
        EXPECT_EQ(r.data[1], 0x60);
        payload.insert(payload.end(), r.data.begin() + 2, r.data.end());
    }
    return payload;
}

TEST(usbredir_face, bulk_in_brings_the_mpsse_reply_after_the_status_bytes)
{
    served_device d("mpsse");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 1, 1, 0).status, usb_redir_success);      // latency 1 ms
    EXPECT_EQ(d.host.control_now(0x40, 0x0B, 0x0200, 1, 0).status, usb_redir_success); // MPSSE
    std::uint64_t out = d.host.bulk(0x02, {0xAA, 0x87});
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(out) > 0; }));
    EXPECT_EQ(d.host.bulks[out].status, usb_redir_success);
    EXPECT_EQ(read_payload(d.host, 2), bytes({0xFA, 0xAA}));
}

// An unconfigured device has no bulk endpoints: OUT and IN are refused
// and nothing reaches the chip, until the host selects the configuration.
TEST(usbredir_face, bulk_transfers_need_a_configuration)
{
    served_device d("bulk_unconfigured");
    ASSERT_TRUE(d.ready);
    redir_host &host = d.host;
    ASSERT_EQ(host.control_now(0x40, 0x09, 1, 1, 0).status, usb_redir_success);      // latency 1 ms
    ASSERT_EQ(host.control_now(0x40, 0x0B, 0x0200, 1, 0).status, usb_redir_success); // MPSSE
    const std::uint64_t unconfigure = host.set_configuration(0);
    ASSERT_TRUE(host.pump_until([&] { return host.settings.count(unconfigure) > 0; }));

    const std::uint64_t out = host.bulk(0x02, {0xAA, 0x87});
    const std::uint64_t in = host.bulk(0x81, {}, 512);
    ASSERT_TRUE(host.pump_until([&] { return host.bulks.count(out) > 0 && host.bulks.count(in) > 0; }));
    EXPECT_EQ(host.bulks[out].status, usb_redir_inval);
    EXPECT_EQ(host.bulks[in].status, usb_redir_inval);
    EXPECT_EQ(host.bulks[in].data, bytes({}));

    const std::uint64_t configure = host.set_configuration(1);
    ASSERT_TRUE(host.pump_until([&] { return host.settings.count(configure) > 0; }));
    EXPECT_EQ(read_payload(host, 1, 3), bytes({})) << "the refused OUT reached the chip";
    const std::uint64_t probe = host.bulk(0x02, {0xAA, 0x87});
    ASSERT_TRUE(host.pump_until([&] { return host.bulks.count(probe) > 0; }));
    EXPECT_EQ(host.bulks[probe].status, usb_redir_success);
    EXPECT_EQ(read_payload(host, 2), bytes({0xFA, 0xAA}));
}

TEST(usbredir_face, an_idle_chip_sends_its_status_alone_when_the_latency_timer_runs_out)
{
    served_device d("idle");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 20, 1, 0).status, usb_redir_success);
    // The timer ran out long ago: the first IN is answered at once, and
    // restarts it.
    std::uint64_t first = d.host.bulk(0x81, {}, 512);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(first) > 0; }));
    std::uint64_t in = d.host.bulk(0x81, {}, 512);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(in) > 0; }));
    EXPECT_EQ(d.host.bulks[first].data, bytes({0x32, 0x60}));
    EXPECT_EQ(d.host.bulks[in].data, bytes({0x32, 0x60}));
}

TEST(usbredir_face, a_cancelled_in_request_is_answered_cancelled)
{
    served_device d("cancel");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.host.control_now(0x40, 0x09, 255, 1, 0).status, usb_redir_success);
    // The first IN after the change takes the packet the old timer allowed.
    std::uint64_t first = d.host.bulk(0x81, {}, 512);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(first) > 0; }));
    // Held for the 255 ms timer: not answered in the first 50 ms.
    std::uint64_t held = d.host.bulk(0x81, {}, 512);
    d.host.pump_until([] { return false; }, 0.05);
    EXPECT_EQ(d.host.bulks.count(held), 0u);
    d.host.cancel(held);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.bulks.count(held) > 0; }));
    EXPECT_EQ(d.host.bulks[held].status, usb_redir_cancelled);
    EXPECT_TRUE(d.host.bulks[held].data.empty());
}

TEST(usbredir_face, the_environment_s_unplug_point_pulls_the_device_at_the_first_write)
{
    const std::string dir = scratch("single_unplug");
    server_process server({dir + "/usb.sock"}, {{"FT232H_EMU_USB_UNPLUG", "out=1"}}, dir + "/server.log");
    redir_host host(connect_to(dir + "/usb.sock"));
    ASSERT_TRUE(host.pump_until([&] { return host.connected; }));
    std::uint64_t out = host.bulk(0x02, {0xAA});
    ASSERT_TRUE(host.pump_until([&] { return !host.connected; }));
    EXPECT_EQ(host.bulks.count(out), 0u);
    EXPECT_EQ(host.disconnects, 1);
}

// A peer that sends requests and never reads the replies: the face keeps a
// bounded number of replies and then takes no more requests, as a device
// NAKs a host that does not take what it sends, so the peer's socket stops
// taking them and the server's memory stays as it was. Once the peer reads,
// every request it sent is answered, in order.
TEST(usbredir_face, a_peer_that_never_reads_is_held_off_rather_than_queued_for)
{
    served_device d("unread_replies");
    ASSERT_TRUE(d.ready);
    const long before = d.server.resident_kib();
    ASSERT_GT(before, 0);

    // GET_STATUS, two bytes back, as whole packets on the wire.
    const std::size_t requests = 400000;
    const std::uint64_t first_id = 1000000;
    usb_redir_control_packet_header h{};
    h.endpoint = 0x80;
    h.requesttype = 0x80;
    h.request = 0x00;
    h.length = 2;
    const std::size_t packet = sizeof(usb_redir_header) + sizeof h;
    std::vector<std::uint8_t> wire(packet * requests);
    for (std::size_t i = 0; i < requests; ++i) {
        const usb_redir_header header{usb_redir_control_packet, static_cast<std::uint32_t>(sizeof h), first_id + i};
        std::memcpy(wire.data() + i * packet, &header, sizeof header);
        std::memcpy(wire.data() + i * packet + sizeof header, &h, sizeof h);
    }
    std::size_t offset = 0;
    do {
        offset = d.host.send_some(wire, offset);
    } while (offset < wire.size() && d.host.writable_within(1000));
    const long after = d.server.resident_kib();
    const std::size_t taken = (offset + packet - 1) / packet; // a packet begun is finished below
    std::printf("the socket took %zu of %zu requests; server %ld KiB before, %ld KiB after\n", taken, requests, before,
                after);
    EXPECT_LT(taken, requests / 10) << "the server went on reading requests nobody read the replies to";
    EXPECT_LT(after - before, 8 * 1024) << "KiB the server grew by";

    wire.resize(taken * packet);
    ASSERT_TRUE(d.host.pump_until(
        [&] {
            offset = d.host.send_some(wire, offset);
            return d.host.controls.size() == taken;
        },
        30))
        << d.host.controls.size() << " of " << taken << " answered";
    std::size_t in_order = 0;
    for (const auto &[id, reply] : d.host.controls) {
        if (id == first_id + in_order && reply.status == usb_redir_success && reply.data.size() == 2) {
            ++in_order;
        }
    }
    EXPECT_EQ(in_order, taken);
}

// Reads one line from the server's control channel, up to its newline
// (false when none came whole within `seconds`), keeping the USB side
// served meanwhile; what came is in `line` either way.
bool read_line(redir_host *host, int control, std::string &line, int seconds = 5)
{
    line.clear();
    const auto line_came = [&] {
        char c;
        while (::recv(control, &c, 1, MSG_DONTWAIT) == 1) {
            if (c == '\n') {
                return true;
            }
            line.push_back(c);
        }
        return false;
    };
    if (host != nullptr) {
        return host->pump_until(line_came, seconds);
    }
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end;) {
        if (line_came()) {
            return true;
        }
        pollfd p{control, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return false;
}

// Sends one line on the server's control channel and returns the line that
// answers it.
std::string ask_server(redir_host *host, int control, const std::string &line)
{
    const std::string text = line + "\n";
    EXPECT_EQ(::send(control, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::string reply;
    EXPECT_TRUE(read_line(host, control, reply)) << "asked \"" << line << "\", heard \"" << reply << "\"";
    return reply;
}

// A batch: the control channel switches cases; the unplug point pulls the
// device out at the asked request instead of answering it.
TEST(usbredir_face, a_batch_case_unplugs_at_its_request)
{
    const std::string dir = scratch("batch");
    std::ofstream(dir + "/cases.txt") << "plain\t-\t\n"
                                      << "gone\trequest=0x0B:2\ttap idcode=0x22955049\n"
                                      << "empty\t-\tdevices none\n";
    server_process server({dir + "/usb.sock", dir + "/control.sock", dir + "/cases.txt"}, {}, dir + "/server.log");
    redir_host host(connect_to(dir + "/usb.sock"));
    int control = connect_to(dir + "/control.sock");
    ASSERT_GE(control, 0);
    auto ask = [&](const std::string &line) { return ask_server(&host, control, line); };
    EXPECT_EQ(ask("ask 1 case gone"), "answer 1 detached gone");
    EXPECT_FALSE(host.connected);
    EXPECT_EQ(ask("ask 2 attach"), "answer 2 attached 1");
    ASSERT_TRUE(host.pump_until([&] { return host.connected; }));
    EXPECT_EQ(host.control_now(0x40, 0x0B, 0x0000, 1, 0).status, usb_redir_success);
    std::uint64_t second = host.control(0x40, 0x0B, 0x0200, 1, 0);
    ASSERT_TRUE(host.pump_until([&] { return !host.connected; }));
    EXPECT_EQ(host.controls.count(second), 0u);
    EXPECT_EQ(ask("ask 3 case empty"), "answer 3 detached empty");
    EXPECT_EQ(ask("ask 4 attach"), "answer 4 attached 0");
    EXPECT_EQ(ask("ask 5 case missing"), "answer 5 unknown missing");
    EXPECT_EQ(host.disconnects, 1);
    ::close(control);
}

// The guest reads the channel with a shell, which can drop bytes and ask
// again: a question may come in pieces, a number already answered gets its
// answer again and is not acted on again (here: a second case under the
// same number stays unasked), and what is not a question is refused without
// a number.
TEST(usbredir_face, the_control_channel_answers_a_repeated_question_as_before)
{
    const std::string dir = scratch("channel");
    std::ofstream(dir + "/cases.txt") << "one\t-\t\n"
                                      << "two\t-\t\n";
    server_process server({dir + "/usb.sock", dir + "/control.sock", dir + "/cases.txt"}, {}, dir + "/server.log");
    const int control = connect_to(dir + "/control.sock");
    ASSERT_GE(control, 0);
    for (char c : std::string("ask 1 case one\n")) {
        ASSERT_EQ(::send(control, &c, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string line;
    EXPECT_TRUE(read_line(nullptr, control, line));
    EXPECT_EQ(line, "answer 1 detached one");
    EXPECT_EQ(ask_server(nullptr, control, "ask 1 case two"), "answer 1 detached one");
    EXPECT_EQ(ask_server(nullptr, control, "ask 2 requests"), "answer 2 requests control=0 strings=0");
    EXPECT_EQ(ask_server(nullptr, control, "attach"), "refused attach");
    EXPECT_EQ(ask_server(nullptr, control, "ask x attach"), "refused ask x attach");
    EXPECT_EQ(ask_server(nullptr, control, "ask 3 case two"), "answer 3 detached two");
    ::close(control);
    // No virtual machine ever came: the server waits for one until ended.
    EXPECT_EQ(server.finish(SIGTERM), 128 + SIGTERM);
}

// How the guest's reading is tried: while a case with answers=split is
// current, each answer comes in two halves a moment apart, and a reader
// that waits gets it whole; with answers=cut only the first half of each
// answer ever comes, asked again or not.
TEST(usbredir_face, answers_can_be_split_or_cut_for_a_test_of_the_guest)
{
    const std::string dir = scratch("cut");
    std::ofstream(dir + "/cases.txt") << "halves\t-\t\tanswers=split\n"
                                      << "cut\t-\t\tanswers=cut\n";
    server_process server({dir + "/usb.sock", dir + "/control.sock", dir + "/cases.txt"}, {}, dir + "/server.log");
    const int control = connect_to(dir + "/control.sock");
    ASSERT_GE(control, 0);
    EXPECT_EQ(ask_server(nullptr, control, "ask 1 case halves"), "answer 1 detached halves");
    EXPECT_EQ(ask_server(nullptr, control, "ask 2 requests"), "answer 2 requests control=0 strings=0");

    const std::string question = "ask 3 case cut\n";
    std::string heard;
    for (int asked = 0; asked < 2; ++asked) {
        ASSERT_EQ(::send(control, question.data(), question.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(question.size()));
        std::string line;
        EXPECT_FALSE(read_line(nullptr, control, line, 1));
        heard += line;
    }
    // The first 11 of the 22 bytes of "answer 3 detached cut\n", once for each time asked.
    EXPECT_EQ(heard, "answer 3 deanswer 3 de");
    ::close(control);
    EXPECT_EQ(server.finish(SIGTERM), 128 + SIGTERM);
}

// A bench's second device: served from the environment, plugged in from the
// start, with a control channel that tells the control requests the host
// made of it and the string descriptor reads among them.
TEST(usbredir_face, a_plugged_device_counts_its_string_descriptor_reads)
{
    const std::string dir = scratch("requests");
    server_process server({dir + "/usb.sock", dir + "/control.sock"}, {{"FT232H_EMU_SCENARIO", "device chip=ft232r"}},
                          dir + "/server.log");
    redir_host host(connect_to(dir + "/usb.sock"));
    int control = connect_to(dir + "/control.sock");
    ASSERT_GE(control, 0);
    auto ask = [&](const std::string &line) { return ask_server(&host, control, line); };
    ASSERT_TRUE(host.pump_until([&] { return host.connected; }));
    EXPECT_EQ(ask("ask 1 requests"), "answer 1 requests control=0 strings=0");
    EXPECT_EQ(host.control_now(0x80, 0x06, 0x0100, 0, 18).status, usb_redir_success);
    EXPECT_EQ(host.control_now(0x80, 0x06, 0x0300, 0, 255).status, usb_redir_success);
    EXPECT_EQ(host.control_now(0x80, 0x06, 0x0302, 0x0409, 255).status, usb_redir_success);
    EXPECT_EQ(host.control_now(0x40, 0x09, 0x0010, 1, 0).status, usb_redir_success);
    EXPECT_EQ(ask("ask 2 requests"), "answer 2 requests control=4 strings=2");
    ::close(control);
}

void PrintTo(const redir_host::setting_reply &r, std::ostream *out)
{
    *out << "{type " << r.type << ", status " << int(r.status) << ", interface " << int(r.interface) << ", value "
         << int(r.value) << "}";
}

// The face's own answers, beside the chip's control requests: the
// configuration and the alternate settings, each with its status and the
// value it reports, a stall where the chip has no such setting; and the
// configuration get_configuration reports after each.
struct answer_case {
    std::string name;
    std::string scenario;
    std::function<std::uint64_t(redir_host &)> ask;
    redir_host::setting_reply answer;
    std::uint8_t configuration_after;
};

void PrintTo(const answer_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<answer_case> answers()
{
    const std::uint32_t configuration = usb_redir_configuration_status;
    const std::uint32_t alt_setting = usb_redir_alt_setting_status;
    return {
        {"get_configuration",
         "",
         [](redir_host &h) { return h.get_configuration(); },
         {configuration, usb_redir_success, 0, 1},
         1},
        {"set_configuration_1",
         "",
         [](redir_host &h) { return h.set_configuration(1); },
         {configuration, usb_redir_success, 0, 1},
         1},
        {"set_configuration_0_unconfigures",
         "",
         [](redir_host &h) { return h.set_configuration(0); },
         {configuration, usb_redir_success, 0, 0},
         0},
        {"set_configuration_2_stalls",
         "",
         [](redir_host &h) { return h.set_configuration(2); },
         {configuration, usb_redir_stall, 0, 1},
         1},
        {"get_alt_setting",
         "",
         [](redir_host &h) { return h.get_alt_setting(0); },
         {alt_setting, usb_redir_success, 0, 0},
         1},
        {"set_alt_setting_0",
         "",
         [](redir_host &h) { return h.set_alt_setting(0, 0); },
         {alt_setting, usb_redir_success, 0, 0},
         1},
        {"set_alt_setting_1_stalls",
         "",
         [](redir_host &h) { return h.set_alt_setting(0, 1); },
         {alt_setting, usb_redir_stall, 0, 0},
         1},
        {"interface_1_set_alt_setting_stalls",
         "",
         [](redir_host &h) { return h.set_alt_setting(1, 0); },
         {alt_setting, usb_redir_stall, 1, 0},
         1},
        {"interface_1_get_alt_setting_stalls",
         "",
         [](redir_host &h) { return h.get_alt_setting(1); },
         {alt_setting, usb_redir_stall, 1, 0},
         1},
        {"ft2232h_interface_1_set_alt_setting",
         "device chip=ft2232h",
         [](redir_host &h) { return h.set_alt_setting(1, 0); },
         {alt_setting, usb_redir_success, 1, 0},
         1},
        {"ft2232h_interface_1_get_alt_setting",
         "device chip=ft2232h",
         [](redir_host &h) { return h.get_alt_setting(1); },
         {alt_setting, usb_redir_success, 1, 0},
         1},
        {"ft2232h_interface_2_set_alt_stalls",
         "device chip=ft2232h",
         [](redir_host &h) { return h.set_alt_setting(2, 0); },
         {alt_setting, usb_redir_stall, 2, 0},
         1},
        // An unconfigured device has no interface to set.
        {"set_alt_setting_unconfigured_is_refused",
         "",
         [](redir_host &h) {
             h.set_configuration(0);
             return h.set_alt_setting(0, 0);
         },
         {alt_setting, usb_redir_inval, 0, 0},
         0},
    };
}

class usbredir_answer : public ::testing::TestWithParam<answer_case> {};

TEST_P(usbredir_answer, has_its_status_and_value)
{
    const answer_case &c = GetParam();
    served_device d("answer_" + c.name, c.scenario);
    ASSERT_TRUE(d.ready) << test_support::read_whole_file(d.directory + "/server.log");
    const std::uint64_t id = c.ask(d.host);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.settings.count(id) > 0; })) << "no answer";
    EXPECT_EQ(d.host.settings[id], c.answer);
    const std::uint64_t after = d.host.get_configuration();
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.settings.count(after) > 0; })) << "no answer";
    EXPECT_EQ(d.host.settings[after],
              (redir_host::setting_reply{usb_redir_configuration_status, usb_redir_success, 0, c.configuration_after}));
}

INSTANTIATE_TEST_SUITE_P(usbredir_face, usbredir_answer, ::testing::ValuesIn(answers()),
                         [](const ::testing::TestParamInfo<answer_case> &info) { return info.param.name; });

// What a USB port reset and the chip's reset request restore, read back
// over the wire: the port reset brings back the power-on latency timer,
// pins and bit mode, and the configuration the host's enumeration selects;
// the reset request keeps them all.
struct reset_case {
    std::string name;
    std::function<void(redir_host &)> reset;
    bool back_to_power_on;
};

void PrintTo(const reset_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<reset_case> resets()
{
    return {
        {"usb_port_reset", [](redir_host &h) { h.reset(); }, true},
        {"reset_request",
         [](redir_host &h) { EXPECT_EQ(h.control_now(0x40, 0x00, 0, 1, 0).status, usb_redir_success); }, false},
    };
}

class usbredir_reset : public ::testing::TestWithParam<reset_case> {};

TEST_P(usbredir_reset, restores_what_the_chip_restores)
{
    const reset_case &c = GetParam();
    served_device d("reset_" + c.name);
    ASSERT_TRUE(d.ready) << test_support::read_whole_file(d.directory + "/server.log");
    redir_host &host = d.host;
    ASSERT_EQ(host.control_now(0xC0, 0x0C, 0, 1, 1).data, bytes({0xFF}));
    ASSERT_EQ(host.control_now(0x40, 0x09, 2, 1, 0).status, usb_redir_success);
    ASSERT_EQ(host.control_now(0x40, 0x0B, 0x0200, 1, 0).status, usb_redir_success);
    // TCK, TDI and TMS driven, TMS high.
    const std::uint64_t out = host.bulk(0x02, {0x80, 0x08, 0x0B});
    ASSERT_TRUE(host.pump_until([&] { return host.bulks.count(out) > 0; }));
    ASSERT_EQ(host.control_now(0xC0, 0x0C, 0, 1, 1).data, bytes({0xFC}));
    const std::uint64_t unconfigure = host.set_configuration(0);
    ASSERT_TRUE(host.pump_until([&] { return host.settings.count(unconfigure) > 0; }));

    c.reset(host);

    const std::uint64_t configuration = host.get_configuration();
    ASSERT_TRUE(host.pump_until([&] { return host.settings.count(configuration) > 0; })) << "no answer";
    EXPECT_EQ(host.settings[configuration].value, c.back_to_power_on ? 1 : 0);
    const control_reply latency = host.control_now(0xC0, 0x0A, 0, 1, 1);
    EXPECT_EQ(latency.status, usb_redir_success);
    EXPECT_EQ(latency.data, bytes({c.back_to_power_on ? 16 : 2}));
    EXPECT_EQ(host.control_now(0xC0, 0x0C, 0, 1, 1).data, bytes({c.back_to_power_on ? 0xFF : 0xFC}));
    // The bad-command probe, on a configured device as a host sends it: an
    // MPSSE echoes it; in the serial mode of power-on the bytes go out as
    // serial data and only the status comes.
    const std::uint64_t configure = host.set_configuration(1);
    ASSERT_TRUE(host.pump_until([&] { return host.settings.count(configure) > 0; }));
    const std::uint64_t probe = host.bulk(0x02, {0xAA, 0x87});
    ASSERT_TRUE(host.pump_until([&] { return host.bulks.count(probe) > 0; }));
    EXPECT_EQ(read_payload(host, 1, 4), c.back_to_power_on ? bytes({}) : bytes({0xFA, 0xAA}));
}

INSTANTIATE_TEST_SUITE_P(usbredir_face, usbredir_reset, ::testing::ValuesIn(resets()),
                         [](const ::testing::TestParamInfo<reset_case> &info) { return info.param.name; });

// Every packet a usb-redir peer may send for what a FT232H has no endpoint
// for is answered with its status, and the server goes on serving.
struct unserved_case {
    std::string name;
    std::uint32_t type;
    std::vector<std::uint8_t> body; // type header, then data
    redir_host::status_reply answer;
};

void PrintTo(const unserved_case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::uint8_t> le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<unserved_case> unserved()
{
    return {
        {"start_iso_stream",
         usb_redir_start_iso_stream,
         bytes({0x83, 8, 4}),
         {usb_redir_iso_stream_status, usb_redir_inval, 0x83}},
        {"stop_iso_stream",
         usb_redir_stop_iso_stream,
         bytes({0x83}),
         {usb_redir_iso_stream_status, usb_redir_inval, 0x83}},
        {"start_interrupt_receiving",
         usb_redir_start_interrupt_receiving,
         bytes({0x83}),
         {usb_redir_interrupt_receiving_status, usb_redir_inval, 0x83}},
        {"stop_interrupt_receiving",
         usb_redir_stop_interrupt_receiving,
         bytes({0x81}),
         {usb_redir_interrupt_receiving_status, usb_redir_inval, 0x81}},
        {"alloc_bulk_streams",
         usb_redir_alloc_bulk_streams,
         le32(0x00020002) + le32(4),
         {usb_redir_bulk_streams_status, usb_redir_inval, 0x00020002}},
        {"free_bulk_streams",
         usb_redir_free_bulk_streams,
         le32(0x00020002),
         {usb_redir_bulk_streams_status, usb_redir_inval, 0x00020002}},
        {"iso_out",
         usb_redir_iso_packet,
         bytes({0x03, 0, 2, 0, 0xAA, 0xBB}),
         {usb_redir_iso_stream_status, usb_redir_inval, 0x03}},
        {"interrupt_out",
         usb_redir_interrupt_packet,
         bytes({0x04, 0, 1, 0, 0xAA}),
         {usb_redir_interrupt_packet, usb_redir_inval, 0x04}},
    };
}

class usbredir_unserved : public ::testing::TestWithParam<unserved_case> {};

TEST_P(usbredir_unserved, is_answered_and_the_server_serves_on)
{
    const unserved_case &c = GetParam();
    served_device d("unserved_" + c.name);
    ASSERT_LT(d.socket.size(), 100u);
    ASSERT_TRUE(d.ready);
    const std::uint64_t id = d.host.send_raw(c.type, c.body);
    ASSERT_TRUE(d.host.pump_until([&] { return d.host.statuses.count(id) > 0; }))
        << test_support::read_whole_file(d.directory + "/server.log");
    EXPECT_EQ(d.host.statuses[id], c.answer);
    const control_reply descriptor = d.host.control_now(0x80, 0x06, 0x0100, 0, 18);
    EXPECT_EQ(descriptor.status, usb_redir_success);
    EXPECT_EQ(descriptor.data.size(), 18u);
    EXPECT_EQ(d.server.finish(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(test_support::read_whole_file(d.directory + "/server.log"), "");
}

INSTANTIATE_TEST_SUITE_P(usbredir_face, usbredir_unserved, ::testing::ValuesIn(unserved()),
                         [](const ::testing::TestParamInfo<unserved_case> &info) { return info.param.name; });

bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// How the server ends: exit status, what it says, and no socket file left.
struct ending_case {
    std::string name;
    std::string scenario;
    std::function<void(redir_host &)> peer; // what the peer does before the end
    int signal;                             // sent to the server after that; 0: none
    int exit_status;
    std::string message;
};

void PrintTo(const ending_case &c, std::ostream *out)
{
    *out << c.name;
}

const std::string broke = "ft232h-emu usbredir: the peer broke the usbredir protocol: ";

std::vector<ending_case> endings()
{
    return {
        {"peer_leaves", "", [](redir_host &) {}, 0, 0, ""},
        {"terminated", "", [](redir_host &) {}, SIGTERM, 128 + SIGTERM, ""},
        {"interrupted", "", [](redir_host &) {}, SIGINT, 128 + SIGINT, ""},
        // A fault that never took effect fails the run: every interface's,
        // and the string descriptors', said in the device's order.
        {"unfired_fault_peer_leaves", "fault reply=99 withhold", [](redir_host &) {}, 0, 64,
         "ft232h-emu: 'fault reply=99 withhold' never took effect\n"},
        {"unfired_string_fault_peer_leaves", "fault string=9 length=3", [](redir_host &) {}, 0, 64,
         "ft232h-emu: 'fault string=9 length=3' never took effect\n"},
        {"unfired_faults_of_every_interface",
         "device chip=ft4232h; fault reply=97 withhold; interface B; "
         "fault reply=98 withhold; interface D; fault reply=99 extra=0x55; fault string=3 length=4",
         [](redir_host &) {}, 0, 64,
         "ft232h-emu: 'fault reply=97 withhold' never took effect\n"
         "ft232h-emu: 'fault reply=98 withhold' never took effect\n"
         "ft232h-emu: 'fault reply=99 extra=0x55' never took effect\n"
         "ft232h-emu: 'fault string=3 length=4' never took effect\n"},
        // A string fault that took effect is not said.
        {"fired_string_fault", "fault string=2 length=4",
         [](redir_host &h) { h.control_now(0x80, 0x06, 0x0302, 0x0409, 255); }, 0, 0, ""},
        {"unfired_fault_peer_breaks_protocol", "fault reply=99 withhold", [](redir_host &h) { h.send_raw(77, {}); }, 0,
         64,
         broke + "usbredirparser: error invalid usb-redir packet type: 77\n"
                 "ft232h-emu: 'fault reply=99 withhold' never took effect\n"},
        {"unfired_fault_terminated", "fault reply=1 pieces=3", [](redir_host &) {}, SIGTERM, 128 + SIGTERM,
         "ft232h-emu: 'fault reply=1 pieces=3' never took effect\n"},
        {"unknown_packet_type", "", [](redir_host &h) { h.send_raw(77, {}); }, 0, 1,
         broke + "usbredirparser: error invalid usb-redir packet type: 77\n"},
        {"device_side_packet", "", [](redir_host &h) { h.send_raw(usb_redir_device_disconnect, {}); }, 0, 1,
         broke + "usbredirparser: error invalid usb-redir packet type: 2\n"},
        // Filters are a capability this face does not offer.
        {"filter_without_the_capability", "",
         [](redir_host &h) {
             const std::string rules = "-1,-1,-1,-1,1";
             // The rules go with their terminating NUL, as usbredir sends them.
             std::vector<std::uint8_t> packet(rules.begin(), rules.end());
             packet.push_back(0);
             h.send_raw(usb_redir_filter_filter, packet);
         },
         0, 1, broke + "usbredirparser: error filter_filter without cap_filter\n"},
        {"garbage", "", [](redir_host &h) { h.send_bytes(std::vector<std::uint8_t>(64, 0xEE)); }, 0, 1,
         broke + "usbredirparser: error invalid usb-redir packet type: 4008636142\n"},
    };
}

class usbredir_ending : public ::testing::TestWithParam<ending_case> {};

TEST_P(usbredir_ending, has_its_status_and_leaves_no_socket_file)
{
    const ending_case &c = GetParam();
    // Short: a socket path has at most 107 bytes.
    const std::string dir = scratch("end_" + c.name);
    const std::string socket = dir + "/usb.sock";
    server_process server({socket}, {{"FT232H_EMU_SCENARIO", c.scenario}}, dir + "/server.log");
    {
        const int fd = connect_to(socket);
        ASSERT_GE(fd, 0) << test_support::read_whole_file(dir + "/server.log");
        redir_host host(fd);
        ASSERT_TRUE(host.pump_until([&] { return host.connected; }));
        c.peer(host);
        if (c.signal != 0) {
            // The server has taken what the peer sent in before the signal.
            host.control_now(0x80, 0x06, 0x0100, 0, 18);
            EXPECT_EQ(server.finish(c.signal), c.exit_status);
        }
    }
    // Without a signal the server ends by itself: on what the peer sent, or
    // once the peer has gone.
    if (c.signal == 0) {
        EXPECT_EQ(server.finish(), c.exit_status);
    }
    EXPECT_EQ(test_support::read_whole_file(dir + "/server.log"), c.message);
    EXPECT_FALSE(exists(socket));
    EXPECT_FALSE(exists(socket + ".new"));
}

INSTANTIATE_TEST_SUITE_P(usbredir_face, usbredir_ending, ::testing::ValuesIn(endings()),
                         [](const ::testing::TestParamInfo<ending_case> &info) { return info.param.name; });

struct refusal_case {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string message;
};

void PrintTo(const refusal_case &c, std::ostream *out)
{
    *out << c.name;
}

std::string parser_error(const std::string &text)
{
    emu::scenario s;
    std::string error;
    EXPECT_FALSE(emu::parse_scenario(text, s, error));
    return error;
}

std::vector<refusal_case> refusals()
{
    const std::string face = "ft232h-emu usbredir: ";
    const std::string calls = ": a USB device does not see the driver's calls";
    return {
        {"call_fault",
         {{"FT232H_EMU_SCENARIO", "fault call=FT_Open status=3"}},
         face + "scenario item \"fault call=FT_Open status=3\" is refused by the usbredir face" + calls},
        {"nth_call_fault",
         {{"FT232H_EMU_SCENARIO", "fault call=FT_Write n=2 short=1"}},
         face + "scenario item \"fault call=FT_Write n=2 short=1\" is refused by the usbredir face" + calls},
        {"indexed_call_fault",
         {{"FT232H_EMU_SCENARIO", "fault at=7 status=4"}},
         face + "scenario item \"fault at=7 status=4\" is refused by the usbredir face" + calls},
        {"gone",
         {{"FT232H_EMU_SCENARIO", "fault gone=5"}},
         face + "scenario item \"fault gone=5\" is refused by the usbredir face" + calls +
             "; unplug it at a USB request instead"},
        {"virtual_clock",
         {{"FT232H_EMU_CLOCK", "virtual"}},
         face + "scenario item \"FT232H_EMU_CLOCK=virtual\" is refused by the usbredir face: a real host runs on real "
                "time"},
        {"second_device",
         {{"FT232H_EMU_SCENARIO", "device; device serial=B"}},
         face + "scenario item \"device (the second)\" is refused by the usbredir face: one usb-redir channel "
                "carries one device"},
        {"location",
         {{"FT232H_EMU_SCENARIO", "device location=0x21"}},
         face + "scenario item \"device location=0x21\" is refused by the usbredir face: the host's bus gives the "
                "device its location"},
        {"bus_model",
         {{"FT232H_EMU_SCENARIO", "bus transfer_us=125"}},
         face + "scenario item \"bus transfer_us=125\" is refused by the usbredir face: the device is on the host's "
                "bus, which takes the time it takes"},
        {"transfer_counts",
         {{"FT232H_EMU_TRANSFER_COUNTS", "/tmp/counts"}},
         face + "scenario item \"FT232H_EMU_TRANSFER_COUNTS\" is refused by the usbredir face: the transfers are the "
                "host's, counted on its side"},
        {"host_record",
         {{"FT232H_EMU_HOST_RECORD", "/tmp/record"}},
         face + "scenario item \"FT232H_EMU_HOST_RECORD\" is refused by the usbredir face: the claims and kernel "
                "drivers are the host's, seen on its side"},
        {"call_trace",
         {{"FT232H_EMU_TRACE", "/tmp/trace"}},
         face + "scenario item \"FT232H_EMU_TRACE\" is refused by the usbredir face: it traces the driver's calls, "
                "which a USB device does not see"},
        {"malformed", {{"FT232H_EMU_SCENARIO", "tap idcode=zz"}}, face + "scenario: " + parser_error("tap idcode=zz")},
        {"string_fault_twice",
         {{"FT232H_EMU_SCENARIO", "fault string=2 length=4; fault string=2 length=6"}},
         face + "scenario: line 1: item 'fault string=2 length=6': a second fault on string 2 for the device (line 1)"},
        {"unplug_point",
         {{"FT232H_EMU_USB_UNPLUG", "request=0x123"}},
         face + "FT232H_EMU_USB_UNPLUG \"request=0x123\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        // The unplug point's numbers are written as a scenario's: no sign,
        // no blank, no leading zero that one reader takes for octal.
        {"unplug_point_plus_sign",
         {{"FT232H_EMU_USB_UNPLUG", "out=+5"}},
         face + "FT232H_EMU_USB_UNPLUG \"out=+5\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        {"unplug_point_leading_zero",
         {{"FT232H_EMU_USB_UNPLUG", "out=010"}},
         face + "FT232H_EMU_USB_UNPLUG \"out=010\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        {"unplug_point_leading_blank",
         {{"FT232H_EMU_USB_UNPLUG", "out= 5"}},
         face + "FT232H_EMU_USB_UNPLUG \"out= 5\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        {"unplug_point_signed_count",
         {{"FT232H_EMU_USB_UNPLUG", "request=0x0B:+2"}},
         face + "FT232H_EMU_USB_UNPLUG \"request=0x0B:+2\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        {"unplug_point_octal_value",
         {{"FT232H_EMU_USB_UNPLUG", "request=0x0B/010"}},
         face + "FT232H_EMU_USB_UNPLUG \"request=0x0B/010\" is not -, request=0xRR[/VALUE][:K] or out=K"},
        {"unplug_point_negative_request",
         {{"FT232H_EMU_USB_UNPLUG", "request=-1"}},
         face + "FT232H_EMU_USB_UNPLUG \"request=-1\" is not -, request=0xRR[/VALUE][:K] or out=K"},
    };
}

class usbredir_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(usbredir_refusal, is_made_at_start_with_status_64)
{
    const refusal_case &c = GetParam();
    const std::string dir = scratch("refusal_" + c.name);
    child_command command;
    command.argv = {USBREDIR_SERVER, dir + "/usb.sock"};
    command.environment = c.environment;
    command.unset_prefixes = {"FT232H_EMU_"};
    command.output_directory = dir;
    command.time_limit_seconds = 10;
    child_run run = test_support::run_child(command);
    EXPECT_EQ(run.exit_status, 64) << test_support::how_it_ended(run);
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(run.stderr_text, c.message + "\n");
    struct stat st {};
    EXPECT_NE(::stat((dir + "/usb.sock").c_str(), &st), 0) << "nothing may be served";
}

INSTANTIATE_TEST_SUITE_P(usbredir_face, usbredir_refusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<refusal_case> &info) { return info.param.name; });

// Empty variables count as unset, as in every face: the default device,
// plugged in for good.
TEST(usbredir_face, empty_variables_are_unset)
{
    const std::string dir = scratch("empty_variables");
    server_process server({dir + "/usb.sock"},
                          {{"FT232H_EMU_SCENARIO", ""},
                           {"FT232H_EMU_USB_UNPLUG", ""},
                           {"FT232H_EMU_CLOCK", ""},
                           {"FT232H_EMU_TRACE", ""}},
                          dir + "/server.log");
    redir_host host(connect_to(dir + "/usb.sock"));
    ASSERT_TRUE(host.pump_until([&] { return host.connected; }));
    std::uint64_t out = host.bulk(0x02, {0xAA});
    ASSERT_TRUE(host.pump_until([&] { return host.bulks.count(out) > 0; }));
    EXPECT_EQ(host.bulks[out].status, usb_redir_success);
    EXPECT_TRUE(host.connected);
    EXPECT_EQ(server.finish(SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(test_support::read_whole_file(dir + "/server.log"), "");
}

// A batch takes every scenario from its case file: the variables that
// would give one are refused rather than ignored.
TEST(usbredir_face, a_batch_refuses_the_scenario_variables)
{
    const std::string dir = scratch("batch_variables");
    std::ofstream(dir + "/cases.txt") << "good\t-\t\n";
    child_command command;
    command.argv = {USBREDIR_SERVER, dir + "/usb.sock", dir + "/control.sock", dir + "/cases.txt"};
    command.environment = {{"FT232H_EMU_SCENARIO", "target none"}};
    command.unset_prefixes = {"FT232H_EMU_"};
    command.output_directory = dir;
    command.time_limit_seconds = 10;
    child_run run = test_support::run_child(command);
    EXPECT_EQ(run.exit_status, 64);
    EXPECT_EQ(run.stdout_text, "");
    EXPECT_EQ(run.stderr_text, "ft232h-emu usbredir: FT232H_EMU_SCENARIO is refused with a case file: each case "
                               "gives its own scenario\n");
}

TEST(usbredir_face, a_case_file_names_the_case_it_refuses)
{
    const std::string dir = scratch("refused_case");
    std::ofstream(dir + "/cases.txt") << "good\t-\t\nbad\tout=0\t\n";
    child_command command;
    command.argv = {USBREDIR_SERVER, dir + "/usb.sock", dir + "/control.sock", dir + "/cases.txt"};
    command.output_directory = dir;
    command.time_limit_seconds = 10;
    child_run run = test_support::run_child(command);
    EXPECT_EQ(run.exit_status, 64);
    EXPECT_EQ(run.stderr_text,
              "ft232h-emu usbredir: " + dir +
                  "/cases.txt:2: unplug point \"out=0\" is not -, request=0xRR[/VALUE][:K] or out=K\n");
}

} // namespace
