// Work in progress: links, not yet a working engine.
#include "mpsse_engine.h"

namespace emu {

mpsse_engine::mpsse_engine(jtag_target &target, mpsse_sink &sink) : target_(target), sink_(sink) {}
void mpsse_engine::feed(const std::uint8_t *bytes, std::size_t count) { pending_.insert(pending_.end(), bytes, bytes + count); }
void mpsse_engine::reset() { pending_.clear(); }
void mpsse_engine::drop_partial_command() { pending_.clear(); }
double mpsse_engine::tck_hz() const { return (divide_by_5_ ? 12e6 : 60e6) / ((1.0 + divisor_) * 2.0); }

} // namespace emu
