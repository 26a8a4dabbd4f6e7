// Runs a batch of cases in one boot of the test guest: QEMU boots the
// Debian kernel with an xHCI controller whose one port is the usbredir face
// of the emulator, the guest's init asks the face for each case's device in
// turn, runs the case's shell steps and reports them on the serial console,
// and the console is read back into one outcome per case.
#ifndef VM_GUEST_BATCH_H
#define VM_GUEST_BATCH_H

#include <map>
#include <string>
#include <vector>

namespace vm_test {

struct guest_case {
    std::string name;
    std::string scenario;     // the device's scenario text (';'-separated items)
    std::string unplug = "-"; // where the face pulls the device out (see ft232h_usbredir.cpp)
    std::string prepare;      // shell lines run before the case, as root; their output is kept
    std::string run;          // the shell lines whose output and exit status are the case's
    std::string check;        // shell lines run after it, as root; their output is kept
    // How the server sends its answers on the control channel while this
    // case is current: "answers=split" or "answers=cut" (ft232h_usbredir.cpp)
    // to try the guest's reading; empty for whole answers.
    std::string answers;
    unsigned ask_tries = 0; // how often the guest asks a question before it fails; 0 for its default
};

struct guest_outcome {
    bool reported = false;
    int exit_status = -1;
    std::string stdout_text;
    std::string stderr_text;
    std::string prepare_text;
    std::string check_text;
    double seconds = 0; // the run's duration on the guest's clock (10 ms steps)
    // The string descriptor reads the host made during the run, of the case's
    // device and of the console cable (see run_batch), as
    // "adapter=N console=M".
    std::string string_reads;
    std::string broken; // why the guest could not run the case, when it could not
    // For a question that got no whole answer: the bytes the guest heard on
    // the control channel while it asked, as they came.
    std::string heard;
};

struct batch_result {
    // Why the batch could not run at all (empty when it ran); `skipped`
    // says it was for want of a prerequisite on this machine.
    std::string failure;
    bool skipped = false;
    std::map<std::string, guest_outcome> outcomes;
    std::string directory; // the batch's files: console (qemu.stdout), server's stderr, case files
    std::string accelerator;
    double boot_seconds = 0; // until the guest's init was ready, on the guest's clock
};

// Boots the guest once for `cases` and returns what each one did. `name`
// names the batch's scratch directory under the build folder. With a
// `console` scenario, a second device is plugged in beside each case's for
// the whole boot, on a second usb-redir port: the serial console cable of a
// bench. The whole batch, boot included, is given `time_limit_seconds`
// before QEMU is killed. Each of `fixtures` is one more device plugged in
// for the whole boot, a server and a usb-redir port of its own (without a
// control channel): a station's bench of several adapters.
batch_result run_batch(const std::string &name, const std::vector<guest_case> &cases, const std::string &console = "",
                       unsigned time_limit_seconds = 150, const std::vector<std::string> &fixtures = {});

// What a batch that could not run must do to the test: under CI a missing
// prerequisite is a failure, elsewhere the test is skipped with the reason.
// True when the test can go on.
bool batch_usable(const batch_result &batch);

} // namespace vm_test

#endif
