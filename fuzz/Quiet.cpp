// Linked into every fuzz target: the libraries' messages about the inputs (missing symbols, damaged
// archives) stay inside the run, so that its log shows only the fuzzer's own lines and its findings.
#include "engine/base/SymbolTable.h"

#include "packages/ruzak/ArchiveHooks.h"

namespace {

void Discard(const char*) {}

const bool g_quiet = [] {
    SymbolTable::SetQuiet(true);
    Tarnvale::Ruzak::ArchiveHooks::SetMessageFunction(Discard);
    return true;
}();

} // namespace
