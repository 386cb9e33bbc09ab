// Conditions.cpp - the system and user condition sets, the start-up computation of the system
// names, and the conditional-section stack of the script parser.
#include "engine/script/Conditions.h"

#include "engine/base/SymbolTable.h"
#include "engine/services/ShellServices.h"

#include <climits>
#include <cstdlib>

namespace {

// The C library's decimal conversion: leading blanks, an optional sign, digits; 0 when there are
// none. Values beyond 32 bits are held at the nearest 32-bit limit.
int32_t DecimalOf(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t ProductDataNumber(const char* reference)
{
    return DecimalOf(InstallerProductData::Get().Substitute(reference));
}

} // namespace

Conditions::Conditions() : Tarnvale::Using::ScopedUse("Conditions")
{
    static const bool registered = [] {
        Tarnvale::Using::AddDependency("Conditions", "Tarnvale::Memory");
        return true;
    }();
    (void)registered;
}

Conditions& Conditions::Get()
{
    static Conditions conditions;
    return conditions;
}

bool Conditions::Test(std::string_view name) const
{
    return system_.find(name) != system_.end() || user_.find(name) != user_.end();
}

void Conditions::Change(Set& set, std::string_view name, bool on)
{
    if (!on) {
        const auto found = set.find(name);
        if (found != set.end())
            set.erase(found);
    } else if (set.find(name) == set.end()) {
        set.emplace(name);
    }
}

void Conditions::SetSystem(std::string_view name, bool on) { Change(system_, name, on); }

void Conditions::SetUser(std::string_view name, bool on) { Change(user_, name, on); }

void Conditions::Init()
{
    ShellServices& shell = Shell();
    SetSystem("Win32", true);
    if (shell.IsUserAdministrator())
        SetSystem("IsAdmin", true);
    if (shell.IsSupportedOS())
        SetSystem("SupportedOS", true);

    int32_t suggestedRam = ProductDataNumber("{Win32_SuggestedRAM}");
    if (suggestedRam == 0)
        suggestedRam = ProductDataNumber("{SuggestedRAM}");
    const uint64_t installedMiB = shell.GetTotalPhysicalMemory() >> 20;
    // s - 4 as an unsigned 32-bit number: a suggestion below 4 MiB, a missing one too, is never met.
    if (installedMiB >= uint64_t(uint32_t(suggestedRam) - 4u))
        SetSystem("EnoughRAM", true);

    const int32_t suggestedMHz = ProductDataNumber("{Intel_SuggestedMHz}");
    // No suggestion is always met, without asking for the clock, which may have to be measured.
    // A clock up to 20 MHz short of a whole MHz counts as the next one up.
    if (suggestedMHz == 0 || (shell.GetCpuFrequency() + 20000000u) / 1000000u >= uint64_t(uint32_t(suggestedMHz)))
        SetSystem("EnoughCPU", true);
}

void ConditionStack::OpenIf(bool conditionTrue)
{
    // The word is the innermost 32 levels of an unbounded stack: the bit shifted out at the top moves
    // to the overflow stack and comes back when the section inside it closes.
    const bool outgoing = (word_ & 0x80000000u) != 0;
    overflow_.push_back(outgoing);
    overflowSkipping_ += outgoing ? 1 : 0;
    word_ = (word_ << 1) | (conditionTrue ? 0u : 1u);
}

void ConditionStack::CloseIf()
{
    word_ >>= 1;
    if (overflow_.empty())
        return;
    if (overflow_.back()) {
        word_ |= 0x80000000u;
        --overflowSkipping_;
    }
    overflow_.pop_back();
}
