// Using.cpp - the fixed static storage and the shutdown passes of the module registry.
#include "system/module/Using.h"

#include "system/debug/Debug.h"
#include "system/string/String.h"

namespace Tarnvale::Using {
namespace {

constexpr int kMaxPackages = 32;
// Counts all links ever made: entries released by a shutdown are not handed out again.
constexpr int kMaxLinks = 128;
constexpr int kIndexSlots = 64;
constexpr std::uint32_t kNamePoolSize = 1024;

struct Slot {
    std::uint32_t hash; // 0: empty
    std::int16_t id;
};

// Zero-initialised: usable before any constructor has run.
Package g_packages[kMaxPackages];
int g_packageCount;
char g_namePool[kNamePoolSize];
std::uint32_t g_namePoolUsed;
Slot g_index[kIndexSlots];
Link g_links[kMaxLinks];
int g_linkCount;

// The callback of a module that has set none. Null means "already shut down", so a module needs
// some callback for a pass to pick it and release its dependencies.
void DoNothing() {}

// The slot that holds the hash, or the empty slot where it belongs. The index has twice as many slots
// as there can be modules, so an empty slot always ends the probe.
static_assert(kIndexSlots > kMaxPackages);
// Linear probing with wrap-around: a hash ending in 63 tries slot 63, then 0, then 1. The mask
// works as a remainder only while kIndexSlots is a power of two. The hash alone identifies a
// module; the name text is never compared.
Slot& FindSlot(std::uint32_t hash) {
    std::uint32_t slot = hash & (kIndexSlots - 1);
    while (g_index[slot].hash != 0 && g_index[slot].hash != hash)
        slot = (slot + 1) & (kIndexSlots - 1);
    return g_index[slot];
}

bool ShutDownReady(Package& package) {
    if (package.shutdown == nullptr || package.useCount > 0)
        return false;
    // Cleared before the call, so that a callback that ends a use, and so starts a nested pass,
    // cannot run itself again.
    ShutdownCallback callback = package.shutdown;
    package.shutdown = nullptr;
    // The dependencies are released only after the callback returns, which keeps the modules it
    // uses alive while it runs.
    callback();
    for (Link* link = package.dependencies; link != nullptr; link = link->next)
        --g_packages[link->used].useCount;
    package.dependencies = nullptr;
    package.dependencyCount = 0;
    return true;
}

} // namespace

std::uint32_t HashName(const char* name) {
    std::uint32_t hash = 16777619u;
    for (const char* c = name; c != nullptr && *c != '\0'; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    // 0 marks an empty slot, so no name may hash to it.
    return hash == 0 ? 1 : hash;
}

// Creates the module on first mention, so the registrations of different source files may run in
// any order and may name modules that have not registered yet.
Package* Find(const char* name) {
    std::uint32_t hash = HashName(name);
    Slot& slot = FindSlot(hash);
    if (slot.hash != 0)
        return &g_packages[slot.id];
    if (g_packageCount == kMaxPackages)
        Debug::Fatal("Using: too many modules");
    Package& package = g_packages[g_packageCount];
    package.id = static_cast<std::int16_t>(g_packageCount++);
    package.name = g_namePool + g_namePoolUsed;
    // When the pool is used up, the module gets an empty name but works as before, since lookups
    // go by hash.
    std::uint32_t room = kNamePoolSize - g_namePoolUsed;
    std::uint32_t copied = String::Copy(g_namePool + g_namePoolUsed, name, room);
    if (room > 0)
        g_namePoolUsed += copied + 1;
    else
        package.name = "";
    package.useCount = 0;
    package.shutdown = DoNothing;
    package.dependencyCount = 0;
    package.dependencies = nullptr;
    slot.hash = hash;
    slot.id = package.id;
    return &package;
}

const Package* Lookup(const char* name) {
    const Slot& slot = FindSlot(HashName(name));
    return slot.hash == 0 ? nullptr : &g_packages[slot.id];
}

int Enumerate(const Package** out, int capacity) {
    int count = 0;
    for (const Slot& slot : g_index) {
        if (slot.hash == 0)
            continue;
        // Counting goes on past the capacity, so the result is the full number of modules and can
        // exceed what was written. The order is that of the index slots, not of registration.
        if (count < capacity)
            out[count] = &g_packages[slot.id];
        ++count;
    }
    return count;
}

void BeginUse(const char* name) { ++Find(name)->useCount; }

void EndUse(const char* name) {
    --Find(name)->useCount;
    ShutdownPass();
}

void SetShutdownCallback(const char* name, ShutdownCallback callback) { Find(name)->shutdown = callback; }

void AddDependency(const char* user, const char* used) {
    Package* userPackage = Find(user);
    Package* usedPackage = Find(used);
    // Points at the link field to be written, so an empty list and the end of a longer one need no
    // separate cases. A repeated dependency returns before any count changes, which keeps one
    // count per link for ShutDownReady to take back.
    Link** tail = &userPackage->dependencies;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        if ((*tail)->used == usedPackage->id)
            return;
    }
    if (g_linkCount == kMaxLinks)
        Debug::Fatal("Using: too many module dependencies");
    Link* link = &g_links[g_linkCount++];
    link->used = usedPackage->id;
    link->next = nullptr;
    *tail = link;
    ++usedPackage->useCount;
    ++userPackage->dependencyCount;
}

void ShutdownPass() {
    bool any;
    // Shutting down a user may free a module whose slot was already passed, so the scan repeats
    // until a round finds nothing. If memory sits after debug in the index, debug is skipped in
    // the first round and goes in the second. Each success clears a callback, which lets the loop
    // end.
    do {
        any = false;
        for (const Slot& slot : g_index) {
            if (slot.hash != 0 && ShutDownReady(g_packages[slot.id]))
                any = true;
        }
    } while (any);
}

ScopedUse::ScopedUse(const char* name) : name_(name) { BeginUse(name_); }

ScopedUse::ScopedUse(const ScopedUse& other) : name_(other.name_) { BeginUse(name_); }

ScopedUse& ScopedUse::operator=(const ScopedUse& other) {
    if (this != &other) {
        // The new use begins before the old one ends. With the same module on both sides the count
        // goes from 1 to 2 and back to 1; the other order would touch 0 and shut the module down.
        BeginUse(other.name_);
        EndUse(name_);
        name_ = other.name_;
    }
    return *this;
}

ScopedUse::~ScopedUse() { EndUse(name_); }

namespace {

// The whole-program use that long-lived objects such as the conflict manager hold.
struct Registration {
    Registration() {
        // This use keeps the file and memory modules from shutting down until the destructor ends
        // it, even if their own registrations end sooner.
        BeginUse("Tarnvale::Using::GlobalUse");
        AddDependency("Tarnvale::Using::GlobalUse", "Tarnvale::File");
        AddDependency("Tarnvale::Using::GlobalUse", "Tarnvale::Memory");
    }
    ~Registration() { EndUse("Tarnvale::Using::GlobalUse"); }
} registration;

} // namespace
} // namespace Tarnvale::Using
