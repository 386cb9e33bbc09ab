// Using.h - the module lifetime registry: orders the shutdown of modules by who uses whom.
//
// A module is a name with a use count, the list of modules that it uses and a shutdown callback.
// Static objects begin a use when they are built and end it when they are destroyed; a module is shut
// down once nothing uses it, and that releases its own uses. All storage is zero-initialised static
// data, so the registry works from the first static initialiser on, whatever the order of static
// construction and destruction. It takes no lock: registrations run in static initialisers and ends of
// use in static destructors, while no other thread uses it.
#pragma once

#include <cstdint>

namespace Tarnvale::Using {

using ShutdownCallback = void (*)();

struct Link {
    std::int16_t used; // id of the used module
    Link* next;
};

struct Package {
    const char* name; // in the name pool, cut to the room that was left
    std::int16_t id;
    std::int16_t useCount;
    ShutdownCallback shutdown; // empty once it has run
    std::int16_t dependencyCount;
    Link* dependencies;
};

// 32-bit FNV-1a started from the FNV prime; 0 becomes 1. Names with equal hashes are one module.
std::uint32_t HashName(const char* name);

// The module's node, created (with a callback that does nothing) when the name is new.
Package* Find(const char* name);
// The module's node, or null when the name was never registered.
const Package* Lookup(const char* name);

// The registered modules in index-slot order: up to `capacity` of them go to `out` (null when
// `capacity` is 0); the answer is how many are registered.
int Enumerate(const Package** out, int capacity);

void BeginUse(const char* name);
// Ends one use, then runs a shutdown pass.
void EndUse(const char* name);
void SetShutdownCallback(const char* name, ShutdownCallback callback);
// The user uses the used module from now on (once per pair): one more use of the used module.
void AddDependency(const char* user, const char* used);
// Shuts down, in rounds over the index, every module whose callback is set and that nothing uses.
void ShutdownPass();

// One use of a module for the lifetime of the object. The name must outlive it.
class ScopedUse {
public:
    explicit ScopedUse(const char* name);
    ScopedUse(const ScopedUse& other);
    ScopedUse& operator=(const ScopedUse& other);
    ~ScopedUse();
    const char* GetName() const { return name_; }

private:
    const char* name_;
};

} // namespace Tarnvale::Using
