// A pass-through unit for tests that notes every write that reaches it and counts how many calls are
// inside it at once.
#pragma once

#include "packages/iounit/IOUnitContainer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TarnvaleTest {

class RecordingUnit : public Tarnvale::IOUnitWithIdentifier<Tarnvale::FourCC("rec ")> {
public:
    struct Transfer {
        int64_t offset;
        uint32_t size;
        bool operator==(const Transfer&) const = default;
    };

    static RecordingUnit* Create(Tarnvale::IOUnit* inner) { return Tarnvale::IOUnitContainer::Place<RecordingUnit>(nullptr, inner); }
    explicit RecordingUnit(Tarnvale::IOUnit* inner) : IOUnitWithIdentifier(inner) {}

    bool Read(void* buffer, int64_t offset, uint32_t size, uint32_t* count) override
    {
        Enter();
        reads.push_back({offset, size});
        bool result = IOUnit::Read(buffer, offset, size, count);
        Leave();
        return result;
    }
    bool Write(const void* buffer, int64_t offset, uint32_t size) override
    {
        writes.push_back({offset, size});
        return IOUnit::Write(buffer, offset, size);
    }

    std::vector<Transfer> reads;
    std::vector<Transfer> writes;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};

private:
    void Enter()
    {
        int now = ++inside;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        // Widens the window in which a second caller would overlap.
        std::this_thread::yield();
    }
    void Leave() { --inside; }
};

} // namespace TarnvaleTest
