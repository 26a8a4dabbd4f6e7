// The control channel of a batch: the guest's init asks the server for each
// case's device in turn, over a serial port of the virtual machine.
//
// Each question is one line, "ask N QUESTION", and its answer one line,
// "answer N REPLY", with the question's number N. The guest reads a serial
// port with a shell, whose reads can end early and drop bytes, so a question
// without a whole answer is asked again with the same number: a number the
// channel has answered gets the same answer again, without acting again, and
// a number whose answer is still due gets nothing more. The questions:
//   case NAME   unplugs the device, and answers "detached NAME" once the
//               peer has taken the disconnect in ("unknown NAME" for a case
//               the case file does not have)
//   attach      plugs in the case's device: "attached N", N devices (0 or 1)
//   requests    "requests control=C strings=S": the control requests the
//               host made of the device plugged in now, and its string
//               descriptor reads among them
// Anything else is answered "refused LINE", without a number.
#ifndef EMU_USBREDIR_CASE_CHANNEL_H
#define EMU_USBREDIR_CASE_CHANNEL_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftdi_usb_device.h"
#include "scenario.h"
#include "usbredir_device.h"

namespace emu {

// How the server sends its answers while a case is current: whole, or (to
// test the guest's reading) each answer in two halves a moment apart, or
// only the first half of each, ever.
enum class answer_delivery { whole, split, cut };

bool parse_answer_delivery(const std::string &text, answer_delivery &out);

struct served_case {
    std::string name;
    scenario board;
    unplug_point unplug;
    answer_delivery answers = answer_delivery::whole;
};

class case_channel {
  public:
    // Makes a case's device; null when its scenario has none.
    using device_maker = std::function<std::unique_ptr<ftdi_usb_device>(const scenario &)>;

    case_channel(std::vector<served_case> cases, device_maker make_device);

    int fd = -1;

    // Takes what the guest sent and acts on each whole question; false when
    // the guest has gone or the channel failed.
    bool receive(usbredir_device *usb);
    // Answers a pending "case" once the peer has taken the disconnect in.
    void settle(usbredir_device *usb);
    // Sends what is due as far as the socket takes it; false on an error.
    bool send();
    bool has_output() const { return !output_.empty(); }
    // Milliseconds until a held half of an answer is due; -1 when none is.
    int wait_ms() const;

  private:
    void question(unsigned long number, const std::string &text, usbredir_device *usb);
    void act(const std::string &text, usbredir_device *usb);
    void answer(const std::string &reply);
    void deliver(const std::string &line);

    std::vector<served_case> cases_;
    device_maker make_device_;
    std::string input_;
    std::string output_;
    std::string held_; // the second half of a split answer, due at held_due_
    std::chrono::steady_clock::time_point held_due_;
    std::string current_name_;
    const served_case *current_ = nullptr;
    bool detach_pending_ = false;
    // The question being answered, and the last answer given.
    unsigned long number_ = 0;
    bool answered_ = false;
    std::string last_answer_;
};

} // namespace emu

#endif
