/*
 * Turns a table of cases into files, boots one guest under QEMU on them and reads the results back
 * from its serial console. run_batch writes each case twice, as a folder packed into the initrd
 * and as a line of the server's case file, so both sides share names and order. The usbredir
 * servers must have made their sockets before QEMU starts, and are stopped once it ends.
 * parse_console then fills the outcomes from the lines marked @@, and batch_usable turns a failure
 * into a skip or a failed test. A step that fails leaves its reason in the batch and returns
 * early.
 */
#include "guest_batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the servers
// inherit the test's own environment.
extern char **environ;

namespace vm_test {

namespace {

using test_support::child_command;
using test_support::child_run;

// False for a folder or a socket as well as for a missing path; a symbolic link counts as what it
// points to.
bool is_file(const std::string &path)
{
    // The word struct is needed here, because the function stat hides the type of the same name.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True for a path of whatever type, which is what the wait for a server's sockets needs: is_file
// would refuse a socket.
bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Takes line ends and spaces off the end only, so "kvm\r\n" becomes "kvm". Leading spaces stay.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Collects six bits a character and puts out a byte whenever eight are there. "TWE=" gives T=19
// and W=22, twelve bits, so 'M' comes out and four bits stay; E=4 makes ten, so 'a' comes out and
// the last two bits are dropped. Pieces of one encoding can be joined before decoding, but padding
// may stand only at the very end: leftover bits would shift whatever followed it.
std::string decode_base64(const std::string &text)
{
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else {
            // Padding, and stray characters such as a carriage return, add no bits.
            continue;
        }
        // Old bits run off the top of the unsigned value harmlessly: at most 13 of the lowest are
        // still needed.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Runs a shell command line to completion; true when it exited 0.
bool shell(const std::string &line, const std::string &directory, const std::string &name, std::string &failure)
{
    // The output goes to files named after the step in the given directory, so that directory must
    // exist before the call.
    child_command command;
    command.argv = {"sh", "-c", line};
    command.output_directory = directory;
    command.output_name = name;
    command.time_limit_seconds = 120;
    child_run run = test_support::run_child(command);
    if (run.exit_status != 0) {
        failure = name + " failed (" + test_support::how_it_ended(run) + "): " + run.stderr_text;
        return false;
    }
    return true;
}

// The server runs beside QEMU for the whole boot, under its own hang-guard.
class background_server {
  public:
    background_server(const std::vector<std::string> &arguments, const std::string &log, unsigned time_limit_seconds)
    {
        // The guard allows 30 seconds more than QEMU gets, 180 for the default 150, so that it
        // does not cut a server off while a slow boot is still within its limit. It ends the
        // server even if the test itself dies before calling stop.
        std::vector<std::string> all = {"timeout", "-s", "KILL", std::to_string(time_limit_seconds + 30)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &a : all) {
            // These pointers lead into the strings of the vector above, which must not change or
            // go away before the spawn.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the opening of the log as descriptor 1: the copy then sends stderr to the
        // same log, which start_server quotes when a start fails.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Only a failure to start timeout itself shows here. When timeout cannot run the server,
        // it exits with an error of its own, and running() sees that.
        if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends the server on the early returns of run_batch too, where nobody calls stop.
    ~background_server() { stop(); }

    bool started() const { return pid_ > 0; }
    // True while the server runs; `status` is its exit status once it ended.
    bool running(int &status)
    {
        if (pid_ <= 0) {
            return false;
        }
        int raw = 0;
        // With WNOHANG the call returns 0 while the process lives. Once it returns the pid, the
        // process is reaped and the number may be used again, so pid_ is cleared to keep stop()
        // from signalling a stranger.
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is given as a shell gives it: signal 9 becomes 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return false;
        }
        return true;
    }
    // The signal goes to timeout, which passes it on to the server; the wait then reaps timeout.
    // Calling it again, or after the server ended by itself, does nothing.
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// Starts a usbredir server with `arguments` beside the batch, its output in
// `log`, and waits until its `sockets` are there; null, with `failure`
// saying why, when it ended first or never made them. `what` names it.
std::unique_ptr<background_server> start_server(const std::vector<std::string> &arguments, const std::string &log,
                                                const std::vector<std::string> &sockets, const std::string &what,
                                                unsigned time_limit_seconds, std::string &failure)
{
    auto server = std::make_unique<background_server>(arguments, log, time_limit_seconds);
    const auto all_there = [&sockets] {
        return std::all_of(sockets.begin(), sockets.end(), [](const std::string &socket) { return exists(socket); });
    };
    int status = 0;
    // Gives the server about five seconds, 100 waits of 50 ms, and stops early when it ends or its
    // sockets appear.
    for (int i = 0; i < 100 && server->running(status) && !all_there(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked again because the loop has three ways to end, and a server can make its sockets and
    // still exit.
    if (!server->running(status) || !all_there()) {
        failure = what + " did not start: " + test_support::read_whole_file(log);
        return nullptr;
    }
    return server;
}

// Reads lines of the form "@@ KIND NAME REST" and ignores the others. A case's encoded pieces must
// come before its "case" line, which decodes them.
void parse_console(const std::string &console, batch_result &batch)
{
    std::istringstream lines(console);
    std::string line;
    std::map<std::string, std::map<std::string, std::string>> encoded;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        // Searched for anywhere in the line, since other console text may stand before the mark.
        std::size_t at = line.find("@@ ");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream words(line.substr(at + 3));
        std::string kind;
        std::string name;
        words >> kind >> name;
        std::string rest;
        std::getline(words, rest);
        // Reading the name stops before the space that follows it, so one space is taken off;
        // further ones belong to the text.
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        if (kind == "ready") {
            // For this kind the second word is no name but a time in hundredths of a second: 512
            // means 5.12 s.
            batch.boot_seconds = std::atof(name.c_str()) / 100.0;
        } else if (kind == "prepare" || kind == "stdout" || kind == "stderr" || kind == "check" || kind == "heard") {
            // A long text comes over several lines, joined here and decoded only when complete.
            encoded[name][kind] += rest;
        } else if (kind == "strings") {
            batch.outcomes[name].string_reads = rest;
        } else if (kind == "broken") {
            // Makes an outcome whose reported stays false, so a test can tell why the case did not
            // run.
            batch.outcomes[name].broken = rest;
        } else if (kind == "case") {
            guest_outcome &o = batch.outcomes[name];
            o.reported = true;
            std::istringstream fields(rest);
            std::string field;
            while (fields >> field) {
                // rfind from position 0 is a test for a prefix. The offsets 7 and 13 below are the
                // lengths of "status=" and "centiseconds=".
                if (field.rfind("status=", 0) == 0) {
                    o.exit_status = std::atoi(field.c_str() + 7);
                } else if (field.rfind("centiseconds=", 0) == 0) {
                    o.seconds = std::atof(field.c_str() + 13) / 100.0;
                }
            }
            o.prepare_text = decode_base64(encoded[name]["prepare"]);
            o.stdout_text = decode_base64(encoded[name]["stdout"]);
            o.stderr_text = decode_base64(encoded[name]["stderr"]);
            o.check_text = decode_base64(encoded[name]["check"]);
        }
    }
    // Done after the last line, because a case that could not run may have heard bytes but no
    // "case" line to decode them at.
    for (auto &[name, outcome] : batch.outcomes) {
        outcome.heard = decode_base64(encoded[name]["heard"]);
    }
}

// Whatever the file holds other than "kvm" selects tcg, QEMU's software emulation, which needs no
// support from the host's processor.
std::string accelerator()
{
    const std::string chosen = test_support::read_whole_file(std::string(VM_GUEST_DIR) + "/accelerator");
    return trimmed(chosen) == "kvm" ? "kvm" : "tcg";
}

} // namespace

batch_result run_batch(const std::string &name, const std::vector<guest_case> &cases, const std::string &console,
                       unsigned time_limit_seconds, const std::vector<std::string> &fixtures)
{
    batch_result batch;
    const std::string guest = VM_GUEST_DIR;
    const std::string directory = std::string(VM_SCRATCH_DIR) + "/" + name;
    batch.directory = directory;
    for (const char *tool : {QEMU_EXECUTABLE, USBREDIR_SERVER}) {
        if (!is_file(tool)) {
            batch.failure = std::string("missing ") + tool;
            // Marks a missing prerequisite, which batch_usable may skip; the failures further down
            // leave this false and fail the test everywhere.
            batch.skipped = true;
            return batch;
        }
    }
    if (!is_file(guest + "/vmlinuz") || !is_file(guest + "/guest.cpio.gz")) {
        batch.failure = "no guest image in " + guest + " (the vm.guest test makes it)";
        batch.skipped = true;
        return batch;
    }
    // The old folder goes first: a socket left in it would make start_server think a new server
    // ready. This step logs to the parent folder, since its own is not there yet. The name stands
    // in single quotes, so it must not contain one.
    if (!shell("rm -rf '" + directory + "' && mkdir -p '" + directory + "/tree/cases'", VM_SCRATCH_DIR, name + ".mkdir",
               batch.failure)) {
        return batch;
    }

    // The server's case file and the guest's case tree, from one table.
    std::string served;
    std::string list;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const guest_case &c = cases[i];
        // Numbers from 1 with at least two digits: index 0 gives "01", index 9 gives "10".
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        const std::string dir = directory + "/tree/cases/" + number;
        ::mkdir(dir.c_str(), 0755);
        write_file(dir + "/name", c.name + "\n");
        write_file(dir + "/run", c.run + "\n");
        // Optional steps get a file only when they are set, so its absence tells the guest there
        // is nothing to do.
        if (!c.prepare.empty()) {
            write_file(dir + "/prepare", c.prepare + "\n");
        }
        if (!c.check.empty()) {
            write_file(dir + "/check", c.check + "\n");
        }
        if (c.ask_tries != 0) {
            write_file(dir + "/tries", std::to_string(c.ask_tries) + "\n");
        }
        list += number + "\n";
        // The server's table holds one case a line, so newlines within a scenario become the other
        // item separator.
        std::string scenario = c.scenario;
        for (char &ch : scenario) {
            if (ch == '\n') {
                ch = ';';
            }
        }
        // Tab-separated name, unplug point and scenario, with a fourth field only for special
        // answers. An empty scenario still keeps its place between the tabs.
        served += c.name + "\t" + c.unplug + "\t" + scenario + (c.answers.empty() ? "" : "\t" + c.answers) + "\n";
    }
    write_file(directory + "/tree/cases/list", list);
    if (!console.empty()) {
        write_file(directory + "/tree/cases/console", console + "\n");
    }
    if (!fixtures.empty()) {
        write_file(directory + "/tree/cases/fixtures", std::to_string(fixtures.size()) + "\n");
    }
    write_file(directory + "/cases.txt", served);
    // A second archive after the image's: the kernel unpacks both.
    if (!shell("cd '" + directory +
                   "/tree' && find cases | busybox cpio -o -H newc 2>/dev/null | gzip -1 > ../cases.cpio.gz" +
                   " && cat '" + guest + "/guest.cpio.gz' ../cases.cpio.gz > ../initrd.gz",
               directory, "pack", batch.failure)) {
        return batch;
    }

    // QEMU connects to these sockets as a client when it starts, which is why each server must be
    // up before it.
    const std::string usb_socket = directory + "/usb.sock";
    const std::string control_socket = directory + "/control.sock";
    const std::unique_ptr<background_server> server =
        start_server({USBREDIR_SERVER, usb_socket, control_socket, directory + "/cases.txt"}, directory + "/server.log",
                     {usb_socket, control_socket}, "the usbredir server", time_limit_seconds, batch.failure);
    if (!server) {
        return batch;
    }
    // The console cable: its own server, plugged in from the start.
    const std::string console_usb_socket = directory + "/console-usb.sock";
    const std::string console_control_socket = directory + "/console-control.sock";
    std::unique_ptr<background_server> console_server;
    if (!console.empty()) {
        console_server = start_server(
            {"env", "FT232H_EMU_SCENARIO=" + console, USBREDIR_SERVER, console_usb_socket, console_control_socket},
            directory + "/console-server.log", {console_usb_socket, console_control_socket},
            "the console's usbredir server", time_limit_seconds, batch.failure);
        if (!console_server) {
            return batch;
        }
    }

    // The bench's fixtures: a server each, its device plugged in from the start.
    std::vector<std::unique_ptr<background_server>> fixture_servers;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const std::string socket = directory + "/fixture" + std::to_string(i + 1) + "-usb.sock";
        fixture_servers.push_back(start_server({"env", "FT232H_EMU_SCENARIO=" + fixtures[i], USBREDIR_SERVER, socket},
                                               directory + "/fixture" + std::to_string(i + 1) + "-server.log", {socket},
                                               "fixture " + std::to_string(i + 1) + "'s usbredir server",
                                               time_limit_seconds, batch.failure));
        if (!fixture_servers.back()) {
            return batch;
        }
    }

    batch.accelerator = accelerator();
    // The order of the -serial options numbers the guest's ports: the console on stdio is ttyS0,
    // the control channel ttyS1. With panic=-1 a kernel panic reboots at once, and -no-reboot
    // turns that into QEMU's exit, so a panic ends the run instead of using up the time limit.
    child_command qemu;
    // no_timer_check: under TCG on a loaded machine the kernel's check of
    // the IO-APIC timer can see too few ticks and panic at boot ("IO-APIC +
    // timer doesn't work"); the guest's timer is the emulated one either way.
    qemu.argv = {QEMU_EXECUTABLE, "-accel", batch.accelerator, "-m", "256", "-nodefaults", "-no-user-config",
                 "-display", "none", "-no-reboot", "-kernel", guest + "/vmlinuz", "-initrd", directory + "/initrd.gz",
                 "-append", "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check", "-serial", "stdio", "-chardev",
                 "socket,id=control,path=" + control_socket, "-serial", "chardev:control", "-device",
                 // Four USB 2.0 ports by default; a bench of fixtures has room for
                 // the case's device, the console cable and eight fixtures.
                 fixtures.empty() ? "qemu-xhci,id=xhci" : "qemu-xhci,id=xhci,p2=10,p3=4", "-chardev",
                 "socket,id=usb,path=" + usb_socket, "-device", "usb-redir,chardev=usb,bus=xhci.0"};
    if (!console.empty()) {
        // ttyS2 for the console server's channel; its device on the next port.
        for (const std::string &argument :
             {std::string("-chardev"), "socket,id=console_control,path=" + console_control_socket,
              std::string("-serial"), std::string("chardev:console_control"), std::string("-chardev"),
              "socket,id=console_usb,path=" + console_usb_socket, std::string("-device"),
              std::string("usb-redir,chardev=console_usb,bus=xhci.0")}) {
            qemu.argv.push_back(argument);
        }
    }
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // The same number names the socket in the loop that started the fixture servers; the two
        // must stay in step.
        const std::string id = "fixture" + std::to_string(i + 1);
        for (const std::string &argument :
             {std::string("-chardev"), "socket,id=" + id + ",path=" + directory + "/" + id + "-usb.sock",
              std::string("-device"), "usb-redir,chardev=" + id + ",bus=xhci.0"}) {
            qemu.argv.push_back(argument);
        }
    }
    qemu.output_directory = directory;
    qemu.output_name = "qemu";
    qemu.time_limit_seconds = time_limit_seconds;
    child_run run = test_support::run_child(qemu);
    // Stopping waits for the server's end, so its log is complete when the failure text below
    // quotes it.
    server->stop();
    if (console_server) {
        console_server->stop();
    }
    for (std::unique_ptr<background_server> &fixture : fixture_servers) {
        fixture->stop();
    }

    // Parsed before the verdict, so that a batch cut short still holds the cases it finished.
    parse_console(run.stdout_text, batch);
    // An exit status of 0 is not enough, as QEMU also exits that way after a panic's reboot; the
    // closing mark shows that the guest reached its end.
    if (!run.started || run.exit_status != 0 || run.stdout_text.find("@@ done") == std::string::npos) {
        batch.failure = "the guest did not finish its batch (QEMU " + test_support::how_it_ended(run) +
                        "); console in " + directory + "/qemu.stdout, QEMU said: " + run.stderr_text +
                        "; the server said: " + test_support::read_whole_file(directory + "/server.log");
    }
    return batch;
}

bool batch_usable(const batch_result &batch)
{
    if (batch.failure.empty()) {
        return true;
    }
    // CI counts as set even when its value is empty.
    if (batch.skipped && std::getenv("CI") == nullptr) {
        std::printf("SKIPPED: %s\n", batch.failure.c_str());
        return false;
    }
    // Callers answer false with GTEST_SKIP, but a failure recorded first outweighs the skip, so
    // the test still fails.
    ADD_FAILURE() << batch.failure;
    return false;
}

} // namespace vm_test
