// Conditions.h - the named flags that the install script tests, and the stack word with which the
// script parser tracks which of its open conditional sections are being skipped.
#pragma once

#include "engine/text/TextHash.h"

#include "system/module/Using.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Two sets of names: the system set (facts about the machine and the run, computed at start-up and
// never emptied) and the user set (the option "conditions" and InstallComplete). A name is true when
// either set holds it. Names match exactly and case-sensitively. No lock: the UI thread fills and
// resets the sets while no worker runs; the worker tests and sets names while the UI thread does not.
class Conditions : public Tarnvale::Using::ScopedUse {
public:
    Conditions();
    Conditions(const Conditions&) = delete;
    Conditions& operator=(const Conditions&) = delete;

    // The one instance, built on first use.
    static Conditions& Get();

    // The system set first, then the user set.
    bool Test(std::string_view name) const;
    // on adds the name (nothing when present), off removes it (nothing when absent).
    void SetSystem(std::string_view name, bool on);
    void SetUser(std::string_view name, bool on);
    void ClearUser() { user_.clear(); }

    // Computes the system names Win32, IsAdmin, SupportedOS, EnoughRAM and EnoughCPU from the shell's
    // facts and the product data's suggestions (Win32_SuggestedRAM, else SuggestedRAM, in MiB;
    // Intel_SuggestedMHz). Call once, after the product data is loaded.
    void Init();

private:
    using Set = std::unordered_set<std::string, TextHash, std::equal_to<>>;
    static void Change(Set& set, std::string_view name, bool on);

    Set system_;
    Set user_;
};

// The parser's stack of open conditional sections: bit 0 of the word belongs to the innermost section,
// bit 1 to the one around it; a set bit means that this section's current branch is skipped. None of
// the operations looks at the skipping state, so nesting stays balanced inside skipped regions.
// Sections nested deeper than the word's 32 levels keep their outer bits in an overflow stack, so the
// outermost sections still skip what they should.
class ConditionStack {
public:
    // True when any open section skips.
    bool IsSkipping() const { return word_ != 0 || overflowSkipping_ != 0; }
    // Opening "if": a new innermost section, skipped when its condition is false.
    void OpenIf(bool conditionTrue);
    // Closing "if".
    void CloseIf();
    // Opening and closing "else": the innermost section's bit is inverted.
    void ToggleElse() { word_ ^= 1u; }
    uint32_t GetWord() const { return word_; }

private:
    uint32_t word_ = 0;
    std::vector<bool> overflow_; // per open section, the bit that its opening shifted out of the word
    uint32_t overflowSkipping_ = 0; // how many of them are set
};
