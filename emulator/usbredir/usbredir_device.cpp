/*
 * Plays the device's side of the usbredir protocol for one emulated FTDI device. receive() runs
 * the parser, which reads through read_socket() and calls the static on_... handlers; these find
 * their object through of(priv), ask the device and queue a reply in the parser, and send() writes
 * the queue out through write_socket(). Bulk IN requests the chip cannot answer yet wait in
 * pending_ until serve_pending() completes them. A device is announced once it is plugged in and
 * the peer's hello has come, in either order. Handlers cannot return an error, so they note it in
 * protocol_error_ or peer_gone_, which receive() and send() report afterwards.
 */
#include "usbredir_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <usbredirfilter.h>

#include "scenario_tokens.h"
#include "usb_standard.h"

namespace emu {

namespace {

constexpr std::uint8_t direction_in = 0x80;

// The replies the face keeps for a peer that does not read them: past this
// many it takes no more requests until the peer has read some, as a device
// whose buffers are full NAKs the host's next packets. A peer that sends
// and never reads then holds at most this many replies in the face.
constexpr int most_unread_replies = 64;
// The mask picks the type bits out of a request type byte: 0xC0 & 0x60 is 0x40, so a vendor
// request counts as one in either direction.
constexpr std::uint8_t type_mask = 0x60;
constexpr std::uint8_t type_vendor = 0x40;

// usbredir's endpoint tables: OUT endpoints 0-15, then IN endpoints.
constexpr int endpoint_slot(std::uint8_t address)
{
    // The direction bit moves from 0x80 down to 0x10: endpoint 0x02 gets slot 2 and endpoint 0x81
    // gets slot 17.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

// The status answer to a request about an endpoint this face does not serve
// (iso streams, interrupt receiving): the endpoint asked about, and why not.
template <typename status_header>
void answer_endpoint_request(usbredirparser *parser, std::uint64_t id, std::uint8_t endpoint, std::uint8_t why,
                             void (*send)(usbredirparser *, std::uint64_t, status_header *))
{
    // The header type is deduced from the `send` function passed in, so one body serves iso and
    // interrupt alike.
    status_header status{};
    status.endpoint = endpoint;
    status.status = why;
    send(parser, id, &status);
}

// A high-speed device has no bulk streams (USB 3 has): a request to
// allocate them and one to free them get the same answer.
void answer_bulk_streams_request(usbredirparser *parser, std::uint64_t id, std::uint32_t endpoints, std::uint8_t why)
{
    usb_redir_bulk_streams_status_header status{};
    status.endpoints = endpoints;
    status.no_streams = 0;
    status.status = why;
    usbredirparser_send_bulk_streams_status(parser, id, &status);
}

// Bulk IN is served request by request: this face offers no bulk receiving,
// and a request to start it and one to stop it get the same answer.
void answer_bulk_receiving_request(usbredirparser *parser, std::uint64_t id, std::uint32_t stream_id,
                                   std::uint8_t endpoint, std::uint8_t why)
{
    usb_redir_bulk_receiving_status_header status{};
    status.stream_id = stream_id;
    status.endpoint = endpoint;
    status.status = why;
    usbredirparser_send_bulk_receiving_status(parser, id, &status);
}

} // namespace

// Reads "-", "request=0xRR[/VALUE][:K]" or "out=K". `out` is reset first and filled in as the
// parts are read, so after a false return it may be half set and must not be used.
// "request=0x05:3" gives request 5 and count 3, and leaves the value open.
bool parse_unplug_point(const std::string &text, unplug_point &out)
{
    out = unplug_point{};
    if (text == "-") {
        return true;
    }
    // The parts are cut off from the end: first ":K", then "/VALUE", so that what is left is the
    // request number alone.
    std::string spec = text;
    std::size_t colon = spec.find(':');
    if (colon != std::string::npos) {
        std::uint32_t count = 0;
        // A count of 0 is refused because unplug_due() counts up before it compares, so the first
        // match is already number 1.
        if (!parse_number(spec.substr(colon + 1), count, false) || count == 0 || count > 1000000) {
            return false;
        }
        out.count = static_cast<unsigned>(count);
        spec.resize(colon);
    }
    std::uint32_t number = 0;
    if (spec.rfind("out=", 0) == 0) {
        // Here the number after "out=" is the count itself, so a further ":K" is refused:
        // "out=3:2" is not valid.
        if (colon != std::string::npos || !parse_number(spec.substr(4), number, false) || number == 0 ||
            number > 1000000) {
            return false;
        }
        out.what = unplug_point::kind::bulk_out;
        out.count = static_cast<unsigned>(number);
        return true;
    }
    if (spec.rfind("request=", 0) == 0) {
        std::string request = spec.substr(8);
        std::size_t slash = request.find('/');
        if (slash != std::string::npos) {
            std::uint32_t value = 0;
            // The value is compared with a control request's 16-bit value field, so nothing above
            // 0xFFFF could match.
            if (!parse_number(request.substr(slash + 1), value, false) || value > 0xFFFF) {
                return false;
            }
            out.any_value = false;
            out.value = static_cast<std::uint16_t>(value);
            request.resize(slash);
        }
        if (!parse_number(request, number, false) || number > 0xFF) {
            return false;
        }
        out.what = unplug_point::kind::vendor_request;
        out.request = static_cast<std::uint8_t>(number);
        return true;
    }
    return false;
}

// Takes over the socket, which the destructor closes. The socket should be non-blocking, since
// write_socket() sends without a flag of its own for that.
usbredir_device::usbredir_device(int socket) : socket_(socket)
{
    parser_ = usbredirparser_create();
    if (parser_ == nullptr) {
        std::fprintf(stderr, "ft232h-emu usbredir: out of memory\n");
        std::exit(1);
    }
    // The handlers are static functions, and priv is how they get back to this object. It and the
    // functions are set before usbredirparser_init(), which already queues the hello.
    parser_->priv = this;
    parser_->log_func = log;
    parser_->read_func = read_socket;
    parser_->write_func = write_socket;
    parser_->hello_func = on_hello;
    parser_->reset_func = on_reset;
    parser_->set_configuration_func = on_set_configuration;
    parser_->get_configuration_func = on_get_configuration;
    parser_->set_alt_setting_func = on_set_alt_setting;
    parser_->get_alt_setting_func = on_get_alt_setting;
    parser_->cancel_data_packet_func = on_cancel;
    parser_->control_packet_func = on_control;
    parser_->bulk_packet_func = on_bulk;
    parser_->device_disconnect_ack_func = on_disconnect_ack;
    parser_->start_iso_stream_func = on_start_iso_stream;
    parser_->stop_iso_stream_func = on_stop_iso_stream;
    parser_->start_interrupt_receiving_func = on_start_interrupt_receiving;
    parser_->stop_interrupt_receiving_func = on_stop_interrupt_receiving;
    parser_->alloc_bulk_streams_func = on_alloc_bulk_streams;
    parser_->free_bulk_streams_func = on_free_bulk_streams;
    parser_->start_bulk_receiving_func = on_start_bulk_receiving;
    parser_->stop_bulk_receiving_func = on_stop_bulk_receiving;
    parser_->iso_packet_func = on_iso;
    parser_->interrupt_packet_func = on_interrupt;
    parser_->filter_reject_func = on_filter_reject;
    parser_->filter_filter_func = on_filter_filter;
    // From here on the handlers are for packets that belong to the device's side. Receiving one is
    // an error of the peer, and each of them ends in broke_protocol().
    parser_->device_connect_func = on_device_connect;
    parser_->device_disconnect_func = on_device_disconnect;
    parser_->interface_info_func = on_interface_info;
    parser_->ep_info_func = on_ep_info;
    parser_->configuration_status_func = on_configuration_status;
    parser_->alt_setting_status_func = on_alt_setting_status;
    parser_->iso_stream_status_func = on_iso_stream_status;
    parser_->interrupt_receiving_status_func = on_interrupt_receiving_status;
    parser_->bulk_streams_status_func = on_bulk_streams_status;
    parser_->bulk_receiving_status_func = on_bulk_receiving_status;
    parser_->buffered_bulk_packet_func = on_buffered_bulk;

    // What this side offers; a capability is in use only if the peer offers it too. The 32-bit
    // bulk length is what gives length_high its meaning in bulk() and complete_in(). Bulk streams
    // and bulk receiving are left out, in line with the refusals their handlers send.
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    usbredirparser_init(parser_, "ft232h-emu usbredir", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
}

usbredir_device::~usbredir_device()
{
    usbredirparser_destroy(parser_);
    ::close(socket_);
}

// Puts a device in and starts its counts afresh. `device` may be null, for a scenario without
// devices; announce() then does nothing. Before the peer's hello the device is only stored, and
// on_hello() announces it.
void usbredir_device::plug(std::unique_ptr<ftdi_usb_device> device, const unplug_point &unplug)
{
    if (device_ != nullptr) {
        // The old device's unused faults are copied out before it is destroyed, or they would be
        // missing from the report at exit.
        const std::vector<std::string> unused = device_->faults_without_effect();
        unplugged_faults_.insert(unplugged_faults_.end(), unused.begin(), unused.end());
    }
    unplug_point_ = unplug;
    // Unplug points and request counts are per device: the K-th request is counted from this plug,
    // not from the start of the server.
    unplug_seen_ = 0;
    requests_ = request_counts();
    device_ = std::move(device);
    announce();
}

// Pulls the device out and tells the peer. It may run in the middle of a request, through
// unplug_due(), so a caller has to expect device_ to be null afterwards. Without a device it does
// nothing, which makes a second call harmless.
void usbredir_device::unplug()
{
    if (device_ == nullptr) {
        return;
    }
    const std::vector<std::string> unused = device_->faults_without_effect();
    unplugged_faults_.insert(unplugged_faults_.end(), unused.begin(), unused.end());
    device_.reset();
    // The peer fails whatever it still waits for on its own side.
    pending_.clear();
    // A device plugged in before the peer's hello was never announced, so there is no disconnect
    // to send and no ack to wait for.
    if (announced_) {
        usbredirparser_send_device_disconnect(parser_);
        // A peer without this capability sends no ack, and waiting for one would leave a "case"
        // question open for good.
        awaiting_disconnect_ack_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
        announced_ = false;
    }
}

// Joins the faults of devices already pulled out with those of the one plugged in now, so it can
// be asked at any time, also with no device.
std::vector<std::string> usbredir_device::faults_without_effect() const
{
    std::vector<std::string> items = unplugged_faults_;
    if (device_ != nullptr) {
        const std::vector<std::string> unused = device_->faults_without_effect();
        items.insert(items.end(), unused.begin(), unused.end());
    }
    return items;
}

// A device is announced by what the peer needs to set up its endpoints
// first, then the connect itself; never before the peer's hello.
void usbredir_device::announce()
{
    // Both plug() and on_hello() call this, and whichever comes second gets past the test.
    // announced_ keeps one device from being sent twice.
    if (!peer_ready_ || device_ == nullptr || announced_) {
        return;
    }
    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = static_cast<std::uint32_t>(device_->interface_count());
    for (std::size_t i = 0; i < device_->interface_count(); ++i) {
        interfaces.interface[i] = static_cast<std::uint8_t>(i);
        // 0xFF is USB's vendor-specific class, so a guest picks its driver by vendor and product
        // id and not by class.
        interfaces.interface_class[i] = 0xFF;
        interfaces.interface_subclass[i] = 0xFF;
        interfaces.interface_protocol[i] = 0xFF;
    }
    usbredirparser_send_interface_info(parser_, &interfaces);

    usb_redir_ep_info_header endpoints{};
    // Unused slots have to be marked: type 0 means a control endpoint, so a zeroed table would
    // announce 32 of them.
    std::fill(std::begin(endpoints.type), std::end(endpoints.type), static_cast<std::uint8_t>(usb_redir_type_invalid));
    // The control pipe works both ways and so fills two slots, 0 and 16.
    for (std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
        endpoints.type[endpoint_slot(control)] = usb_redir_type_control;
        endpoints.max_packet_size[endpoint_slot(control)] = device_->kind().control_packet_size;
    }
    // Each interface has one endpoint each way. With 0x81 and 0x02, slots 17 and 2 become bulk and
    // carry the interface's index.
    for (std::size_t i = 0; i < device_->interface_count(); ++i) {
        for (std::uint8_t data : {device_->endpoint_in(i), device_->endpoint_out(i)}) {
            endpoints.type[endpoint_slot(data)] = usb_redir_type_bulk;
            endpoints.max_packet_size[endpoint_slot(data)] = static_cast<std::uint16_t>(device_->packet_size());
            endpoints.interface[endpoint_slot(data)] = static_cast<std::uint8_t>(i);
        }
    }
    usbredirparser_send_ep_info(parser_, &endpoints);

    const ftdi_identity &id = device_->identity();
    usb_redir_device_connect_header connect{};
    connect.speed = id.speed == usb_speed::high ? usb_redir_speed_high : usb_redir_speed_full;
    // A device class of 0 leaves the class to the interfaces, which were sent above.
    connect.device_class = 0;
    connect.device_subclass = 0;
    connect.device_protocol = 0;
    connect.vendor_id = id.vendor_id;
    connect.product_id = id.product_id;
    connect.device_version_bcd = id.bcd_device;
    usbredirparser_send_device_connect(parser_, &connect);
    announced_ = true;
}

// Counts the requests that match the unplug point and pulls the device at the K-th. With a count
// of 3 the first two matches return false, and the third unplugs and returns true. After true the
// caller must return without a reply and without touching device_, which is gone. `request` and
// `value` matter only for vendor requests; bulk OUT passes zeros.
bool usbredir_device::unplug_due(unplug_point::kind what, std::uint8_t request, std::uint16_t value)
{
    const unplug_point &u = unplug_point_;
    bool matches = u.what == what;
    if (what == unplug_point::kind::vendor_request) {
        matches = matches && u.request == request && (u.any_value || u.value == value);
    }
    // The order matters: the counter goes up only when the request matches.
    if (!matches || ++unplug_seen_ != u.count) {
        return false;
    }
    unplug();
    return true;
}

// Serves one control request from start to end; unlike bulk IN it is never kept waiting. The reply
// starts as a copy of the request's header, so that the peer gets its own request fields back and
// only status and length change.
void usbredir_device::control(std::uint64_t id, const usb_redir_control_packet_header &h, const std::uint8_t *data,
                              int length)
{
    usb_redir_control_packet_header reply = h;
    if (device_ == nullptr) {
        reply.status = usb_redir_ioerror;
        reply.length = 0;
        usbredirparser_send_control_packet(parser_, id, &reply, nullptr, 0);
        return;
    }
    bool in = (h.requesttype & direction_in) != 0;
    // Counted before the unplug test and before the device sees the request, so one that stalls or
    // pulls the device out counts too.
    ++requests_.control;
    // GET_DESCRIPTOR of a string (its type in wValue's high byte), standard and in.
    if (h.requesttype == direction_in && h.request == usb_standard_request::get_descriptor &&
        h.value >> 8 == usb_descriptor_type::string) {
        ++requests_.string_descriptors;
    }
    if ((h.requesttype & type_mask) == type_vendor &&
        unplug_due(unplug_point::kind::vendor_request, h.request, h.value)) {
        // No reply goes out: unplug() has queued the disconnect, and that ends the request for the
        // peer.
        return;
    }
    // For IN the buffer is room for as many bytes as the host asked for; for OUT it holds the
    // bytes that came with the packet.
    std::vector<std::uint8_t> buffer(in ? h.length : static_cast<std::size_t>(length));
    if (!in && length > 0) {
        std::memcpy(buffer.data(), data, static_cast<std::size_t>(length));
    }
    control_outcome outcome =
        device_->control(h.requesttype, h.request, h.value, h.index, buffer.data(), buffer.size());
    reply.status = outcome.stalled ? usb_redir_stall : usb_redir_success;
    if (in) {
        // The device may have less to give than was asked for, so the reply carries its own
        // length. A stall carries no data.
        reply.length = static_cast<std::uint16_t>(outcome.stalled ? 0 : outcome.length);
        usbredirparser_send_control_packet(parser_, id, &reply, reply.length > 0 ? buffer.data() : nullptr,
                                           reply.length);
    } else {
        // An OUT request the device took is reported as taken in full, with no data sent back.
        reply.length = outcome.stalled ? 0 : h.length;
        usbredirparser_send_control_packet(parser_, id, &reply, nullptr, 0);
    }
}

// Serves one bulk request. OUT data goes to the chip and is answered at once, while an IN request
// joins pending_ and is answered when the chip has something to give, perhaps in a later round.
void usbredir_device::bulk(std::uint64_t id, const usb_redir_bulk_packet_header &h, const std::uint8_t *data,
                           int length)
{
    usb_redir_bulk_packet_header reply = h;
    // The length comes in two 16-bit halves: length 0 with length_high 1 asks for 65536 bytes.
    std::size_t asked = h.length | (static_cast<std::size_t>(h.length_high) << 16);
    std::size_t interface = 0;
    const bool to_host = (h.endpoint & 0x80) != 0;
    // An unconfigured device has no endpoints but the control pipe's.
    const bool configured = device_ != nullptr && device_->configuration() != 0;
    bool known = configured && device_->interface_of_endpoint(h.endpoint, to_host, interface);
    if (device_ == nullptr || !known) {
        // Three cases are told apart: no device is an I/O error, a configured device without this
        // endpoint stalls, and a device not yet configured makes the request invalid.
        reply.status = device_ == nullptr ? usb_redir_ioerror : configured ? usb_redir_stall : usb_redir_inval;
        reply.length = 0;
        reply.length_high = 0;
        usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
        return;
    }
    if (!to_host) {
        // The test comes before bulk_out(), so the data of the K-th packet does not reach the
        // chip.
        if (unplug_due(unplug_point::kind::bulk_out, 0, 0)) {
            return;
        }
        device_->bulk_out(data, static_cast<std::size_t>(length), interface);
        // The lengths are left as the request had them, which tells the peer that all of the data
        // was taken.
        reply.status = usb_redir_success;
        usbredirparser_send_bulk_packet(parser_, id, &reply, nullptr, 0);
        return;
    }
    pending_in in;
    in.id = id;
    in.endpoint = h.endpoint;
    in.buffer.resize(asked);
    // Queued even if the chip has data ready, because older requests on the same endpoint must be
    // served first. serve_pending() then answers it at once if it can.
    pending_.push_back(std::move(in));
    serve_pending();
}

// Sends what the request has gathered so far, which may be less than was asked for or nothing. It
// does not take the request out of pending_; both callers erase it afterwards.
void usbredir_device::complete_in(const pending_in &in, std::uint8_t status)
{
    usb_redir_bulk_packet_header reply{};
    reply.endpoint = in.endpoint;
    reply.status = status;
    // The length is split as the protocol wants it: 70000 bytes become length 4464 and length_high
    // 1.
    reply.length = static_cast<std::uint16_t>(in.filled & 0xFFFF);
    reply.length_high = static_cast<std::uint16_t>(in.filled >> 16);
    // The parser copies the data before this returns.
    usbredirparser_send_bulk_packet(parser_, in.id, &reply, const_cast<std::uint8_t *>(in.buffer.data()),
                                    static_cast<int>(in.filled));
}

// Tries each waiting IN request once and answers those the chip can complete. It runs after a new
// request, after reading from the peer and on the rounds of the poll loop, since passing time
// alone can make data due.
void usbredir_device::serve_pending()
{
    // Chip data leaves in order on each endpoint: the oldest request takes
    // it first, and a request the chip cannot answer yet holds back those
    // behind it on the same endpoint (an FT2232H's other one goes on).
    std::vector<std::uint8_t> held_back;
    for (auto in = pending_.begin(); device_ != nullptr && in != pending_.end();) {
        std::size_t interface = 0;
        device_->interface_of_endpoint(in->endpoint, true, interface);
        // Take requests A and B on 0x81 and C on 0x83. If A has to wait, B is skipped without
        // asking the chip, and C still gets its try. Without held_back, B could take data that
        // belongs to A.
        if (std::find(held_back.begin(), held_back.end(), in->endpoint) != held_back.end() ||
            !device_->bulk_in(in->buffer.data(), in->buffer.size(), in->filled, 0, interface)) {
            held_back.push_back(in->endpoint);
            ++in;
            continue;
        }
        // Answered before the erase, which destroys the buffer.
        complete_in(*in, usb_redir_success);
        in = pending_.erase(in);
    }
}

// Gives the poll loop the time until the chip's next event for any waiting request, in
// milliseconds, or -1 when nothing waits. An event 2000001 ns away gives 3. The result is capped
// at 1000, so a far event is looked at again after a second.
int usbredir_device::wait_ms() const
{
    if (device_ == nullptr || pending_.empty()) {
        return -1;
    }
    nanoseconds now = device_->chip().time().now();
    // 0 stands for "no event found yet", so the first request sets the time and the others can
    // only lower it.
    nanoseconds when = 0;
    for (const pending_in &in : pending_) {
        std::size_t interface = 0;
        device_->interface_of_endpoint(in.endpoint, true, interface);
        const nanoseconds next = device_->next_in_event(0, interface);
        when = when == 0 ? next : std::min(when, next);
    }
    if (when <= now) {
        return 0;
    }
    // Rounded up, so that a wake-up never comes before the event.
    return static_cast<int>(std::min<nanoseconds>((when - now + 999999) / 1000000, 1000));
}

// Reads what the peer has sent, which runs the handlers, and then says how the connection stands.
// The handlers have already queued their replies by the time it returns; send() still has to write
// them.
usbredir_device::peer_state usbredir_device::receive()
{
    const int read = usbredirparser_do_read(parser_);
    // An error a handler noted earlier in the same read is kept, as it came first. Otherwise the
    // text that log() saved explains the failure.
    if (read == usbredirparser_read_parse_error && protocol_error_.empty()) {
        protocol_error_ = parser_error_.empty() ? "a packet the parser could not take" : parser_error_;
        parser_error_.clear();
    }
    // Checked whatever the parser returned, because a handler's complaint does not make the read
    // fail. It comes before the test for a lost peer so that the message is not hidden by a plain
    // exit.
    if (!protocol_error_.empty()) {
        return peer_state::broke_protocol;
    }
    // read_socket() returns 0 both for "nothing now" and for a closed connection; peer_gone_ tells
    // the two apart.
    if (read != 0 || peer_gone_) {
        return peer_state::gone;
    }
    // A request just handled may have changed the chip's state, so requests that were waiting may
    // now be answered.
    serve_pending();
    return peer_state::serving;
}

// Keeps the first complaint only. The parser goes on until it returns, and receive() then reports
// the error.
void usbredir_device::broke_protocol(const std::string &what)
{
    if (protocol_error_.empty()) {
        protocol_error_ = what;
    }
}

// The status for anything this face does not serve: an I/O error once the device is gone,
// otherwise an invalid request.
std::uint8_t usbredir_device::no_such_endpoint() const
{
    return device_ == nullptr ? usb_redir_ioerror : usb_redir_inval;
}

// Writes what the socket takes; the parser keeps the rest for the next call. False means the
// connection is of no more use, whether a write or an earlier read found that out.
bool usbredir_device::send()
{
    if (usbredirparser_has_data_to_write(parser_) > 0 && usbredirparser_do_write(parser_) != 0) {
        return false;
    }
    return !peer_gone_;
}

bool usbredir_device::has_output() const
{
    return usbredirparser_has_data_to_write(parser_) > 0;
}

bool usbredir_device::takes_requests() const
{
    // Counts queued packets, not bytes: with 63 unread replies the face still reads, with 64 it
    // stops.
    return usbredirparser_has_data_to_write(parser_) < most_unread_replies;
}

void usbredir_device::on_hello(void *priv, usb_redir_hello_header *)
{
    usbredir_device &self = of(priv);
    self.peer_ready_ = true;
    self.announce();
}

void usbredir_device::on_reset(void *priv)
{
    usbredir_device &self = of(priv);
    if (self.device_ != nullptr) {
        self.device_->port_reset();
    }
}

// Goes to the device as the standard SET_CONFIGURATION request. It calls the device directly and
// not through control(), so it is neither counted in requests_ nor matched against the unplug
// point.
void usbredir_device::on_set_configuration(void *priv, std::uint64_t id, usb_redir_set_configuration_header *h)
{
    usbredir_device &self = of(priv);
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_ioerror;
    if (self.device_ != nullptr) {
        // The request has no data; this only gives the call a valid pointer.
        std::uint8_t none = 0;
        control_outcome outcome =
            self.device_->control(0x00, usb_standard_request::set_configuration, h->configuration, 0, &none, 0);
        status.status = outcome.stalled ? usb_redir_stall : usb_redir_success;
        // Read back from the device, so after a stall the peer learns which configuration is still
        // in force.
        status.configuration = self.device_->configuration();
    }
    usbredirparser_send_configuration_status(self.parser_, id, &status);
}

void usbredir_device::on_get_configuration(void *priv, std::uint64_t id)
{
    usbredir_device &self = of(priv);
    usb_redir_configuration_status_header status{};
    status.status = self.device_ != nullptr ? usb_redir_success : usb_redir_ioerror;
    status.configuration = self.device_ != nullptr ? self.device_->configuration() : 0;
    usbredirparser_send_configuration_status(self.parser_, id, &status);
}

// Only setting 0 exists. With one interface, interface 0 with setting 0 succeeds, while setting 1
// or interface 1 stalls.
void usbredir_device::on_set_alt_setting(void *priv, std::uint64_t id, usb_redir_set_alt_setting_header *h)
{
    usbredir_device &self = of(priv);
    usb_redir_alt_setting_status_header status{};
    status.interface = h->interface;
    status.alt = 0;
    // An unconfigured device has no interfaces to set.
    status.status = (self.device_ == nullptr)                                         ? usb_redir_ioerror
                    : self.device_->configuration() == 0                              ? usb_redir_inval
                    : (h->interface < self.device_->interface_count() && h->alt == 0) ? usb_redir_success
                                                                                      : usb_redir_stall;
    usbredirparser_send_alt_setting_status(self.parser_, id, &status);
}

void usbredir_device::on_get_alt_setting(void *priv, std::uint64_t id, usb_redir_get_alt_setting_header *h)
{
    usbredir_device &self = of(priv);
    usb_redir_alt_setting_status_header status{};
    status.interface = h->interface;
    status.alt = 0;
    status.status = (self.device_ == nullptr)                        ? usb_redir_ioerror
                    : h->interface < self.device_->interface_count() ? usb_redir_success
                                                                     : usb_redir_stall;
    usbredirparser_send_alt_setting_status(self.parser_, id, &status);
}

// Ends a waiting bulk IN request. The peer still gets an answer, with the cancelled status and any
// bytes gathered up to then.
void usbredir_device::on_cancel(void *priv, std::uint64_t id)
{
    usbredir_device &self = of(priv);
    auto held =
        std::find_if(self.pending_.begin(), self.pending_.end(), [id](const pending_in &in) { return in.id == id; });
    if (held == self.pending_.end()) {
        // Already answered: the peer matches the answer it has.
        return;
    }
    // `held` points into pending_, so the answer has to go out before the erase.
    self.complete_in(*held, usb_redir_cancelled);
    self.pending_.erase(held);
}

void usbredir_device::on_control(void *priv, std::uint64_t id, usb_redir_control_packet_header *h, std::uint8_t *data,
                                 int length)
{
    usbredir_device &self = of(priv);
    self.control(id, *h, data, length);
    // The packet's data belongs to the handler. control() copies what it needs, so it can be freed
    // here on every path, also when the request pulled the device out.
    usbredirparser_free_packet_data(self.parser_, data);
}

void usbredir_device::on_bulk(void *priv, std::uint64_t id, usb_redir_bulk_packet_header *h, std::uint8_t *data,
                              int length)
{
    usbredir_device &self = of(priv);
    self.bulk(id, *h, data, length);
    // Freed here for each way out of bulk(), so bulk() must not keep the pointer.
    usbredirparser_free_packet_data(self.parser_, data);
}

void usbredir_device::on_disconnect_ack(void *priv)
{
    // This is what a "case" question waits for: the next settle() can then answer "detached".
    of(priv).awaiting_disconnect_ack_ = false;
}

// The parser's source of bytes: a positive count is data, 0 means nothing for now and -1 is a
// failure.
int usbredir_device::read_socket(void *priv, std::uint8_t *data, int count)
{
    usbredir_device &self = of(priv);
    // The parser reads a packet a piece at a time: with the replies full it
    // reads on once the peer has read some.
    if (!self.takes_requests()) {
        return 0;
    }
    ssize_t got = ::recv(self.socket_, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (got > 0) {
        return static_cast<int>(got);
    }
    if (got == 0) {
        // A close in good order is no read error, so only the flag records it, and receive() looks
        // at it.
        self.peer_gone_ = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return 0;
    }
    self.peer_gone_ = true;
    return -1;
}

// Returns how much the socket took, which may be less than `count`. 0 means it is full, and
// has_output() then stays true so that the loop waits for room.
int usbredir_device::write_socket(void *priv, std::uint8_t *data, int count)
{
    usbredir_device &self = of(priv);
    ssize_t put = ::send(self.socket_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (put >= 0) {
        return static_cast<int>(put);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return 0;
    }
    self.peer_gone_ = true;
    return -1;
}

void usbredir_device::log(void *priv, int level, const char *message)
{
    // An error is said once, by whoever sees what it leads to: a packet the
    // parser could not take ends the server with it.
    if (level == usbredirparser_error) {
        // Copied, not printed: receive() puts it into protocol_error_ when the read fails.
        // Warnings are printed at once, and the remaining levels are dropped.
        of(priv).parser_error_ = message;
    } else if (level == usbredirparser_warning) {
        std::fprintf(stderr, "ft232h-emu usbredir: %s\n", message);
    }
}

// Iso and interrupt requests, to start or to stop, are answered and not ignored, since the peer
// matches the status to its request by the id.
void usbredir_device::on_start_iso_stream(void *priv, std::uint64_t id, usb_redir_start_iso_stream_header *h)
{
    usbredir_device &self = of(priv);
    answer_endpoint_request(self.parser_, id, h->endpoint, self.no_such_endpoint(),
                            usbredirparser_send_iso_stream_status);
}

void usbredir_device::on_stop_iso_stream(void *priv, std::uint64_t id, usb_redir_stop_iso_stream_header *h)
{
    usbredir_device &self = of(priv);
    answer_endpoint_request(self.parser_, id, h->endpoint, self.no_such_endpoint(),
                            usbredirparser_send_iso_stream_status);
}

void usbredir_device::on_start_interrupt_receiving(void *priv, std::uint64_t id,
                                                   usb_redir_start_interrupt_receiving_header *h)
{
    usbredir_device &self = of(priv);
    answer_endpoint_request(self.parser_, id, h->endpoint, self.no_such_endpoint(),
                            usbredirparser_send_interrupt_receiving_status);
}

void usbredir_device::on_stop_interrupt_receiving(void *priv, std::uint64_t id,
                                                  usb_redir_stop_interrupt_receiving_header *h)
{
    usbredir_device &self = of(priv);
    answer_endpoint_request(self.parser_, id, h->endpoint, self.no_such_endpoint(),
                            usbredirparser_send_interrupt_receiving_status);
}

void usbredir_device::on_alloc_bulk_streams(void *priv, std::uint64_t id, usb_redir_alloc_bulk_streams_header *h)
{
    usbredir_device &self = of(priv);
    // The endpoints asked about go back unchanged, with zero streams.
    answer_bulk_streams_request(self.parser_, id, h->endpoints, self.no_such_endpoint());
}

void usbredir_device::on_free_bulk_streams(void *priv, std::uint64_t id, usb_redir_free_bulk_streams_header *h)
{
    usbredir_device &self = of(priv);
    answer_bulk_streams_request(self.parser_, id, h->endpoints, self.no_such_endpoint());
}

void usbredir_device::on_start_bulk_receiving(void *priv, std::uint64_t id, usb_redir_start_bulk_receiving_header *h)
{
    usbredir_device &self = of(priv);
    // Stream id and endpoint are copied from the request, so the peer sees what was turned down.
    answer_bulk_receiving_request(self.parser_, id, h->stream_id, h->endpoint, self.no_such_endpoint());
}

void usbredir_device::on_stop_bulk_receiving(void *priv, std::uint64_t id, usb_redir_stop_bulk_receiving_header *h)
{
    usbredir_device &self = of(priv);
    answer_bulk_receiving_request(self.parser_, id, h->stream_id, h->endpoint, self.no_such_endpoint());
}

void usbredir_device::on_iso(void *priv, std::uint64_t id, usb_redir_iso_packet_header *h, std::uint8_t *data, int)
{
    // An iso OUT packet has no answer of its own (the protocol sends iso
    // packets the other way for IN endpoints only): the stream's status
    // says the endpoint is not there.
    usbredir_device &self = of(priv);
    // The data is not used, but it still belongs to the handler and has to be freed.
    usbredirparser_free_packet_data(self.parser_, data);
    usb_redir_iso_stream_status_header status{};
    status.endpoint = h->endpoint;
    status.status = self.no_such_endpoint();
    usbredirparser_send_iso_stream_status(self.parser_, id, &status);
}

void usbredir_device::on_interrupt(void *priv, std::uint64_t id, usb_redir_interrupt_packet_header *h,
                                   std::uint8_t *data, int)
{
    usbredir_device &self = of(priv);
    usbredirparser_free_packet_data(self.parser_, data);
    // Copying the header keeps the endpoint; only the status and the length are replaced.
    usb_redir_interrupt_packet_header reply = *h;
    reply.status = self.no_such_endpoint();
    reply.length = 0;
    usbredirparser_send_interrupt_packet(self.parser_, id, &reply, nullptr, 0);
}

void usbredir_device::on_filter_reject(void *priv)
{
    // The peer's filter does not take the device: it is pulled out, and the
    // server goes on serving the peer.
    usbredir_device &self = of(priv);
    // The device may already be out when the rejection arrives, and then there is nothing to
    // report.
    if (self.device_ != nullptr) {
        std::fprintf(stderr, "ft232h-emu usbredir: the peer's filter rejects the device; it is unplugged\n");
        self.unplug();
    }
}

// The rules are handed over to this handler, so they are freed although nothing reads them.
void usbredir_device::on_filter_filter(void *, usbredirfilter_rule *rules, int)
{
    // The peer's rules for what it accepts; the one device here is what it
    // is, so they change nothing.
    usbredirfilter_free(rules);
}

// This and the handlers below only note the error. The parser finishes its read first, then
// receive() returns broke_protocol and the server ends with this text.
void usbredir_device::on_device_connect(void *priv, usb_redir_device_connect_header *)
{
    of(priv).broke_protocol("a device_connect packet, which only a device's side sends");
}

void usbredir_device::on_device_disconnect(void *priv)
{
    of(priv).broke_protocol("a device_disconnect packet, which only a device's side sends");
}

void usbredir_device::on_interface_info(void *priv, usb_redir_interface_info_header *)
{
    of(priv).broke_protocol("an interface_info packet, which only a device's side sends");
}

void usbredir_device::on_ep_info(void *priv, usb_redir_ep_info_header *)
{
    of(priv).broke_protocol("an ep_info packet, which only a device's side sends");
}

void usbredir_device::on_configuration_status(void *priv, std::uint64_t, usb_redir_configuration_status_header *)
{
    of(priv).broke_protocol("a configuration_status packet, which only a device's side sends");
}

void usbredir_device::on_alt_setting_status(void *priv, std::uint64_t, usb_redir_alt_setting_status_header *)
{
    of(priv).broke_protocol("an alt_setting_status packet, which only a device's side sends");
}

void usbredir_device::on_iso_stream_status(void *priv, std::uint64_t, usb_redir_iso_stream_status_header *)
{
    of(priv).broke_protocol("an iso_stream_status packet, which only a device's side sends");
}

void usbredir_device::on_interrupt_receiving_status(void *priv, std::uint64_t,
                                                    usb_redir_interrupt_receiving_status_header *)
{
    of(priv).broke_protocol("an interrupt_receiving_status packet, which only a device's side sends");
}

void usbredir_device::on_bulk_streams_status(void *priv, std::uint64_t, usb_redir_bulk_streams_status_header *)
{
    of(priv).broke_protocol("a bulk_streams_status packet, which only a device's side sends");
}

void usbredir_device::on_bulk_receiving_status(void *priv, std::uint64_t, usb_redir_bulk_receiving_status_header *)
{
    of(priv).broke_protocol("a bulk_receiving_status packet, which only a device's side sends");
}

void usbredir_device::on_buffered_bulk(void *priv, std::uint64_t, usb_redir_buffered_bulk_packet_header *,
                                       std::uint8_t *data, int)
{
    usbredir_device &self = of(priv);
    // Unlike the packets above, this one brings data, which has to be freed even though the packet
    // is refused.
    usbredirparser_free_packet_data(self.parser_, data);
    self.broke_protocol("a buffered_bulk packet, which only a device's side sends");
}

} // namespace emu
