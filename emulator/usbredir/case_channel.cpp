/*
 * Answers the guest's numbered questions and swaps the device between cases. receive() cuts the
 * byte stream into lines and passes each question to question(), which repeats the stored answer
 * or lets act() work on the usbredir_device. Replies go through answer() and deliver() into
 * output_ or held_, and send() writes them to the socket. A "case" question stays open until
 * settle() finds the disconnect done, so the poll loop has to call settle() and then send() on its
 * rounds.
 */
#include "case_channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace emu {

namespace {

// How long the second half of a split answer is held back: long enough
// that the guest has read the first half and waits for more.
constexpr std::chrono::milliseconds split_pause{300};
// A line longer than any question is not one.
constexpr std::size_t longest_line = 4096;

// "ask N QUESTION": the number and the question, false for anything else.
bool parse_question(const std::string &line, unsigned long &number, std::string &text)
{
    // For "ask 12 attach" the digits start at 4 and the space is at 6, which gives 12 and
    // "attach". At most nine digits are taken, so the number fits even a 32-bit unsigned long.
    const std::string prefix = "ask ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t digits = prefix.size();
    const std::size_t space = line.find(' ', digits);
    if (space == std::string::npos || space == digits || space - digits > 9) {
        return false;
    }
    number = 0;
    for (std::size_t i = digits; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned long>(line[i] - '0');
    }
    text = line.substr(space + 1);
    return true;
}

} // namespace

// `out` keeps its old value when the text is none of the three.
bool parse_answer_delivery(const std::string &text, answer_delivery &out)
{
    if (text == "answers=whole") {
        out = answer_delivery::whole;
    } else if (text == "answers=split") {
        out = answer_delivery::split;
    } else if (text == "answers=cut") {
        out = answer_delivery::cut;
    } else {
        return false;
    }
    return true;
}

// The cases stay unchanged from here on, so current_ can point into the vector.
case_channel::case_channel(std::vector<served_case> cases, device_maker make_device)
    : cases_(std::move(cases)), make_device_(std::move(make_device))
{
}

bool case_channel::receive(usbredir_device *usb)
{
    char chunk[256];
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    if (got > 0) {
        input_.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t end;
    // Both CR and LF end a line; CR LF therefore yields an extra empty line, which is skipped.
    while ((end = input_.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (line.empty()) {
            continue;
        }
        unsigned long number = 0;
        std::string text;
        if (parse_question(line, number, text)) {
            question(number, text, usb);
        } else {
            output_ += "refused " + line + "\n";
        }
    }
    // Only an unfinished line can be left here, since the loop took the whole ones.
    if (input_.size() > longest_line) {
        input_.clear();
        output_ += "refused a line longer than " + std::to_string(longest_line) + " bytes\n";
    }
    return true;
}

void case_channel::question(unsigned long number, const std::string &text, usbredir_device *usb)
{
    // number_ starts at 0 with answered_ false, so a first question numbered 0 is still acted on.
    if (number == number_ && (answered_ || detach_pending_)) {
        // Asked again: the answer given, or still nothing while it is due.
        if (answered_) {
            deliver(last_answer_);
        }
        return;
    }
    // A new number gives up a detach still pending under the old one.
    number_ = number;
    answered_ = false;
    detach_pending_ = false;
    act(text, usb);
}

void case_channel::act(const std::string &text, usbredir_device *usb)
{
    if (text.rfind("case ", 0) == 0) {
        current_name_ = text.substr(5);
        // Cleared first, so that after an unknown name "attach" is refused and answers go out
        // whole.
        current_ = nullptr;
        for (const served_case &c : cases_) {
            if (c.name == current_name_) {
                current_ = &c;
            }
        }
        if (current_ == nullptr) {
            answer("unknown " + current_name_);
            return;
        }
        if (usb != nullptr) {
            usb->unplug();
        }
        detach_pending_ = true;
        settle(usb);
    } else if (text == "requests") {
        const usbredir_device::request_counts none;
        const usbredir_device::request_counts &counts = usb != nullptr && usb->plugged() ? usb->requests() : none;
        answer("requests control=" + std::to_string(counts.control) +
               " strings=" + std::to_string(counts.string_descriptors));
    } else if (text == "attach" && current_ != nullptr && usb != nullptr) {
        std::unique_ptr<ftdi_usb_device> device = make_device_(current_->board);
        // Noted before the move below, which leaves `device` null.
        const bool plugged = device != nullptr;
        if (plugged) {
            usb->plug(std::move(device), current_->unplug);
        }
        answer(plugged ? "attached 1" : "attached 0");
    } else {
        answer("refused " + text);
    }
}

void case_channel::settle(usbredir_device *usb)
{
    if (detach_pending_ && (usb == nullptr || usb->disconnect_settled())) {
        detach_pending_ = false;
        answer("detached " + current_name_);
    }
}

void case_channel::answer(const std::string &reply)
{
    last_answer_ = "answer " + std::to_string(number_) + " " + reply + "\n";
    answered_ = true;
    deliver(last_answer_);
}

void case_channel::deliver(const std::string &line)
{
    const answer_delivery how = current_ != nullptr ? current_->answers : answer_delivery::whole;
    // "answer 3 attached 1" and its newline are 20 bytes, cut into "answer 3 a" and the rest. The
    // newline falls in the second half, so a cut answer never ends its line.
    const std::size_t half = line.size() / 2;
    switch (how) {
    case answer_delivery::whole:
        output_ += line;
        break;
    case answer_delivery::split:
        output_ += line.substr(0, half);
        held_ += line.substr(half);
        held_due_ = std::chrono::steady_clock::now() + split_pause;
        break;
    case answer_delivery::cut:
        output_ += line.substr(0, half);
        break;
    }
}

int case_channel::wait_ms() const
{
    if (held_.empty()) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(held_due_ - std::chrono::steady_clock::now());
    // The cast drops the fraction, so one is added back: 2.4 ms left gives 3. Under a millisecond
    // gives 0, and the loop polls again at once.
    return left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
}

bool case_channel::send()
{
    if (!held_.empty() && std::chrono::steady_clock::now() >= held_due_) {
        output_ += held_;
        held_.clear();
    }
    // A full socket is no error: the unsent bytes stay in output_, and has_output() then makes the
    // loop wait for room.
    while (!output_.empty()) {
        const ssize_t sent = ::send(fd, output_.data(), output_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        output_.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace emu
