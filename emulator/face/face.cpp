#include "face.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace emu {

namespace {

std::function<std::vector<std::string>()> &faults_asked_at_exit()
{
    // Never destroyed: exit handlers run after static destructors may have.
    static auto *asked = new std::function<std::vector<std::string>()>();
    return *asked;
}

// A run in which a fault never took effect tested nothing it meant to: it
// ends with the refusal status, its lines after everything the program
// printed. The status the run was ending with gives way; the handlers
// registered before this one do not run.
void end_run_at_exit()
{
    if (!faults_asked_at_exit()) {
        return;
    }
    const std::vector<std::string> items = faults_asked_at_exit()();
    if (items.empty()) {
        return;
    }
    std::fflush(nullptr);
    say_faults_without_effect(items);
    std::fflush(nullptr);
    std::_Exit(refusal_status);
}

} // namespace

void refuse_run(const char *face, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", face, message.c_str());
    std::exit(refusal_status);
}

void refuse_item(const face_row &row, const std::string &item, const std::string &reason, const std::string &where)
{
    refuse_run(row.face, where + row.refusal_lead + "\"" + item + "\" is refused by " + row.refused_by + ": " + reason);
}

void refuse_what_face_cannot_do(const face_row &row, const scenario &s, const std::string &where)
{
    std::string item;
    std::string reason;
    if (!admit_on_face(row, s, item, reason)) {
        refuse_item(row, item, reason, where);
    }
}

void say_faults_without_effect(const std::vector<std::string> &items)
{
    for (const std::string &item : items) {
        std::fprintf(stderr, "ft232h-emu: '%s' never took effect\n", item.c_str());
    }
}

scenario start_face(const face_row &row, std::function<std::vector<std::string>()> faults_without_effect)
{
    scenario s;
    std::string error;
    if (!scenario_from_environment(s, error)) {
        refuse_run(row.face, "scenario: " + error);
    }
    end_run_on_faults_without_effect(std::move(faults_without_effect));
    refuse_what_face_cannot_do(row, s);
    return s;
}

void end_run_on_faults_without_effect(std::function<std::vector<std::string>()> faults_without_effect)
{
    static const bool registered = std::atexit(end_run_at_exit) == 0;
    (void)registered;
    faults_asked_at_exit() = std::move(faults_without_effect);
}

} // namespace emu
