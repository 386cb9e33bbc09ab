// Debug.cpp - the portable half of debug support and the registration of "Tarnvale::Debug".
#include "system/debug/Debug.h"

#include "system/module/Using.h"

#include <cstdio>
#include <cstdlib>

namespace Tarnvale::Debug {

void Print(const char* text) {
    if (text != nullptr)
        std::fputs(text, stderr);
}

void Fatal(const char* text) {
    Print(text);
    Break();
    std::abort();
}

void Shutdown() {}

namespace {

struct Registration {
    Registration() {
        Using::BeginUse("Tarnvale::Debug");
        Using::SetShutdownCallback("Tarnvale::Debug", Shutdown);
    }
    ~Registration() { Using::EndUse("Tarnvale::Debug"); }
} registration;

} // namespace
} // namespace Tarnvale::Debug
