// How every face of the emulator starts and stops: the scenario of the
// environment, refused whole with one message and exit status 64 when it is
// malformed or asks for what the face cannot honour (face_capabilities.h),
// and, at exit, the faults that never took effect said on standard error and
// the run ended with the refusal status.
#ifndef EMU_FACE_H
#define EMU_FACE_H

#include <functional>
#include <string>
#include <vector>

#include "face_capabilities.h"
#include "scenario.h"

namespace emu {

// The exit status of a run the emulator refuses: what it was asked for
// cannot be done, so no outcome of the program under test can be trusted.
constexpr int refusal_status = 64;

// Says "FACE: MESSAGE" on standard error and ends the process with the
// refusal status.
[[noreturn]] void refuse_run(const char *face, const std::string &message);

// Refuses the scenario item `item` for `reason` in the face's words:
// FACE: WHERE"ITEM" is refused by WHO: REASON (WHERE names a case of a
// batch, or is empty).
[[noreturn]] void refuse_item(const face_row &row, const std::string &item, const std::string &reason,
                              const std::string &where = std::string());

// Refuses what `s` asks for that the face cannot honour, if anything.
void refuse_what_face_cannot_do(const face_row &row, const scenario &s, const std::string &where = std::string());

// Says on standard error, one line each, the scenario items of faults that
// never took effect in the run: what every face says at exit.
void say_faults_without_effect(const std::vector<std::string> &items);

// At exit, the items `faults_without_effect` gives then are said as above,
// after everything the program printed, and when there is any the process
// ends with the refusal status whatever status it was ending with: a test
// built on a fault that did not happen must not pass. An end by a signal
// stays that signal's. The check runs after every exit handler registered
// later, and before those registered earlier, which it skips when it ends
// the process: a face registers its own exit handlers after this.
void end_run_on_faults_without_effect(std::function<std::vector<std::string>()> faults_without_effect);

// What every face does at its start: the scenario of the environment, or
// the error said as "FACE: scenario: ERROR" and the refusal status; then
// the check at exit above, with `faults_without_effect`; then what the face
// cannot honour refused.
scenario start_face(const face_row &row, std::function<std::vector<std::string>()> faults_without_effect);

} // namespace emu

#endif
