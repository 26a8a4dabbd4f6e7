// The FT232H's USB face (ftdi_usb_device) spoken over the usbredir protocol
// to a peer such as QEMU's usb-redir device, which hands it to a guest's real
// host controller and kernel. The peer's requests come in on one stream
// socket; control requests and bulk OUT are answered at once, bulk IN
// requests are held until the chip sends a packet (data, or its status alone
// when the latency timer runs out), and cancelled ones are answered as such.
#ifndef EMU_USBREDIR_DEVICE_H
#define EMU_USBREDIR_DEVICE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <usbredirparser.h>

#include "ftdi_usb_device.h"

namespace emu {

// Where the device is pulled out: the moment the host makes the `count`-th
// vendor request `request` (wValue `value` when given), or its `count`-th
// bulk OUT, the device disconnects instead of answering.
struct unplug_point {
    enum class kind { never, vendor_request, bulk_out };
    kind what = kind::never;
    std::uint8_t request = 0;
    bool any_value = true;
    std::uint16_t value = 0;
    unsigned count = 1;
};

// Parses "-", "request=0xRR[/VALUE][:K]" or "out=K", the numbers written as
// in a scenario (decimal or 0x-prefixed hex, nothing else); false on
// anything else.
bool parse_unplug_point(const std::string &text, unplug_point &out);

class usbredir_device {
  public:
    // `socket` is a connected stream socket to the peer, owned from here on.
    explicit usbredir_device(int socket);
    ~usbredir_device();
    usbredir_device(const usbredir_device &) = delete;
    usbredir_device &operator=(const usbredir_device &) = delete;

    int socket() const { return socket_; }

    // The control requests the host made of the device plugged in now, and
    // among them its string descriptor reads (GET_DESCRIPTOR of a string).
    struct request_counts {
        unsigned long control = 0;
        unsigned long string_descriptors = 0;
    };
    const request_counts &requests() const { return requests_; }

    // Plugs `device` in (announced as soon as the peer has said hello).
    void plug(std::unique_ptr<ftdi_usb_device> device, const unplug_point &unplug);
    // Pulls the device out, if one is plugged in.
    void unplug();
    bool plugged() const { return device_ != nullptr; }
    // The scenario items of the faults of every device plugged in so far
    // (every interface's, and its string descriptors') that never took
    // effect.
    std::vector<std::string> faults_without_effect() const;
    // The peer has taken the last disconnect in (or cannot say so).
    bool disconnect_settled() const { return !awaiting_disconnect_ack_; }

    // What reading the peer's packets came to.
    enum class peer_state { serving, gone, broke_protocol };
    // Reads what the peer sent and acts on it. After broke_protocol,
    // protocol_error() says how.
    peer_state receive();
    const std::string &protocol_error() const { return protocol_error_; }
    // Completes held IN requests the chip can answer by now.
    void serve_pending();
    // Writes some of what is queued for the peer (as much as the socket
    // takes now); false when the peer has gone.
    bool send();
    bool has_output() const;
    // Milliseconds until a held IN request may complete; -1 when none is held.
    int wait_ms() const;

  private:
    struct pending_in {
        std::uint64_t id;
        std::uint8_t endpoint;
        std::vector<std::uint8_t> buffer;
        std::size_t filled = 0;
    };

    static usbredir_device &of(void *priv) { return *static_cast<usbredir_device *>(priv); }
    static void on_hello(void *priv, struct usb_redir_hello_header *hello);
    static void on_reset(void *priv);
    static void on_set_configuration(void *priv, std::uint64_t id, struct usb_redir_set_configuration_header *h);
    static void on_get_configuration(void *priv, std::uint64_t id);
    static void on_set_alt_setting(void *priv, std::uint64_t id, struct usb_redir_set_alt_setting_header *h);
    static void on_get_alt_setting(void *priv, std::uint64_t id, struct usb_redir_get_alt_setting_header *h);
    static void on_cancel(void *priv, std::uint64_t id);
    static void on_control(void *priv, std::uint64_t id, struct usb_redir_control_packet_header *h, std::uint8_t *data,
                           int length);
    static void on_bulk(void *priv, std::uint64_t id, struct usb_redir_bulk_packet_header *h, std::uint8_t *data,
                        int length);
    static void on_disconnect_ack(void *priv);
    // What a FT232H has no endpoints for: iso and interrupt streams, bulk
    // streams and bulk receiving, each answered with its status packet.
    static void on_start_iso_stream(void *priv, std::uint64_t id, struct usb_redir_start_iso_stream_header *h);
    static void on_stop_iso_stream(void *priv, std::uint64_t id, struct usb_redir_stop_iso_stream_header *h);
    static void on_start_interrupt_receiving(void *priv, std::uint64_t id,
                                             struct usb_redir_start_interrupt_receiving_header *h);
    static void on_stop_interrupt_receiving(void *priv, std::uint64_t id,
                                            struct usb_redir_stop_interrupt_receiving_header *h);
    static void on_alloc_bulk_streams(void *priv, std::uint64_t id, struct usb_redir_alloc_bulk_streams_header *h);
    static void on_free_bulk_streams(void *priv, std::uint64_t id, struct usb_redir_free_bulk_streams_header *h);
    static void on_start_bulk_receiving(void *priv, std::uint64_t id, struct usb_redir_start_bulk_receiving_header *h);
    static void on_stop_bulk_receiving(void *priv, std::uint64_t id, struct usb_redir_stop_bulk_receiving_header *h);
    static void on_iso(void *priv, std::uint64_t id, struct usb_redir_iso_packet_header *h, std::uint8_t *data,
                       int length);
    static void on_interrupt(void *priv, std::uint64_t id, struct usb_redir_interrupt_packet_header *h,
                             std::uint8_t *data, int length);
    static void on_filter_reject(void *priv);
    static void on_filter_filter(void *priv, struct usbredirfilter_rule *rules, int count);
    // Packets only a device's side sends: a peer that sends one broke the
    // protocol.
    static void on_device_connect(void *priv, struct usb_redir_device_connect_header *h);
    static void on_device_disconnect(void *priv);
    static void on_interface_info(void *priv, struct usb_redir_interface_info_header *h);
    static void on_ep_info(void *priv, struct usb_redir_ep_info_header *h);
    static void on_configuration_status(void *priv, std::uint64_t id, struct usb_redir_configuration_status_header *h);
    static void on_alt_setting_status(void *priv, std::uint64_t id, struct usb_redir_alt_setting_status_header *h);
    static void on_iso_stream_status(void *priv, std::uint64_t id, struct usb_redir_iso_stream_status_header *h);
    static void on_interrupt_receiving_status(void *priv, std::uint64_t id,
                                              struct usb_redir_interrupt_receiving_status_header *h);
    static void on_bulk_streams_status(void *priv, std::uint64_t id, struct usb_redir_bulk_streams_status_header *h);
    static void on_bulk_receiving_status(void *priv, std::uint64_t id,
                                         struct usb_redir_bulk_receiving_status_header *h);
    static void on_buffered_bulk(void *priv, std::uint64_t id, struct usb_redir_buffered_bulk_packet_header *h,
                                 std::uint8_t *data, int length);
    static int read_socket(void *priv, std::uint8_t *data, int count);
    static int write_socket(void *priv, std::uint8_t *data, int count);
    static void log(void *priv, int level, const char *message);

    void announce();
    // The status an endpoint the FT232H lacks answers with.
    std::uint8_t no_such_endpoint() const;
    void broke_protocol(const std::string &what);
    void control(std::uint64_t id, const struct usb_redir_control_packet_header &h, const std::uint8_t *data,
                 int length);
    void bulk(std::uint64_t id, const struct usb_redir_bulk_packet_header &h, const std::uint8_t *data, int length);
    void complete_in(const pending_in &in, std::uint8_t status);
    bool unplug_due(unplug_point::kind what, std::uint8_t request, std::uint16_t value);

    int socket_;
    struct usbredirparser *parser_ = nullptr;
    bool peer_ready_ = false;
    bool announced_ = false;
    bool awaiting_disconnect_ack_ = false;
    bool peer_gone_ = false;
    std::string protocol_error_; // set when the peer broke the protocol
    std::string parser_error_;   // the parser's last error, until said
    std::unique_ptr<ftdi_usb_device> device_;
    std::vector<std::string> unplugged_faults_; // of the devices pulled out, never taking effect
    unplug_point unplug_point_;
    unsigned unplug_seen_ = 0;
    request_counts requests_;
    std::deque<pending_in> pending_;
};

} // namespace emu

#endif
