// The usbredir face against a peer that sends random valid packet
// sequences: every packet type a usb-redir guest may send (control, bulk,
// iso and interrupt, the stream and receiving requests, configuration,
// alternate settings, reset, cancels), with the device pulled out and
// plugged in again between them and the chip's clock moved on. The face
// runs in-process over a socket pair, on a virtual clock, under the
// sanitizers. What must hold: it never takes a valid packet for a broken
// protocol, never answers what was not asked or twice, never answers with
// more than was asked for, and every request is answered once the peer
// cancels what it still waits for.
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <usbredirparser.h>

#include "board.h"
#include "clock.h"
#include "ftdi_usb_device.h"
#include "usbredir_device.h"

namespace {

[[noreturn]] void violated(const char *what, std::uint64_t id)
{
    std::fprintf(stderr, "usbredir peer fuzz: %s (packet id %llu)\n", what, static_cast<unsigned long long>(id));
    std::abort();
}

// The input, read a byte at a time; zeros once it is used up.
class input_bytes {
  public:
    input_bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What the peer asked and may still wait for: the most it may get back.
struct asked {
    std::uint32_t type;
    std::size_t most = 0; // bytes an answer may carry
};

// The usb-redir guest's side: raw packets out, the face's answers parsed.
class fuzz_peer {
  public:
    explicit fuzz_peer(int fd) : fd_(fd)
    {
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->log_func = [](void *, int, const char *) {};
        parser_->read_func = [](void *p, std::uint8_t *data, int count) -> int {
            const ssize_t got = ::recv(self(p).fd_, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
            return got > 0 ? static_cast<int>(got) : (got == 0 ? -1 : (errno == EAGAIN ? 0 : -1));
        };
        parser_->write_func = [](void *p, std::uint8_t *data, int count) -> int {
            const ssize_t put = ::send(self(p).fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
            return put >= 0 ? static_cast<int>(put) : (errno == EAGAIN ? 0 : -1);
        };
        parser_->device_connect_func = [](void *p, usb_redir_device_connect_header *) { self(p).connected = true; };
        parser_->device_disconnect_func = [](void *p) {
            // The peer fails what it still waits for on its own side.
            self(p).connected = false;
            self(p).waiting.clear();
        };
        parser_->interface_info_func = [](void *, usb_redir_interface_info_header *) {};
        parser_->ep_info_func = [](void *, usb_redir_ep_info_header *) {};
        parser_->hello_func = [](void *, usb_redir_hello_header *) {};
        parser_->configuration_status_func = [](void *p, std::uint64_t id, usb_redir_configuration_status_header *) {
            self(p).answered(id, usb_redir_get_configuration, 0);
        };
        parser_->alt_setting_status_func = [](void *p, std::uint64_t id, usb_redir_alt_setting_status_header *) {
            self(p).answered(id, usb_redir_get_alt_setting, 0);
        };
        parser_->iso_stream_status_func = [](void *p, std::uint64_t id, usb_redir_iso_stream_status_header *) {
            self(p).answered(id, usb_redir_start_iso_stream, 0);
        };
        parser_->interrupt_receiving_status_func = [](void *p, std::uint64_t id,
                                                      usb_redir_interrupt_receiving_status_header *) {
            self(p).answered(id, usb_redir_start_interrupt_receiving, 0);
        };
        parser_->bulk_streams_status_func = [](void *p, std::uint64_t id, usb_redir_bulk_streams_status_header *) {
            self(p).answered(id, usb_redir_alloc_bulk_streams, 0);
        };
        parser_->bulk_receiving_status_func = [](void *, std::uint64_t id, usb_redir_bulk_receiving_status_header *) {
            violated("a bulk receiving status nobody asked for", id);
        };
        parser_->control_packet_func = [](void *p, std::uint64_t id, usb_redir_control_packet_header *,
                                          std::uint8_t *data, int length) {
            usbredirparser_free_packet_data(self(p).parser_, data);
            self(p).answered(id, usb_redir_control_packet, static_cast<std::size_t>(length));
        };
        parser_->bulk_packet_func = [](void *p, std::uint64_t id, usb_redir_bulk_packet_header *h, std::uint8_t *data,
                                       int length) {
            usbredirparser_free_packet_data(self(p).parser_, data);
            // Every packet the chip sends opens with its two status bytes.
            auto found = self(p).waiting.find(id);
            if (h->status == usb_redir_success && (h->endpoint & 0x80) != 0 && length < 2 &&
                found != self(p).waiting.end() && found->second.most >= 2) {
                violated("a bulk IN answer without the status bytes", id);
            }
            self(p).answered(id, usb_redir_bulk_packet, static_cast<std::size_t>(length));
        };
        parser_->iso_packet_func = [](void *p, std::uint64_t id, usb_redir_iso_packet_header *, std::uint8_t *data,
                                      int) {
            usbredirparser_free_packet_data(self(p).parser_, data);
            violated("an iso packet from a device without iso endpoints", id);
        };
        parser_->interrupt_packet_func = [](void *p, std::uint64_t id, usb_redir_interrupt_packet_header *,
                                            std::uint8_t *data, int length) {
            usbredirparser_free_packet_data(self(p).parser_, data);
            self(p).answered(id, usb_redir_interrupt_packet, static_cast<std::size_t>(length));
        };
        parser_->buffered_bulk_packet_func = [](void *p, std::uint64_t id, usb_redir_buffered_bulk_packet_header *,
                                                std::uint8_t *data, int) {
            usbredirparser_free_packet_data(self(p).parser_, data);
            violated("a buffered bulk packet nobody asked for", id);
        };
        parser_->filter_reject_func = [](void *) {};
        parser_->filter_filter_func = [](void *, usbredirfilter_rule *rules, int) { std::free(rules); };
        parser_->device_disconnect_ack_func = [](void *) {};
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        usbredirparser_init(parser_, "usbredir peer fuzz", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~fuzz_peer()
    {
        usbredirparser_destroy(parser_);
        ::close(fd_);
    }
    fuzz_peer(const fuzz_peer &) = delete;
    fuzz_peer &operator=(const fuzz_peer &) = delete;

    // Writes what the parser queued (its hello); false once it cannot.
    void flush()
    {
        while (usbredirparser_has_data_to_write(parser_) > 0) {
            if (usbredirparser_do_write(parser_) != 0) {
                violated("the face's socket took nothing", 0);
            }
        }
    }
    void take_answers()
    {
        if (usbredirparser_do_read(parser_) != 0 && errno != EAGAIN) {
            violated("the face sent what its peer's parser cannot take", 0);
        }
    }

    // One packet on the wire: header, type header and data. A cancel names
    // the packet it cancels by its own id (`named`); others take a new one.
    std::uint64_t send(std::uint32_t type, const std::vector<std::uint8_t> &body, bool answered, std::size_t most,
                       std::uint64_t named = 0)
    {
        flush();
        usb_redir_header h{};
        h.type = type;
        h.length = static_cast<std::uint32_t>(body.size());
        h.id = named != 0 ? named : ++id_;
        std::vector<std::uint8_t> wire(sizeof h);
        std::memcpy(wire.data(), &h, sizeof h);
        wire.insert(wire.end(), body.begin(), body.end());
        std::size_t sent = 0;
        while (sent < wire.size()) {
            const ssize_t put = ::send(fd_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) {
                violated("the face's socket is full", h.id);
            }
            sent += static_cast<std::size_t>(put);
        }
        if (answered) {
            waiting[h.id] = asked{type, most};
        }
        return h.id;
    }

    void answered(std::uint64_t id, std::uint32_t type, std::size_t length)
    {
        auto found = waiting.find(id);
        if (found == waiting.end()) {
            violated("an answer to nothing asked, or a second one", id);
        }
        const std::uint32_t asked_type = found->second.type;
        const bool same_kind =
            asked_type == type || (type == usb_redir_get_configuration && asked_type == usb_redir_set_configuration) ||
            (type == usb_redir_get_alt_setting && asked_type == usb_redir_set_alt_setting) ||
            (type == usb_redir_start_iso_stream &&
             (asked_type == usb_redir_stop_iso_stream || asked_type == usb_redir_iso_packet)) ||
            (type == usb_redir_start_interrupt_receiving && asked_type == usb_redir_stop_interrupt_receiving) ||
            (type == usb_redir_alloc_bulk_streams && asked_type == usb_redir_free_bulk_streams);
        if (!same_kind) {
            violated("an answer of another kind than asked", id);
        }
        if (length > found->second.most) {
            violated("an answer longer than asked for", id);
        }
        waiting.erase(found);
    }

    bool connected = false;
    std::map<std::uint64_t, asked> waiting;

  private:
    static fuzz_peer &self(void *p) { return *static_cast<fuzz_peer *>(p); }
    int fd_;
    usbredirparser *parser_;
    std::uint64_t id_ = 0;
};

std::vector<std::uint8_t> le16(std::uint16_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

void append(std::vector<std::uint8_t> &to, const std::vector<std::uint8_t> &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// The endpoints a guest may name: the chip's two, control, and some it lacks.
std::uint8_t endpoint(input_bytes &in, bool in_direction)
{
    static const std::uint8_t numbers[] = {0x01, 0x02, 0x03, 0x0F};
    return static_cast<std::uint8_t>(numbers[in.byte() % 4] | (in_direction ? 0x80 : 0x00));
}

std::unique_ptr<emu::ftdi_usb_device> new_device(emu::clock &time)
{
    return std::make_unique<emu::ftdi_usb_device>(emu::make_chip(emu::device_config{}, time), 2, 1);
}

// One round: the face takes what the peer sent, serves and answers, and
// the peer takes the answers.
void exchange(emu::usbredir_device &face, fuzz_peer &peer)
{
    peer.flush();
    for (int round = 0; round < 4; ++round) {
        const emu::usbredir_device::peer_state state = face.receive();
        if (state == emu::usbredir_device::peer_state::broke_protocol) {
            std::fprintf(stderr, "usbredir peer fuzz: %s\n", face.protocol_error().c_str());
            violated("a valid packet taken for a broken protocol", 0);
        }
        if (state == emu::usbredir_device::peer_state::gone) {
            violated("the face lost its peer", 0);
        }
        face.serve_pending();
        while (face.has_output()) {
            if (!face.send()) {
                violated("the face could not write to its peer", 0);
            }
        }
        peer.take_answers();
    }
}

void one_packet(input_bytes &in, fuzz_peer &peer)
{
    const std::uint8_t op = in.byte() % 14;
    std::vector<std::uint8_t> body;
    switch (op) {
    case 0:
    case 1: { // control, IN or OUT, standard or vendor
        const bool in_direction = op == 0;
        const std::uint8_t type = static_cast<std::uint8_t>((in.byte() & 0x60) | (in.byte() & 0x03));
        const std::uint16_t length = static_cast<std::uint16_t>(in.byte() % 2 == 0 ? in.byte() : in.word() % 4097);
        body = {static_cast<std::uint8_t>(in_direction ? 0x80 : 0x00), in.byte(),
                static_cast<std::uint8_t>(type | (in_direction ? 0x80 : 0x00)), 0};
        append(body, le16(in.word()));
        append(body, le16(in.word()));
        append(body, le16(in_direction ? length : static_cast<std::uint16_t>(length % 65)));
        if (!in_direction) {
            for (std::uint16_t i = 0; i < length % 65; ++i) {
                body.push_back(in.byte());
            }
        }
        peer.send(usb_redir_control_packet, body, true, in_direction ? length : 0);
        break;
    }
    case 2: { // bulk OUT, most often MPSSE bytes to the chip
        const std::uint8_t ep = in.byte() % 4 == 0 ? endpoint(in, false) : 0x02;
        const std::uint16_t length = in.byte();
        body = {ep, 0};
        append(body, le16(length));
        append(body, le32(0));
        append(body, le16(0));
        for (std::uint16_t i = 0; i < length; ++i) {
            body.push_back(in.byte());
        }
        peer.send(usb_redir_bulk_packet, body, true, 0);
        break;
    }
    case 3: { // bulk IN
        const std::uint8_t ep = in.byte() % 4 == 0 ? endpoint(in, true) : 0x81;
        const std::uint32_t length = in.word() % 16385;
        body = {ep, 0};
        append(body, le16(static_cast<std::uint16_t>(length & 0xFFFF)));
        append(body, le32(0));
        append(body, le16(static_cast<std::uint16_t>(length >> 16)));
        peer.send(usb_redir_bulk_packet, body, true, length);
        break;
    }
    case 4: { // cancel one that waits (answered cancelled), or one long done
        std::uint64_t id = in.word() + 1u;
        if (!peer.waiting.empty() && in.byte() % 2 == 0) {
            id = peer.waiting.begin()->first;
        }
        peer.send(usb_redir_cancel_data_packet, {}, false, 0, id);
        break;
    }
    case 5:
        peer.send(usb_redir_set_configuration, {static_cast<std::uint8_t>(in.byte() % 3)}, true, 0);
        break;
    case 6:
        peer.send(usb_redir_get_configuration, {}, true, 0);
        break;
    case 7:
        peer.send(usb_redir_set_alt_setting,
                  {static_cast<std::uint8_t>(in.byte() % 2), static_cast<std::uint8_t>(in.byte() % 2)}, true, 0);
        break;
    case 8:
        peer.send(usb_redir_get_alt_setting, {static_cast<std::uint8_t>(in.byte() % 2)}, true, 0);
        break;
    case 9:
        peer.send(usb_redir_reset, {}, false, 0);
        break;
    case 10: { // the stream and receiving requests of endpoints it lacks
        const std::uint8_t which = in.byte() % 6;
        if (which == 0) {
            peer.send(usb_redir_start_iso_stream, {endpoint(in, true), in.byte(), in.byte()}, true, 0);
        } else if (which == 1) {
            peer.send(usb_redir_stop_iso_stream, {endpoint(in, true)}, true, 0);
        } else if (which == 2) {
            peer.send(usb_redir_start_interrupt_receiving, {endpoint(in, true)}, true, 0);
        } else if (which == 3) {
            peer.send(usb_redir_stop_interrupt_receiving, {endpoint(in, true)}, true, 0);
        } else if (which == 4) {
            body = le32(in.word());
            append(body, le32(in.byte()));
            peer.send(usb_redir_alloc_bulk_streams, body, true, 0);
        } else {
            peer.send(usb_redir_free_bulk_streams, le32(in.word()), true, 0);
        }
        break;
    }
    case 11: { // iso or interrupt OUT data
        const bool iso = in.byte() % 2 == 0;
        const std::uint16_t length = in.byte() % 32;
        body = {endpoint(in, false), 0};
        append(body, le16(length));
        for (std::uint16_t i = 0; i < length; ++i) {
            body.push_back(in.byte());
        }
        peer.send(iso ? usb_redir_iso_packet : usb_redir_interrupt_packet, body, true, 0);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        violated("no socket pair", 0);
    }
    for (int fd : fds) {
        const int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    emu::virtual_clock time;
    input_bytes in(data, size);
    {
        fuzz_peer peer(fds[1]);
        emu::usbredir_device face(fds[0]);
        face.plug(new_device(time), emu::unplug_point{});
        exchange(face, peer);
        if (!peer.connected) {
            violated("the device was never announced", 0);
        }
        while (in.more()) {
            const std::uint8_t what = in.byte();
            if (what < 200) {
                one_packet(in, peer);
            } else if (what < 240) {
                time.sleep_for(emu::microseconds(static_cast<std::uint64_t>(in.byte()) * 250));
            } else if (what < 248) {
                face.unplug();
            } else if (!face.plugged()) {
                face.plug(new_device(time), emu::unplug_point{});
            }
            exchange(face, peer);
        }
        // The peer gives up on what still waits: each one is answered then.
        const std::map<std::uint64_t, asked> left = peer.waiting;
        for (const auto &entry : left) {
            peer.send(usb_redir_cancel_data_packet, {}, false, 0, entry.first);
        }
        exchange(face, peer);
        if (!peer.waiting.empty()) {
            violated("a request left unanswered after its cancel", peer.waiting.begin()->first);
        }
    }
    return 0;
}
